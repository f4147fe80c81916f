// Shadow rays through the octree; see shadowc.h.
#include "bakelux/shadowc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The walk's copy of the tree: each cell's box and children, and each
// leaf's triangles that can block packed four to a packet in reference
// order (a triangle without lightmap never blocks, so it is left out).
void packCells(ShadowScene& scene, const TriangleOctree& octree, uint32_t triangleCount) {
    scene.cells.resize(octree.nodes.size());
    for (size_t i = 0; i < octree.nodes.size(); ++i) {
        const OctreeNode& node = octree.nodes[i];
        ShadowCell& cell = scene.cells[i];
        cell.boxMin = node.boxMin;
        cell.boxMax = node.boxMax;
        std::copy(std::begin(node.children), std::end(node.children), std::begin(cell.children));
        cell.firstPacket = uint32_t(scene.packets.size());
        cell.packetCount = 0;
        if (node.isInternal) continue;
        // Only a subdivided cell's children count.
        std::fill(std::begin(cell.children), std::end(cell.children), kNoCell);
        int lane = 4;
        for (const TriangleRef& ref : cellRefs(octree, node)) {
            const uint32_t k = uint32_t(ref.triangle);
            if (k >= scene.triangles.size() || scene.triangles[k].kind == kBlockerNone) continue;
            if (lane == 4) {
                TrianglePacket empty{};
                std::fill(std::begin(empty.number), std::end(empty.number), triangleCount);
                std::fill(std::begin(empty.kind), std::end(empty.kind), kBlockerNone);
                scene.packets.push_back(empty);
                ++cell.packetCount;
                lane = 0;
            }
            const ShadowTriangle& tri = scene.triangles[k];
            TrianglePacket& packet = scene.packets.back();
            packet.p0x[lane] = tri.p0.x;
            packet.p0y[lane] = tri.p0.y;
            packet.p0z[lane] = tri.p0.z;
            packet.e1x[lane] = tri.edge1.x;
            packet.e1y[lane] = tri.edge1.y;
            packet.e1z[lane] = tri.edge1.z;
            packet.e2x[lane] = tri.edge2.x;
            packet.e2y[lane] = tri.edge2.y;
            packet.e2z[lane] = tri.edge2.z;
            packet.number[lane] = k;
            packet.kind[lane] = tri.kind;
            ++lane;
        }
    }
}

// One ray's fixed inputs, shared by every packet it meets.
struct RayQuery {
    Vec3f from, to, dir;
    float hitLimit;  // hits at or beyond this distance from the light's end are ignored
    uint32_t own;
    uint64_t number;
};

// A packet lane that hits within the t bounds, with its barycentrics.
struct LaneHit {
    uint32_t lane;
    float u, v;
};

// The smallest float f with double(f) >= the determinant bound, so a float
// comparison decides exactly as rayHitsTriangle's double one.
float determinantBound() {
    float bound = float(kMinRayDeterminant);
    if (double(bound) < kMinRayDeterminant) bound = std::nextafter(bound, 1.0f);
    return bound;
}

const float kDeterminantBound = determinantBound();

// The lanes of a packet whose triangles the ray tests: not the own
// triangle, not already tested by this ray. Stamps those it tests.
unsigned untestedLanes(const TrianglePacket& packet, const RayQuery& ray, uint64_t* stamps) {
    unsigned lanes = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
        const uint32_t k = packet.number[lane];
        if (k == ray.own || stamps[k] == ray.number) continue;
        stamps[k] = ray.number;
        lanes |= 1u << lane;
    }
    return lanes;
}

#if defined(__SSE2__)
// Four intersection tests at once: lane for lane the arithmetic of
// shadowRayHits in the same order, so each lane decides exactly as it does.
// A triangle seen from behind negates tvec; since negation is exact, that
// equals negating the dot and cross products built from it, which is done
// here with the sign bit. Returns the lanes that hit within the t bounds.
unsigned packetHits(const TrianglePacket& packet, const RayQuery& ray, float (&u)[4], float (&v)[4]) {
    const __m128 dx = _mm_set1_ps(ray.dir.x), dy = _mm_set1_ps(ray.dir.y), dz = _mm_set1_ps(ray.dir.z);
    const __m128 e1x = _mm_loadu_ps(packet.e1x), e1y = _mm_loadu_ps(packet.e1y), e1z = _mm_loadu_ps(packet.e1z);
    const __m128 e2x = _mm_loadu_ps(packet.e2x), e2y = _mm_loadu_ps(packet.e2y), e2z = _mm_loadu_ps(packet.e2z);
    const __m128 zero = _mm_setzero_ps();
    const __m128 signBit = _mm_set1_ps(-0.0f);

    // pvec = dir x edge2; det = edge1 . pvec
    const __m128 px = _mm_sub_ps(_mm_mul_ps(dy, e2z), _mm_mul_ps(dz, e2y));
    const __m128 py = _mm_sub_ps(_mm_mul_ps(dz, e2x), _mm_mul_ps(dx, e2z));
    const __m128 pz = _mm_sub_ps(_mm_mul_ps(dx, e2y), _mm_mul_ps(dy, e2x));
    const __m128 det0 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(e1x, px), _mm_mul_ps(e1y, py)), _mm_mul_ps(e1z, pz));
    const __m128 flip = _mm_andnot_ps(_mm_cmpgt_ps(det0, zero), signBit);
    const __m128 det = _mm_xor_ps(det0, flip);
    __m128 mask = _mm_cmpge_ps(det, _mm_set1_ps(kDeterminantBound));
    if (_mm_movemask_ps(mask) == 0) return 0;

    // tvec = from - p0 (negated through flip); u = tvec . pvec
    const __m128 tx = _mm_sub_ps(_mm_set1_ps(ray.from.x), _mm_loadu_ps(packet.p0x));
    const __m128 ty = _mm_sub_ps(_mm_set1_ps(ray.from.y), _mm_loadu_ps(packet.p0y));
    const __m128 tz = _mm_sub_ps(_mm_set1_ps(ray.from.z), _mm_loadu_ps(packet.p0z));
    const __m128 uu = _mm_xor_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(tx, px), _mm_mul_ps(ty, py)), _mm_mul_ps(tz, pz)), flip);
    mask = _mm_and_ps(mask, _mm_and_ps(_mm_cmpgt_ps(uu, zero), _mm_cmplt_ps(uu, det)));
    if (_mm_movemask_ps(mask) == 0) return 0;

    // qvec = tvec x edge1; v = dir . qvec
    const __m128 qx = _mm_sub_ps(_mm_mul_ps(ty, e1z), _mm_mul_ps(tz, e1y));
    const __m128 qy = _mm_sub_ps(_mm_mul_ps(tz, e1x), _mm_mul_ps(tx, e1z));
    const __m128 qz = _mm_sub_ps(_mm_mul_ps(tx, e1y), _mm_mul_ps(ty, e1x));
    const __m128 vv = _mm_xor_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, qx), _mm_mul_ps(dy, qy)), _mm_mul_ps(dz, qz)), flip);
    mask = _mm_and_ps(mask, _mm_and_ps(_mm_cmpgt_ps(vv, zero), _mm_cmplt_ps(_mm_add_ps(uu, vv), det)));
    if (_mm_movemask_ps(mask) == 0) return 0;

    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), det);
    const __m128 tq = _mm_xor_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(e2x, qx), _mm_mul_ps(e2y, qy)), _mm_mul_ps(e2z, qz)), flip);
    const __m128 t = _mm_mul_ps(tq, inv);
    const __m128 su = _mm_mul_ps(uu, inv), sv = _mm_mul_ps(vv, inv);
    // Finite: below infinity in magnitude (NaN compares false).
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    mask = _mm_and_ps(mask, _mm_cmplt_ps(_mm_and_ps(t, absMask), infinity));
    mask = _mm_and_ps(mask, _mm_cmplt_ps(_mm_and_ps(su, absMask), infinity));
    mask = _mm_and_ps(mask, _mm_cmplt_ps(_mm_and_ps(sv, absMask), infinity));
    // At or behind the light's end, or within the safe distance of the lit
    // point (its own neighbours) or beyond it: no shadow.
    mask = _mm_and_ps(mask, _mm_and_ps(_mm_cmpgt_ps(t, zero), _mm_cmplt_ps(t, _mm_set1_ps(ray.hitLimit))));
    _mm_storeu_ps(u, su);
    _mm_storeu_ps(v, sv);
    return unsigned(_mm_movemask_ps(mask));
}
#else
// The same, one lane at a time.
unsigned packetHits(const TrianglePacket& packet, const RayQuery& ray, float (&u)[4], float (&v)[4]) {
    unsigned lanes = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
        const ShadowTriangle tri{{packet.p0x[lane], packet.p0y[lane], packet.p0z[lane]},
                                 {packet.e1x[lane], packet.e1y[lane], packet.e1z[lane]},
                                 {packet.e2x[lane], packet.e2y[lane], packet.e2z[lane]},
                                 kBlockerOpaque};
        RayHit hit;
        if (!shadowRayHits(ray.from, ray.dir, tri, hit) || hit.t <= 0.0f || hit.t >= ray.hitLimit) continue;
        u[lane] = hit.u;
        v[lane] = hit.v;
        lanes |= 1u << lane;
    }
    return lanes;
}
#endif

// Tests one leaf's triangles; false once the light is fully blocked.
bool traceLeaf(const ShadowScene& scene, const ShadowCell& cell, const RayQuery& ray, uint64_t* stamps,
               PackedColor& result) {
    const TrianglePacket* packet = scene.packets.data() + cell.firstPacket;
    for (uint32_t i = 0; i < cell.packetCount; ++i, ++packet) {
        const unsigned tested = untestedLanes(*packet, ray, stamps);
        if (tested == 0) continue;
        float u[4], v[4];
        const unsigned hits = packetHits(*packet, ray, u, v) & tested;
        if (hits == 0) continue;
        for (unsigned lane = 0; lane < 4; ++lane) {
            if (!(hits & (1u << lane))) continue;
            const uint32_t k = packet->number[lane];
            const uint32_t kind = packet->kind[lane];
            if (kind == kBlockerOpaque) {
                result = kColorBlack;
                return false;
            }
            result = colorMin(result, filterAt(scene, k, kind, u[lane], v[lane]));
            if (result == kColorBlack) return false;
        }
    }
    return true;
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
        if (octree.built) {
            packCells(scene, octree, uint32_t(triangles.size()));
            scene.stackEntries = traversalStackEntries(octree);
        }
    } catch (const std::bad_alloc&) {
        releaseShadowScene(scene);
        return false;
    } catch (const std::length_error&) {
        releaseShadowScene(scene);
        return false;
    }
    scene.textures = &textures;
    scene.safeDistance = safeDistance;
    return true;
}

void releaseShadowScene(ShadowScene& scene) {
    std::vector<ShadowCell>().swap(scene.cells);
    std::vector<TrianglePacket>().swap(scene.packets);
    std::vector<ShadowTriangle>().swap(scene.triangles);
    std::vector<ShadowTexCoords>().swap(scene.texCoords);
    scene.textures = nullptr;
    scene.stackEntries = 1;
}

bool prepareShadowWorker(const ShadowScene& scene, ShadowWorker& worker, bool recordSegments) {
    worker.recordSegments = recordSegments;
    std::vector<ShadowSegment>().swap(worker.segments);
    try {
        worker.rayStamps.assign(scene.triangles.size() + 1, 0);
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
    const uint64_t number = ++worker.rayCounter;
    if (worker.recordSegments) worker.segments.push_back({ownTriangle, from, to});
    // vecNormalize's unit vector, with its failures: ends that coincide give
    // no direction (nothing lies between them), nor does an overflow.
    if (!std::isfinite(len) || len == 0.0f || scene.cells.empty()) return kColorWhite;
    const Vec3f dir{span.x / len, span.y / len, span.z / len};
    if (!vecIsFinite(dir)) return kColorWhite;

    const RayQuery ray{from, to, dir, len - scene.safeDistance, ownTriangle, number};
    const ShadowCell* cells = scene.cells.data();
    uint64_t* stamps = worker.rayStamps.data();
    int32_t* stack = worker.cellStack.data();
    size_t pending = 0;
    if (segmentTouchesBox(cells[0].boxMin, cells[0].boxMax, from, to)) stack[pending++] = 0;
    PackedColor result = kColorWhite;

    // Depth first in slot order (children are pushed last slot first); only
    // cells the segment touches are pushed, and the whole walk ends as soon
    // as the light is fully blocked.
    while (pending > 0) {
        const ShadowCell& cell = cells[stack[--pending]];
        for (int slot = 7; slot >= 0; --slot) {
            const int32_t child = cell.children[slot];
            if (child != kNoCell && segmentTouchesBox(cells[child].boxMin, cells[child].boxMax, from, to))
                stack[pending++] = child;
        }
        if (cell.packetCount > 0 && !traceLeaf(scene, cell, ray, stamps, result)) return kColorBlack;
    }
    return result;
}
