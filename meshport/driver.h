// The converter's run: banner, usage text, command line and the stages in
// their fixed order (load base.3ds, checkScene, readLights with -scr,
// buildMesh, saveMesh, writeLightScript), then "Done! ;)".
//
// Needs a fresh state and the classic locale (main sets it). Returns the
// exit code of a run that ends normally: 0, or 1 after the usage text (no
// arguments). A stage that fails ends the run with RunError (formats/run.h)
// carrying its one line and exit code 1, for main to print: a broken chunk
// structure (ChunkError) becomes the corrupt-file line and memory running
// out "Not enough memory!". Files written before the failure stay.
#pragma once

#include "meshport/global.h"

int runMeshport(MeshportState& state, int argc, const char* const* argv);
