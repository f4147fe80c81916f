// The packer's placement alone (packPages: the free-space trees, page
// creation, copying each lightmap into its page and rewriting its
// triangles' coordinates) on 8,192 and 65,536 lightmaps of 3 x 3 to
// 32 x 32 texels in 64 subsets, on pages of 64 and 512 texels. The stages
// before it (single-colour blocks, sharing) run outside the timed part for
// every iteration; pagefold_pack_bench times them together with it.
//
// The time includes the pages' first touch (their memory comes fresh from
// the system each iteration), so a case run alone or first can take
// several times as long as the same case after a larger one whose memory
// the allocator kept: compare cases from one run of the whole file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "formats/briq.h"
#include "pagefold/global.h"
#include "pagefold/optimize.h"
#include "pagefold/packing.h"

namespace {

constexpr uint32_t kSubsets = 64;

// Random sizes and pixels; a fifth single-coloured, so the uniform-block
// stage shrinks them before placement as in real levels.
std::vector<ArgbImage> makeLightmaps(uint32_t count) {
    std::mt19937 random(count + 7);
    std::uniform_int_distribution<int> side(3, 32), percent(0, 99);
    std::vector<ArgbImage> lightmaps(count);
    for (ArgbImage& image : lightmaps) {
        createImage(uint16_t(side(random)), uint16_t(side(random)), image);
        const bool uniform = percent(random) < 20;
        const uint32_t colour = 0xFF000000u | (random() & 0xFFFFFF);
        for (PackedColor& p : image.pixels) p = uniform ? colour : 0xFF000000u | (random() & 0xFFFFFF);
    }
    return lightmaps;
}

BriqFile makeMesh(uint32_t count) {
    BriqFile mesh;
    std::memcpy(mesh.header.magic, "BRIQ", 4);
    mesh.header.version = kBriqVersion;
    mesh.header.headerSize = 24;
    mesh.header.textureCount = 1;
    mesh.header.subsetCount = uint16_t(kSubsets);
    mesh.header.triangleCount = count;
    mesh.header.subsetRecordSize = 12;
    mesh.header.vertexRecordSize = 28;
    mesh.textures.assign(kTextureRecordSize, 0);
    std::memcpy(mesh.textures.data(), "wall.tga", 8);
    mesh.subsets.resize(kSubsets * 12);
    for (uint32_t s = 0; s < kSubsets; ++s) setSubset(mesh, s, {s * (count / kSubsets), count / kSubsets, 0, kNoIndex});
    mesh.triangles.resize(size_t(count) * 3 * 28);
    for (size_t v = 0; v < size_t(count) * 3; ++v)
        setVertex(mesh, v, {{float(v), 0, 0}, 0, 0, float(v % 3 == 1), float(v % 3 == 2)});
    mesh.loaded = true;
    return mesh;
}

// The stages' console lines go to /dev/null while it lives.
struct QuietConsole {
    int saved;
    QuietConsole() {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietConsole() {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
};

void PagefoldPlacement(benchmark::State& bench) {
    const uint32_t count = uint32_t(bench.range(0));
    const BriqFile mesh = makeMesh(count);
    const std::vector<ArgbImage> lightmaps = makeLightmaps(count);
    QuietConsole quiet;
    size_t pages = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        PackerState state;
        state.sourceMesh = mesh;
        state.lightmaps = lightmaps;
        state.pageSize = int32_t(bench.range(1));
        state.shareTarget.assign(count, -1);
        state.rotated.assign(count, 0);
        state.triangleSubset = triangleSubsets(mesh);
        optimizeUniform(state);
        shareIdentical(state);
        bench.ResumeTiming();
        packPages(state);
        bench.PauseTiming();
        pages = state.pageTrees.size();
        state = PackerState{};
        bench.ResumeTiming();
    }
    bench.counters["pages"] = double(pages);
    bench.SetItemsProcessed(int64_t(bench.iterations()) * count);
}

}  // namespace

BENCHMARK(PagefoldPlacement)->ArgsProduct({{8192, 65536}, {64, 512}})->Unit(benchmark::kMillisecond);
