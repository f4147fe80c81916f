// The generator's run-wide state (BakeluxState): the command line's
// options, what the light script left, the mesh and its planned triangle
// table, the octree, the textures, the log and the run's files. The driver
// owns it; every stage and pass receives it (or the parts it reads) by
// reference. Lighting's own shared data and workers are built later, from
// this state, as the lighting context (lighting/context.h).
//
// Console output goes to stdout; only lines passed to logLine also reach
// base.lm.log, which the first of them creates.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bakelux/level/Octree.h"
#include "bakelux/level/global.h"
#include "bakelux/script/lights.h"
#include "bakelux/script/sse.h"
#include "formats/argb.h"
#include "formats/briq.h"
#include "formats/run_files.h"

struct ShadowSegment;  // rays/shadowc.h: a benchmark's record of one shadow ray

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

// What the lighting passes did, summed over their workers: rays and lumels
// counted as they go, and the wall and processor seconds (of every thread
// of the process) of the whole-level passes, each timed as a whole (for the
// benchmarks; never part of an output).
struct BakeCounters {
    uint64_t shadowRays = 0;  // shadow rays cast
    uint64_t litLumels = 0;   // pixels of the lightmaps lit (copies not counted)
    uint64_t skyRays = 0;     // hemisphere rays of indirect light (0 when it is off)
    uint64_t occlusionRays = 0;
    uint64_t bounceRays = 0;
    double levelLightingSeconds = 0;  // direct light over the whole level
    double bounceSeconds = 0;         // every bounce pass
    double lightGridSeconds = 0;      // the light grid (LIGHTGRID), planned and baked
    double levelLightingCpuSeconds = 0;
    double bounceCpuSeconds = 0;
    double lightGridCpuSeconds = 0;
};

// Wall-clock seconds of the run's phases on this rank, kept for the
// benchmarks only when the environment variable BAKELUX_RANK_TIMES names a
// file (passes/ranks.h); never part of an output.
struct RankPhase {
    std::string name;
    char kind = 'R';     // R repeated on every rank, P shared, W waiting for the others, X exchange, 0 rank 0 alone
    double seconds = 0;
    double cpuSeconds = 0;  // the process's processor time (all its threads)
    uint64_t bytes = 0;     // an exchange's whole-level volume
};
struct RankTimes {
    bool enabled = false;
    std::string file;
    double mark = 0;     // seconds on a steady clock when the last phase ended
    double cpuMark = 0;  // the process's processor seconds then
    std::vector<RankPhase> phases;
};

// Which of the processes baking together this one is (passes/ranks.h).
struct RankInfo {
    int rank = 0;   // rank 0 alone prints, logs and writes
    int count = 1;  // 1: a plain run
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
    std::vector<ArgbImage> textureImages;  // one per texture entry, with alpha shadows or bounces only
    std::string outputName;                // base.2.briq's name, set when it is written

    // For the benchmarks: when set, the first lighting worker records every
    // shadow ray's segment here (see ShadowWorker::segments).
    std::vector<ShadowSegment>* shadowSegments = nullptr;
    BakeCounters counters;
    RankInfo ranks;
    RankTimes times;
};

// Prints text as a line and appends it to the log file, creating that on
// first use. Line breaks inside text are kept; the file gets CR LF ones.
void logLine(BakeluxState& state, const std::string& text);

// Closes the log file if open (the end of a normal run).
void closeLog(BakeluxState& state);
