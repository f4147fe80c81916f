// The lightmap plan. See lightmap_plan.h.
#include "bakelux/level/lightmap_plan.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace {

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

// Triangle t goes into the database with a lightmap: its subset is not
// disabled (no subset counts as enabled) and it has a lightmap. The subset
// is the one planning found for it.
bool triangleGetsLightmap(const TriangleData& tri, const std::vector<uint8_t>& disabledSubsets) {
    const uint16_t subset = tri.subsetIndex;
    const bool disabled = subset != kNoIndex && subset < disabledSubsets.size() && disabledSubsets[subset] != 0;
    return !disabled && tri.hasLightmap;
}

}  // namespace

LightmapSize lightmapSize(const TriangleData& triangle, float lumelSize, int32_t maxSize) {
    LightmapSize size;
    size.width = lumelsAlong(triangle.width, lumelSize, maxSize, size.tooLarge);
    size.height = lumelsAlong(triangle.height, lumelSize, maxSize, size.tooLarge);
    return size;
}

bool planLightmaps(const TriangleTable& triangles, const std::vector<uint8_t>& disabledSubsets,
                   const LightmapFormat& format, LightmapPlan& plan) {
    try {
        plan.actions.assign(triangles.size(), kNoLightmap);
        plan.lit.clear();
        // The lightmap made most recently (lit or copied): its triangle and size.
        const TriangleData* last = nullptr;
        uint16_t lastWidth = 0, lastHeight = 0;
        for (size_t t = 0; t < triangles.size(); ++t) {
            const TriangleData& tri = triangles[t];
            if (!triangleGetsLightmap(tri, disabledSubsets)) continue;
            const LightmapSize size = lightmapSize(tri, format.lumelSize, format.maxSize);
            // Equal frames give equal sizes; the size test only guards the copy.
            if (last && equalFrames(tri, *last) && size.width == lastWidth && size.height == lastHeight) {
                plan.actions[t] = kCopiedLightmap;
            } else {
                plan.actions[t] = kLitLightmap;
                plan.lit.push_back(uint32_t(t));
            }
            last = &tri;
            lastWidth = size.width;
            lastHeight = size.height;
        }
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

std::vector<uint32_t> jobsOfTriangles(const LightmapPlan& plan) {
    std::vector<uint32_t> jobs(plan.actions.size(), kNoJob);
    uint32_t lastJob = kNoJob;
    uint32_t nextJob = 0;
    for (size_t t = 0; t < plan.actions.size(); ++t) {
        if (plan.actions[t] == kLitLightmap) lastJob = nextJob++;
        if (plan.actions[t] != kNoLightmap) jobs[t] = lastJob;
    }
    return jobs;
}

uint32_t lightingThreadCount(int32_t setting, unsigned hardwareThreads, uint32_t triangleCount) {
    // Threads beyond the machine's only cost memory (a worker each) and
    // switching; the pixels are the same whatever the count.
    uint64_t threads = setting > 0 ? uint64_t(setting) : std::max(hardwareThreads, 1u);
    if (hardwareThreads > 0) threads = std::min<uint64_t>(threads, hardwareThreads);
    threads = std::min<uint64_t>(threads, triangleCount);
    return uint32_t(std::max<uint64_t>(threads, 1));
}
