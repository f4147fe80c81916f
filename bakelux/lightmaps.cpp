// The lightmap output stage; see lightmaps.h.
#include "bakelux/lightmaps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "bakelux/MathVect.h"
#include "bakelux/bakelux.h"
#include "bakelux/shadowc.h"
#include "bakelux/sse.h"
#include "formats/lmdb.h"

namespace {

[[noreturn]] void outOfMemory() {
    std::printf("ERROR: Not enough memory.\n");
    fatalExit(1);
}

[[noreturn]] void writeFailed(const std::string& name) {
    std::printf("Error writing file [%s].\n", name.c_str());
    fatalExit(1);
}

// Lumels along one side: the extent over the lumel size, halves to even,
// at most maxSize; tooLarge when that cut it.
uint16_t lumelsAlong(float extent, float lumelSize, int32_t maxSize, bool& tooLarge) {
    const float count = std::nearbyint(extent / lumelSize);
    const float limit = float(maxSize);
    if (!(count <= limit)) {  // NaN counts as too large
        tooLarge = true;
        return uint16_t(maxSize);
    }
    return count > 0.0f ? uint16_t(count) : uint16_t{0};
}

bool sameFrame(const LightmapOutput& output, const TriangleData& tri) {
    return vecEqual(tri.origin, output.lastOrigin) && vecEqual(tri.uSpan, output.lastUSpan) &&
           vecEqual(tri.vSpan, output.lastVSpan);
}

// Keeps image's (unfiltered) pixels and tri's frame for the next triangle.
void rememberLightmap(LightmapOutput& output, const TriangleData& tri, const ArgbImage& image) {
    ArgbImage& last = output.lastLightmap;
    try {
        last.pixels.assign(image.pixels.begin(), image.pixels.end());
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    last.tag = kArgbTag;
    last.flags = 0;
    last.width = image.width;
    last.height = image.height;
    last.valid = true;
    output.lastOrigin = tri.origin;
    output.lastUSpan = tri.uSpan;
    output.lastVSpan = tri.vSpan;
}

size_t clampIndex(int64_t i, size_t size) { return i < 0 ? 0 : (size_t(i) >= size ? size - 1 : size_t(i)); }

// Triangle t of the run goes into the database with a lightmap: its subset
// is not disabled (no subset counts as enabled) and it has a lightmap. The
// subset is the one planning found for it (subsetOfTriangle's answer).
bool triangleGetsLightmap(const LightingSetup& setup, LightingWorker& worker, uint32_t t) {
    const uint16_t subset = (*setup.triangles)[t].subsetIndex;
    const bool disabled = subset != kNoIndex && subset < runState.disabledSubsets.size() &&
                          runState.disabledSubsets[subset] != 0;
    return !disabled && selectLights(setup, worker, t);
}

LightingSetup runLightingSetup(const ShadowScene* shadows) {
    LightingSetup setup;
    setup.triangles = &runState.triangleTable;
    setup.mesh = &runState.sceneMesh;
    setup.shadows = shadows;
    setup.shadowsEnabled = runState.shadowsEnabled;
    setup.highQualityShadows = runState.highQualityShadows;
    setup.sceneDiagonal = runState.sceneDiagonal;
    setup.ambient = PackedColor(AMBIENT_GLOBAL.COLOR);
    setup.maxSize = LIGHTMAP.MAX_SIZE;
    return setup;
}

void openDatabase(LightmapOutput& output, uint32_t triangleCount) {
    output.fileName = runState.baseName + ".lmdb";
    if (!openFile(output.fileName, kOpenWrite, output.file)) writeFailed(output.fileName);
    if (!writeLmdbHeader(output.file, triangleCount, uint16_t(output.maxSize))) writeFailed(output.fileName);
}

}  // namespace

LightmapSize lightmapSize(const TriangleData& triangle, float lumelSize, int32_t maxSize) {
    LightmapSize size;
    size.width = lumelsAlong(triangle.width, lumelSize, maxSize, size.tooLarge);
    size.height = lumelsAlong(triangle.height, lumelSize, maxSize, size.tooLarge);
    return size;
}

void filterLightmap(ArgbImage& image, const ArgbImage& work) {
    const size_t w = image.width, h = image.height, stride = work.width;
    if (w == 0 || h == 0 || w > work.width || h > work.height) return;
    const PackedColor* source = work.pixels.data();
    for (size_t y = 0; y < h; ++y) {
        const size_t rows[3] = {clampIndex(int64_t(y) - 1, h), y, clampIndex(int64_t(y) + 1, h)};
        for (size_t x = 0; x < w; ++x) {
            const size_t columns[3] = {clampIndex(int64_t(x) - 1, w), x, clampIndex(int64_t(x) + 1, w)};
            uint32_t sum[4] = {0, 0, 0, 0};
            for (size_t row : rows) {
                for (size_t column : columns) {
                    const PackedColor p = source[row * stride + column];
                    for (int channel = 0; channel < 4; ++channel) sum[channel] += (p >> (channel * 8)) & 0xFF;
                }
            }
            PackedColor filtered = 0;
            for (int channel = 0; channel < 4; ++channel) filtered |= (sum[channel] / 9) << (channel * 8);
            image.pixels[y * w + x] = filtered;
        }
    }
}

void lightTriangle(const LightingSetup& setup, LightingWorker& worker, uint32_t t, ArgbImage& image) {
    const TriangleData& tri = (*setup.triangles)[t];
    shadeLightmap(setup, worker, t, image, tri.origin, tri.uSpan, tri.vSpan, tri.normal);
}

void writeRecord(LightmapOutput& output, const ArgbImage& image) {
    if (!writeImage(output.file, image)) writeFailed(output.fileName);
}

void renderLightmap(LightmapOutput& output, const LightingSetup& setup, LightingWorker& worker, uint32_t t) {
    const TriangleData& tri = (*setup.triangles)[t];
    const LightmapSize size = lightmapSize(tri, output.lumelSize, output.maxSize);
    if (size.tooLarge) {
        char text[64];
        std::snprintf(text, sizeof text, "\n- Warning! triangle #%u too large.", unsigned(t));
        logLine(text);
    }
    ArgbImage image;
    createImage(size.width, size.height, image);
    if (!image.valid) outOfMemory();

    // Equal frames give equal sizes; the size test only guards the copy.
    const ArgbImage& last = output.lastLightmap;
    if (sameFrame(output, tri) && last.valid && last.width == image.width && last.height == image.height) {
        image.pixels = last.pixels;
    } else {
        lightTriangle(setup, worker, t, image);
    }
    rememberLightmap(output, tri, image);

    if (output.filterEnabled) {
        ArgbImage& work = worker.filterWorkImage;
        blitImage(image, work, 0, 0);
        filterLightmap(image, work);
    }
    writeRecord(output, image);
}

void allocateShadowSamples() {
    const LightingSetup setup = runLightingSetup(nullptr);
    if (!allocateLightSamples(setup, runState.lightingWorker)) outOfMemory();
}

void writeLightmaps() {
    const uint32_t count = runState.sceneMesh.header.triangleCount;
    ShadowScene scene;
    if (runState.shadowsEnabled &&
        !prepareShadowScene(scene, runState.octree, runState.triangleTable, runState.sceneMesh,
                            runState.textureImages, COLLISION.SAFE_DISTANCE, runState.alphaShadows)) {
        outOfMemory();
    }
    const LightingSetup setup = runLightingSetup(runState.shadowsEnabled ? &scene : nullptr);
    LightingWorker& worker = runState.lightingWorker;
    if (!prepareLightingWorker(setup, worker)) outOfMemory();

    LightmapOutput output;
    output.lumelSize = LIGHTMAP.LUMEL_SIZE;
    output.maxSize = LIGHTMAP.MAX_SIZE;
    output.filterEnabled = runState.filterEnabled;
    openDatabase(output, count);
    createImage(0, 0, output.emptyImage);

    for (uint32_t t = 0; t < count; ++t) {
        std::printf("\rCreating lightmaps... %u%%   ", unsigned((uint64_t{t} + 1) * 100 / count));
        std::fflush(stdout);
        if (triangleGetsLightmap(setup, worker, t)) {
            renderLightmap(output, setup, worker, t);
        } else {
            writeRecord(output, output.emptyImage);
        }
    }

    freeImage(output.emptyImage);
    // Closing flushes the last records: a failure there loses them.
    if (!closeFile(output.file)) writeFailed(output.fileName);
    freeImage(output.lastLightmap);
    releaseShadowScene(scene);
    std::printf("\r* Lightmaps created successfully.\n");
    std::fflush(stdout);
}
