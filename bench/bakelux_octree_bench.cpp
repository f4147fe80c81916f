// Octree build time on generated scenes: a terrain of small triangles under
// scattered boxes, and a soup of random triangles, at several sizes, with the
// default settings (25 triangles, 6 levels, no minimum size).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bakelux/level/Octree.h"

namespace {

using Triangles = std::vector<TriangleCorners>;

// A heightfield grid of about 2/3 of the triangles, the rest as axis-aligned
// boxes of 12 triangles standing on it: surfaces that meet and share corners,
// as modelled scenes do.
Triangles terrainScene(int count) {
    // The fixed seed gives the same scene on each run with the same standard library, so timings
    // of two builds can be compared.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Triangles tris;
    tris.reserve(size_t(count));
    const float extent = 2000.0f;
    // Each grid cell gives two triangles, so side * side cells take about 2/3 of count. For 8000,
    // side is 51: 5202 grid triangles, then 233 boxes (2796), then 2 copies of earlier triangles
    // to reach 8000.
    int side = int(std::sqrt(count / 3.0));
    auto height = [](float x, float z) { return 40.0f * std::sin(x * 0.01f) * std::cos(z * 0.013f); };
    float cell = extent / float(side);
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            float x0 = i * cell, z0 = j * cell, x1 = x0 + cell, z1 = z0 + cell;
            Vec3f a{x0, height(x0, z0), z0}, b{x1, height(x1, z0), z0};
            Vec3f c{x1, height(x1, z1), z1}, d{x0, height(x0, z1), z1};
            // Both triangles share the diagonal a-c and wind the same way, so their normals agree.
            tris.push_back({a, c, b});
            tris.push_back({a, d, c});
        }
    }
    // Only whole boxes are added; fewer than 12 triangles can remain for the last loop.
    while (int(tris.size()) + 12 <= count) {
        float x = unit(rng) * extent, z = unit(rng) * extent, y = height(x, z);
        float w = 2 + unit(rng) * 30, h = 2 + unit(rng) * 60, l = 2 + unit(rng) * 30;
        Vec3f p[8];
        // The bits of k choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is (x +
        // w, y, z + l).
        for (int k = 0; k < 8; ++k) p[k] = {x + ((k & 1) ? w : 0), y + ((k & 2) ? h : 0), z + ((k & 4) ? l : 0)};
        // Neighbouring entries of a face differ in one bit, so they walk round its edge and the
        // split along f[0]-f[2] is valid.
        const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        for (const auto& f : faces) {
            tris.push_back({p[f[0]], p[f[1]], p[f[2]]});
            tris.push_back({p[f[0]], p[f[2]], p[f[3]]});
        }
    }
    while (int(tris.size()) < count) tris.push_back(tris[tris.size() % 97]);
    return tris;
}

Triangles soupScene(int count) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> place(0.0f, 1000.0f), spread(-8.0f, 8.0f);
    Triangles tris;
    tris.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        Vec3f p{place(rng), place(rng), place(rng)};
        // Both other corners are offset from p by at most 8 per axis, so triangles stay small
        // against the 1000-unit cube.
        tris.push_back({p, {p.x + spread(rng), p.y + spread(rng), p.z + spread(rng)},
                        {p.x + spread(rng), p.y + spread(rng), p.z + spread(rng)}});
    }
    return tris;
}

void buildOnce(benchmark::State& state, const Triangles& tris) {
    // Captures tris by reference, so the scene must outlive the loop.
    TriangleFetcher fetch = [&tris](int32_t i) { return tris[size_t(i)]; };
    size_t cells = 0, refs = 0;
    for (auto _ : state) {
        TriangleOctree tree;
        OctreeStageResult result = buildSceneOctree(tree, int32_t(tris.size()), 25, 6, 0.0f, fetch);
        if (!result.built) state.SkipWithError("octree not built");
        cells = result.cellCount;
        refs = result.refCount;
        benchmark::DoNotOptimize(tree.nodes.data());
        // Freeing happens inside the timed loop, so its cost is part of the result.
        freeOctree(tree);
    }
    // Values come from the last iteration; each one builds from the same triangles and settings.
    state.counters["cells"] = double(cells);
    state.counters["refs"] = double(refs);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(tris.size()));
}

void BM_OctreeBuildTerrain(benchmark::State& state) { buildOnce(state, terrainScene(int(state.range(0)))); }
void BM_OctreeBuildSoup(benchmark::State& state) { buildOnce(state, soupScene(int(state.range(0)))); }

BENCHMARK(BM_OctreeBuildTerrain)->Arg(8000)->Arg(60000)->Arg(120000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OctreeBuildSoup)->Arg(8000)->Arg(60000)->Arg(120000)->Unit(benchmark::kMillisecond);

}  // namespace
