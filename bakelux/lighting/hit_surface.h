// Where a ray's nearest hit lands in the level's light: the lightmap of the
// triangle it met, the lightmap coordinates under the hit, and the four
// lumels read bilinearly there. The bounce passes and the light grid both
// read the whole level's light through these.
#pragma once

#include <cstdint>
#include <vector>

#include "bakelux/lighting/context.h"
#include "bakelux/math/RGBColor.h"

// A triangle as a ray meets it: whose lightmap it reads, where (its
// corners' lightmap coordinates, corner 0 and the steps to corners 1 and
// 2), and how much it reflects. job kNoJob: it reflects nothing (no
// lightmap of its own, a sky subset's triangle, or no reflectance known).
struct HitSurface {
    uint32_t job = kNoJob;
    float s0 = 0, t0 = 0, ds1 = 0, dt1 = 0, ds2 = 0, dt2 = 0;
    LinearColor reflectance;
};

// Per triangle of the context's level, its surface; jobOfTriangle: per
// triangle the job whose lightmap its record is, or kNoJob.
std::vector<HitSurface> hitSurfaces(const LightingContext& context, const std::vector<uint32_t>& jobOfTriangle);

// The four lumels around lightmap coordinates (s, t) of a w x h lightmap and
// their weights: bilinear between the lumel centres, the edge lumels
// standing in beyond them (and for coordinates that are not numbers).
struct LumelTaps {
    size_t k00 = 0, k10 = 0, k01 = 0, k11 = 0;  // row-major indices
    float ax = 0, ay = 0;                       // weights of the second column and row
};
LumelTaps lumelTaps(uint32_t w, uint32_t h, float s, float t);

// The hit at barycentric (u, v) of surface's triangle: its taps in a w x h
// lightmap.
inline LumelTaps hitTaps(const HitSurface& surface, uint32_t w, uint32_t h, float u, float v) {
    return lumelTaps(w, h, surface.s0 + surface.ds1 * u + surface.ds2 * v,
                     surface.t0 + surface.dt1 * u + surface.dt2 * v);
}

// The four lumels' colours blended by the taps' weights.
inline LinearColor blendTaps(const LumelTaps& taps, LinearColor c00, LinearColor c10, LinearColor c01,
                             LinearColor c11) {
    const float ax = taps.ax, ay = taps.ay;
    auto mix = [&](float v00, float v10, float v01, float v11) {
        return (v00 * (1 - ax) + v10 * ax) * (1 - ay) + (v01 * (1 - ax) + v11 * ax) * ay;
    };
    return LinearColor{mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g),
                       mix(c00.b, c10.b, c01.b, c11.b)};
}
