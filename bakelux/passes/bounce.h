// Bounced light (BOUNCE): after direct light and sky light have lit every
// lumel of the level (whole-level lighting, direct_light.h), each pass
// adds to every lumel the average, over cosine-weighted hemisphere rays
// about its normal (hemisphere.h), of R x E at the ray's nearest hit, times
// BOUNCE.SCALE. E is the light the previous pass added at the hit, read
// bilinearly at the hit's lightmap coordinates (before the 3 x 3 filter),
// and R the hit surface's reflectance: its texture's average colour, or
// BOUNCE.DEFAULT_COLOR without a texture. Rays that meet a back face, a
// triangle without a lightmap, a sky subset's triangle (the sky is its own
// term) or nothing add nothing.
//
// Pass 1 gathers the direct and sky light; pass k + 1 gathers only what
// pass k added, so each pass adds about R times less than the one before
// and the sum converges; the lightmap is direct + sky + every pass. The
// passes keep their sums in floats (three per lumel: what the last pass
// added, what the current one gathers, the running total); only the final
// lightmap is rounded to 8 bits.
//
// The flat ambient colour (AMBIENT_GLOBAL.COLOR) is not a light and does
// not bounce: with bounces on, the level is lit without it, and it is added
// (scaled by the ambient occlusion when that is on, at the lumel's centre
// as in lighting) after the last pass.
//
// Every lumel's rays depend only on its triangle, lumel, and the pass, and
// a pass reads only the pass before it, so the result is the same at every
// thread count. Memory: the level's lightmaps (4 bytes a lumel) and the
// three sums (36 bytes a lumel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bakelux/level/lightmap_plan.h"
#include "bakelux/lighting/context.h"
#include "bakelux/lighting/hit_surface.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/math/hemisphere.h"
#include "bakelux/passes/direct_light.h"
#include "bakelux/script/sse.h"
#include "formats/argb.h"

// The bounce passes over one level's light. The running total of every
// pass lives in level.bounced; the two sums here are the light the last
// pass added (pass 1: the direct and sky light) and what this one gathers.
struct BounceRun {
    LightingContext& context;  // the one the level was lit with
    const LightmapPlan& plan;
    LevelLight& level;
    std::vector<HitSurface> surfaces{};  // per triangle, what a ray meets (lighting/hit_surface.h)
    std::vector<LinearColor> previous{};
    std::vector<LinearColor> gathered{};
    HemisphereSet rays{};
    float scale = 1;
    size_t threads = 1;
    uint64_t bounceRays = 0;     // rays the passes cast
    uint64_t occlusionRays = 0;  // occlusion rays of the ambient added last
};

// Readies run for settings: the surfaces and the sums (level.images lit
// without the ambient colour). Throws std::bad_alloc when memory runs out.
void beginBounces(BounceRun& run, const BounceSettings& settings);

// Whether bounce rays can meet anything (else the passes add nothing).
bool bounceTraced(const BounceRun& run);

// Bounce pass `pass` (0 first), two steps: every lumel of jobs first ...
// end - 1 gathers what the last pass added; then, once every job's
// gathered light is there (on several ranks, after the exchange), the
// pass's light is added to the total.
void gatherBounce(BounceRun& run, uint32_t pass, size_t first, size_t end, bool showProgress);
void sumBouncePass(BounceRun& run);

// Leaves in level.images of jobs first ... end - 1 the lightmaps with
// every pass and the (occluded) ambient colour added, unfiltered; the
// totals stay in level.bounced. With HDR light the passes gather from and
// add to level.hdr instead, in floats (1.0 is 255) that are never clamped.
void addBouncedLight(BounceRun& run, PackedColor ambient, size_t first, size_t end);
