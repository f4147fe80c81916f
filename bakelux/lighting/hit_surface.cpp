// Where a ray's hit lands in the level's light. See hit_surface.h.
#include "bakelux/lighting/hit_surface.h"

#include <algorithm>

#include "bakelux/lighting/indirect.h"

// Triangles skipped in the loop keep the default HitSurface, whose job is kNoJob, so the result
// can be indexed by any triangle of the table.
std::vector<HitSurface> hitSurfaces(const LightingContext& context, const std::vector<uint32_t>& jobOfTriangle) {
    const TriangleTable& triangles = *context.setup.triangles;
    const BriqFile& mesh = *context.setup.mesh;
    std::vector<HitSurface> surfaces(triangles.size());
    for (uint32_t t = 0; t < triangles.size(); ++t) {
        const uint32_t job = t < jobOfTriangle.size() ? jobOfTriangle[t] : kNoJob;
        if (job == kNoJob || skyTriangle(context.indirect, t) || t >= context.reflectance.size()) continue;
        const TriangleData& tri = triangles[t];
        const BriqVertex a = getVertex(mesh, tri.vertex0), b = getVertex(mesh, tri.vertex1),
                         c = getVertex(mesh, tri.vertex2);
        HitSurface& s = surfaces[t];
        s.job = job;
        s.s0 = a.lightmapU;
        s.t0 = a.lightmapV;
        // Stored as steps from corner 0 so that hitTaps needs only s0 + ds1 * u + ds2 * v for a
        // hit.
        s.ds1 = b.lightmapU - a.lightmapU;
        s.dt1 = b.lightmapV - a.lightmapV;
        s.ds2 = c.lightmapU - a.lightmapU;
        s.dt2 = c.lightmapV - a.lightmapV;
        s.reflectance = context.reflectance[t];
    }
    return surfaces;
}

// Width and height must be at least 1. For width 4 and s = 0.5, fx is 1.5, so columns 1 and 2 are
// read with ax = 0.5.
LumelTaps lumelTaps(uint32_t width, uint32_t height, float s, float t) {
    const int64_t w = width, h = height;
    float fx = s * float(w) - 0.5f, fy = t * float(h) - 0.5f;
    if (!(fx > 0.0f)) fx = 0.0f;  // also NaN
    if (!(fy > 0.0f)) fy = 0.0f;
    // Clamped before the integer cast, which is undefined for values out of range. With width 4, s
    // = 1 gives 3.5, clamped to 3, and both columns become 3.
    fx = std::min(fx, float(w - 1));
    fy = std::min(fy, float(h - 1));
    const int64_t x0 = int64_t(fx), y0 = int64_t(fy);
    const int64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    LumelTaps taps;
    taps.k00 = size_t(y0 * w + x0);
    taps.k10 = size_t(y0 * w + x1);
    taps.k01 = size_t(y1 * w + x0);
    taps.k11 = size_t(y1 * w + x1);
    taps.ax = fx - float(x0);
    taps.ay = fy - float(y0);
    return taps;
}
