// Bounced light. See bounce.h.
#include "bakelux/passes/bounce.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>

#include "bakelux/math/MathVect.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/passes/jobs.h"
#include "bakelux/lighting/clean_sampling.h"
#include "bakelux/math/hemisphere.h"
#include "bakelux/script/sse.h"

namespace {

LinearColor linearOf(PackedColor c) {
    return LinearColor{float(colorRed(c)), float(colorGreen(c)), float(colorBlue(c))};
}

std::vector<BounceSurface> bounceSurfaces(const BounceRun& run) {
    const TriangleTable& triangles = *run.context.setup.triangles;
    const BriqFile& mesh = *run.context.setup.mesh;
    std::vector<BounceSurface> surfaces(triangles.size());
    for (uint32_t t = 0; t < triangles.size(); ++t) {
        const TriangleData& tri = triangles[t];
        const uint32_t job = t < run.level.jobOfTriangle.size() ? run.level.jobOfTriangle[t] : kNoJob;
        if (job == kNoJob || skyTriangle(run.context.indirect, t)) continue;
        BounceSurface& s = surfaces[t];
        s.job = job;
        const BriqVertex a = getVertex(mesh, tri.vertex0);
        const BriqVertex b = getVertex(mesh, tri.vertex1);
        const BriqVertex c = getVertex(mesh, tri.vertex2);
        s.s0 = a.lightmapU;
        s.t0 = a.lightmapV;
        s.ds1 = b.lightmapU - a.lightmapU;
        s.dt1 = b.lightmapV - a.lightmapV;
        s.ds2 = c.lightmapU - a.lightmapU;
        s.dt2 = c.lightmapV - a.lightmapV;
        s.reflectance = run.context.reflectance[t];
    }
    return surfaces;
}

void sizeSums(BounceRun& run) {
    LevelLight& level = run.level;
    level.firstLumel.assign(level.images.size() + 1, 0);
    for (size_t job = 0; job < level.images.size(); ++job) {
        const ArgbImage& image = level.images[job];
        level.firstLumel[job + 1] = level.firstLumel[job] + size_t(image.width) * image.height;
    }
    const size_t lumels = level.firstLumel.back();
    run.previous.resize(lumels);
    run.gathered.resize(lumels);
    level.bounced.assign(lumels, LinearColor{});
    for (size_t job = 0; job < level.images.size(); ++job) {
        if (level.hdrLight) {
            std::copy(level.hdr[job].pixels.begin(), level.hdr[job].pixels.end(),
                      run.previous.begin() + std::ptrdiff_t(level.firstLumel[job]));
            continue;
        }
        const ArgbImage& image = level.images[job];
        for (size_t k = 0; k < size_t(image.width) * image.height; ++k) {
            run.previous[level.firstLumel[job] + k] = linearOf(image.pixels[k]);
        }
    }
}

// What the last pass added at lightmap coordinates (s, t) of job's
// lightmap, bilinear between the lumel centres, the edge lumels standing
// in beyond them.
LinearColor previousAt(const BounceRun& run, uint32_t job, float s, float t) {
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
    const LinearColor* at = run.previous.data() + run.level.firstLumel[job];
    const LinearColor c00 = at[y0 * w + x0], c10 = at[y0 * w + x1], c01 = at[y1 * w + x0], c11 = at[y1 * w + x1];
    auto mix = [&](float v00, float v10, float v01, float v11) {
        return (v00 * (1 - ax) + v10 * ax) * (1 - ay) + (v01 * (1 - ax) + v11 * ax) * ay;
    };
    return LinearColor{mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g),
                       mix(c00.b, c10.b, c01.b, c11.b)};
}

// The world point of lumel (x, y)'s centre in triangle tri's frame.
Vec3f lumelCentre(const TriangleData& tri, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const float u = (float(x) + 0.5f) / float(w), v = (float(y) + 0.5f) / float(h);
    return vecAdd(vecAdd(tri.origin, vecScale(tri.uSpan, u)), vecScale(tri.vSpan, v));
}

// Where a lumel's light is gathered: with the clean-lightmap settings at
// the point and with the normal its direct light was shaded with (kept on
// its triangle, smoothed), else at its centre with the face normal.
struct LumelSite {
    Vec3f point;
    Vec3f normal;
};

// The clean-lightmap state of job's lightmap, or null without those
// settings; throws std::bad_alloc when memory runs out.
const CleanLightmap* beginCleanJob(const BounceRun& run, uint32_t t, const ArgbImage& image,
                                   CleanLightmap& lightmap) {
    if (!run.context.setup.clean) return nullptr;
    const TriangleData& tri = (*run.context.setup.triangles)[t];
    if (!beginCleanLightmap(*run.context.setup.clean, *run.context.setup.mesh, *run.context.setup.triangles, t, image.width, image.height,
                            tri.normal, lightmap)) {
        throw std::bad_alloc();
    }
    return &lightmap;
}

LumelSite lumelSite(const BounceRun& run, const CleanLightmap* clean, uint32_t t, uint32_t x, uint32_t y,
                    const ArgbImage& image) {
    const TriangleData& tri = (*run.context.setup.triangles)[t];
    const Vec3f centre = lumelCentre(tri, x, y, image.width, image.height);
    if (!clean) return LumelSite{centre, tri.normal};
    return LumelSite{visiblePoint(*run.context.setup.clean, *clean, run.context.indirect.rays, centre),
                     shadingNormal(*clean, centre, tri.normal)};
}

// The light one lumel gathers in pass `pass`.
LinearColor gatherLumel(const BounceRun& run, uint32_t t, LumelSite site, uint32_t x, uint32_t y, uint32_t pass,
                        uint64_t& rays) {
    const TriangleData& tri = (*run.context.setup.triangles)[t];
    const Vec3f start = vecAdd(site.point, vecScale(tri.normal, run.context.indirect.rayLift));
    const uint32_t count = run.rays.count;
    const HemisphereFrame frame = hemisphereFrame(site.normal, hemisphereKey(t, x, y, kBounceRays + pass), count);
    double r = 0, g = 0, b = 0;
    // The rays share their start, so they are traced a batch at a time.
    constexpr uint32_t kBatch = 64;
    Vec3f dirs[kBatch];
    RayNearestHit hits[kBatch];
    for (uint32_t first = 0; first < count; first += kBatch) {
        const uint32_t batch = std::min(kBatch, count - first);
        for (uint32_t i = 0; i < batch; ++i) dirs[i] = hemisphereDirection(run.rays, frame, first + i);
        nearestHits(*run.context.indirect.rays, start, dirs, batch, std::numeric_limits<float>::infinity(), t, hits);
        for (uint32_t i = 0; i < batch; ++i) {
            const RayNearestHit& hit = hits[i];
            if (hit.triangle == kNoTriangle || !hit.frontFace) continue;
            const BounceSurface& s = run.surfaces[hit.triangle];
            if (s.job == kNoJob) continue;
            const float u = hit.u, v = hit.v;
            const LinearColor e = previousAt(run, s.job, s.s0 + s.ds1 * u + s.ds2 * v, s.t0 + s.dt1 * u + s.dt2 * v);
            r += double(s.reflectance.r) * e.r;
            g += double(s.reflectance.g) * e.g;
            b += double(s.reflectance.b) * e.b;
        }
    }
    rays += count;
    const double k = double(run.scale) / double(count);
    return LinearColor{float(r * k), float(g * k), float(b * k)};
}

void gatherJob(BounceRun& run, size_t job, uint32_t pass, uint64_t& rays) {
    const uint32_t t = run.plan.lit[job];
    const ArgbImage& image = run.level.images[job];
    CleanLightmap cleanLightmap;
    const CleanLightmap* clean = beginCleanJob(run, t, image, cleanLightmap);
    LinearColor* out = run.gathered.data() + run.level.firstLumel[job];
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            *out++ = gatherLumel(run, t, lumelSite(run, clean, t, x, y, image), x, y, pass, rays);
        }
    }
}

// The final lightmap of job: the direct and sky light, every pass and the
// (occluded) ambient colour, each channel at most 255.
void composeJob(const BounceRun& run, size_t job, PackedColor ambient, IndirectCounts& counts) {
    const uint32_t t = run.plan.lit[job];
    ArgbImage& image = run.level.images[job];
    CleanLightmap cleanLightmap;
    const CleanLightmap* clean = beginCleanJob(run, t, image, cleanLightmap);
    const LinearColor* total = run.level.bounced.data() + run.level.firstLumel[job];
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const size_t k = size_t(y) * image.width + x;
            const LumelSite site = lumelSite(run, clean, t, x, y, image);
            const PackedColor base = occludedAmbient(run.context.indirect, counts, ambient, t, site.point, site.normal, x, y);
            auto channel = [&](unsigned direct, float added, unsigned flat) {
                const double sum = double(direct) + std::nearbyint(double(added)) + double(flat);
                if (!(sum > 0.0)) return 0u;  // also NaN, which no conversion may see
                return unsigned(std::min(sum, 255.0));
            };
            const PackedColor lit = image.pixels[k];
            image.pixels[k] = colorRgb(channel(colorRed(lit), total[k].r, colorRed(base)),
                                       channel(colorGreen(lit), total[k].g, colorGreen(base)),
                                       channel(colorBlue(lit), total[k].b, colorBlue(base))) |
                              kAlphaOpaque;
        }
    }
}

// composeJob for HDR light: the float lightmap of job gets every pass and
// the (occluded) ambient colour added, without rounding or a ceiling.
void composeJobHdr(BounceRun& run, size_t job, PackedColor ambient, IndirectCounts& counts) {
    const uint32_t t = run.plan.lit[job];
    HdrImage& image = run.level.hdr[job];
    CleanLightmap cleanLightmap;
    const CleanLightmap* clean = beginCleanJob(run, t, run.level.images[job], cleanLightmap);
    const LinearColor* total = run.level.bounced.data() + run.level.firstLumel[job];
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const size_t k = size_t(y) * image.width + x;
            const LumelSite site = lumelSite(run, clean, t, x, y, run.level.images[job]);
            const LinearColor base =
                occludedAmbientHdr(run.context.indirect, counts, ambient, t, site.point, site.normal, x, y);
            image.pixels[k] = linearAdd(linearAdd(image.pixels[k], total[k]), base);
        }
    }
}

}  // namespace

void beginBounces(BounceRun& run, const BounceSettings& settings) {
    run.surfaces = bounceSurfaces(run);
    sizeSums(run);
    run.rays = hemisphereSet(uint32_t(std::max(settings.RAYS, 1)));
    run.scale = settings.SCALE;
    run.threads = std::max<size_t>(1, std::min(run.context.workers.size(), run.plan.lit.size()));
}

bool bounceTraced(const BounceRun& run) {
    const RayScene* scene = run.context.indirect.rays;
    return scene && !scene->nodes.empty();  // nothing to meet: no bounced light
}

void gatherBounce(BounceRun& run, uint32_t pass, size_t first, size_t end, bool showProgress) {
    end = std::min(end, run.plan.lit.size());
    if (end <= first) return;
    std::vector<uint64_t> rays(run.threads, 0);
    forEachJob(end - first, std::min(run.threads, end - first), showProgress ? "Bouncing light" : nullptr,
               [&](size_t k, size_t thread) { gatherJob(run, first + k, pass, rays[thread]); });
    for (uint64_t count : rays) run.bounceRays += count;
}

void sumBouncePass(BounceRun& run) {
    for (size_t k = 0; k < run.level.bounced.size(); ++k) {
        LinearColor& sum = run.level.bounced[k];
        const LinearColor& added = run.gathered[k];
        sum = LinearColor{sum.r + added.r, sum.g + added.g, sum.b + added.b};
    }
    run.previous.swap(run.gathered);
}

void addBouncedLight(BounceRun& run, PackedColor ambient, size_t first, size_t end) {
    end = std::min(end, run.plan.lit.size());
    std::vector<IndirectCounts> counts(run.threads);
    if (end > first) {
        forEachJob(end - first, std::min(run.threads, end - first), nullptr, [&](size_t k, size_t thread) {
            if (run.level.hdrLight) {
                composeJobHdr(run, first + k, ambient, counts[thread]);
            } else {
                composeJob(run, first + k, ambient, counts[thread]);
            }
        });
    }
    for (const IndirectCounts& c : counts) run.occlusionRays += c.occlusionRays;
    std::vector<LinearColor>().swap(run.previous);
    std::vector<LinearColor>().swap(run.gathered);
}
