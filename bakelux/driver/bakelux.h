// The generator's driver: the command line, loading the mesh, running the
// light script, settling the lumel size and safe distance, the stages
// (textures, octree, planning) and the lighting passes in their fixed order,
// and saving base.2.briq. The stages and passes live in the layers below
// and take the run-wide state (level/run_state.h) by reference.
//
// runBakelux runs the fixed sequence; main, the tests and the benchmarks
// call it. A stage that cannot go on throws RunError (formats/run.h) with
// its console line; runBakelux turns running out of memory into the one
// line "ERROR: Not enough memory.". main prints the error and ends through
// fatalExit, which closes the log first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bakelux/level/lightmap_plan.h"
#include "bakelux/level/planning.h"
#include "bakelux/level/run_state.h"
#include "bakelux/level/textures.h"
#include "bakelux/lighting/context.h"
#include "bakelux/script/scrlang.h"
#include "bakelux/script/sse.h"

// The whole run on the command line argv (argv[0] the program): prints the
// banner, runs every stage and "Done! ;)", and gives the exit code (1 after
// printing the error when base.2.briq could not be written, 0 otherwise).
// Throws RunError when a stage fails; the state is left as the run left it,
// for the caller to inspect.
int runBakelux(BakeluxState& state, int argc, const char* const* argv);

// Closes the log and ends the program with code: the one early end of a
// run, called by main after printing the error.
[[noreturn]] void fatalExit(BakeluxState& state, int code);

// The driver's steps, in the order runBakelux takes them.
// Sets baseName and the options from the command line; without a base name
// fails the run with the usage text.
void readCommandLine(BakeluxState& state, int argc, const char* const* argv);
// Loads baseName + ".1.briq" and sizes the triangle table.
void loadMesh(BakeluxState& state);
// Registers the vocabulary, loads the mesh (LIGHTMAP.DISABLE_SUBSET needs
// its subsets) and applies baseName + ".scr"; then copies the settings,
// lights and disabled subsets into the state.
void applyLightScript(BakeluxState& state);
// Applies baseName + ".scr" line by line; prints the failing line's number
// and error text and gives false on the first error, or when the file
// cannot be opened or read.
bool runScript(const BakeluxState& state, ScriptRegistry& registry);
// Fails the run when LIGHTMAP.MAX_SIZE does not fit the 16-bit lightmap
// and page sizes of the image and database formats.
void checkLightmapMaxSize(const BakeluxState& state);
// An unset (negative) lumel size becomes 8 with a logged warning; then an
// unset safe distance becomes a quarter of the lumel size.
void settleLumelSize(BakeluxState& state);
// Writes sceneMesh to baseName + ".2.briq"; gives the exit code the run ends
// with (1 after printing the error when the write failed).
int writeResultMesh(BakeluxState& state);

// The lighting stage: plans the lightmaps, builds the lighting context,
// opens the database and runs the lighting passes in order (direct light;
// with a whole-level pass on, each bounce, the seamless filter's
// neighbours), then writes every record and closes the database.
void writeLightmaps(BakeluxState& state);
