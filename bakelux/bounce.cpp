// Bounced light. See bounce.h.
#include "bakelux/bounce.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>

#include "bakelux/MathVect.h"
#include "bakelux/RGBColor.h"
#include "bakelux/bakelux.h"
#include "bakelux/clean_sampling.h"
#include "bakelux/hemisphere.h"
#include "bakelux/sse.h"

namespace {

// A triangle as a bounce ray meets it: whose lightmap it reads, where (its
// corners' lightmap coordinates, corner 0 and the steps to corners 1 and
// 2), and how much it reflects. job kNoJob: it reflects nothing.
struct BounceSurface {
    // Triangles without a lightmap and sky triangles keep this default, and gatherLumel drops rays
    // that land on them.
    uint32_t job = kNoJob;
    float s0 = 0, t0 = 0, ds1 = 0, dt1 = 0, ds2 = 0, dt2 = 0;
    LinearColor reflectance;
};

// The per-lumel sums of all jobs, job after job.
struct BounceSums {
    // Running sums of the lightmap sizes: images of 4 x 2 and 3 x 3 lumels give 0, 8, 17. Lumel
    // (x, y) of a job sits at first[job] + y * width + x in each of the three arrays below.
    std::vector<size_t> first;         // per job its first lumel; one more entry than jobs
    std::vector<LinearColor> previous; // what the last pass added (pass 1: the direct and sky light)
    std::vector<LinearColor> gathered; // what this pass adds
    std::vector<LinearColor> total;    // every pass so far
};

// What the worker threads share. The references point at the caller's objects, which must outlive
// the run. During a pass the threads only read surfaces, previous and the images, and each job
// writes its own range of gathered, so no lock is needed.
struct BounceRun {
    const LightingSetup& setup;
    const IndirectLighting& indirect;
    const LightmapPlan& plan;
    LevelLightmaps& level;
    std::vector<BounceSurface> surfaces;
    BounceSums sums;
    HemisphereSet rays;
    float scale = 1;
};

// Keeps the 0 to 255 scale of the lightmaps and applies no gamma curve; reflectanceOf brings the
// same channels to 0 to 1.
LinearColor linearOf(PackedColor c) {
    return LinearColor{float(colorRed(c)), float(colorGreen(c)), float(colorBlue(c))};
}

LinearColor reflectanceOf(PackedColor c) {
    const LinearColor l = linearOf(c);
    return LinearColor{l.r / 255.0f, l.g / 255.0f, l.b / 255.0f};
}

// Per texture entry its reflectance; a texture that is missing or empty
// takes the default.
std::vector<LinearColor> textureReflectances(const std::vector<ArgbImage>& textures, LinearColor fallback) {
    std::vector<LinearColor> out(textures.size(), fallback);
    // The result can be ignored: on failure averageReflectance leaves its output alone, so the
    // fallback already stored there remains.
    for (size_t i = 0; i < textures.size(); ++i) averageReflectance(textures[i], out[i]);
    return out;
}

// The result has one entry per triangle in table order, including those that reflect nothing, so
// that a hit's triangle number can index it directly.
std::vector<BounceSurface> bounceSurfaces(const BakeluxState& state, const IndirectLighting& indirect,
                                          const LevelLightmaps& level) {
    const LinearColor fallback = reflectanceOf(PackedColor(state.settings.bounce.DEFAULT_COLOR));
    const std::vector<LinearColor> textures = textureReflectances(state.textureImages, fallback);
    const TriangleTable& triangles = state.triangleTable;
    std::vector<BounceSurface> surfaces(triangles.size());
    for (uint32_t t = 0; t < triangles.size(); ++t) {
        const TriangleData& tri = triangles[t];
        // The size test must come first, as it guards the lookup after it.
        if (t >= level.jobOfTriangle.size() || level.jobOfTriangle[t] == kNoJob || skyTriangle(indirect, t)) continue;
        BounceSurface& s = surfaces[t];
        s.job = level.jobOfTriangle[t];
        const BriqVertex a = getVertex(state.sceneMesh, tri.vertex0);
        const BriqVertex b = getVertex(state.sceneMesh, tri.vertex1);
        const BriqVertex c = getVertex(state.sceneMesh, tri.vertex2);
        s.s0 = a.lightmapU;
        s.t0 = a.lightmapV;
        s.ds1 = b.lightmapU - a.lightmapU;
        s.dt1 = b.lightmapV - a.lightmapV;
        s.ds2 = c.lightmapU - a.lightmapU;
        s.dt2 = c.lightmapV - a.lightmapV;
        // A texture index beyond the loaded images, as when no textures were loaded, takes the
        // default colour.
        s.reflectance = tri.textureIndex < textures.size() ? textures[tri.textureIndex] : fallback;
    }
    return surfaces;
}

// Must run while the images still hold only the light the first pass is to reflect, because it
// copies them into previous. The totals start at zero; gathered needs no starting values since a
// pass writes each of its lumels.
void sizeSums(BounceSums& sums, const LevelLightmaps& level) {
    sums.first.assign(level.images.size() + 1, 0);
    for (size_t job = 0; job < level.images.size(); ++job) {
        const ArgbImage& image = level.images[job];
        sums.first[job + 1] = sums.first[job] + size_t(image.width) * image.height;
    }
    const size_t lumels = sums.first.back();
    sums.previous.resize(lumels);
    sums.gathered.resize(lumels);
    sums.total.assign(lumels, LinearColor{});
    for (size_t job = 0; job < level.images.size(); ++job) {
        const ArgbImage& image = level.images[job];
        for (size_t k = 0; k < size_t(image.width) * image.height; ++k) {
            sums.previous[sums.first[job] + k] = linearOf(image.pixels[k]);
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
    // Lumel k has its centre at (k + 0.5) / w, hence the half step back: with w = 4, s = 0.5 gives
    // fx = 1.5, midway between lumels 1 and 2.
    float fx = s * float(w) - 0.5f, fy = t * float(h) - 0.5f;
    // Written as a negated test so that NaN, which fails every comparison, also becomes 0;
    // converting NaN to an integer below would be undefined.
    if (!(fx > 0.0f)) fx = 0.0f;  // also NaN
    if (!(fy > 0.0f)) fy = 0.0f;
    fx = std::min(fx, float(w - 1));
    fy = std::min(fy, float(h - 1));
    const int64_t x0 = int64_t(fx), y0 = int64_t(fy);
    // At the last column or row the neighbour is the lumel itself. With w = 4 and s = 1, fx is cut
    // from 3.5 to 3, and x0 and x1 are both 3.
    const int64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const float ax = fx - float(x0), ay = fy - float(y0);
    const LinearColor* at = run.sums.previous.data() + run.sums.first[job];
    const LinearColor c00 = at[y0 * w + x0], c10 = at[y0 * w + x1], c01 = at[y1 * w + x0], c11 = at[y1 * w + x1];
    auto mix = [&](float v00, float v10, float v01, float v11) {
        return (v00 * (1 - ax) + v10 * ax) * (1 - ay) + (v01 * (1 - ax) + v11 * ax) * ay;
    };
    return LinearColor{mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g),
                       mix(c00.b, c10.b, c01.b, c11.b)};
}

// The world point of lumel (x, y)'s centre in triangle tri's frame.
Vec3f lumelCentre(const TriangleData& tri, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // The half step puts the point in the lumel's middle: in a lightmap 4 lumels wide, x = 1 lies
    // at 0.375 of uSpan.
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
    // The pointer returned is the caller's own lightmap object or null, so that object must live
    // as long as the pointer is used. Null tells lumelSite to fall back to the plain centre and
    // face normal.
    if (!run.setup.clean) return nullptr;
    const TriangleData& tri = (*run.setup.triangles)[t];
    if (!beginCleanLightmap(*run.setup.clean, *run.setup.mesh, *run.setup.triangles, t, image.width, image.height,
                            tri.normal, lightmap)) {
        throw std::bad_alloc();
    }
    return &lightmap;
}

LumelSite lumelSite(const BounceRun& run, const CleanLightmap* clean, uint32_t t, uint32_t x, uint32_t y,
                    const ArgbImage& image) {
    const TriangleData& tri = (*run.setup.triangles)[t];
    const Vec3f centre = lumelCentre(tri, x, y, image.width, image.height);
    if (!clean) return LumelSite{centre, tri.normal};
    return LumelSite{visiblePoint(*run.setup.clean, *clean, run.indirect.rays, centre),
                     shadingNormal(*clean, centre, tri.normal)};
}

// The light one lumel gathers in pass `pass`.
LinearColor gatherLumel(const BounceRun& run, uint32_t t, LumelSite site, uint32_t x, uint32_t y, uint32_t pass,
                        uint64_t& rays) {
    const TriangleData& tri = (*run.setup.triangles)[t];
    // The start is lifted along the face normal and not the site's normal, which may be smoothed
    // and so tilted away from the face; the lift off the triangle's plane then does not depend on
    // the smoothing.
    const Vec3f start = vecAdd(site.point, vecScale(tri.normal, run.indirect.rayLift));
    const uint32_t count = run.rays.count;
    // The key is made from the triangle, the lumel and the pass, never from the thread, so the way
    // jobs are shared out does not enter into it. Adding pass gives each pass a key of its own.
    const HemisphereFrame frame = hemisphereFrame(site.normal, hemisphereKey(t, x, y, kBounceRays + pass), count);
    double r = 0, g = 0, b = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Vec3f dir = hemisphereDirection(run.rays, frame, i);
        const std::optional<RayNearestHit> hit =
            nearestHit(*run.indirect.rays, start, dir, std::numeric_limits<float>::infinity(), t);
        // Rays that hit nothing or the back of a triangle add no light, but they still count in
        // the divisor below.
        if (!hit || !hit->frontFace) continue;
        const BounceSurface& s = run.surfaces[hit->triangle];
        if (s.job == kNoJob) continue;
        const float u = hit->u, v = hit->v;
        // The hit's u and v weigh corners 1 and 2, so u = v = 0 reads the lightmap at corner 0 and
        // u = 1, v = 0 at corner 1.
        const LinearColor e = previousAt(run, s.job, s.s0 + s.ds1 * u + s.ds2 * v, s.t0 + s.dt1 * u + s.dt2 * v);
        r += double(s.reflectance.r) * e.r;
        g += double(s.reflectance.g) * e.g;
        b += double(s.reflectance.b) * e.b;
    }
    rays += count;
    // The mean is over all rays cast, not just those that found light. With 64 rays, 16 of them
    // meeting a surface of reflectance 0.5 and light 200, the sum is 1600 and the lumel gathers 25
    // at scale 1.
    const double k = double(run.scale) / double(count);
    return LinearColor{float(r * k), float(g * k), float(b * k)};
}

void gatherJob(BounceRun& run, size_t job, uint32_t pass, uint64_t& rays) {
    const uint32_t t = run.plan.lit[job];
    const ArgbImage& image = run.level.images[job];
    CleanLightmap cleanLightmap;
    const CleanLightmap* clean = beginCleanJob(run, t, image, cleanLightmap);
    // The output pointer moves on by one lumel per step, row by row, which matches the y * width +
    // x order that previousAt reads.
    LinearColor* out = run.sums.gathered.data() + run.sums.first[job];
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            *out++ = gatherLumel(run, t, lumelSite(run, clean, t, x, y, image), x, y, pass, rays);
        }
    }
}

// The final lightmap of job: the direct and sky light, every pass and the
// (occluded) ambient colour, each channel at most 255.
void composeJob(BounceRun& run, size_t job, PackedColor ambient, IndirectCounts& counts) {
    const uint32_t t = run.plan.lit[job];
    ArgbImage& image = run.level.images[job];
    CleanLightmap cleanLightmap;
    const CleanLightmap* clean = beginCleanJob(run, t, image, cleanLightmap);
    // Reads the finished totals, so it may run only after the last pass. The image is changed in
    // place, and running this twice would add the bounced and ambient light twice.
    const LinearColor* total = run.sums.total.data() + run.sums.first[job];
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const size_t k = size_t(y) * image.width + x;
            const LumelSite site = lumelSite(run, clean, t, x, y, image);
            const PackedColor base = occludedAmbient(run.indirect, counts, ambient, t, site.point, site.normal, x, y);
            auto channel = [&](unsigned direct, float added, unsigned flat) {
                // Only the bounced part has a fraction and is rounded before the sum. The clamp
                // works on the double, ahead of the conversion, because a value outside the
                // unsigned range could not be converted: 200 + 30.4 + 40 becomes 270 and is stored
                // as 255.
                const double sum = double(direct) + std::nearbyint(double(added)) + double(flat);
                return unsigned(std::clamp(sum, 0.0, 255.0));
            };
            const PackedColor lit = image.pixels[k];
            image.pixels[k] = colorRgb(channel(colorRed(lit), total[k].r, colorRed(base)),
                                       channel(colorGreen(lit), total[k].g, colorGreen(base)),
                                       channel(colorBlue(lit), total[k].b, colorBlue(base))) |
                              kAlphaOpaque;
        }
    }
}

}  // namespace

bool bounceEnabled(const ScriptSettings& settings) { return settings.bounce.COUNT > 0; }

// Averages each channel over the texels and ignores alpha, so transparent texels weigh as much as
// opaque ones. On false the output is untouched, which textureReflectances relies on.
bool averageReflectance(const ArgbImage& texture, LinearColor& reflectance) {
    const size_t texels = size_t(texture.width) * texture.height;
    if (texels == 0 || texture.pixels.size() < texels) return false;
    uint64_t r = 0, g = 0, b = 0;
    for (size_t i = 0; i < texels; ++i) {
        r += colorRed(texture.pixels[i]);
        g += colorGreen(texture.pixels[i]);
        b += colorBlue(texture.pixels[i]);
    }
    // Averaging and scaling to 0 to 1 take one factor: two texels with red 255 and 0 give 255 /
    // 510 = 0.5.
    const double scale = 1.0 / (255.0 * double(texels));
    reflectance = LinearColor{float(double(r) * scale), float(double(g) * scale), float(double(b) * scale)};
    return true;
}

// Job numbers index plan.lit and level.images alike, so the two must be in the same order. On
// entry the images hold the light to be reflected; on return they hold the final colours, ambient
// included.
void bounceLevel(BakeluxState& state, const LightingSetup& setup, const IndirectLighting& indirect,
                 PackedColor ambient, const LightmapPlan& plan, LevelLightmaps& level) {
    BounceRun run{setup, indirect, plan, level, {}, {}, {}, 1};
    run.surfaces = bounceSurfaces(state, indirect, level);
    sizeSums(run.sums, level);
    // At least one ray per lumel, even for a setting of 0 or less, as gatherLumel divides by the
    // count.
    run.rays = hemisphereSet(uint32_t(std::max(state.settings.bounce.RAYS, 1)));
    run.scale = state.settings.bounce.SCALE;
    const size_t jobs = plan.lit.size();
    // No more threads than jobs, but at least one: 8 workers and 3 jobs give 3. Each thread gets
    // its own slot in the vectors below, so counting needs no locking; the slots are added up at
    // the end.
    const size_t threads = std::max<size_t>(1, std::min(state.lightingWorkers.size(), jobs));
    std::vector<uint64_t> rays(threads, 0);
    std::vector<double> seconds(threads, 0);
    std::vector<IndirectCounts> counts(threads);
    // Without a ray structure no pass runs and the totals stay zero, yet composeJob below still
    // adds the ambient colour.
    const bool traced = indirect.rays && !indirect.rays->nodes.empty();
    const auto passesStart = std::chrono::steady_clock::now();
    for (int32_t pass = 0; traced && pass < state.settings.bounce.COUNT; ++pass) {
        forEachJob(jobs, threads, "Bouncing light",
                   [&](size_t job, size_t thread) {
                       const SecondsTimer timer(&seconds[thread]);
                       gatherJob(run, job, uint32_t(pass), rays[thread]);
                   });
        // The totals are added up between passes, once every job's gathered lumels are complete.
        for (size_t k = 0; k < run.sums.total.size(); ++k) {
            LinearColor& sum = run.sums.total[k];
            const LinearColor& added = run.sums.gathered[k];
            sum = LinearColor{sum.r + added.r, sum.g + added.g, sum.b + added.b};
        }
        // The next pass reflects just what this one added, not the running total, which would
        // count earlier light again. If every ray met reflectance 0.5, light of 100 would add 50,
        // then 25, for a total of 75. The old buffer becomes the new gathered and is overwritten
        // in full.
        run.sums.previous.swap(run.sums.gathered);
    }
    // Wall time of the passes alone, taken before the final composition; bounceThreadSeconds below
    // sums the time over the threads instead.
    state.counters.bounceSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - passesStart).count();
    forEachJob(jobs, threads, nullptr,
               [&](size_t job, size_t thread) { composeJob(run, job, ambient, counts[thread]); });
    for (size_t i = 0; i < threads; ++i) {
        state.counters.bounceRays += rays[i];
        state.counters.bounceThreadSeconds += seconds[i];
        state.counters.occlusionRays += counts[i].occlusionRays;
    }
}
