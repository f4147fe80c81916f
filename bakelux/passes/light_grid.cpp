// The light grid pass. See light_grid.h.
#include "bakelux/passes/light_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    // Per triangle 1 where it belongs to a sky subset (rays that meet it
    // bring the sky): looked up per hit, so kept apart from the triangle
    // table's large records.
    std::vector<uint8_t> skyTriangles{};
    SphereSet rays{};
    double reflectScale = 1;
    LinearColor ambient{};     // flat ambient colour per channel
    bool ambientInImages = false;
    LinearColor sky{};         // sky radiance, zero without the sky
};

// The lumels a ray's hit reads: job kNoJob where it meets no lit front face.
struct SurfaceTap {
    uint32_t job = kNoJob;
    LumelTaps taps{};
};

// The light of job's lightmap at taps, before its surface's reflectance:
// the lumels blended, the bounces' sums added, the flat ambient taken out
// where the lightmap holds it.
LinearColor surfaceLight(const ProbeRun& run, const SurfaceTap& at) {
    const uint32_t job = at.job;
    const ArgbImage& image = run.level.images[job];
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
    const LumelTaps& t = at.taps;
    return blendTaps(t, lumel(t.k00), lumel(t.k10), lumel(t.k01), lumel(t.k11));
}

// Where each of a batch's hits reads the level's light. The hits land all
// over the level's lightmaps, so each step first asks for the memory the
// next one reads, for the whole batch (the hits' surfaces, then their
// lightmaps' records, then their lumels' rows): the reads overlap instead
// of each waiting on the one before.
void findSurfaceTaps(const ProbeRun& run, const RayNearestHit* hits, uint32_t count, SurfaceTap* taps) {
    const LevelLight& level = run.level;
    const bool bounced = !level.bounced.empty();
    for (uint32_t i = 0; i < count; ++i) {
        if (hits[i].triangle != kNoTriangle && hits[i].frontFace) __builtin_prefetch(&run.surfaces[hits[i].triangle]);
    }
    for (uint32_t i = 0; i < count; ++i) {
        taps[i].job = kNoJob;
        const RayNearestHit& hit = hits[i];
        if (hit.triangle == kNoTriangle || !hit.frontFace || run.skyTriangles[hit.triangle]) continue;
        const uint32_t job = run.surfaces[hit.triangle].job;
        if (job == kNoJob) continue;
        taps[i].job = job;
        __builtin_prefetch(&level.images[job]);
        if (level.hdrLight) __builtin_prefetch(&level.hdr[job]);
        if (bounced) __builtin_prefetch(&level.firstLumel[job]);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t job = taps[i].job;
        if (job == kNoJob) continue;
        const ArgbImage& image = level.images[job];
        if (image.width == 0 || image.height == 0) {
            taps[i].job = kNoJob;
            continue;
        }
        const RayNearestHit& hit = hits[i];
        const LumelTaps t = hitTaps(run.surfaces[hit.triangle], image.width, image.height, hit.u, hit.v);
        taps[i].taps = t;
        for (const size_t k : {t.k00, t.k01}) {  // k10 and k11 lie beside them
            if (level.hdrLight) {
                __builtin_prefetch(&level.hdr[job].pixels[k]);
            } else {
                __builtin_prefetch(&image.pixels[k]);
            }
            if (bounced) __builtin_prefetch(&level.bounced[level.firstLumel[job] + k]);
        }
    }
}

// The radiance a ray brings that met hit (triangle kNoTriangle: nothing),
// reading the light at tap; counts a back face.
LinearColor rayRadiance(const ProbeRun& run, const RayNearestHit& hit, const SurfaceTap& tap, uint32_t& backFaces) {
    const IndirectLighting& indirect = run.context.indirect;
    const bool toSky = hit.triangle == kNoTriangle || run.skyTriangles[hit.triangle];
    float keep = 1.0f;  // of the ambient colour
    if (indirect.occlusion && !toSky && hit.t <= indirect.occlusionDistance) keep -= indirect.occlusionStrength;
    LinearColor out{run.ambient.r * keep, run.ambient.g * keep, run.ambient.b * keep};
    if (toSky) return LinearColor{out.r + run.sky.r, out.g + run.sky.g, out.b + run.sky.b};
    if (!hit.frontFace) {
        ++backFaces;
        return out;
    }
    if (tap.job == kNoJob) return out;
    const HitSurface& s = run.surfaces[hit.triangle];
    const LinearColor e = surfaceLight(run, tap);
    const double k = run.reflectScale;
    return LinearColor{out.r + float(k * s.reflectance.r * e.r), out.g + float(k * s.reflectance.g * e.g),
                       out.b + float(k * s.reflectance.b * e.b)};
}

Vec3f gridPoint(const ProbeGrid& grid, uint32_t x, uint32_t y, uint32_t z) {
    return Vec3f{grid.origin[0] + grid.spacing[0] * float(x), grid.origin[1] + grid.spacing[1] * float(y),
                 grid.origin[2] + grid.spacing[2] * float(z)};
}

bool insideBy(uint32_t backFaces, uint32_t rays) { return double(backFaces) > kInsideBackFaceShare * double(rays); }

// Rays a probe traces together: they share its point, so the ray engine
// sets the point up once per batch, and their radiance goes into the sums
// together.
constexpr uint32_t kProbeBatch = kRadianceBatch;

// The fewest back faces that make a probe of `rays` rays inside.
uint32_t backFacesInside(uint32_t rays) {
    uint32_t n = uint32_t(kInsideBackFaceShare * double(rays));
    while (n > 0 && insideBy(n - 1, rays)) --n;
    while (!insideBy(n, rays)) ++n;
    return n;
}

// Probe (x, y, z): its coefficients and flags. Its rays go out in the
// set's spread order and stop once the back faces they met make the probe
// inside whatever the others would meet: the lookup leaves an inside probe
// out, and what it holds is the estimate of the rays it cast (a prefix of
// the spread order, so still from every side). A batch is never longer
// than the back faces still needed for that, so no batch traces a ray
// past the stop.
void bakeProbe(const ProbeRun& run, LightingWorker& worker, uint32_t x, uint32_t y, uint32_t z,
               ProbeCoefficients& probe, uint32_t& flags) {
    const Vec3f p = gridPoint(run.grid, x, y, z);
    const SphereTurn turn = sphereTurn(hemisphereKey(x, y, z, kProbeRays));
    const uint32_t count = run.rays.count;
    const RayScene* scene = run.context.indirect.rays;
    const bool anyTriangle = scene && !scene->nodes.empty();
    const uint32_t inside = backFacesInside(count);
    ProbeSums sums{};
    uint32_t traced = 0, backFaces = 0;
    RadianceBatch rays;
    RayNearestHit hits[kProbeBatch];
    SurfaceTap taps[kProbeBatch];
    while (traced < count && backFaces < inside) {
        const uint32_t batch = std::min({kProbeBatch, count - traced, inside - backFaces});
        for (uint32_t i = 0; i < batch; ++i) {
            rays.dirs[i] = sphereDirection(run.rays, turn, run.rays.order[traced + i]);
        }
        if (anyTriangle) {
            nearestHits(*scene, p, rays.dirs, batch, std::numeric_limits<float>::infinity(), kNoTriangle, hits);
        } else {
            for (uint32_t i = 0; i < batch; ++i) hits[i].triangle = kNoTriangle;
        }
        findSurfaceTaps(run, hits, batch, taps);
        for (uint32_t i = 0; i < batch; ++i) rays.light[i] = rayRadiance(run, hits[i], taps[i], backFaces);
        rays.count = batch;
        addRadianceBatch(sums, rays);
        traced += batch;
    }
    for (double& s : sums) s *= 4.0 * M_PI / double(traced);
    addLampsToProbe(run.context.setup, worker, p, run.level.hdrLight, sums);
    for (size_t k = 0; k < sums.size(); ++k) probe.c[k] = float(sums[k]);
    flags = backFaces >= inside ? kProbeInside : 0;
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
    run.skyTriangles.resize(run.surfaces.size());
    for (uint32_t t = 0; t < run.skyTriangles.size(); ++t) run.skyTriangles[t] = skyTriangle(context.indirect, t);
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
