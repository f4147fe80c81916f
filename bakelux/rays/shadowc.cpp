// Shadow rays through the ray engine; see shadowc.h.
#include "bakelux/rays/shadowc.h"

#include <new>
#include <stdexcept>

#include "bakelux/math/RGBColor.h"

namespace {

// Whether a texture table entry can be sampled: it exists and has texels.
bool samplable(const std::vector<ArgbImage>& textures, uint16_t index) {
    if (index == kNoIndex || index >= textures.size()) return false;
    const ArgbImage& image = textures[index];
    // A texel lookup inside width x height must stay inside the array, so a 64 x 64 image needs at
    // least 4096 pixels here. The size_t cast keeps the product from being formed in a narrower
    // type.
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() >= size_t(image.width) * image.height;
}

uint32_t blockerKind(const TriangleData& tri, const std::vector<ArgbImage>& textures, bool alphaShadows) {
    // Tested before the texture, so a triangle without a lightmap lets light pass even when its
    // texture could be sampled.
    if (!tri.hasLightmap) return kBlockerNone;
    // The kind doubles as the texture index: texture 3 gives kind 3, and fillShadowScene takes
    // kinds below kBlockerOpaque as filtering triangles.
    if (alphaShadows && samplable(textures, tri.textureIndex)) return tri.textureIndex;
    return kBlockerOpaque;
}

RayTexCoords texCoordsOf(const BriqFile& mesh, const TriangleData& tri) {
    const BriqVertex a = getVertex(mesh, tri.vertex0);
    const BriqVertex b = getVertex(mesh, tri.vertex1);
    const BriqVertex c = getVertex(mesh, tri.vertex2);
    RayTexCoords tc;
    tc.s0 = a.textureU;
    tc.t0 = a.textureV;
    // Stored as steps from the first vertex: U values 0.25, 0.75 and 0.5 give s0 = 0.25, ds1 =
    // 0.5, ds2 = 0.25.
    tc.ds1 = b.textureU - a.textureU;
    tc.dt1 = b.textureV - a.textureV;
    tc.ds2 = c.textureU - a.textureU;
    tc.dt2 = c.textureV - a.textureV;
    return tc;
}

void fillShadowScene(LevelRayScene& scene, const TriangleOctree& octree, const TriangleTable& triangles,
                     const BriqFile& mesh, const std::vector<ArgbImage>& textures, bool alphaShadows) {
    // Triangles that block nothing keep an entry too, so entry i stays triangle i of the table.
    scene.triangles.resize(triangles.size());
    bool anyAlpha = false;
    for (size_t i = 0; i < triangles.size(); ++i) {
        const TriangleData& tri = triangles[i];
        RayTriangle& out = scene.triangles[i];
        out.p0 = tri.hasLightmap ? getVertex(mesh, tri.vertex0).position : Vec3f{};
        out.edge1 = tri.edge1;
        out.edge2 = tri.edge2;
        out.kind = blockerKind(tri, textures, alphaShadows);
        anyAlpha = anyAlpha || out.kind < kBlockerOpaque;
    }
    std::vector<RayTexCoords> texCoords;
    // The coordinates cost one entry per triangle, so they are built only when some triangle
    // filters light.
    if (anyAlpha) {
        texCoords.resize(triangles.size());
        for (size_t i = 0; i < triangles.size(); ++i) {
            if (scene.triangles[i].kind < kBlockerOpaque) texCoords[i] = texCoordsOf(mesh, triangles[i]);
        }
    }
    if (octree.built) buildRayScene(scene.rays, scene.triangles, std::move(texCoords), &textures);
}

}  // namespace

bool prepareLevelRayScene(LevelRayScene& scene, const TriangleOctree& octree, const TriangleTable& triangles,
                        const BriqFile& mesh, const std::vector<ArgbImage>& textures, float safeDistance,
                        bool alphaShadows) {
    releaseLevelRayScene(scene);
    try {
        fillShadowScene(scene, octree, triangles, mesh, textures, alphaShadows);
    } catch (const std::bad_alloc&) {
        // A failure can come after part of the triangles were filled in; releasing again keeps the
        // promise of an empty scene.
        releaseLevelRayScene(scene);
        return false;
    } catch (const std::length_error&) {
        releaseLevelRayScene(scene);
        return false;
    }
    scene.safeDistance = safeDistance;
    return true;
}

void releaseLevelRayScene(LevelRayScene& scene) {
    releaseRayScene(scene.rays);
    // Swapping with a temporary gives the memory back, whereas clear() would keep the capacity.
    std::vector<RayTriangle>().swap(scene.triangles);
}

bool prepareShadowWorker(const LevelRayScene&, ShadowWorker& worker) {
    worker.rayCounter = 0;
    return true;
}

void releaseShadowWorker(ShadowWorker& worker) { worker.rayCounter = 0; }

PackedColor castShadowRay(const LevelRayScene& scene, ShadowWorker& worker, uint32_t ownTriangle, Vec3f from, Vec3f to) {
    // A plain increment, so threads casting at the same time each need their own worker.
    ++worker.rayCounter;
    return segmentVisibility(scene.rays, ownTriangle, from, to, scene.safeDistance);
}
