// The lighting context: everything lighting reads, built once from the
// settled settings, the planned level and the lightmap plan, and then only
// read while the passes run: the ray scene (shadows and indirect light),
// the light lists and their grid, the sky and occlusion records, the
// clean-lightmap records and the surfaces' reflectances. Beside it, one
// worker per lighting thread, the only place workers are made.
//
// The public entries light the lumels of one lightmap, or one point with a
// normal that belongs to no triangle; a pass runs them over any set of
// lightmaps on any thread, each thread with its own worker.
#pragma once

#include <cstdint>
#include <vector>

#include "bakelux/level/lightmap_plan.h"
#include "bakelux/level/run_state.h"
#include "bakelux/lighting/lighting_setup.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/math/hdr_color.h"
#include "formats/argb.h"

struct LightingContext {
    LevelRayScene scene;        // the level's triangles; built when shadows or indirect light need rays
    LightGrid lightGrid;
    IndirectLighting indirect;
    CleanSampling clean;
    // Per triangle the colour it reflects (bounces only, else empty): its
    // texture's average colour, or BOUNCE.DEFAULT_COLOR.
    std::vector<LinearColor> reflectance;
    LightmapFormat format;    // how lit lightmaps are sized and filtered
    LightingSetup setup;      // the shared inputs, pointing into this record
    std::vector<LightingWorker> workers;  // one per lighting thread, prepared

    LightingContext() = default;
    LightingContext(const LightingContext&) = delete;
    LightingContext& operator=(const LightingContext&) = delete;
    ~LightingContext() { releaseLevelRayScene(scene); }
};

// Builds context for state's level and plan, with one prepared worker per
// lighting thread (no more than the lightmaps to light, at least one).
// Throws std::bad_alloc when memory runs out.
void buildLightingContext(LightingContext& context, const BakeluxState& state, const LightmapPlan& plan);

// Lights triangle t's lightmap into image (created here with its size),
// unfiltered, with worker: its lights selected (with those of t + 1 when
// that follows with an equal frame, whose record copies it) and its lumels
// shaded. False when memory runs out.
bool lightLightmap(const LightingContext& context, LightingWorker& worker, uint32_t t, ArgbImage& image);
// The same from a setup and format of the caller's own (the tests build
// small setups by hand).
bool lightLightmap(const LightingSetup& setup, LightingWorker& worker, const LightmapFormat& format, uint32_t t,
                   ArgbImage& image);

// lightLightmap in linear floats (HDR light): triangle t's lightmap into
// image, created here with its size. Throws std::bad_alloc when memory
// runs out for the image; false when it runs out for the shading.
bool lightLightmapHdr(const LightingContext& context, LightingWorker& worker, uint32_t t, HdrImage& image);

// The light at point p for unit normal n, as a lumel there would get it
// (see shadePoint).
PackedColor lightPoint(const LightingContext& context, LightingWorker& worker, Vec3f p, Vec3f n);

// What the workers counted, added to counters.
void addWorkerCounts(const LightingContext& context, BakeCounters& counters);
