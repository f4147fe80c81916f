// Bounced light (BOUNCE): after direct light and sky light have lit every
// lumel of the level (whole-level lighting, level_lightmaps.h), each pass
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

#include <cstdint>
#include <vector>

#include "bakelux/level_lightmaps.h"
#include "bakelux/lights.h"
#include "formats/argb.h"

struct BakeluxState;
struct ScriptSettings;

struct LinearColor {
    float r = 0, g = 0, b = 0;
};

// Whether the settings ask for bounces.
bool bounceEnabled(const ScriptSettings& settings);

// A texture's reflectance: the average of its texels' colours, each
// channel over 255; none when it has no texels.
bool averageReflectance(const ArgbImage& texture, LinearColor& reflectance);

// Runs the bounce passes over level.images (lit without the ambient
// colour) and leaves there the lightmaps with the passes and the ambient
// added, unfiltered. setup is the one the level was lit with; indirect has
// the ray scene and the occlusion settings; ambient is AMBIENT_GLOBAL.COLOR.
// Throws std::bad_alloc when memory runs out.
void bounceLevel(BakeluxState& state, const LightingSetup& setup, const IndirectLighting& indirect,
                 PackedColor ambient, const LightmapPlan& plan, LevelLightmaps& level);
