// Before a bake: what it will take, worked out from the lightmap plan (the
// lumels of every lightmap, known before any is lit), so that settings that
// ask for far more than the machine has (a lumel size of 0.01, pages of
// 65535 lumels) are refused in a moment, with the setting to change, instead
// of after hours of work or gigabytes written.
//
// Memory: the mesh and the per-triangle tables, the records in flight per
// lighting thread (or, when LIGHTMAP.SEAMLESS or bounces need the whole
// level, 4 bytes per lit lumel and 36 more for the bounce sums), and the
// oversampling buffers of option H, and the light grid's points (112 bytes
// each as baked, and as many again for the file's bytes). Database: its header and one record per
// triangle, 12 bytes and 4 per lumel. A bake is refused when its memory
// estimate passes the memory the machine has (its physical memory, or a
// smaller control-group limit), or its database estimate passes the free
// space of the folder it is written to.
#pragma once

#include <cstdint>
#include <string>

#include "bakelux/script/sse.h"
#include "formats/briq.h"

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
    uint64_t gridPoints = 0;     // of the light grid (LIGHTGRID), 0 without one
};

struct BakeEstimate {
    uint64_t memoryBytes = 0;    // the light grid's included
    uint64_t gridBytes = 0;
    uint64_t databaseBytes = 0;
};

BakeEstimate estimateBake(const BakePlanFigures& figures);

// The box of every vertex of the mesh (all zero without vertices).
void levelBox(const BriqFile& mesh, Vec3f& lo, Vec3f& hi);

// The light grid's points along one axis of the level box lo ... hi at
// spacing: ceil(extent / spacing), at least one (a double: it may be huge).
double lightGridAxisPoints(float lo, float hi, float spacing);

// The light grid's points over mesh's box for settings, 0 when it is off;
// saturates at UINT64_MAX.
uint64_t lightGridPoints(const BriqFile& mesh, const LightgridSettings& settings);

// The error line for a memory estimate above the machine's memory (both in
// bytes), or empty when it fits: it names LIGHTGRID.SPACING when the bake
// would fit without the light grid, else LIGHTMAP.LUMEL_SIZE.
std::string memoryRefusal(const BakePlanFigures& figures, const BakeEstimate& estimate, uint64_t memory,
                          float lumelSize);

// The figures of the run's plan.
BakePlanFigures planFigures(const BakeluxState& state, const LightmapPlan& plan, const LightmapFormat& format);

// Fails the run with one line naming the setting to change and the figures
// when the estimate of this plan passes the machine's memory or the free
// space beside the database, or its light grid would have more than
// kMaxLightgridPoints points.
void refuseOversizedBake(const BakeluxState& state, const LightmapPlan& plan, const LightmapFormat& format);
