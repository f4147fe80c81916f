// The previewer's run from the command line to "Done! ;)": every stage in
// order on one ViewerState. A failing stage throws RunError (formats/run.h)
// and the driver lets it through; running out of memory anywhere becomes
// RunError "ERROR: Not enough memory.". Printing the error and ending the
// process are left to the caller, so tests and fuzz targets can run it.
#pragma once

#include "briqview/global.h"

void runBriqview(ViewerState& state, int argc, const char* const* argv);
