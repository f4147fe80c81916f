// The generator's run-wide state and its driver: the command line, the log
// (logLine), loading the mesh, running the light script, settling the lumel
// size and safe distance, and saving base.2.briq, around the stages of the
// main sequence (textures, octree, planning, lightmap output), which live in
// units of their own and take the state by reference.
//
// runBakelux runs the fixed sequence; main, the tests and the benchmarks
// call it. A stage that cannot go on throws RunError (formats/run.h) with
// its console line; runBakelux turns running out of memory into the one
// line "ERROR: Not enough memory.". main prints the error and ends through
// fatalExit, which closes the log first. Console output goes to stdout;
// only lines passed to logLine also reach base.lm.log, which the first of
// them creates.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bakelux/Octree.h"
#include "bakelux/global.h"
#include "bakelux/lights.h"
#include "bakelux/scrlang.h"
#include "bakelux/sse.h"
#include "formats/briq.h"
#include "formats/run_files.h"

// The log file, closed when its owner goes.
struct RunLog {
    bool enabled = true;         // logLine also writes to the file
    std::FILE* file = nullptr;   // baseName + ".lm.log" (staged) once created
    bool created = false;        // this run created the log

    RunLog() = default;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    ~RunLog() {
        if (file) std::fclose(file);
    }
};

// What the lighting stage did, summed over its workers.
struct BakeCounters {
    uint64_t shadowRays = 0;  // shadow rays cast
    uint64_t litLumels = 0;   // pixels of the lightmaps lit (copies not counted)
    // Indirect light (all 0 when it is off): the hemisphere rays cast, and
    // for the benchmarks the seconds spent, summed over the threads (not
    // part of any output): shading lightmaps, the sky and occlusion rays
    // within that, and the bounce passes' gathering; and the wall seconds
    // of whole-level lighting and of the bounce passes.
    uint64_t skyRays = 0;
    uint64_t occlusionRays = 0;
    uint64_t bounceRays = 0;
    double shadingThreadSeconds = 0;
    double hemisphereThreadSeconds = 0;
    double bounceThreadSeconds = 0;
    double levelLightingSeconds = 0;
    double bounceSeconds = 0;
};

struct BakeluxState {
    // The command line.
    std::string baseName;             // first argument, put in front of every file name
    bool shadowsEnabled = true;       // option S clears it
    bool alphaShadows = false;        // option A sets it
    bool highQualityShadows = false;  // option H sets it
    bool filterEnabled = true;        // option F clears it

    // What the light script left, copied from the script layer once it has
    // run; the lumel size and the safe distance are then settled.
    ScriptSettings settings;
    LightLists lights;
    std::vector<uint8_t> disabledSubsets;  // one 0/1 entry per subset of sceneMesh
    std::vector<uint8_t> skySubsets;       // one 0/1 entry per subset: SKYLIGHT.SUBSET named it

    RunLog log;
    RunFiles files;  // the lock on the base name and the outputs staged until the run succeeds

    BriqFile sceneMesh;                    // base.1.briq; saved as base.2.briq
    TriangleTable triangleTable;           // one record per triangle of sceneMesh
    TriangleOctree octree;                 // built by the octree stage when shadows are on
    float sceneDiagonal = 0.0f;            // length of the octree root's diagonal; 0 without it
    std::vector<ArgbImage> textureImages;  // one per texture entry, with alpha shadows only
    std::vector<LightingWorker> lightingWorkers;  // one per lighting thread, filter work images included
    std::string outputName;                // base.2.briq's name, set when it is written

    // For the benchmarks: the lighting workers keep every shadow ray's
    // segment (in ShadowWorker::segments) when this is set.
    bool recordShadowSegments = false;
    BakeCounters counters;
};

// The whole run on the command line argv (argv[0] the program): prints the
// banner, runs every stage and "Done! ;)", and gives the exit code (1 after
// printing the error when base.2.briq could not be written, 0 otherwise).
// Throws RunError when a stage fails; the state is left as the run left it,
// for the caller to inspect.
int runBakelux(BakeluxState& state, int argc, const char* const* argv);

// Closes the log and ends the program with code: the one early end of a
// run, called by main after printing the error.
[[noreturn]] void fatalExit(BakeluxState& state, int code);

// Prints text as a line and appends it to the log file, creating that on
// first use. Line breaks inside text are kept; the file gets CR LF ones.
void logLine(BakeluxState& state, const std::string& text);

// Closes the log file if open (the end of a normal run).
void closeLog(BakeluxState& state);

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

// How many threads light the lightmaps: the script's LIGHTMAP.THREADS, 0
// meaning one per hardware thread (one when that number is unknown, 0), and
// never more than the hardware threads (when known) or the triangles (but
// at least one).
uint32_t lightingThreadCount(int32_t setting, unsigned hardwareThreads, uint32_t triangleCount);

// One lighting worker per lighting thread of this run.
void createLightingWorkers(BakeluxState& state);

// The stages of the main sequence, called in this order after the settling
// step, each exactly once; each decides from the options whether it has
// work.
void loadTextures(BakeluxState& state);      // lighting workers; textures with option A and shadows
void buildOctreeStage(BakeluxState& state);  // the octree over all triangles when shadows are on
void planTriangles(BakeluxState& state);     // triangle table and the vertices' lightmap coordinates
void writeLightmaps(BakeluxState& state);    // lights, filters and writes every lightmap to base.lmdb
