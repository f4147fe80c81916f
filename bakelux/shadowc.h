// Shadow rays: how much of a light gets from one point (the light's end) to
// another (a lumel) through the scene's triangles. A triangle the segment
// crosses blocks the light, or with alpha shadows filters it through the
// texel under the crossing; the ray engine (raytrace.h) finds them.
//
// The data is split so that several rays can be in flight on different
// threads: ShadowScene is built once when lighting starts and only read
// afterwards (the engine's hierarchy, a compact copy of what the
// intersection test needs per triangle, the textures); ShadowWorker is one
// tracer's own counter and, for the benchmarks, its record of segments. A
// ray's result depends only on the scene and its two ends, never on the
// worker's history.
//
// Limits: triangle numbers are 32-bit. The octree only says whether the
// scene was built (an unbuilt one leaves nothing that blocks); the rays do
// not walk it. The textures must stay alive and unchanged while the scene
// is used.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "bakelux/MathTri.h"
#include "bakelux/Octree.h"
#include "bakelux/global.h"
#include "bakelux/raytrace.h"
#include "formats/argb.h"
#include "formats/briq.h"

struct ShadowScene {
    RayScene rays;                          // the blockers; no nodes: nothing blocks
    std::vector<ShadowTriangle> triangles;  // one per triangle, in triangle order
    float safeDistance = 0;                 // hits this close to the lit point are ignored
};

// One shadow ray as lighting asked for it.
struct ShadowSegment {
    uint32_t ownTriangle;
    Vec3f from;  // the light's end
    Vec3f to;    // the lumel
};

struct ShadowWorker {
    uint64_t rayCounter = 0;  // the rays the worker has cast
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

// Readies a worker for scene: zeroes its counter and empties its
// segments; false when memory runs out.
bool prepareShadowWorker(const ShadowScene& scene, ShadowWorker& worker, bool recordSegments = false);
void releaseShadowWorker(ShadowWorker& worker);

// Whether the ray from origin along dir hits a prepared triangle.
inline bool shadowRayHits(Vec3f origin, Vec3f dir, const ShadowTriangle& tri, RayHit& hit) {
    return rayTriangleHit(origin, dir, tri.p0, tri.edge1, tri.edge2, hit);
}

// The colour that gets from `from` (the light's end) to `to` (the lumel):
// segmentVisibility over the scene with its safe distance: 0x00FFFFFF
// unblocked, 0 blocked, else the per-channel minimum of the filter colours
// of the alpha-tested triangles crossed. ownTriangle never blocks. A ray
// whose ends coincide is not blocked.
PackedColor castShadowRay(const ShadowScene& scene, ShadowWorker& worker, uint32_t ownTriangle, Vec3f from, Vec3f to);
