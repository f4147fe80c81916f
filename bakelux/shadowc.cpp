// Shadow rays through the octree; see shadowc.h.
#include "bakelux/shadowc.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "bakelux/MathTri.h"
#include "bakelux/MathVect.h"
#include "bakelux/RGBColor.h"
#include "bakelux/aabb_ls.h"

namespace {

// One filter channel from the texel's byte c and alpha a (both 0 ... 255).
unsigned filterChannel(unsigned c, unsigned a) {
    if (a >= 128) return c * (255 - a) / 127;
    return c + (255 - c) * (127 - a) / 127;
}

// Whether a texture table entry can be sampled: it exists and has texels.
bool samplable(const std::vector<ArgbImage>& textures, uint16_t index) {
    if (index == kNoIndex || index >= textures.size()) return false;
    const ArgbImage& image = textures[index];
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() >= size_t(image.width) * image.height;
}

uint32_t blockerKind(const TriangleData& tri, const std::vector<ArgbImage>& textures, bool alphaShadows) {
    if (!tri.hasLightmap) return kBlockerNone;
    if (alphaShadows && samplable(textures, tri.textureIndex)) return tri.textureIndex;
    return kBlockerOpaque;
}

ShadowTexCoords texCoordsOf(const BriqFile& mesh, const TriangleData& tri) {
    const BriqVertex a = getVertex(mesh, tri.vertex0);
    const BriqVertex b = getVertex(mesh, tri.vertex1);
    const BriqVertex c = getVertex(mesh, tri.vertex2);
    ShadowTexCoords tc;
    tc.s0 = a.textureU;
    tc.t0 = a.textureV;
    tc.ds1 = b.textureU - a.textureU;
    tc.dt1 = b.textureV - a.textureV;
    tc.ds2 = c.textureU - a.textureU;
    tc.dt2 = c.textureV - a.textureV;
    return tc;
}

// Cells a depth-first walk can have pending: each level below the root adds
// at most seven siblings waiting behind the cell being entered.
size_t traversalStackEntries(const TriangleOctree& octree) {
    if (octree.nodes.empty()) return 1;
    std::vector<uint32_t> depth(octree.nodes.size(), 1);
    uint32_t deepest = 1;
    // Parents come before their children in the array.
    for (size_t i = 1; i < octree.nodes.size(); ++i) {
        const int32_t parent = octree.nodes[i].parent;
        if (parent >= 0 && size_t(parent) < i) depth[i] = depth[size_t(parent)] + 1;
        deepest = std::max(deepest, depth[i]);
    }
    return size_t(deepest) * 8 + 1;
}

// The filter colour of an alpha-tested triangle at barycentric (u, v).
PackedColor filterAt(const ShadowScene& scene, uint32_t triangle, uint32_t texture, float u, float v) {
    const ShadowTexCoords& tc = scene.texCoords[triangle];
    const float s = tc.ds1 * u + tc.ds2 * v + tc.s0;
    const float t = tc.dt1 * u + tc.dt2 * v + tc.t0;
    const ArgbImage& image = (*scene.textures)[texture];
    const uint32_t column = nearestTexel(wrapTextureCoord(s), image.width);
    const uint32_t row = nearestTexel(wrapTextureCoord(t), image.height);
    return texelFilterColor(image.pixels[size_t(row) * image.width + column]);
}

}  // namespace

PackedColor texelFilterColor(PackedColor texel) {
    const unsigned a = texel >> 24;
    return colorRgb(filterChannel(colorRed(texel), a), filterChannel(colorGreen(texel), a),
                    filterChannel(colorBlue(texel), a));
}

float wrapTextureCoord(float x) {
    const float whole = std::trunc(x);
    if (x >= 0.0f) return x - whole;
    return x - whole + 1.0f;
}

uint32_t nearestTexel(float wrapped, uint32_t size) {
    if (size == 0) return 0;
    const float position = std::nearbyint(float(size - 1) * wrapped);
    // A wrapped finite value lies in 0 ... 1; NaN fails both tests.
    if (!(position >= 0.0f && position <= float(size - 1))) return 0;
    return uint32_t(position);
}

bool prepareShadowScene(ShadowScene& scene, const TriangleOctree& octree, const TriangleTable& triangles,
                        const BriqFile& mesh, const std::vector<ArgbImage>& textures, float safeDistance,
                        bool alphaShadows) {
    releaseShadowScene(scene);
    try {
        scene.triangles.resize(triangles.size());
        bool anyAlpha = false;
        for (size_t i = 0; i < triangles.size(); ++i) {
            const TriangleData& tri = triangles[i];
            ShadowTriangle& out = scene.triangles[i];
            out.p0 = tri.hasLightmap ? getVertex(mesh, tri.vertex0).position : Vec3f{};
            out.edge1 = tri.edge1;
            out.edge2 = tri.edge2;
            out.kind = blockerKind(tri, textures, alphaShadows);
            anyAlpha = anyAlpha || out.kind < kBlockerOpaque;
        }
        if (anyAlpha) {
            scene.texCoords.resize(triangles.size());
            for (size_t i = 0; i < triangles.size(); ++i) {
                if (scene.triangles[i].kind < kBlockerOpaque) scene.texCoords[i] = texCoordsOf(mesh, triangles[i]);
            }
        }
        scene.stackEntries = traversalStackEntries(octree);
    } catch (const std::bad_alloc&) {
        releaseShadowScene(scene);
        return false;
    } catch (const std::length_error&) {
        releaseShadowScene(scene);
        return false;
    }
    scene.octree = &octree;
    scene.textures = &textures;
    scene.safeDistance = safeDistance;
    return true;
}

void releaseShadowScene(ShadowScene& scene) {
    std::vector<ShadowTriangle>().swap(scene.triangles);
    std::vector<ShadowTexCoords>().swap(scene.texCoords);
    scene.octree = nullptr;
    scene.textures = nullptr;
    scene.stackEntries = 1;
}

bool prepareShadowWorker(const ShadowScene& scene, ShadowWorker& worker) {
    try {
        worker.rayStamps.assign(scene.triangles.size(), 0);
        worker.cellStack.assign(scene.stackEntries, 0);
    } catch (const std::bad_alloc&) {
        releaseShadowWorker(worker);
        return false;
    } catch (const std::length_error&) {
        releaseShadowWorker(worker);
        return false;
    }
    worker.rayCounter = 0;
    return true;
}

void releaseShadowWorker(ShadowWorker& worker) {
    std::vector<uint64_t>().swap(worker.rayStamps);
    std::vector<int32_t>().swap(worker.cellStack);
    worker.rayCounter = 0;
}

PackedColor castShadowRay(const ShadowScene& scene, ShadowWorker& worker, uint32_t ownTriangle, Vec3f from, Vec3f to) {
    const Vec3f span = vecSub(to, from);
    const float len = vecLength(span);
    const std::optional<Vec3f> dir = vecNormalize(span);
    const uint64_t ray = ++worker.rayCounter;
    // Ends that coincide give no direction: nothing lies between them.
    if (!dir || !scene.octree || !scene.octree->built || scene.octree->nodes.empty()) return kColorWhite;

    const Vec3f direction = *dir;
    const float hitLimit = len - scene.safeDistance;
    const std::vector<OctreeNode>& nodes = scene.octree->nodes;
    const ShadowTriangle* triangles = scene.triangles.data();
    uint64_t* stamps = worker.rayStamps.data();
    int32_t* stack = worker.cellStack.data();
    size_t pending = 0;
    stack[pending++] = 0;
    PackedColor result = kColorWhite;

    // Depth first in slot order: children are pushed last slot first.
    while (pending > 0) {
        const OctreeNode& cell = nodes[size_t(stack[--pending])];
        if (!segmentTouchesCell(cell, from, to)) continue;
        if (cell.isInternal) {
            for (int slot = 7; slot >= 0; --slot) {
                if (cell.children[slot] != kNoCell) stack[pending++] = cell.children[slot];
            }
            continue;
        }
        for (const TriangleRef& ref : cellRefs(*scene.octree, cell)) {
            const uint32_t k = uint32_t(ref.triangle);
            if (k == ownTriangle) continue;
            const ShadowTriangle& tri = triangles[k];
            if (tri.kind == kBlockerNone) continue;
            if (stamps[k] == ray) continue;
            stamps[k] = ray;
            RayHit hit;
            if (!shadowRayHits(from, direction, tri, hit)) continue;
            // At or behind the light's end, or within the safe distance of the
            // lit point (its own neighbours) or beyond it.
            if (hit.t <= 0.0f || hit.t >= hitLimit) continue;
            if (tri.kind == kBlockerOpaque) return kColorBlack;
            result = colorMin(result, filterAt(scene, k, tri.kind, hit.u, hit.v));
            if (result == kColorBlack) return kColorBlack;
        }
    }
    return result;
}
