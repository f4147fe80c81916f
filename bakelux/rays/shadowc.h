// The level's ray scene and shadow rays. The scene (LevelRayScene) is the
// level's triangles over the ray engine, which shadow rays, the sky,
// occlusion and bounce rays all query. A shadow ray: how much of a light
// gets from one point (the light's end) to another (a lumel) through the
// scene's triangles. A triangle the segment
// crosses blocks the light, or with alpha shadows filters it through the
// texel under the crossing; the ray engine (raytrace.h) finds them.
//
// The data is split so that several rays can be in flight on different
// threads: LevelRayScene is built once when lighting starts and only read
// afterwards (the engine's hierarchy, a compact copy of what the
// intersection test needs per triangle, the textures); ShadowWorker is one
// tracer's own counter and, for the benchmarks, its recorder of segments. A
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

#include "bakelux/math/MathTri.h"
#include "bakelux/level/Octree.h"
#include "bakelux/level/global.h"
#include "bakelux/rays/raytrace.h"
#include "formats/argb.h"
#include "formats/briq.h"

struct LevelRayScene {
    RayScene rays;                       // the blockers; no nodes: nothing blocks
    std::vector<RayTriangle> triangles;  // one per triangle, in triangle order
    float safeDistance = 0;              // hits this close to the lit point are ignored
};

// One shadow ray as lighting asked for it.
struct ShadowSegment {
    uint32_t ownTriangle;
    Vec3f from;  // the light's end
    Vec3f to;    // the lumel
};

struct ShadowWorker {
    uint64_t rayCounter = 0;  // the rays the worker has cast
    // For the benchmarks: where shading records every ray's segment, in
    // the order cast; null (always, outside the benchmarks) records nothing.
    // The caller owns the list. Shading picks its recording or its plain
    // loop once per lightmap, so casting a ray never asks.
    std::vector<ShadowSegment>* segments = nullptr;
};

// Fills scene from the octree and the planned triangle table (an unbuilt
// tree gives a scene where nothing blocks). With
// alphaShadows, a triangle whose textureIndex names a non-empty image of
// textures filters the light; every other triangle with a lightmap blocks.
// False when memory runs out (scene left empty).
bool prepareLevelRayScene(LevelRayScene& scene, const TriangleOctree& octree, const TriangleTable& triangles,
                        const BriqFile& mesh, const std::vector<ArgbImage>& textures, float safeDistance,
                        bool alphaShadows);
void releaseLevelRayScene(LevelRayScene& scene);

// Readies a worker for scene: zeroes its counter; false when memory runs
// out.
bool prepareShadowWorker(const LevelRayScene& scene, ShadowWorker& worker);
void releaseShadowWorker(ShadowWorker& worker);

// Whether the ray from origin along dir hits a prepared triangle.
inline bool shadowRayHits(Vec3f origin, Vec3f dir, const RayTriangle& tri, RayHit& hit) {
    return rayTriangleHit(origin, dir, tri.p0, tri.edge1, tri.edge2, hit);
}

// The colour that gets from `from` (the light's end) to `to` (the lumel):
// segmentVisibility over the scene with its safe distance: 0x00FFFFFF
// unblocked, 0 blocked, else the per-channel minimum of the filter colours
// of the alpha-tested triangles crossed. ownTriangle never blocks. A ray
// whose ends coincide is not blocked.
PackedColor castShadowRay(const LevelRayScene& scene, ShadowWorker& worker, uint32_t ownTriangle, Vec3f from, Vec3f to);
