// base.lightgrid: the baked light grid (formats/lightgrid.h), staged with
// the run's other outputs and committed with them.
#pragma once

#include "bakelux/level/run_state.h"
#include "formats/lightgrid.h"

// Stages and writes grid as base.lightgrid and prints "* Light grid: X x Y
// x Z points (F inside geometry)."; fails the run with "Error writing file
// [base.lightgrid]." when it cannot be written.
void writeLightGridFile(BakeluxState& state, const ProbeGrid& grid);
