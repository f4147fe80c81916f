// The generator's main sequence in process, with the ray and lumel tap; see
// bakelux_stages.h.
//
// The tap: the link option --wrap=SYMBOL sends every call to SYMBOL from
// another object file to __wrap_SYMBOL and makes __real_SYMBOL name the
// original. SYMBOL is the mangled name of castShadowRay (and of
// shadeLightmap); bench/CMakeLists.txt passes both names in as
// BENCH_CAST_SYMBOL and BENCH_SHADE_SYMBOL and links with the same names,
// so a change of either signature fails the link instead of silently
// counting nothing.
#include "bench/bakelux_stages.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "bakelux/bakelux.h"
#include "bakelux/lightmaps.h"
#include "bakelux/lights.h"
#include "bakelux/scrlang.h"
#include "bakelux/sse.h"

namespace {

std::atomic<uint64_t> tappedRays{0};
std::atomic<uint64_t> tappedLumels{0};
std::vector<ShadowSegment>* segmentCapture = nullptr;
std::mutex captureLock;

}  // namespace

extern "C" {
PackedColor realCastShadowRay(const ShadowScene&, ShadowWorker&, uint32_t, Vec3f, Vec3f) asm(
    "__real_" BENCH_CAST_SYMBOL);
PackedColor tapCastShadowRay(const ShadowScene&, ShadowWorker&, uint32_t, Vec3f, Vec3f) asm(
    "__wrap_" BENCH_CAST_SYMBOL);
void realShadeLightmap(const LightingSetup&, LightingWorker&, uint32_t, ArgbImage&, Vec3f, Vec3f, Vec3f,
                       Vec3f) asm("__real_" BENCH_SHADE_SYMBOL);
void tapShadeLightmap(const LightingSetup&, LightingWorker&, uint32_t, ArgbImage&, Vec3f, Vec3f, Vec3f,
                      Vec3f) asm("__wrap_" BENCH_SHADE_SYMBOL);
}

PackedColor tapCastShadowRay(const ShadowScene& scene, ShadowWorker& worker, uint32_t ownTriangle, Vec3f from,
                             Vec3f to) {
    tappedRays.fetch_add(1, std::memory_order_relaxed);
    if (segmentCapture) {
        std::lock_guard<std::mutex> hold(captureLock);
        segmentCapture->push_back({ownTriangle, from, to});
    }
    return realCastShadowRay(scene, worker, ownTriangle, from, to);
}

void tapShadeLightmap(const LightingSetup& setup, LightingWorker& worker, uint32_t t, ArgbImage& image,
                      Vec3f origin, Vec3f uSpan, Vec3f vSpan, Vec3f normal) {
    tappedLumels.fetch_add(uint64_t(image.width) * image.height, std::memory_order_relaxed);
    realShadeLightmap(setup, worker, t, image, origin, uSpan, vSpan, normal);
}

PackedColor castShadowRayUntapped(const ShadowScene& scene, ShadowWorker& worker, uint32_t ownTriangle,
                                  Vec3f from, Vec3f to) {
    return realCastShadowRay(scene, worker, ownTriangle, from, to);
}

namespace {

// The stages print to stdout; while a bake runs that goes to a file. A stage
// that ends the run leaves through exit(), so the pointer to the file is
// printed by an exit handler unless the bake finished.
std::string stageLogName;
bool bakeRunning = false;
int savedStdout = -1;

void reportUnfinishedBake() {
    if (!bakeRunning) return;
    std::fflush(stdout);
    std::fprintf(stderr, "bench: the generator's stages ended the run; their console text is in %s\n",
                 stageLogName.c_str());
}

void sendConsoleTo(const std::string& name) {
    std::fflush(stdout);
    savedStdout = dup(STDOUT_FILENO);
    const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (savedStdout < 0 || file < 0) {
        std::fprintf(stderr, "bench: cannot write %s\n", name.c_str());
        std::exit(1);
    }
    dup2(file, STDOUT_FILENO);
    close(file);
}

void restoreConsole() {
    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    savedStdout = -1;
}

// What the script ran and the triangle table say about base.lmdb's records,
// decided as lightmap output decides it.
void countRecords(BakeCounts& counts) {
    const BriqFile& mesh = runState.sceneMesh;
    for (uint32_t t = 0; t < mesh.header.triangleCount; ++t) {
        const TriangleData& tri = runState.triangleTable[t];
        const int32_t subset = subsetOfTriangle(mesh, t);
        const bool disabled = subset >= 0 && size_t(subset) < runState.disabledSubsets.size() &&
                              runState.disabledSubsets[size_t(subset)] != 0;
        if (disabled || !tri.hasLightmap) continue;
        const LightmapSize size = lightmapSize(tri, LIGHTMAP.LUMEL_SIZE, LIGHTMAP.MAX_SIZE);
        const uint64_t pixels = uint64_t(size.width) * size.height;
        counts.lightmaps += pixels > 0;
        counts.writtenLumels += pixels;
    }
}

void applyLightScript() {
    ScriptRegistry registry;
    if (!registerScriptObjects(registry)) {
        std::printf("Error initializing script language.\n");
        fatalExit(1);
    }
    loadMesh();
    if (!runScript(registry)) {
        releaseRegistry(registry);
        std::printf("Error running script file.\n");
        fatalExit(1);
    }
    releaseRegistry(registry);
}

}  // namespace

bool applyBakeOptions(const std::string& letters) {
    for (char letter : upperCaseAscii(letters)) {
        switch (letter) {
            case 'A': runState.alphaShadows = true; break;
            case 'F': runState.filterEnabled = false; break;
            case 'H': runState.highQualityShadows = true; break;
            case 'S': runState.shadowsEnabled = false; break;
            default: return false;
        }
    }
    return true;
}

void captureShadowSegments(std::vector<ShadowSegment>* capture) { segmentCapture = capture; }

BakeCounts bakeInProcess(const std::string& base, const std::string& letters,
                         const std::function<void()>& afterScript) {
    runState.baseName = base;
    if (!applyBakeOptions(letters)) {
        std::fprintf(stderr, "bench: unknown option letters %s\n", letters.c_str());
        std::exit(1);
    }
    stageLogName = base + ".bench.log";
    static const bool handlerSet = std::atexit(reportUnfinishedBake) == 0;
    (void)handlerSet;
    sendConsoleTo(stageLogName);
    bakeRunning = true;
    tappedRays = 0;
    tappedLumels = 0;

    applyLightScript();
    if (afterScript) afterScript();
    checkLightmapMaxSize();
    settleLumelSize();
    loadTextures();
    buildOctreeStage();
    allocateShadowSamples();
    planTriangles();
    writeLightmaps();
    const int exitCode = writeResultMesh();

    bakeRunning = false;
    restoreConsole();
    if (exitCode != 0) {
        std::fprintf(stderr, "bench: base.2.briq could not be written; see %s\n", stageLogName.c_str());
        std::exit(exitCode);
    }
    BakeCounts counts;
    counts.triangles = runState.sceneMesh.header.triangleCount;
    counts.shadowRays = tappedRays.load();
    counts.shadedLumels = tappedLumels.load();
    countRecords(counts);
    return counts;
}

void releaseBake() {
    releaseRunState();
    closeLog();
}
