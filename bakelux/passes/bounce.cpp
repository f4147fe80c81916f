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

// Keeps the 0 to 255 scale and drops alpha, so that bounced light can later be added straight to
// 8-bit channels.
LinearColor linearOf(PackedColor c) {
    return LinearColor{float(colorRed(c)), float(colorGreen(c)), float(colorBlue(c))};
}

// Lays all lightmaps end to end in one index space shared by previous, gathered and bounced.
// firstLumel has one entry more than there are jobs: images of 2 x 3 and 4 x 1 lumels give 0, 6,
// 10, and the last entry is the total.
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
    // The first pass reflects the light already in the lightmaps, so previous starts as a copy of
    // it. bounced starts at zero and never includes that light.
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

// What the last pass added where a ray met surface at barycentric (u, v).
LinearColor previousAt(const BounceRun& run, const HitSurface& surface, float u, float v) {
    const ArgbImage& image = run.level.images[surface.job];
    // An empty image owns no lumels, so its offset may be the next job's first lumel or the end of
    // the array; return before indexing.
    if (image.width == 0 || image.height == 0) return LinearColor{};
    const LumelTaps taps = hitTaps(surface, image.width, image.height, u, v);
    const LinearColor* at = run.previous.data() + run.level.firstLumel[surface.job];
    return blendTaps(taps, at[taps.k00], at[taps.k10], at[taps.k01], at[taps.k11]);
}

// The world point of lumel (x, y)'s centre in triangle tri's frame.
Vec3f lumelCentre(const TriangleData& tri, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // The half puts the point in the middle of the lumel: with w = 4, columns 0 and 3 lie at u =
    // 0.125 and 0.875.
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
    // The result points into the caller's object, which has to outlive every use of it.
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
    // The start is lifted along the face normal, even where the rays are spread about a smoothed
    // site.normal.
    const Vec3f start = vecAdd(site.point, vecScale(tri.normal, run.context.indirect.rayLift));
    const uint32_t count = run.rays.count;
    // The pass number is part of the key, so each pass turns the ray set differently for the same
    // lumel.
    const HemisphereFrame frame = hemisphereFrame(site.normal, hemisphereKey(t, x, y, kBounceRays + pass), count);
    double r = 0, g = 0, b = 0;
    traceHemisphere(*run.context.indirect.rays, start, run.rays, frame, std::numeric_limits<float>::infinity(), t,
                    [&](const RayNearestHit& hit) {
                        // Misses and back faces add nothing but still count in the divisor below,
                        // so open surroundings darken the average.
                        if (hit.triangle == kNoTriangle || !hit.frontFace) return;
                        const HitSurface& s = run.surfaces[hit.triangle];
                        if (s.job == kNoJob) return;
                        const LinearColor e = previousAt(run, s, hit.u, hit.v);
                        r += double(s.reflectance.r) * e.r;
                        g += double(s.reflectance.g) * e.g;
                        b += double(s.reflectance.b) * e.b;
                    });
    rays += count;
    // The directions are cosine-weighted, so a plain average is enough, with no cosine or pi. If
    // 16 of 64 rays meet light 200 at reflectance 0.5, the sum is 1600 and the result 25 at scale
    // 1.
    const double k = double(run.scale) / double(count);
    return LinearColor{float(r * k), float(g * k), float(b * k)};
}

// Writes only this job's stretch of gathered and reads only previous, so jobs can run side by side
// without locks. The loops go row by row, matching the pixel index y * width + x.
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
            // Only the bounced sum has a fraction, and it is rounded once here after all passes,
            // so small contributions are not lost pass by pass. Direct 200, bounced 12.6 and
            // ambient 50 make 263, stored as 255.
            auto channel = [&](unsigned direct, float added, unsigned flat) {
                const double sum = double(direct) + std::nearbyint(double(added)) + double(flat);
                if (!(sum > 0.0)) return 0u;  // also NaN, which no conversion may see
                return unsigned(std::min(sum, 255.0));
            };
            const PackedColor lit = image.pixels[k];
            // The result replaces the direct light in place, so a job must be composed only once;
            // a second time would add the bounces and ambient again.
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
    // The 8-bit image supplies the size for the clean-lightmap state and the lumel sites, while
    // the light itself is read from and written to the float image.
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

// Run this before any pass: it builds the surfaces, light buffers and ray set that the gathering
// reads.
void beginBounces(BounceRun& run, const BounceSettings& settings) {
    run.surfaces = hitSurfaces(run.context, run.level.jobOfTriangle);
    sizeSums(run);
    // At least one ray, because gatherLumel divides by the count.
    run.rays = hemisphereSet(uint32_t(std::max(settings.RAYS, 1)));
    run.scale = settings.SCALE;
    // Never zero, and no more threads than workers or lit triangles; the per-thread counters below
    // are sized by it.
    run.threads = std::max<size_t>(1, std::min(run.context.workers.size(), run.plan.lit.size()));
}

// Check this before gathering, since gatherLumel dereferences the scene without a test of its own.
bool bounceTraced(const BounceRun& run) {
    const RayScene* scene = run.context.indirect.rays;
    return scene && !scene->nodes.empty();  // nothing to meet: no bounced light
}

// Gathers jobs first to end - 1, with end cut to the number of lit triangles. A pass may be split
// into several ranges, as previous does not change until sumBouncePass.
void gatherBounce(BounceRun& run, uint32_t pass, size_t first, size_t end, bool showProgress) {
    end = std::min(end, run.plan.lit.size());
    if (end <= first) return;
    // One counter per thread avoids sharing; they are added up once the jobs are done.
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
    // The next pass reflects only what this one added, not the running sum, which would count
    // earlier bounces again. The old buffer becomes gathered and is overwritten.
    run.previous.swap(run.gathered);
}

// Composes the final lightmaps from the finished sums, so it belongs after the last sumBouncePass.
void addBouncedLight(BounceRun& run, PackedColor ambient, size_t first, size_t end) {
    end = std::min(end, run.plan.lit.size());
    std::vector<IndirectCounts> counts(run.threads);
    // An empty range skips the work but does not return, so the buffers below are still released.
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
    // Swapping with a temporary gives the memory back, which clear() need not do. Composing reads
    // only level.bounced, so further ranges can still follow, but another pass would need
    // beginBounces again.
    std::vector<LinearColor>().swap(run.previous);
    std::vector<LinearColor>().swap(run.gathered);
}
