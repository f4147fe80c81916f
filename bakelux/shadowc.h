// Shadow rays: how much of a light gets from one point (the light's end) to
// another (a lumel) through the scene's triangles. The segment is traced
// through the octree; a triangle it crosses blocks the light, or with alpha
// shadows filters it through the texel under the crossing.
//
// The data is split so that several rays can be in flight on different
// threads: ShadowScene is built once when lighting starts and only read
// afterwards (the octree, a compact copy of what the intersection test needs
// per triangle, the textures); ShadowWorker is one tracer's own working
// state (the per-triangle mailbox, the ray counter, the traversal stack).
// A ray's result depends only on the scene and its two ends, never on the
// worker's history.
//
// Limits: triangle numbers are 32-bit; the octree must have been built over
// the same triangles as the table the scene is prepared from. The scene
// keeps its own copy of the tree's cells; the textures must stay alive and
// unchanged while the scene is used.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "bakelux/MathTri.h"
#include "bakelux/Octree.h"
#include "bakelux/aabb_ls.h"
#include "bakelux/global.h"
#include "formats/argb.h"
#include "formats/briq.h"

// What a triangle does to a ray that crosses it: block it, let it through
// untouched (planning failed, so it never blocks), or filter it through its
// alpha texture (any other value: the texture's number).
constexpr uint32_t kBlockerOpaque = 0xFFFFFFFEu;
constexpr uint32_t kBlockerNone = 0xFFFFFFFFu;

// The intersection test's view of one triangle, kept compact for the cache.
struct ShadowTriangle {
    Vec3f p0;        // first corner
    Vec3f edge1;     // P1 - P0
    Vec3f edge2;     // P2 - P0
    uint32_t kind;   // kBlockerOpaque, kBlockerNone or a texture number
};

// Texture coordinates of an alpha-tested triangle: corner 0 and the steps to
// corners 1 and 2, so a hit's (s, t) is (ds1 u + ds2 v) + s0 as specified.
struct ShadowTexCoords {
    float s0 = 0, t0 = 0;
    float ds1 = 0, dt1 = 0;
    float ds2 = 0, dt2 = 0;
};

// Four triangles of one leaf side by side (structure of arrays), so the
// intersection test runs on four at once. Lanes past the leaf's last
// triangle hold a zero triangle, which every ray misses, numbered with the
// scene's triangle count.
struct TrianglePacket {
    float p0x[4], p0y[4], p0z[4];
    float e1x[4], e1y[4], e1z[4];
    float e2x[4], e2y[4], e2z[4];
    uint32_t number[4];
    uint32_t kind[4];  // the triangles' ShadowTriangle kind
};

// An octree cell as the walk reads it: a subdivided cell has children and
// no packets, a leaf packets and no children.
struct ShadowCell {
    Vec3f boxMin, boxMax;
    int32_t children[8];   // cell numbers, kNoCell where absent
    uint32_t firstPacket;  // the leaf's triangles: packets[firstPacket ..
    uint32_t packetCount;  //   firstPacket + packetCount)
};

struct ShadowScene {
    std::vector<ShadowCell> cells;           // the octree's cells, root first; empty: nothing blocks
    std::vector<TrianglePacket> packets;     // every leaf's triangles that can block, in reference order
    std::vector<ShadowTriangle> triangles;   // one per triangle, in triangle order
    std::vector<ShadowTexCoords> texCoords;  // one per triangle with alpha shadows, else empty
    const std::vector<ArgbImage>* textures = nullptr;
    float safeDistance = 0;   // hits this close to the lit point are ignored
    size_t stackEntries = 1;  // cells a traversal can have pending at once
};

// One shadow ray as lighting asked for it.
struct ShadowSegment {
    uint32_t ownTriangle;
    Vec3f from;  // the light's end
    Vec3f to;    // the lumel
};

struct ShadowWorker {
    // Mailbox: the number of the last ray that tested each triangle, so a
    // triangle referenced by several cells is intersected once per ray. The
    // counter is 64-bit: it cannot wrap within a run, so an old stamp never
    // matches a new ray. One more entry than triangles, for padding lanes.
    // The counter is also the number of rays the worker has cast.
    std::vector<uint64_t> rayStamps;
    uint64_t rayCounter = 0;
    std::vector<int32_t> cellStack;  // pending cells of the traversal
    // For the benchmarks: every ray's segment, in the order cast, when set.
    bool recordSegments = false;
    std::vector<ShadowSegment> segments;
};

// Fills scene from the octree and the planned triangle table (an unbuilt
// tree gives a scene where nothing blocks). With
// alphaShadows, a triangle whose textureIndex names a non-empty image of
// textures filters the light; every other triangle with a lightmap blocks.
// False when memory runs out (scene left empty).
bool prepareShadowScene(ShadowScene& scene, const TriangleOctree& octree, const TriangleTable& triangles,
                        const BriqFile& mesh, const std::vector<ArgbImage>& textures, float safeDistance,
                        bool alphaShadows);
void releaseShadowScene(ShadowScene& scene);

// Sizes a worker for scene, zeroes its stamps and counter and empties its
// segments; false when memory runs out.
bool prepareShadowWorker(const ShadowScene& scene, ShadowWorker& worker, bool recordSegments = false);
void releaseShadowWorker(ShadowWorker& worker);

// Whether the ray from origin along dir hits a prepared triangle.
inline bool shadowRayHits(Vec3f origin, Vec3f dir, const ShadowTriangle& tri, RayHit& hit) {
    return rayTriangleHit(origin, dir, tri.p0, tri.edge1, tri.edge2, hit);
}

// The colour that gets from `from` (the light's end) to `to` (the lumel):
// 0x00FFFFFF unblocked, 0 blocked, else the per-channel product of the
// alpha-tested triangles crossed as their per-channel minimum. ownTriangle
// never blocks. A ray whose ends coincide is not blocked.
PackedColor castShadowRay(const ShadowScene& scene, ShadowWorker& worker, uint32_t ownTriangle, Vec3f from, Vec3f to);

// Texel helpers of the alpha test, exposed for their tests.
// The light a texel lets through: alpha 255 blocks, 128 and 127 pass the
// texel's own colour, lower alphas more and more white, 0 passes all.
PackedColor texelFilterColor(PackedColor texel);
// x wrapped into 0 ... 1: 2.25 -> 0.25, -0.25 -> 0.75, 1.0 -> 0.0, -1.0 -> 1.0.
float wrapTextureCoord(float x);
// Nearest texel index to a wrapped coordinate on an axis of `size` texels,
// halves to even; a non-finite coordinate reads texel 0.
uint32_t nearestTexel(float wrapped, uint32_t size);
