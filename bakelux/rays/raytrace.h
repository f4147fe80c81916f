// The ray engine: a bounding volume hierarchy over the triangles that can
// block light, answering three queries.
//
// - Segment visibility: the colour that gets along a segment from a light's
//   end to a lit point. Every triangle of the scene other than the point's
//   own that the triangle test (rayTriangleHit, MathTri.h) hits strictly
//   between the light's end and the safe distance before the point takes
//   part: an opaque one blocks, an alpha-tested one filters through the
//   texel under the hit; the answer is the per-channel minimum of those
//   filter colours (black at the first opaque hit). The answer depends only
//   on that set of triangles, never on the hierarchy or the visiting order.
// - Nearest hit: along a ray up to a maximum distance, the first triangle
//   the same test hits (ties to the lower triangle number), its barycentric
//   coordinates, the distance and the side it was met from. An alpha-tested
//   triangle whose texel under the hit has alpha below 128 lets the ray pass.
// - Any hit (anyHits): whether the nearest-hit query would find a triangle
//   at all; the walk ends at the first one it meets, so a ray that meets
//   something costs less. Sky and occlusion rays ask only this when no sky
//   box makes the triangle met matter.
//
// The hierarchy is built once as a binary tree (surface-area heuristic, leaves
// of at most four triangles) and collapsed twice: into nodes of four children
// whose leaves are those of the binary tree, stored as packets of four
// triangles tested at once with SSE2; and into nodes of eight, for a processor
// with AVX2 and FMA, which tests eight boxes at a time and whose leaves are
// whole subtrees of at most eight triangles, stored as packets of eight tested
// at once (chosen at run time; the default build needs nothing beyond SSE2). A
// single nearest-hit ray's box test there takes fused multiply-adds, which only
// the boxes' culling sees (see FusedBoxQuery in raytrace.cpp). The larger
// leaves trade a few more triangle tests, which cost one eight-wide test, for
// fewer boxes, stack entries and leaf visits. The queries walk it nearest box
// first: the nearest child of a node is taken next and the others wait on a
// stack; a nearest hit shrinks the ray, so boxes beyond it are culled. Rays
// that share an origin (a lumel's hemisphere rays) first find, once for the
// group, the path of nodes whose boxes hold the origin: every ray of the group
// enters those, so each ray only tests the path nodes' other children, all at
// once, and walks on from the ones it enters. A single ray that leaves a
// triangle (the one it ignores) likewise tests that triangle's leaf path,
// recorded when the hierarchy is built, all at once.
//
// The hierarchy only culls: its boxes are widened, for every ray, by a
// margin far above the rounding of the triangle test (see rayMargin in
// raytrace.cpp), so no triangle the test would accept is ever skipped, and
// the answers are the same whichever hierarchy is walked and in whatever
// order. The triangle test itself is rayTriangleHit's arithmetic, operation
// for operation. The build is sequential and takes the triangles in number
// order, so the same scene gives the same hierarchy on every run; queries
// keep no state and can run on any number of threads at once.
//
// Limits: triangle numbers are 32-bit; the textures must stay alive and
// unchanged while the scene is used.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/argb.h"
#include "formats/briq.h"

// What a triangle does to a ray that crosses it: block it, let it through
// untouched (planning failed, so it never blocks), or filter it through its
// alpha texture (any other value: the texture's number).
constexpr uint32_t kBlockerOpaque = 0xFFFFFFFEu;
constexpr uint32_t kBlockerNone = 0xFFFFFFFFu;

// No triangle: a nearest-hit query that ignores none.
constexpr uint32_t kNoTriangle = 0xFFFFFFFFu;

// The intersection test's view of one triangle, kept compact for the cache.
struct RayTriangle {
    Vec3f p0;        // first corner
    Vec3f edge1;     // P1 - P0
    Vec3f edge2;     // P2 - P0
    uint32_t kind;   // kBlockerOpaque, kBlockerNone or a texture number
};

// Texture coordinates of an alpha-tested triangle: corner 0 and the steps to
// corners 1 and 2, so a hit's (s, t) is (ds1 u + ds2 v) + s0.
struct RayTexCoords {
    float s0 = 0, t0 = 0;
    float ds1 = 0, dt1 = 0;
    float ds2 = 0, dt2 = 0;
};

// Four triangles of one leaf side by side (structure of arrays), so the
// intersection test runs on four at once. Lanes past the leaf's last
// triangle hold a zero triangle, which every ray misses, numbered with the
// scene's triangle count.
struct alignas(64) TrianglePacket {
    float p0x[4], p0y[4], p0z[4];
    float e1x[4], e1y[4], e1z[4];
    float e2x[4], e2y[4], e2z[4];
    uint32_t number[4];
    uint32_t kind[4];  // the triangles' RayTriangle kind
};

// Eight triangles of a leaf of the eight-wide hierarchy, laid out as
// TrianglePacket's four.
struct alignas(64) WideTrianglePacket {
    float p0x[8], p0y[8], p0z[8];
    float e1x[8], e1y[8], e1z[8];
    float e2x[8], e2y[8], e2z[8];
    uint32_t number[8];
    uint32_t kind[8];
};

// Packets and nodes start on a cache line (64 bytes), so that one takes as
// few lines as it can: an eight-wide node exactly four instead of five, a
// wide packet six; the walks run at the speed of the lines they load.
//
// Up to Width children's boxes side by side. bounds rows: min x, max x,
// min y, max y, min z, max z. A leaf child is packets [child, child +
// count) (of the eight-wide hierarchy: wide packet child, count 1); an
// inner child (count 0) is node number child; an empty slot has a box no
// ray enters (inverted in the four-wide hierarchy, NaN in the eight-wide).
template <int Width>
struct alignas(64) RayNodeOf {
    float bounds[6][Width];
    uint32_t child[Width];
    uint32_t count[Width];
};
using RayNode = RayNodeOf<4>;      // tested four at a time with SSE2
using WideRayNode = RayNodeOf<8>;  // tested eight at a time with AVX2

// A step of a leaf's path: a node of the eight-wide hierarchy and the slot
// the path goes on by.
struct LeafPathStep {
    uint32_t node;
    uint32_t slot;
};

struct RayScene {
    std::vector<RayNode> nodes;              // root first; empty: nothing blocks
    std::vector<WideRayNode> wideNodes;      // the same leaves under eight-wide nodes; root first
    std::vector<TrianglePacket> packets;     // the four-wide hierarchy's leaves
    std::vector<WideTrianglePacket> widePackets;  // the eight-wide hierarchy's leaves
    // Which hierarchy the queries walk: the eight-wide one when the
    // processor has AVX2 and FMA (buildRayScene decides; tests may switch
    // it when rayWideNodesSupported()). Both give the same answers.
    bool walkWideNodes = false;
    // Where each triangle's wide leaf hangs: widePacketOf[k] is the wide
    // packet holding triangle k (kNoTriangle: none), and the path of
    // packet p, from the root down to the node that holds it, is
    // widePaths[widePathFirst[p] ... widePathFirst[p + 1]).
    std::vector<uint32_t> widePacketOf;
    std::vector<size_t> widePathFirst;
    std::vector<LeafPathStep> widePaths;
    std::vector<RayTexCoords> texCoords;  // one per triangle when any is alpha-tested, else empty
    const std::vector<ArgbImage>* textures = nullptr;
    uint32_t triangleCount = 0;
    float sceneMagnitude = 0;  // the largest coordinate magnitude of any corner
};

// What a nearest-hit query found.
struct RayNearestHit {
    uint32_t triangle;
    float t;          // distance along the ray, in units of |dir|
    float u, v;       // barycentric weights of P1 and P2
    bool frontFace;   // the ray came from the side the normal (edge1 x edge2) points to
};

// Builds scene over triangles (every one whose kind is not kBlockerNone).
// texCoords has one entry per triangle, or is empty when none is
// alpha-tested; textures holds the images the alpha-tested kinds name.
// Throws std::bad_alloc when memory runs out.
void buildRayScene(RayScene& scene, const std::vector<RayTriangle>& triangles,
                   std::vector<RayTexCoords> texCoords, const std::vector<ArgbImage>* textures);
void releaseRayScene(RayScene& scene);
// Whether this processor can walk the eight-wide hierarchy (AVX2 and FMA).
bool rayWideNodesSupported();

// The colour that gets from `from` to `to`: 0x00FFFFFF unblocked, 0
// blocked, else the per-channel minimum of the filter colours of the
// alpha-tested triangles crossed. Hits at or behind `from`, or within
// safeDistance of `to`, do not count; ownTriangle never blocks; ends that
// coincide are not blocked.
PackedColor segmentVisibility(const RayScene& scene, uint32_t ownTriangle, Vec3f from, Vec3f to, float safeDistance);

// The nearest triangle other than ignoreTriangle that the ray from origin
// along dir hits with 0 < t < maxDistance; no value when there is none.
std::optional<RayNearestHit> nearestHit(const RayScene& scene, Vec3f origin, Vec3f dir, float maxDistance,
                                        uint32_t ignoreTriangle = kNoTriangle);

// nearestHit for rays that share an origin (a lumel's hemisphere rays),
// with the origin's part of the setup done once: hits[i] is the nearest
// hit along dirs[i], or has triangle kNoTriangle where nearestHit has no
// value.
void nearestHits(const RayScene& scene, Vec3f origin, const Vec3f* dirs, uint32_t count, float maxDistance,
                 uint32_t ignoreTriangle, RayNearestHit* hits);

// Whether nearestHit would find a hit, for rays that share an origin:
// found[i] for dirs[i]. Cheaper where only that matters (the walk ends at
// the first triangle it meets, not the nearest).
void anyHits(const RayScene& scene, Vec3f origin, const Vec3f* dirs, uint32_t count, float maxDistance,
             uint32_t ignoreTriangle, bool* found);

// Texel helpers of the alpha test, exposed for their tests.
// The light a texel lets through: alpha 255 blocks, 128 and 127 pass the
// texel's own colour, lower alphas more and more white, 0 passes all.
PackedColor texelFilterColor(PackedColor texel);
// x wrapped into 0 ... 1: 2.25 -> 0.25, -0.25 -> 0.75, 1.0 -> 0.0, -1.0 -> 1.0.
float wrapTextureCoord(float x);
// Nearest texel index to a wrapped coordinate on an axis of `size` texels,
// halves to even; a non-finite coordinate reads texel 0.
uint32_t nearestTexel(float wrapped, uint32_t size);
