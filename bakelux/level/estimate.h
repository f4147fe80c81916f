// Before a bake: what it will take, worked out from the lightmap plan (the
// lumels of every lightmap, known before any is lit), so that settings that
// ask for far more than the machine has (a lumel size of 0.01, pages of
// 65535 lumels) are refused in a moment, with the setting to change, instead
// of after hours of work or gigabytes written.
//
// Memory: the mesh and the per-triangle tables, the records in flight per
// lighting thread (or, when LIGHTMAP.SEAMLESS or bounces need the whole
// level, 4 bytes per lit lumel and 36 more for the bounce sums), and the
// oversampling buffers of option H. Database: its header and one record per
// triangle, 12 bytes and 4 per lumel. A bake is refused when its memory
// estimate passes the memory the machine has (its physical memory, or a
// smaller control-group limit), or its database estimate passes the free
// space of the folder it is written to.
#pragma once

#include <cstdint>

struct BakeluxState;
struct LightmapPlan;
struct LightmapFormat;

// The figures of a plan the estimate is made from.
struct BakePlanFigures {
    uint64_t triangles = 0;
    uint64_t meshBytes = 0;      // the mesh's tables as loaded
    uint64_t litLightmaps = 0;
    uint64_t litLumels = 0;      // of the lightmaps lit
    uint64_t recordLumels = 0;   // of every record written, copies included
    uint64_t largestLumels = 0;  // of the largest lightmap
    uint64_t threads = 1;        // lighting threads
    uint64_t lights = 0;
    bool wholeLevel = false;     // every lit lumel kept until the last is written
    bool bounces = false;        // and the bounce sums beside them
    bool oversampled = false;    // option H's corner samples
    bool hdrLight = false;       // float lightmaps (12 bytes a lumel) beside the level's images
    bool hdrDatabase = false;    // base.hdr.lmdb written beside base.lmdb
};

struct BakeEstimate {
    uint64_t memoryBytes = 0;
    uint64_t databaseBytes = 0;
};

BakeEstimate estimateBake(const BakePlanFigures& figures);

// The figures of the run's plan.
BakePlanFigures planFigures(const BakeluxState& state, const LightmapPlan& plan, const LightmapFormat& format);

// Fails the run with one line naming the setting to change and the figures
// when the estimate of this plan passes the machine's memory or the free
// space beside the database.
void refuseOversizedBake(const BakeluxState& state, const LightmapPlan& plan, const LightmapFormat& format);
