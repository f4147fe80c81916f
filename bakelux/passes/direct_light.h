// Direct light: the lights (and with indirect light on, the sky and the
// occluded ambient) at every lumel of a set of lightmaps, through the
// lighting context.
//
// Two ways to keep what it lights. The streaming output lights a few
// records at a time, each filtered by its worker as soon as it is lit
// (makeLitRecord), and writes them. Whole-level lighting keeps every lit
// lightmap of the level, unfiltered, in a LevelLight, so that later passes
// (bounces, the seamless filter) can read across lightmaps before anything
// is filtered or written. The records written are the same either way
// when no such pass is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bakelux/level/lightmap_plan.h"
#include "bakelux/lighting/context.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/math/hdr_color.h"
#include "formats/argb.h"

// A coplanar triangle on the same lumel grid whose lightmap can stand in
// for the lumels beyond an edge: lumel (x, y) of the lightmap it is listed
// for is lumel (x + dx, y + dy) of job's lightmap.
struct GridNeighbour {
    uint32_t job;
    int32_t dx, dy;
};

// What the leak guard did with a lumel (LevelLight::lumelKinds).
constexpr uint8_t kLitInPlace = 0, kEnclosedLumel = 1, kMovedLumel = 2;

// The whole level's light, kept between passes and handed to the writer.
struct LevelLight {
    std::vector<ArgbImage> images;         // per lit job (the plan's lit order), unfiltered
    std::vector<uint32_t> jobOfTriangle;   // per triangle: the job whose lightmap its record is, or kNoJob
    // Per job, the neighbours the seamless filter reads, nearest triangle
    // number first; empty unless LIGHTMAP.SEAMLESS is on.
    std::vector<std::vector<GridNeighbour>> neighbours;
    // Per job, with the leak guard, per lumel: kLitInPlace, kMovedLumel (its
    // centre was hidden and it was lit on its triangle) or kEnclosedLumel
    // (its probes found it enclosed; already filled from the lightmap's own
    // lumels); empty where every lumel was lit in place.
    std::vector<std::vector<uint8_t>> lumelKinds;
    // The bounce passes' light in floats, job after job: per job its first
    // lumel (one more entry than jobs), and per lumel the light every pass
    // added. Empty without bounces.
    std::vector<size_t> firstLumel;
    std::vector<LinearColor> bounced;
    // HDR light (LIGHTMAP.HDR, EXPOSURE or TONEMAP): per job its light in
    // linear floats, unfiltered, where every pass works; images then only
    // give the lightmaps' sizes, and the records are made from these.
    bool hdrLight = false;
    std::vector<HdrImage> hdr;
};

// Sizes level for plan: one empty image per job (and one float image with
// HDR light), and the jobs of the triangles.
void beginLevelLight(const LightmapPlan& plan, bool hdrLight, LevelLight& level);

// Creates every job's image with its size (blank), for the ranks that
// receive the jobs they did not light.
void sizeLevelImages(const LightingContext& context, const LightmapPlan& plan, LevelLight& level);

// Lights jobs first ... end - 1 of plan into level.images (unfiltered), on
// the context's workers, showing the progress text "Lighting lumels" when
// asked. Throws std::bad_alloc when memory runs out.
void lightLevel(LightingContext& context, const LightmapPlan& plan, size_t first, size_t end, bool showProgress,
                LevelLight& level);

// The record of lit triangle t, made with worker alone: lit as
// lightLightmap does and, unless format says otherwise, filtered with the
// worker's work image. False when memory runs out.
bool makeLitRecord(const LightingSetup& setup, LightingWorker& worker, const LightmapFormat& format, uint32_t t,
                   ArgbImage& record);
