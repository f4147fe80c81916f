// The generator's geometric kernels one call at a time: triangleOverlapsBox
// (octree fill), segmentTouchesBox (shadow-ray cell culling) and
// rayHitsTriangle (shadow-ray intersection). Each runs over a fixed table of
// 4,096 random cases of mixed outcome, built once, so the branch predictor
// sees no pattern; items/s is calls per second and "hits" the share of
// cases that answer true. castShadowRay and the octree build have their
// own benchmarks (bakelux_lighting_bench, bakelux_octree_bench).
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "bakelux/MathTri.h"
#include "bakelux/aabb_ls.h"
#include "bakelux/aabb_tri.h"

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

// Segments between points around a unit box, as shadow rays meet the cells
// of an octree: some inside, some crossing, some passing by.
struct SegmentCase {
    Vec3f boxMin, boxMax, a, b;
};

std::vector<SegmentCase> segmentCases() {
    std::mt19937 rng(12);
    std::vector<SegmentCase> cases;
    for (size_t i = 0; i < kCases; ++i)
        cases.push_back({{-1, -1, -1}, {1, 1, 1}, randomPoint(rng, -4, 4), randomPoint(rng, -4, 4)});
    return cases;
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

void BM_SegmentTouchesBox(benchmark::State& state) {
    static const std::vector<SegmentCase> cases = segmentCases();
    runCases(state, cases, [](const SegmentCase& c) { return segmentTouchesBox(c.boxMin, c.boxMax, c.a, c.b); });
}
BENCHMARK(BM_SegmentTouchesBox);

void BM_RayHitsTriangle(benchmark::State& state) {
    static const std::vector<RayCase> cases = rayCases();
    runCases(state, cases, [](const RayCase& c) { return rayHitsTriangle(c.origin, c.dir, c.p0, c.edge1, c.edge2).has_value(); });
}
BENCHMARK(BM_RayHitsTriangle);

}  // namespace
