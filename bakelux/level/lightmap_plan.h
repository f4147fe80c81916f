// The lightmap plan: what each triangle gets in the database, decided in
// triangle order before anything is lit. A triangle of a disabled subset or
// without a lightmap gets the empty record; one whose frame equals the
// lightmap made just before copies it; every other one is lit. The lit
// triangles are the jobs of the lighting passes, numbered in triangle order.
#pragma once

#include <cstdint>
#include <vector>

#include "bakelux/level/global.h"

// No job: a triangle without a lightmap.
constexpr uint32_t kNoJob = 0xFFFFFFFFu;

// How lit lightmaps are sized and finished.
struct LightmapFormat {
    float lumelSize = 8;   // LIGHTMAP.LUMEL_SIZE, settled
    int32_t maxSize = 256; // LIGHTMAP.MAX_SIZE
    bool filterEnabled = true;
};

struct LightmapSize {
    uint16_t width = 0;   // lumels per row
    uint16_t height = 0;  // rows
    bool tooLarge = false;  // the frame needed more than maxSize either way
};

// What a triangle gets in the database.
enum LightmapAction : uint8_t {
    kNoLightmap = 0,   // the empty record: disabled subset, or planning failed
    kLitLightmap,      // its own lightmap, lit
    kCopiedLightmap,   // the lightmap lit last: its frame (and so its size) is the same
};

struct LightmapPlan {
    std::vector<uint8_t> actions;  // one LightmapAction per triangle
    std::vector<uint32_t> lit;     // the kLitLightmap triangles, in triangle order: the jobs
};

// The frame's extent in lumels, halves to even, each cut to maxSize.
LightmapSize lightmapSize(const TriangleData& triangle, float lumelSize, int32_t maxSize);

// The decisions of the sequential stage, made up front. A triangle of a
// disabled subset (no subset counts as enabled) or without a lightmap gets
// none; any other one copies the lightmap most recently lit or copied when
// its frame is exactly equal to that one's (also across triangles without
// lightmap) and the size agrees, and is lit otherwise. False when memory
// runs out.
bool planLightmaps(const TriangleTable& triangles, const std::vector<uint8_t>& disabledSubsets,
                   const LightmapFormat& format, LightmapPlan& plan);

// Per triangle the job whose record it writes: its own when lit, the lit
// one before it when copied, kNoJob without a lightmap.
std::vector<uint32_t> jobsOfTriangles(const LightmapPlan& plan);

// How many threads light the lightmaps: the script's LIGHTMAP.THREADS, 0
// meaning one per hardware thread (one when that number is unknown, 0), and
// never more than the hardware threads (when known) or the triangles (but
// at least one).
uint32_t lightingThreadCount(int32_t setting, unsigned hardwareThreads, uint32_t triangleCount);
