// Pagefold on generated scenes of 8,192 and 65,536 lightmaps (3 x 3 to
// 32 x 32, a fifth of them single-coloured, a tenth copies of an earlier
// lightmap of their subset, a few empty), 64 subsets, pages of 64 and 512
// texels.
//
// PagefoldProgram is the whole run (runPagefold, as the program calls it)
// from base.2.briq and base.lmdb to base.3.briq and the 32-bit TGA pages,
// console to /dev/null, in a fresh child process per iteration as a user
// meets it; the time is the child's processor time (user and system), so
// the first touch of every buffer is paid as in a real run. PagefoldStages
// is the in-memory part alone (uniform blocks, sharing, packing, output
// mesh) in this process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "formats/briq.h"
#include "formats/filez.h"
#include "formats/lmdb.h"
#include "pagefold/driver.h"
#include "pagefold/optimize.h"
#include "pagefold/outmesh.h"
#include "pagefold/packing.h"

namespace {

constexpr uint32_t kSubsets = 64;

std::vector<ArgbImage> makeLightmaps(uint32_t count) {
    std::mt19937 random(count);
    std::uniform_int_distribution<int> side(3, 32), percent(0, 99);
    std::vector<ArgbImage> lightmaps(count);
    uint32_t perSubset = count / kSubsets;
    for (uint32_t i = 0; i < count; ++i) {
        int kind = percent(random);
        uint32_t subsetStart = i / perSubset * perSubset;
        if (kind < 2) {
            createImage(0, 0, lightmaps[i]);
        } else if (kind < 12 && i > subsetStart) {
            lightmaps[i] = lightmaps[subsetStart + random() % (i - subsetStart)];
        } else {
            createImage(uint16_t(side(random)), uint16_t(side(random)), lightmaps[i]);
            bool uniform = kind < 32;
            uint32_t colour = 0xFF000000u | (random() & 0xFFFFFF);
            for (PackedColor& p : lightmaps[i].pixels) p = uniform ? colour : 0xFF000000u | (random() & 0xFFFFFF);
        }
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
    for (uint32_t s = 0; s < kSubsets; ++s)
        setSubset(mesh, s, {s * (count / kSubsets), count / kSubsets, 0, kNoIndex});
    mesh.triangles.resize(size_t(count) * 3 * 28);
    for (size_t v = 0; v < size_t(count) * 3; ++v)
        setVertex(mesh, v, {{float(v), 0, 0}, 0, 0, float(v % 3 == 1), float(v % 3 == 2)});
    mesh.loaded = true;
    return mesh;
}

void writeScene(const std::string& base, uint32_t count, uint16_t pageSize) {
    writeBriqFile(base + ".2.briq", makeMesh(count));
    BinaryFile file;
    openFile(base + ".lmdb", kOpenWrite, file);
    writeLmdbHeader(file, count, pageSize);
    for (const ArgbImage& image : makeLightmaps(count)) writeImage(file, image);
    closeFile(file);
}

// Runs work in a child process and waits for it; the processor time the
// child used, or abort when it failed.
template <typename Work>
double inChild(Work work) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        work();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A folder holding base.2.briq and base.lmdb for one scene, written by a
// child so that this process stays small and every forked run starts from
// untouched memory.
struct SceneFiles {
    std::filesystem::path folder;
    explicit SceneFiles(uint32_t count, uint16_t pageSize) {
        std::string pattern = (std::filesystem::temp_directory_path() / "pagefold-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        inChild([&] { writeScene(base(), count, pageSize); });
    }
    ~SceneFiles() { std::filesystem::remove_all(folder); }
    std::string base() const { return (folder / "base").string(); }
};

// Sends the stages' console lines to /dev/null while it lives.
struct QuietConsole {
    int saved;
    QuietConsole() {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietConsole() {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
};

void runWholeProgram(const std::string& base) {
    const char* args[] = {"Pagefold", base.c_str()};
    PackerState state;
    runPagefold(state, 2, args);
}

void PagefoldProgram(benchmark::State& bench) {
    uint32_t count = uint32_t(bench.range(0));
    SceneFiles files(count, uint16_t(bench.range(1)));
    for (auto _ : bench) bench.SetIterationTime(inChild([&] {
        QuietConsole quiet;
        runWholeProgram(files.base());
    }));
    bench.SetItemsProcessed(int64_t(bench.iterations()) * count);
}

void PagefoldStages(benchmark::State& bench) {
    uint32_t count = uint32_t(bench.range(0));
    BriqFile mesh = makeMesh(count);
    std::vector<ArgbImage> lightmaps = makeLightmaps(count);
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
        bench.ResumeTiming();
        optimizeUniform(state);
        shareIdentical(state);
        packPages(state);
        buildOutputMesh(state);
        pages = state.pageTrees.size();
        bench.PauseTiming();
        state = PackerState{};
        bench.ResumeTiming();
    }
    bench.counters["pages"] = double(pages);
    bench.SetItemsProcessed(int64_t(bench.iterations()) * count);
}

}  // namespace

BENCHMARK(PagefoldProgram)
    ->ArgsProduct({{8192, 65536}, {64, 512}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(PagefoldStages)->ArgsProduct({{8192, 65536}, {64, 512}})->Unit(benchmark::kMillisecond);
