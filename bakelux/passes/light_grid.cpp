// The light grid pass. See light_grid.h.
#include "bakelux/passes/light_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "bakelux/lighting/probe.h"
#include "bakelux/math/MathVect.h"
#include "bakelux/math/hemisphere.h"
#include "bakelux/passes/jobs.h"
#include "formats/run.h"

namespace {

// What a probe's rays are for, in their keys.
constexpr uint32_t kProbeRays = 0x100;

// A triangle as a probe's ray meets it: whose lightmap it reads, where,
// and how much it reflects; job kNoJob: nothing.
struct ProbeSurface {
    uint32_t job = kNoJob;
    float s0 = 0, t0 = 0, ds1 = 0, dt1 = 0, ds2 = 0, dt2 = 0;
    LinearColor reflectance;
};

struct ProbeRun {
    const LightingContext& context;
    const LevelLight& level;
    const ProbeGrid& grid;
    std::vector<ProbeSurface> surfaces{};
    SphereSet rays{};
    double reflectScale = 1;
    LinearColor ambient{};     // flat ambient colour per channel
    bool ambientInImages = false;
    LinearColor sky{};         // sky radiance, zero without the sky
};

std::vector<ProbeSurface> probeSurfaces(const LightingContext& context, const LevelLight& level) {
    const TriangleTable& triangles = *context.setup.triangles;
    const BriqFile& mesh = *context.setup.mesh;
    std::vector<ProbeSurface> surfaces(triangles.size());
    for (uint32_t t = 0; t < triangles.size(); ++t) {
        const uint32_t job = t < level.jobOfTriangle.size() ? level.jobOfTriangle[t] : kNoJob;
        if (job == kNoJob || skyTriangle(context.indirect, t) || t >= context.reflectance.size()) continue;
        const TriangleData& tri = triangles[t];
        const BriqVertex a = getVertex(mesh, tri.vertex0), b = getVertex(mesh, tri.vertex1),
                         c = getVertex(mesh, tri.vertex2);
        ProbeSurface& s = surfaces[t];
        s.job = job;
        s.s0 = a.lightmapU;
        s.t0 = a.lightmapV;
        s.ds1 = b.lightmapU - a.lightmapU;
        s.dt1 = b.lightmapV - a.lightmapV;
        s.ds2 = c.lightmapU - a.lightmapU;
        s.dt2 = c.lightmapV - a.lightmapV;
        s.reflectance = context.reflectance[t];
    }
    return surfaces;
}

// The light a surface sends on from lightmap coordinates (s, t) of job's
// lightmap, before its reflectance: bilinear between the lumel centres
// (the edge lumels standing in beyond them), the bounces' sums added, the
// flat ambient taken out where the lightmap holds it.
LinearColor surfaceLight(const ProbeRun& run, uint32_t job, float s, float t) {
    const ArgbImage& image = run.level.images[job];
    const int64_t w = image.width, h = image.height;
    if (w == 0 || h == 0) return LinearColor{};
    float fx = s * float(w) - 0.5f, fy = t * float(h) - 0.5f;
    if (!(fx > 0.0f)) fx = 0.0f;  // also NaN
    if (!(fy > 0.0f)) fy = 0.0f;
    fx = std::min(fx, float(w - 1));
    fy = std::min(fy, float(h - 1));
    const int64_t x0 = int64_t(fx), y0 = int64_t(fy);
    const int64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const float ax = fx - float(x0), ay = fy - float(y0);
    const bool bounced = !run.level.bounced.empty();
    // HDR light and its bounce sums count 1.0 for 255.
    const bool hdr = run.level.hdrLight;
    const float unit = hdr ? 255.0f : 1.0f;
    auto lumel = [&](int64_t x, int64_t y) {
        const size_t k = size_t(y * w + x);
        LinearColor out;
        if (hdr) {
            const LinearColor& c = run.level.hdr[job].pixels[k];
            out = LinearColor{c.r * unit, c.g * unit, c.b * unit};
        } else {
            const PackedColor c = image.pixels[k];
            out = LinearColor{float(colorRed(c)), float(colorGreen(c)), float(colorBlue(c))};
        }
        if (bounced) {
            const LinearColor& b = run.level.bounced[run.level.firstLumel[job] + k];
            out = LinearColor{out.r + b.r * unit, out.g + b.g * unit, out.b + b.b * unit};
        }
        if (run.ambientInImages) {
            out = LinearColor{std::max(0.0f, out.r - run.ambient.r), std::max(0.0f, out.g - run.ambient.g),
                              std::max(0.0f, out.b - run.ambient.b)};
        }
        return out;
    };
    const LinearColor c00 = lumel(x0, y0), c10 = lumel(x1, y0), c01 = lumel(x0, y1), c11 = lumel(x1, y1);
    auto mix = [&](float v00, float v10, float v01, float v11) {
        return (v00 * (1 - ax) + v10 * ax) * (1 - ay) + (v01 * (1 - ax) + v11 * ax) * ay;
    };
    return LinearColor{mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g),
                       mix(c00.b, c10.b, c01.b, c11.b)};
}

// The radiance one ray brings; counts a back face.
LinearColor rayRadiance(const ProbeRun& run, Vec3f p, Vec3f dir, uint32_t& backFaces) {
    const IndirectLighting& indirect = run.context.indirect;
    std::optional<RayNearestHit> hit;
    if (indirect.rays && !indirect.rays->nodes.empty()) {
        hit = nearestHit(*indirect.rays, p, dir, std::numeric_limits<float>::infinity(), kNoTriangle);
    }
    const bool toSky = !hit || skyTriangle(indirect, hit->triangle);
    float keep = 1.0f;  // of the ambient colour
    if (indirect.occlusion && !toSky && hit->t <= indirect.occlusionDistance) keep -= indirect.occlusionStrength;
    LinearColor out{run.ambient.r * keep, run.ambient.g * keep, run.ambient.b * keep};
    if (toSky) return LinearColor{out.r + run.sky.r, out.g + run.sky.g, out.b + run.sky.b};
    if (!hit->frontFace) {
        ++backFaces;
        return out;
    }
    const ProbeSurface& s = run.surfaces[hit->triangle];
    if (s.job == kNoJob) return out;
    const float u = hit->u, v = hit->v;
    const LinearColor e = surfaceLight(run, s.job, s.s0 + s.ds1 * u + s.ds2 * v, s.t0 + s.dt1 * u + s.dt2 * v);
    const double k = run.reflectScale;
    return LinearColor{out.r + float(k * s.reflectance.r * e.r), out.g + float(k * s.reflectance.g * e.g),
                       out.b + float(k * s.reflectance.b * e.b)};
}

Vec3f gridPoint(const ProbeGrid& grid, uint32_t x, uint32_t y, uint32_t z) {
    return Vec3f{grid.origin[0] + grid.spacing[0] * float(x), grid.origin[1] + grid.spacing[1] * float(y),
                 grid.origin[2] + grid.spacing[2] * float(z)};
}

// Probe (x, y, z): its coefficients and flags.
void bakeProbe(const ProbeRun& run, LightingWorker& worker, uint32_t x, uint32_t y, uint32_t z,
               ProbeCoefficients& probe, uint32_t& flags) {
    const Vec3f p = gridPoint(run.grid, x, y, z);
    ProbeSums sums{};
    const SphereTurn turn = sphereTurn(hemisphereKey(x, y, z, kProbeRays));
    const double weight = 4.0 * M_PI / double(run.rays.count);
    uint32_t backFaces = 0;
    for (uint32_t i = 0; i < run.rays.count; ++i) {
        const Vec3f dir = sphereDirection(run.rays, turn, i);
        const LinearColor l = rayRadiance(run, p, dir, backFaces);
        if (l.r != 0.0f || l.g != 0.0f || l.b != 0.0f) addRadiance(sums, dir, l.r, l.g, l.b, weight);
    }
    addLampsToProbe(run.context.setup, worker, p, run.level.hdrLight, sums);
    for (size_t k = 0; k < sums.size(); ++k) probe.c[k] = float(sums[k]);
    flags = double(backFaces) > kInsideBackFaceShare * double(run.rays.count) ? kProbeInside : 0;
}

LinearColor channels(PackedColor c, float scale) {
    return LinearColor{float(colorRed(c)) * scale, float(colorGreen(c)) * scale, float(colorBlue(c)) * scale};
}

}  // namespace

void levelBox(const BriqFile& mesh, Vec3f& lo, Vec3f& hi) {
    const float inf = std::numeric_limits<float>::infinity();
    lo = Vec3f{inf, inf, inf};
    hi = Vec3f{-inf, -inf, -inf};
    const size_t vertices = size_t(mesh.header.triangleCount) * 3;
    for (size_t v = 0; v < vertices; ++v) {
        const Vec3f p = getVertex(mesh, v).position;
        lo = Vec3f{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = Vec3f{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    if (vertices == 0) lo = hi = Vec3f{};
}

ProbeGrid planProbeGrid(Vec3f lo, Vec3f hi, const LightgridSettings& settings) {
    ProbeGrid grid;
    const float low[3] = {lo.x, lo.y, lo.z}, high[3] = {hi.x, hi.y, hi.z};
    const float spacing[3] = {settings.SPACING.x, settings.SPACING.y, settings.SPACING.z};
    double points = 1;
    for (int a = 0; a < 3; ++a) {
        const double extent = std::max(0.0, double(high[a]) - double(low[a]));
        const double n = std::max(1.0, std::ceil(extent / double(spacing[a])));
        points *= n;
        if (points > double(kMaxLightgridPoints)) {
            failRun("ERROR: the light grid would have more than %llu points; raise LIGHTGRID.SPACING.",
                    static_cast<unsigned long long>(kMaxLightgridPoints));
        }
        grid.counts[a] = uint32_t(n);
        grid.spacing[a] = spacing[a];
        const double centre = 0.5 * (double(low[a]) + double(high[a]));
        grid.origin[a] = float(centre - 0.5 * (n - 1.0) * double(spacing[a]));
    }
    return grid;
}

ProbeRows lightGridRows(int rank, int ranks) {
    return ProbeRows{size_t(std::max(rank, 0)), size_t(std::max(ranks, 1))};
}

size_t probeRowCount(ProbeRows of, size_t rows) {
    return of.first < rows ? (rows - of.first + of.step - 1) / of.step : 0;
}

void bakeProbeGrid(LightingContext& context, const LevelLight& level, const ScriptSettings& settings,
                   bool ambientInImages, ProbeGrid& grid, ProbeRows of) {
    ProbeRun run{.context = context, .level = level, .grid = grid};
    run.surfaces = probeSurfaces(context, level);
    run.rays = sphereSet(uint32_t(std::max(settings.lightgrid.RAYS, 1)));
    run.reflectScale = settings.bounce.SCALE;
    run.ambient = channels(PackedColor(settings.ambient.COLOR), 1.0f);
    run.ambientInImages = ambientInImages;
    if (context.indirect.sky) run.sky = channels(context.indirect.skyColor, context.indirect.skyMultiplier);
    const size_t points = size_t(grid.counts[0]) * grid.counts[1] * grid.counts[2];
    grid.probes.assign(points, ProbeCoefficients{});
    grid.flags.assign(points, 0);
    const size_t rows = probeRowCount(of, size_t(grid.counts[1]) * grid.counts[2]);
    const size_t threads = std::max<size_t>(1, std::min(context.workers.size(), rows));
    const char* progress = of.step == 1 ? "Baking light grid" : nullptr;
    forEachJob(rows, threads, progress, [&](size_t k, size_t thread) {
        const size_t row = of.first + k * of.step;
        const uint32_t y = uint32_t(row % grid.counts[1]), z = uint32_t(row / grid.counts[1]);
        for (uint32_t x = 0; x < grid.counts[0]; ++x) {
            const size_t k = row * grid.counts[0] + x;
            bakeProbe(run, context.workers[thread], x, y, z, grid.probes[k], grid.flags[k]);
        }
    });
}
