// The light grid pass. See light_grid.h.
#include "bakelux/passes/light_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "bakelux/level/estimate.h"
#include "bakelux/lighting/hit_surface.h"
#include "bakelux/lighting/probe.h"
#include "bakelux/math/MathVect.h"
#include "bakelux/math/hemisphere.h"
#include "bakelux/passes/jobs.h"
#include "formats/run.h"

namespace {

// What a probe's rays are for, in their keys.
constexpr uint32_t kProbeRays = 0x100;

struct ProbeRun {
    const LightingContext& context;
    const LevelLight& level;
    const ProbeGrid& grid;
    std::vector<HitSurface> surfaces{};
    SphereSet rays{};
    double reflectScale = 1;
    LinearColor ambient{};     // flat ambient colour per channel
    bool ambientInImages = false;
    LinearColor sky{};         // sky radiance, zero without the sky
};

// The light surface sends on where a ray met it at barycentric (u, v),
// before its reflectance: its lightmap read bilinearly, the bounces' sums
// added, the flat ambient taken out where the lightmap holds it.
LinearColor surfaceLight(const ProbeRun& run, const HitSurface& surface, float u, float v) {
    const uint32_t job = surface.job;
    const ArgbImage& image = run.level.images[job];
    if (image.width == 0 || image.height == 0) return LinearColor{};
    const LumelTaps taps = hitTaps(surface, image.width, image.height, u, v);
    const bool bounced = !run.level.bounced.empty();
    // HDR light and its bounce sums count 1.0 for 255.
    const bool hdr = run.level.hdrLight;
    const float unit = hdr ? 255.0f : 1.0f;
    auto lumel = [&](size_t k) {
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
    return blendTaps(taps, lumel(taps.k00), lumel(taps.k10), lumel(taps.k01), lumel(taps.k11));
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
    const HitSurface& s = run.surfaces[hit->triangle];
    if (s.job == kNoJob) return out;
    const LinearColor e = surfaceLight(run, s, hit->u, hit->v);
    const double k = run.reflectScale;
    return LinearColor{out.r + float(k * s.reflectance.r * e.r), out.g + float(k * s.reflectance.g * e.g),
                       out.b + float(k * s.reflectance.b * e.b)};
}

Vec3f gridPoint(const ProbeGrid& grid, uint32_t x, uint32_t y, uint32_t z) {
    return Vec3f{grid.origin[0] + grid.spacing[0] * float(x), grid.origin[1] + grid.spacing[1] * float(y),
                 grid.origin[2] + grid.spacing[2] * float(z)};
}

bool insideBy(uint32_t backFaces, uint32_t rays) { return double(backFaces) > kInsideBackFaceShare * double(rays); }

// Probe (x, y, z): its coefficients and flags. Its rays go out in the
// set's spread order and stop once the back faces they met make the probe
// inside whatever the others would meet: the lookup leaves an inside probe
// out, and what it holds is the estimate of the rays it cast (a prefix of
// the spread order, so still from every side).
void bakeProbe(const ProbeRun& run, LightingWorker& worker, uint32_t x, uint32_t y, uint32_t z,
               ProbeCoefficients& probe, uint32_t& flags) {
    const Vec3f p = gridPoint(run.grid, x, y, z);
    const SphereTurn turn = sphereTurn(hemisphereKey(x, y, z, kProbeRays));
    const uint32_t count = run.rays.count;
    ProbeSums sums{};
    uint32_t traced = 0, backFaces = 0;
    while (traced < count && !insideBy(backFaces, count)) {
        const Vec3f dir = sphereDirection(run.rays, turn, run.rays.order[traced]);
        const LinearColor l = rayRadiance(run, p, dir, backFaces);
        if (l.r != 0.0f || l.g != 0.0f || l.b != 0.0f) addRadiance(sums, dir, l.r, l.g, l.b, 1.0);
        ++traced;
    }
    for (double& s : sums) s *= 4.0 * M_PI / double(traced);
    addLampsToProbe(run.context.setup, worker, p, run.level.hdrLight, sums);
    for (size_t k = 0; k < sums.size(); ++k) probe.c[k] = float(sums[k]);
    flags = insideBy(backFaces, count) ? kProbeInside : 0;
}

LinearColor channels(PackedColor c, float scale) {
    return LinearColor{float(colorRed(c)) * scale, float(colorGreen(c)) * scale, float(colorBlue(c)) * scale};
}

}  // namespace

ProbeGrid planProbeGrid(Vec3f lo, Vec3f hi, const LightgridSettings& settings) {
    ProbeGrid grid;
    const float low[3] = {lo.x, lo.y, lo.z}, high[3] = {hi.x, hi.y, hi.z};
    const float spacing[3] = {settings.SPACING.x, settings.SPACING.y, settings.SPACING.z};
    double points = 1;
    for (int a = 0; a < 3; ++a) {
        const double n = lightGridAxisPoints(low[a], high[a], spacing[a]);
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
    run.surfaces = hitSurfaces(context, level.jobOfTriangle);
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
