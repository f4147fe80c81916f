// The generator's geometric kernels one call at a time: triangleOverlapsBox
// (octree fill), rayHitsTriangle (the exact triangle test the ray engine's
// packets reproduce) and the ray engine's two queries, segmentVisibility
// (shadow rays) and nearestHit, and nearestHits and anyHits (rays that
// share an origin, as a lumel's hemisphere rays do), over a hierarchy of 4,096
// random triangles walked four-wide (argument 4) and, where the processor
// has AVX2 and FMA, eight-wide (8) with its eight-triangle leaves. Each runs over a fixed table of 4,096 random cases of
// mixed outcome, built once, so the branch predictor sees no pattern;
// items/s is calls per second and "hits" the share of cases that answer
// true (blocked, or a triangle found). castShadowRay on a whole level and
// the octree build have their own benchmarks (bakelux_lighting_bench,
// bakelux_octree_bench; bench/bakelux_embree compares the queries with
// Embree on a generated level).
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "bakelux/math/MathTri.h"
#include "bakelux/math/aabb_tri.h"
#include "bakelux/rays/raytrace.h"

namespace {

constexpr size_t kCases = 4096;

Vec3f randomPoint(std::mt19937& rng, float lo, float hi) {
    std::uniform_real_distribution<float> d(lo, hi);
    const float x = d(rng), y = d(rng), z = d(rng);
    return {x, y, z};
}

Vec3f add(Vec3f a, Vec3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3f sub(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// A box of edge 2 at the origin and triangles around it of about its size,
// as an octree child meets its parent's triangles: about half overlap.
struct OverlapCase {
    Vec3f center, half, p0, p1, p2;
};

std::vector<OverlapCase> overlapCases() {
    std::mt19937 rng(11);
    std::vector<OverlapCase> cases;
    for (size_t i = 0; i < kCases; ++i) {
        const Vec3f anchor = randomPoint(rng, -2.2f, 2.2f);
        cases.push_back({{0, 0, 0}, {1, 1, 1}, anchor, add(anchor, randomPoint(rng, -1.5f, 1.5f)),
                         add(anchor, randomPoint(rng, -1.5f, 1.5f))});
    }
    return cases;
}

// Random triangles of about a tenth of the cloud's size, and segments
// between random points of the cloud: about three in four are blocked.
struct EngineCases {
    std::vector<RayTriangle> triangles;
    RayScene scene;
    struct Segment {
        Vec3f from, to;
    };
    std::vector<Segment> segments;
};

EngineCases& engineCases() {
    static EngineCases cases = [] {
        EngineCases c;
        std::mt19937 rng(12);
        for (size_t i = 0; i < kCases; ++i) {
            const Vec3f p0 = randomPoint(rng, -100, 100);
            c.triangles.push_back({p0, randomPoint(rng, -12, 12), randomPoint(rng, -12, 12), kBlockerOpaque});
        }
        buildRayScene(c.scene, c.triangles, {}, nullptr);
        for (size_t i = 0; i < kCases; ++i) c.segments.push_back({randomPoint(rng, -100, 100), randomPoint(rng, -100, 100)});
        return c;
    }();
    return cases;
}

// The walk the benchmark's argument names; false when this processor
// cannot take it.
bool chooseWalk(benchmark::State& state, RayScene& scene) {
    const bool wide = state.range(0) == 8;
    if (wide && !rayWideNodesSupported()) {
        state.SkipWithError("no AVX2 and FMA on this processor");
        return false;
    }
    scene.walkWideNodes = wide;
    return true;
}

// Unit-direction rays from a cloud toward random triangles near the origin.
struct RayCase {
    Vec3f origin, dir, p0, edge1, edge2;
};

std::vector<RayCase> rayCases() {
    std::mt19937 rng(13);
    std::vector<RayCase> cases;
    while (cases.size() < kCases) {
        const Vec3f p0 = randomPoint(rng, -1, 1), p1 = randomPoint(rng, -1, 1), p2 = randomPoint(rng, -1, 1);
        const Vec3f origin = randomPoint(rng, -6, 6);
        const Vec3f target = randomPoint(rng, -0.6f, 0.6f);
        const std::optional<Vec3f> dir = [&]() -> std::optional<Vec3f> {
            const Vec3f d = sub(target, origin);
            const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            if (!(len > 0)) return std::nullopt;
            return Vec3f{d.x / len, d.y / len, d.z / len};
        }();
        if (!dir) continue;
        const TriangleEdges edges = triangleEdges(p0, p1, p2);
        cases.push_back({origin, *dir, p0, edges.edge1, edges.edge2});
    }
    return cases;
}

template <typename Case, typename Test>
void runCases(benchmark::State& state, const std::vector<Case>& cases, Test test) {
    size_t hits = 0;
    for (auto _ : state) {
        for (const Case& c : cases) hits += test(c);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(cases.size()));
    state.counters["hits"] = double(hits) / double(cases.size() * state.iterations());
}

void BM_TriangleOverlapsBox(benchmark::State& state) {
    static const std::vector<OverlapCase> cases = overlapCases();
    runCases(state, cases, [](const OverlapCase& c) { return triangleOverlapsBox(c.center, c.half, c.p0, c.p1, c.p2); });
}
BENCHMARK(BM_TriangleOverlapsBox);

void BM_RayHitsTriangle(benchmark::State& state) {
    static const std::vector<RayCase> cases = rayCases();
    runCases(state, cases, [](const RayCase& c) { return rayHitsTriangle(c.origin, c.dir, c.p0, c.edge1, c.edge2).has_value(); });
}
BENCHMARK(BM_RayHitsTriangle);

void BM_SegmentVisibility(benchmark::State& state) {
    EngineCases& c = engineCases();
    if (!chooseWalk(state, c.scene)) return;
    runCases(state, c.segments, [&c](const EngineCases::Segment& s) {
        return segmentVisibility(c.scene, kNoTriangle, s.from, s.to, 0.5f) == 0;
    });
}
BENCHMARK(BM_SegmentVisibility)->Arg(4)->Arg(8);

void BM_NearestHit(benchmark::State& state) {
    EngineCases& c = engineCases();
    if (!chooseWalk(state, c.scene)) return;
    runCases(state, c.segments, [&c](const EngineCases::Segment& s) {
        return nearestHit(c.scene, s.from, vecSub(s.to, s.from), 1.0f).has_value();
    });
}
BENCHMARK(BM_NearestHit)->Arg(4)->Arg(8);

// Random unit directions, one per case.
const std::vector<Vec3f>& originRayDirections() {
    static const std::vector<Vec3f> dirs = [] {
        std::mt19937 rng(14);
        std::vector<Vec3f> d;
        while (d.size() < kCases) {
            const Vec3f v = randomPoint(rng, -1, 1);
            const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            if (len > 0.1f && len <= 1.0f) d.push_back({v.x / len, v.y / len, v.z / len});
        }
        return d;
    }();
    return dirs;
}

// nearestHits: the same cases' origins, each with a lumel's worth of rays
// (64) in random directions that share it, reaching as far as the
// segments; items/s is rays per second, for comparison with
// BM_NearestHit's.
void BM_NearestHitsFromOnePoint(benchmark::State& state) {
    EngineCases& c = engineCases();
    if (!chooseWalk(state, c.scene)) return;
    constexpr uint32_t kRaysPerOrigin = 64;
    const std::vector<Vec3f>& dirs = originRayDirections();
    std::vector<RayNearestHit> hits(kRaysPerOrigin);
    size_t found = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kCases; i += kRaysPerOrigin) {
            nearestHits(c.scene, c.segments[i].from, &dirs[i], kRaysPerOrigin, 100.0f, kNoTriangle, hits.data());
            for (const RayNearestHit& hit : hits) found += hit.triangle != kNoTriangle;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCases));
    state.counters["hits"] = double(found) / double(kCases * state.iterations());
}
BENCHMARK(BM_NearestHitsFromOnePoint)->Arg(4)->Arg(8);

// anyHits on the same rays: whether each meets a triangle, the walk ending
// at the first one met.
void BM_AnyHitsFromOnePoint(benchmark::State& state) {
    EngineCases& c = engineCases();
    if (!chooseWalk(state, c.scene)) return;
    constexpr uint32_t kRaysPerOrigin = 64;
    const std::vector<Vec3f>& dirs = originRayDirections();
    bool met[kRaysPerOrigin];
    size_t found = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kCases; i += kRaysPerOrigin) {
            anyHits(c.scene, c.segments[i].from, &dirs[i], kRaysPerOrigin, 100.0f, kNoTriangle, met);
            for (bool m : met) found += m;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCases));
    state.counters["hits"] = double(found) / double(kCases * state.iterations());
}
BENCHMARK(BM_AnyHitsFromOnePoint)->Arg(4)->Arg(8);

}  // namespace
