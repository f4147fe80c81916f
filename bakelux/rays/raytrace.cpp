// The ray engine; see raytrace.h.
#include "bakelux/rays/raytrace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "bakelux/math/MathTri.h"
#include "bakelux/math/MathVect.h"
#include "bakelux/math/RGBColor.h"

namespace {

// ---------------------------------------------------------------------------
// Texels.

// One filter channel from the texel's byte c and alpha a (both 0 ... 255).
unsigned filterChannel(unsigned c, unsigned a) {
    if (a >= 128) return c * (255 - a) / 127;
    return c + (255 - c) * (127 - a) / 127;
}

// The texel under barycentric (u, v) of alpha-tested triangle k.
PackedColor texelAt(const RayScene& scene, uint32_t k, uint32_t texture, float u, float v) {
    const RayTexCoords& tc = scene.texCoords[k];
    const float s = tc.ds1 * u + tc.ds2 * v + tc.s0;
    const float t = tc.dt1 * u + tc.dt2 * v + tc.t0;
    const ArgbImage& image = (*scene.textures)[texture];
    const uint32_t column = nearestTexel(wrapTextureCoord(s), image.width);
    const uint32_t row = nearestTexel(wrapTextureCoord(t), image.height);
    return image.pixels[size_t(row) * image.width + column];
}

// ---------------------------------------------------------------------------
// Building: a binary hierarchy split by the surface-area heuristic over
// binned centres, then collapsed to four children per node.

constexpr uint32_t kLeafTriangles = 4;  // one packet
constexpr int kBins = 16;
// Below this depth splits follow the heuristic; deeper ones halve the
// range, so the depth (and the traversal stack) stays bounded whatever the
// input.
constexpr int kMaxHeuristicDepth = 40;

struct Box {
    float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    float hi[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity()};

    void grow(const Box& b) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], b.lo[a]);
            hi[a] = std::max(hi[a], b.hi[a]);
        }
    }
    void grow(const float (&p)[3]) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
    // Half the surface area, in double so that huge boxes stay ordered.
    double area() const {
        if (lo[0] > hi[0]) return 0;
        const double x = double(hi[0]) - lo[0], y = double(hi[1]) - lo[1], z = double(hi[2]) - lo[2];
        return x * y + y * z + z * x;
    }
};

struct BuildRef {
    Box box;
    float centre[3];
    uint32_t triangle;
};

struct BuildNode {
    Box box;
    int32_t left = -1, right = -1;  // children; -1: a leaf
    uint32_t first = 0, count = 0;  // the refs of the node's subtree
    bool leaf() const { return left < 0; }
};

float clampFinite(float x) {
    return std::clamp(x, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
}

// The box of the triangle the test sees: p0, p0 + edge1, p0 + edge2. A
// corner that overflows is clamped, which keeps the box around every
// finite point of the triangle.
BuildRef buildRef(const RayTriangle& tri, uint32_t number) {
    BuildRef ref;
    const Vec3f c[3] = {tri.p0, vecAdd(tri.p0, tri.edge1), vecAdd(tri.p0, tri.edge2)};
    for (const Vec3f& p : c) {
        const float q[3] = {clampFinite(p.x), clampFinite(p.y), clampFinite(p.z)};
        ref.box.grow(q);
    }
    for (int a = 0; a < 3; ++a) ref.centre[a] = ref.box.lo[a] * 0.5f + ref.box.hi[a] * 0.5f;
    ref.triangle = number;
    return ref;
}

// A triangle with a non-finite corner or edge never passes the test (its
// determinant or t is not finite), so it is left out.
bool canBeHit(const RayTriangle& tri) {
    return tri.kind != kBlockerNone && vecIsFinite(tri.p0) && vecIsFinite(tri.edge1) && vecIsFinite(tri.edge2);
}

double packetCost(uint32_t n) { return double((n + kLeafTriangles - 1) / kLeafTriangles); }

// A split of a range: the refs whose centre falls in a bin below `bin`
// along axis go left.
struct Split {
    int axis = -1;  // -1: every centre is the same
    int bin = 0;
    float lo = 0, scale = 0;  // bin of a centre c: (c - lo) * scale, clamped

    int binOf(const BuildRef& r) const {
        return std::min(kBins - 1, std::max(0, int((r.centre[axis] - lo) * scale)));
    }
};

// The cheapest binned split of refs[first, first + count) by the
// heuristic, counting packets of four in each part.
Split bestSplit(const std::vector<BuildRef>& refs, uint32_t first, uint32_t count) {
    Box centres;
    for (uint32_t i = first; i < first + count; ++i) centres.grow(refs[i].centre);
    Split best;
    double bestCost = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const float extent = centres.hi[axis] - centres.lo[axis];
        if (!(extent > 0.0f) || !std::isfinite(extent)) continue;
        Split candidate{axis, 0, centres.lo[axis], float(kBins) / extent};
        Box binBox[kBins];
        uint32_t binCount[kBins] = {};
        for (uint32_t i = first; i < first + count; ++i) {
            const int b = candidate.binOf(refs[i]);
            binBox[b].grow(refs[i].box);
            ++binCount[b];
        }
        double rightArea[kBins];
        uint32_t rightCount[kBins];
        Box right;
        uint32_t n = 0;
        for (int b = kBins - 1; b > 0; --b) {
            right.grow(binBox[b]);
            n += binCount[b];
            rightArea[b] = right.area();
            rightCount[b] = n;
        }
        Box left;
        uint32_t m = 0;
        for (int b = 1; b < kBins; ++b) {
            left.grow(binBox[b - 1]);
            m += binCount[b - 1];
            if (m == 0 || rightCount[b] == 0) continue;
            const double cost = left.area() * packetCost(m) + rightArea[b] * packetCost(rightCount[b]);
            if (cost < bestCost) {
                bestCost = cost;
                best = candidate;
                best.bin = b;
            }
        }
    }
    return best;
}

// Splits refs[first, first + count) and gives the left part's size.
uint32_t partitionRefs(std::vector<BuildRef>& refs, uint32_t first, uint32_t count, int depth) {
    BuildRef* begin = refs.data() + first;
    BuildRef* end = begin + count;
    if (depth < kMaxHeuristicDepth) {
        const Split split = bestSplit(refs, first, count);
        if (split.axis >= 0) {
            BuildRef* middle = std::partition(begin, end, [&](const BuildRef& r) { return split.binOf(r) < split.bin; });
            const uint32_t left = uint32_t(middle - begin);
            if (left > 0 && left < count) return left;
        }
    }
    // Halve the range along its widest centre extent (in number order when
    // every centre is the same).
    Box centres;
    for (const BuildRef* r = begin; r != end; ++r) centres.grow(r->centre);
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
        if (centres.hi[a] - centres.lo[a] > centres.hi[axis] - centres.lo[axis]) axis = a;
    }
    const uint32_t half = count / 2;
    std::nth_element(begin, begin + half, end, [axis](const BuildRef& a, const BuildRef& b) {
        return a.centre[axis] < b.centre[axis] || (a.centre[axis] == b.centre[axis] && a.triangle < b.triangle);
    });
    return half;
}

int32_t buildBinary(std::vector<BuildNode>& nodes, std::vector<BuildRef>& refs, uint32_t first, uint32_t count,
                    int depth) {
    const int32_t index = int32_t(nodes.size());
    nodes.emplace_back();
    Box box;
    for (uint32_t i = first; i < first + count; ++i) box.grow(refs[i].box);
    nodes[size_t(index)].box = box;
    nodes[size_t(index)].first = first;
    nodes[size_t(index)].count = count;
    if (count <= kLeafTriangles) return index;
    const uint32_t left = partitionRefs(refs, first, count, depth);
    const int32_t l = buildBinary(nodes, refs, first, left, depth + 1);
    const int32_t r = buildBinary(nodes, refs, first + left, count - left, depth + 1);
    nodes[size_t(index)].left = l;
    nodes[size_t(index)].right = r;
    return index;
}

// Triangle k into lane `lane` of a four- or eight-wide packet.
template <typename Packet>
void putTriangle(Packet& packet, uint32_t lane, const RayTriangle& tri, uint32_t k) {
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
}

struct Collapse {
    RayScene& scene;
    const std::vector<RayTriangle>& triangles;
    const std::vector<BuildNode>& binary;
    const std::vector<BuildRef>& refs;
    std::vector<uint32_t> leafPacket;  // per binary node: its first packet once packed, else kNoTriangle

    // Packs a leaf's triangles four to a packet (once: both hierarchies
    // share them); gives the first packet.
    uint32_t packLeaf(int32_t b) {
        if (leafPacket[size_t(b)] != kNoTriangle) return leafPacket[size_t(b)];
        const BuildNode& leaf = binary[size_t(b)];
        const uint32_t firstPacket = uint32_t(scene.packets.size());
        for (uint32_t i = 0; i < leaf.count; ++i) {
            const uint32_t lane = i % 4;
            if (lane == 0) {
                TrianglePacket empty{};
                std::fill(std::begin(empty.number), std::end(empty.number), scene.triangleCount);
                std::fill(std::begin(empty.kind), std::end(empty.kind), kBlockerNone);
                scene.packets.push_back(empty);
            }
            const uint32_t k = refs[leaf.first + i].triangle;
            const RayTriangle& tri = triangles[k];
            TrianglePacket& packet = scene.packets.back();
            putTriangle(packet, lane, tri, k);
        }
        leafPacket[size_t(b)] = firstPacket;
        return firstPacket;
    }

    // Packs the triangles of binary node b's subtree (at most eight) into
    // one wide packet; gives its number.
    uint32_t packWideLeaf(int32_t b) {
        const BuildNode& node = binary[size_t(b)];
        WideTrianglePacket packet{};
        std::fill(std::begin(packet.number), std::end(packet.number), scene.triangleCount);
        std::fill(std::begin(packet.kind), std::end(packet.kind), kBlockerNone);
        for (uint32_t lane = 0; lane < node.count; ++lane) {
            const uint32_t k = refs[node.first + lane].triangle;
            const RayTriangle& tri = triangles[k];
            putTriangle(packet, lane, tri, k);
            scene.widePacketOf[k] = uint32_t(scene.widePackets.size());
        }
        scene.widePackets.push_back(packet);
        return uint32_t(scene.widePackets.size() - 1);
    }

    // Whether binary node b is a leaf of the hierarchy of Width: of the
    // four-wide one when it is a binary leaf, of the eight-wide one when
    // its whole subtree fits one wide packet.
    template <int Width>
    bool leafOf(int32_t b) const {
        const BuildNode& node = binary[size_t(b)];
        if constexpr (Width == 8) return node.count <= 8;
        return node.leaf();
    }

    // Up to Width descendants of a binary node: its children, then opening
    // the inner one of largest area until there are Width.
    template <int Width>
    int gatherChildren(int32_t b, int32_t (&kids)[Width]) const {
        const BuildNode& node = binary[size_t(b)];
        if (leafOf<Width>(b)) {
            kids[0] = b;
            return 1;
        }
        kids[0] = node.left;
        kids[1] = node.right;
        int n = 2;
        while (n < Width) {
            int open = -1;
            double largest = -1;
            for (int i = 0; i < n; ++i) {
                const BuildNode& k = binary[size_t(kids[i])];
                if (!leafOf<Width>(kids[i]) && k.box.area() > largest) {
                    largest = k.box.area();
                    open = i;
                }
            }
            if (open < 0) break;
            const BuildNode& k = binary[size_t(kids[open])];
            kids[open] = k.left;
            kids[n++] = k.right;
        }
        return n;
    }

    template <int Width>
    uint32_t emit(int32_t b, std::vector<RayNodeOf<Width>>& nodes) {
        int32_t kids[Width];
        const int n = gatherChildren<Width>(b, kids);
        const uint32_t index = uint32_t(nodes.size());
        // An empty slot: an inverted box for the four-wide test, NaN for
        // the eight-wide one (see the box tests).
        RayNodeOf<Width> empty{};
        for (int slot = 0; slot < Width; ++slot) {
            for (int a = 0; a < 3; ++a) {
                if constexpr (Width == 8) {
                    empty.bounds[2 * a][slot] = std::numeric_limits<float>::quiet_NaN();
                    empty.bounds[2 * a + 1][slot] = std::numeric_limits<float>::quiet_NaN();
                } else {
                    empty.bounds[2 * a][slot] = std::numeric_limits<float>::infinity();
                    empty.bounds[2 * a + 1][slot] = -std::numeric_limits<float>::infinity();
                }
            }
        }
        nodes.push_back(empty);
        for (int slot = 0; slot < n; ++slot) {
            const BuildNode& kid = binary[size_t(kids[slot])];
            uint32_t child = 0, count = 0;
            if constexpr (Width == 8) {
                if (leafOf<8>(kids[slot])) {
                    child = packWideLeaf(kids[slot]);
                    count = 1;
                }
            } else if (kid.leaf()) {
                child = packLeaf(kids[slot]);
                count = (kid.count + 3) / 4;
            }
            if (count == 0) {
                child = emit<Width>(kids[slot], nodes);
            }
            RayNodeOf<Width>& node = nodes[index];
            for (int a = 0; a < 3; ++a) {
                node.bounds[2 * a][slot] = kid.box.lo[a];
                node.bounds[2 * a + 1][slot] = kid.box.hi[a];
            }
            node.child[slot] = child;
            node.count[slot] = count;
        }
        return index;
    }
};

// Each wide packet's path from the root (see RayScene::widePaths).
void findLeafPaths(RayScene& scene) {
    // The step into each node and packet from its parent; the root has none.
    constexpr uint32_t kNoNode = std::numeric_limits<uint32_t>::max();
    constexpr LeafPathStep kNone{kNoNode, 0};
    std::vector<LeafPathStep> nodeStep(scene.wideNodes.size(), kNone);
    std::vector<LeafPathStep> packetStep(scene.widePackets.size(), kNone);
    for (uint32_t n = 0; n < scene.wideNodes.size(); ++n) {
        const WideRayNode& node = scene.wideNodes[n];
        for (uint32_t slot = 0; slot < 8; ++slot) {
            if (node.count[slot] > 0) {
                packetStep[node.child[slot]] = {n, slot};
            } else if (node.child[slot] != 0) {  // 0 is the root, never a child: an empty slot
                nodeStep[node.child[slot]] = {n, slot};
            }
        }
    }
    scene.widePathFirst.assign(scene.widePackets.size() + 1, 0);
    std::vector<LeafPathStep> up;
    for (uint32_t p = 0; p < scene.widePackets.size(); ++p) {
        up.clear();
        for (LeafPathStep step = packetStep[p]; step.node != kNoNode; step = nodeStep[step.node]) {
            up.push_back(step);
        }
        scene.widePaths.insert(scene.widePaths.end(), up.rbegin(), up.rend());
        scene.widePathFirst[p + 1] = scene.widePaths.size();
    }
}

// ---------------------------------------------------------------------------
// Traversal.

// The smallest float f with double(f) >= the determinant bound, so a float
// comparison decides exactly as rayTriangleHit's double one.
float determinantBound() {
    float bound = float(kMinRayDeterminant);
    if (double(bound) < kMinRayDeterminant) bound = std::nextafter(bound, 1.0f);
    return bound;
}

const float kDeterminantBound = determinantBound();

// std::nextafter(x, infinity) for a finite x > 0 (a hit's t), without the
// library call: the next larger float is the next bit pattern.
float nextFloatUp(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    ++bits;
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

// How far every box is widened for a ray from origin. The triangle test's
// rounding moves its decision by a few single-precision ulps of the
// distances it works with (the origin and the corners from the world
// origin), i.e. a few times 2^-24 of their magnitude; 2^-16 of it leaves a
// factor of about a hundred.
float rayMargin(const RayScene& scene, Vec3f origin) {
    const float magnitude = std::max({std::fabs(origin.x), std::fabs(origin.y), std::fabs(origin.z)});
    return (magnitude + scene.sceneMagnitude) * 0x1p-16f + 0x1p-100f;
}

// A ray as the box test and the triangle test see it.
struct TraceRay {
    Vec3f origin, dir;
    float hitLimit;      // hits count for 0 < t < hitLimit
    float boxNear, boxFar;  // the t range a box must overlap
    float margin;
    int nearRow[3];      // bounds row of the plane a ray enters a slab by
    float nearOrigin[3], farOrigin[3];  // the origin shifted by the margin toward each plane
    float inverse[3];
};

// The part of a ray's setup that depends on its origin alone, done once
// for rays that share it (a lumel's hemisphere rays).
struct RayOrigin {
    Vec3f origin;
    float margin;
    float plus[3], minus[3];  // the origin moved by the margin up and down each axis
};

RayOrigin rayOrigin(const RayScene& scene, Vec3f origin) {
    RayOrigin o;
    o.origin = origin;
    o.margin = rayMargin(scene, origin);
    const float p[3] = {origin.x, origin.y, origin.z};
    for (int a = 0; a < 3; ++a) {
        o.plus[a] = p[a] + o.margin;
        o.minus[a] = p[a] - o.margin;
    }
    return o;
}

// A ray's range from o along dir; the planes and reciprocals are left to
// the two setups below.
[[gnu::always_inline]] inline TraceRay rayRange(const RayOrigin& o, Vec3f dir, float hitLimit, float boxFar) {
    TraceRay r;
    r.origin = o.origin;
    r.dir = dir;
    r.hitLimit = hitLimit;
    r.margin = o.margin;
    r.boxNear = -o.margin;
    r.boxFar = boxFar + o.margin;
    return r;
}

[[gnu::always_inline]] inline TraceRay traceRay(const RayOrigin& o, Vec3f dir, float hitLimit, float boxFar) {
    TraceRay r = rayRange(o, dir, hitLimit, boxFar);
    const float d[3] = {dir.x, dir.y, dir.z};
    float safe[3];
    for (int a = 0; a < 3; ++a) {
        const bool positive = d[a] >= 0.0f;
        // A zero component would give 0 * infinity in the slab test; a tiny
        // one of the same sign decides the same way.
        safe[a] = positive ? std::max(d[a], 1e-30f) : std::min(d[a], -1e-30f);
        r.nearRow[a] = 2 * a + (positive ? 0 : 1);
        r.nearOrigin[a] = positive ? o.plus[a] : o.minus[a];
        r.farOrigin[a] = positive ? o.minus[a] : o.plus[a];
    }
#if defined(__SSE2__)
    // The three reciprocals in one division (each lane rounds as 1.0f / x),
    // the vector built in registers: loading it from the three stores
    // would stall.
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), _mm_setr_ps(safe[0], safe[1], safe[2], 1.0f));
    r.inverse[0] = _mm_cvtss_f32(inverse);
    r.inverse[1] = _mm_cvtss_f32(_mm_shuffle_ps(inverse, inverse, 1));
    r.inverse[2] = _mm_cvtss_f32(_mm_shuffle_ps(inverse, inverse, 2));
#else
    for (int a = 0; a < 3; ++a) r.inverse[a] = 1.0f / safe[a];
#endif
    return r;
}

#if defined(__SSE2__)
// A direction's signs and reciprocals in one vector (lane 3 is 1): each
// component made safe as traceRay makes it, and positives' bit a set where
// component a is at least 0, so that nearRow's plane is row 2a + 1 - bit.
struct DirectionSigns {
    __m128 positive;  // all ones where the component is at least 0
    __m128 inverse;
    unsigned positives;
};

[[gnu::always_inline]] inline DirectionSigns directionSigns(Vec3f dir) {
    const __m128 v = _mm_setr_ps(dir.x, dir.y, dir.z, 1.0f);
    DirectionSigns d;
    d.positive = _mm_cmpge_ps(v, _mm_setzero_ps());
    const __m128 safe = _mm_or_ps(_mm_and_ps(d.positive, _mm_max_ps(v, _mm_set1_ps(1e-30f))),
                                  _mm_andnot_ps(d.positive, _mm_min_ps(v, _mm_set1_ps(-1e-30f))));
    d.inverse = _mm_div_ps(_mm_set1_ps(1.0f), safe);
    d.positives = unsigned(_mm_movemask_ps(d.positive));
    return d;
}

// The bounds row of the plane a ray with these signs enters axis a's slab by.
inline int nearRowOf(unsigned positives, int a) { return 2 * a + int(((positives >> a) & 1u) ^ 1u); }

// traceRay for a direction whose signs are unpredictable (one of a
// lumel's hemisphere rays on its own): the components made safe and
// inverted in one vector, and the planes picked by index, without a branch
// on the signs, which would be mispredicted about every other ray. The
// same values as traceRay; shadow rays keep traceRay, whose directions run
// alike from one ray to the next, so that its branches cost less.
[[gnu::always_inline]] inline TraceRay traceRandomRay(const RayOrigin& o, Vec3f dir, float hitLimit, float boxFar) {
    TraceRay r = rayRange(o, dir, hitLimit, boxFar);
    const DirectionSigns d = directionSigns(dir);
    const __m128 inverse = d.inverse;
    for (int a = 0; a < 3; ++a) {
        const unsigned up = (d.positives >> a) & 1u;
        const float ends[2] = {o.minus[a], o.plus[a]};
        r.nearRow[a] = nearRowOf(d.positives, a);
        r.nearOrigin[a] = ends[up];
        r.farOrigin[a] = ends[up ^ 1u];
    }
    r.inverse[0] = _mm_cvtss_f32(inverse);
    r.inverse[1] = _mm_cvtss_f32(_mm_shuffle_ps(inverse, inverse, 1));
    r.inverse[2] = _mm_cvtss_f32(_mm_shuffle_ps(inverse, inverse, 2));
    return r;
}
#endif

TraceRay traceRay(const RayScene& scene, Vec3f origin, Vec3f dir, float hitLimit, float boxFar) {
    return traceRay(rayOrigin(scene, origin), dir, hitLimit, boxFar);
}

// Lanes hit within the t bounds, with their t, barycentrics and which were
// met from the front: det = edge1 . (dir x edge2) = -dir . normal is
// positive when the ray runs against the normal.
template <int Width>
struct PacketHitsOf {
    unsigned lanes;
    unsigned frontFaces;
    float t[Width], u[Width], v[Width];
};
using PacketHits = PacketHitsOf<4>;

#if defined(__SSE2__)
// Four intersection tests at once: lane for lane the arithmetic of
// rayTriangleHit in the same order, so each lane decides exactly as it does.
// A triangle seen from behind negates tvec; since negation is exact, that
// equals negating the dot and cross products built from it, which is done
// here with the sign bit.
[[gnu::always_inline]] inline void packetHits(const TrianglePacket& packet, const TraceRay& ray, PacketHits& out) {
    out.lanes = 0;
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
    const __m128 front = _mm_cmpgt_ps(det0, zero);
    const __m128 flip = _mm_andnot_ps(front, signBit);
    const __m128 det = _mm_xor_ps(det0, flip);
    __m128 mask = _mm_cmpge_ps(det, _mm_set1_ps(kDeterminantBound));
    if (_mm_movemask_ps(mask) == 0) return;

    // tvec = from - p0 (negated through flip); u = tvec . pvec
    const __m128 tx = _mm_sub_ps(_mm_set1_ps(ray.origin.x), _mm_loadu_ps(packet.p0x));
    const __m128 ty = _mm_sub_ps(_mm_set1_ps(ray.origin.y), _mm_loadu_ps(packet.p0y));
    const __m128 tz = _mm_sub_ps(_mm_set1_ps(ray.origin.z), _mm_loadu_ps(packet.p0z));
    const __m128 uu = _mm_xor_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(tx, px), _mm_mul_ps(ty, py)), _mm_mul_ps(tz, pz)), flip);
    mask = _mm_and_ps(mask, _mm_and_ps(_mm_cmpgt_ps(uu, zero), _mm_cmplt_ps(uu, det)));
    if (_mm_movemask_ps(mask) == 0) return;

    // qvec = tvec x edge1; v = dir . qvec
    const __m128 qx = _mm_sub_ps(_mm_mul_ps(ty, e1z), _mm_mul_ps(tz, e1y));
    const __m128 qy = _mm_sub_ps(_mm_mul_ps(tz, e1x), _mm_mul_ps(tx, e1z));
    const __m128 qz = _mm_sub_ps(_mm_mul_ps(tx, e1y), _mm_mul_ps(ty, e1x));
    const __m128 vv = _mm_xor_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, qx), _mm_mul_ps(dy, qy)), _mm_mul_ps(dz, qz)), flip);
    mask = _mm_and_ps(mask, _mm_and_ps(_mm_cmpgt_ps(vv, zero), _mm_cmplt_ps(_mm_add_ps(uu, vv), det)));
    if (_mm_movemask_ps(mask) == 0) return;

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
    mask = _mm_and_ps(mask, _mm_and_ps(_mm_cmpgt_ps(t, zero), _mm_cmplt_ps(t, _mm_set1_ps(ray.hitLimit))));
    _mm_storeu_ps(out.t, t);
    _mm_storeu_ps(out.u, su);
    _mm_storeu_ps(out.v, sv);
    out.lanes = unsigned(_mm_movemask_ps(mask));
    out.frontFaces = unsigned(_mm_movemask_ps(front));
}

// The ray's box-test values, broadcast to all four lanes once per ray.
struct BoxQuery {
    __m128 nearOrigin[3], farOrigin[3], inverse[3];
    __m128 boxNear;
    int nearRow[3];

    explicit BoxQuery(const TraceRay& r) {
        for (int a = 0; a < 3; ++a) {
            nearOrigin[a] = _mm_set1_ps(r.nearOrigin[a]);
            farOrigin[a] = _mm_set1_ps(r.farOrigin[a]);
            inverse[a] = _mm_set1_ps(r.inverse[a]);
            nearRow[a] = r.nearRow[a];
        }
        boxNear = _mm_set1_ps(r.boxNear);
    }
};

// The lanes of the four boxes the ray overlaps between q.boxNear and far,
// with the t where it enters each.
[[gnu::always_inline]] inline unsigned boxHits(const RayNode& node, const BoxQuery& q, float far, float (&entry)[4]) {
    __m128 tn = q.boxNear, tf = _mm_set1_ps(far);
    for (int a = 0; a < 3; ++a) {
        const int row = q.nearRow[a];
        tn = _mm_max_ps(tn, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(node.bounds[row]), q.nearOrigin[a]), q.inverse[a]));
        tf = _mm_min_ps(tf, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(node.bounds[row ^ 1]), q.farOrigin[a]), q.inverse[a]));
    }
    _mm_storeu_ps(entry, tn);
    return unsigned(_mm_movemask_ps(_mm_cmple_ps(tn, tf)));
}
#else
[[gnu::always_inline]] inline void packetHits(const TrianglePacket& packet, const TraceRay& ray, PacketHits& out) {
    out.lanes = 0;
    out.frontFaces = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
        const Vec3f p0{packet.p0x[lane], packet.p0y[lane], packet.p0z[lane]};
        const Vec3f e1{packet.e1x[lane], packet.e1y[lane], packet.e1z[lane]};
        const Vec3f e2{packet.e2x[lane], packet.e2y[lane], packet.e2z[lane]};
        RayHit hit;
        if (!rayTriangleHit(ray.origin, ray.dir, p0, e1, e2, hit) || hit.t <= 0.0f || hit.t >= ray.hitLimit) continue;
        out.t[lane] = hit.t;
        out.u[lane] = hit.u;
        out.v[lane] = hit.v;
        out.lanes |= 1u << lane;
        if (vecDot(e1, vecCross(ray.dir, e2)) > 0.0f) out.frontFaces |= 1u << lane;
    }
}

using BoxQuery = TraceRay;

[[gnu::always_inline]] inline unsigned boxHits(const RayNode& node, const TraceRay& r, float far, float (&entry)[4]) {
    unsigned lanes = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
        float tn = r.boxNear, tf = far;
        for (int a = 0; a < 3; ++a) {
            tn = std::max(tn, (node.bounds[r.nearRow[a]][lane] - r.nearOrigin[a]) * r.inverse[a]);
            tf = std::min(tf, (node.bounds[r.nearRow[a] ^ 1][lane] - r.farOrigin[a]) * r.inverse[a]);
        }
        entry[lane] = tn;
        if (tn <= tf) lanes |= 1u << lane;
    }
    return lanes;
}
#endif

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define LMC_WIDE_NODES 1
// The ray's box-test values for eight boxes at once (AVX2), as the
// four-wide test has them.
struct WideBoxQuery {
    __m256 nearOrigin[3], farOrigin[3], inverse[3];
    __m256 boxNear;
    int nearRow[3];

    WideBoxQuery() = default;
    [[gnu::target("avx2")]] explicit WideBoxQuery(const TraceRay& r) {
        for (int a = 0; a < 3; ++a) {
            nearOrigin[a] = _mm256_set1_ps(r.nearOrigin[a]);
            farOrigin[a] = _mm256_set1_ps(r.farOrigin[a]);
            inverse[a] = _mm256_set1_ps(r.inverse[a]);
            nearRow[a] = r.nearRow[a];
        }
        boxNear = _mm256_set1_ps(r.boxNear);
    }
};

// The box-test values of rays from one origin: the origin moved by the
// margin up and down each axis, the ray's reciprocals and where the range
// starts. This test needs no choice by the direction's signs (see
// boxHits), so the rays share everything but the reciprocals.
struct SharedBoxQuery {
    __m256 plus[3], minus[3], inverse[3];
    __m256 boxNear;
};

// The lanes whose boxes the ray overlaps between boxNear and far, from the
// t where it enters (near) and leaves (away) each axis's slab, with the t
// where it enters each box. The maxima and minima are taken as a tree, not a chain, so that
// the walk waits on two steps instead of four; the values are the same
// (for a NaN lane too: each step passes its second operand's NaN on).
[[gnu::target("avx2")]] inline unsigned enteredBoxes(const __m256 (&near)[3], const __m256 (&away)[3], __m256 boxNear,
                                                     float far, float (&entry)[8]) {
    const __m256 tn = _mm256_max_ps(_mm256_max_ps(boxNear, near[0]), _mm256_max_ps(near[1], near[2]));
    const __m256 tf = _mm256_min_ps(_mm256_min_ps(_mm256_set1_ps(far), away[0]), _mm256_min_ps(away[1], away[2]));
    _mm256_storeu_ps(entry, tn);
    return unsigned(_mm256_movemask_ps(_mm256_cmp_ps(tn, tf, _CMP_LE_OQ)));
}

// enteredBoxes from each slab's two plane distances low and high, in
// either order: the nearer is where the ray enters the slab.
[[gnu::target("avx2")]] inline unsigned slabHits(const __m256 (&low)[3], const __m256 (&high)[3], __m256 boxNear,
                                                 float far, float (&entry)[8]) {
    __m256 near[3], away[3];
    for (int a = 0; a < 3; ++a) {
        near[a] = _mm256_min_ps(low[a], high[a]);
        away[a] = _mm256_max_ps(low[a], high[a]);
    }
    return enteredBoxes(near, away, boxNear, far, entry);
}

// boxHits for eight boxes: lane for lane the same arithmetic.
// Not always_inline: the generic walk that calls it is compiled without
// AVX2 until it is inlined into walkWideNodes, where this inlines too.
[[gnu::target("avx2")]] inline unsigned boxHits(const WideRayNode& node, const WideBoxQuery& q, float far,
                                                float (&entry)[8]) {
    __m256 near[3], away[3];
    for (int a = 0; a < 3; ++a) {
        const int row = q.nearRow[a];
        near[a] = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(node.bounds[row]), q.nearOrigin[a]), q.inverse[a]);
        away[a] = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(node.bounds[row ^ 1]), q.farOrigin[a]), q.inverse[a]);
    }
    return enteredBoxes(near, away, q.boxNear, far, entry);
}

// The box-test values of a single ray for processors with fused
// multiply-add: each plane's t is bound x inverse - origin x inverse in one
// rounding, where boxHits rounds bound - origin first. The product of the
// origin is rounded once per ray, which moves the origin by at most 2^-24
// of its magnitude, under 1/256 of the margin every box is widened by (at
// least 2^-16 of it); so this test too skips no box a hit could lie in,
// and the answers stay the same (only the order boxes are visited in may
// change, which they never depend on). A fused multiply-add shortens each
// box test's chain of dependent steps, which is what a single ray's walk
// waits on. The products must stay finite: see kFusedMarginLimit.
struct FusedBoxQuery {
    __m256 inverse[3];
    __m256 nearScaled[3], farScaled[3];  // the origin shifted toward each plane, times inverse
    __m256 boxNear;
    int nearRow[3];
};

// Rays whose margin is below this have origins below 2^27 in magnitude
// (the margin is 2^-16 of the origin's and the scene's magnitudes
// together), so that their origins times the largest reciprocal (1e30,
// of the smallest safe component) stay finite; others take boxHits'.
constexpr float kFusedMarginLimit = 0x1p11f;

// Lane a of v in all eight lanes.
[[gnu::target("avx2")]] inline __m256 laneOf(__m128 v, int a) {
    return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(v), _mm256_set1_epi32(a));
}

// A single ray's fused box-test values, set up in vectors: the same
// reciprocals, planes and shifted origins as traceRandomRay's.
[[gnu::target("avx2,fma")]] inline FusedBoxQuery fusedBoxQuery(const RayOrigin& o, Vec3f dir) {
    const __m128 origin = _mm_setr_ps(o.origin.x, o.origin.y, o.origin.z, 0.0f);
    const __m128 margin = _mm_set1_ps(o.margin);
    const __m128 plus = _mm_add_ps(origin, margin), minus = _mm_sub_ps(origin, margin);
    const DirectionSigns d = directionSigns(dir);
    const __m128 nearScaled = _mm_mul_ps(_mm_blendv_ps(minus, plus, d.positive), d.inverse);
    const __m128 farScaled = _mm_mul_ps(_mm_blendv_ps(plus, minus, d.positive), d.inverse);
    FusedBoxQuery q;
    for (int a = 0; a < 3; ++a) {
        q.inverse[a] = laneOf(d.inverse, a);
        q.nearScaled[a] = laneOf(nearScaled, a);
        q.farScaled[a] = laneOf(farScaled, a);
        q.nearRow[a] = nearRowOf(d.positives, a);
    }
    q.boxNear = _mm256_set1_ps(-o.margin);
    return q;
}

[[gnu::target("avx2,fma")]] inline unsigned boxHits(const WideRayNode& node, const FusedBoxQuery& q, float far,
                                                    float (&entry)[8]) {
    __m256 near[3], away[3];
    for (int a = 0; a < 3; ++a) {
        const int row = q.nearRow[a];
        near[a] = _mm256_fmsub_ps(_mm256_loadu_ps(node.bounds[row]), q.inverse[a], q.nearScaled[a]);
        away[a] = _mm256_fmsub_ps(_mm256_loadu_ps(node.bounds[row ^ 1]), q.inverse[a], q.farScaled[a]);
    }
    return enteredBoxes(near, away, q.boxNear, far, entry);
}

// boxHits for rays from one origin, with the same values. Per
// axis, low = (min - plus) x inverse and high = (max - minus) x inverse;
// since min - plus <= max - minus and rounding keeps that order, the
// smaller of the two is where the ray enters the slab whatever the
// direction's sign, (min - plus) x inverse running up the axis and
// (max - minus) x inverse down it, as the four-wide test picks them. An
// empty slot's bounds are NaN: every value computed from it is NaN, the
// maximum and minimum below pass their second operand's NaN on, and the
// final ordered comparison fails.
[[gnu::target("avx2")]] inline unsigned boxHits(const WideRayNode& node, const SharedBoxQuery& q, float far,
                                                float (&entry)[8]) {
    __m256 low[3], high[3];
    for (int a = 0; a < 3; ++a) {
        low[a] = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(node.bounds[2 * a]), q.plus[a]), q.inverse[a]);
        high[a] = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(node.bounds[2 * a + 1]), q.minus[a]), q.inverse[a]);
    }
    return slabHits(low, high, q.boxNear, far, entry);
}

// What the triangle test of a wide packet computes from the ray's origin
// alone: tvec = origin - p0, qvec = tvec x edge1 and edge2 . qvec. Rays
// that share an origin share these; a lumel's hemisphere rays all test
// the leaf of the lumel's own triangle, so they make these once for it.
// A ray on its own makes each only when its test gets that far.
struct OriginTerms {
    __m256 tx, ty, tz;
    __m256 qx, qy, qz;
    __m256 tq;
};

[[gnu::target("avx2")]] inline void setTvec(OriginTerms& o, const WideTrianglePacket& packet, Vec3f origin) {
    o.tx = _mm256_sub_ps(_mm256_set1_ps(origin.x), _mm256_loadu_ps(packet.p0x));
    o.ty = _mm256_sub_ps(_mm256_set1_ps(origin.y), _mm256_loadu_ps(packet.p0y));
    o.tz = _mm256_sub_ps(_mm256_set1_ps(origin.z), _mm256_loadu_ps(packet.p0z));
}

[[gnu::target("avx2")]] inline void setQvec(OriginTerms& o, const WideTrianglePacket& packet) {
    const __m256 e1x = _mm256_loadu_ps(packet.e1x), e1y = _mm256_loadu_ps(packet.e1y), e1z = _mm256_loadu_ps(packet.e1z);
    o.qx = _mm256_sub_ps(_mm256_mul_ps(o.ty, e1z), _mm256_mul_ps(o.tz, e1y));
    o.qy = _mm256_sub_ps(_mm256_mul_ps(o.tz, e1x), _mm256_mul_ps(o.tx, e1z));
    o.qz = _mm256_sub_ps(_mm256_mul_ps(o.tx, e1y), _mm256_mul_ps(o.ty, e1x));
}

[[gnu::target("avx2")]] inline void setTq(OriginTerms& o, const WideTrianglePacket& packet) {
    o.tq = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(packet.e2x), o.qx),
                                       _mm256_mul_ps(_mm256_loadu_ps(packet.e2y), o.qy)),
                         _mm256_mul_ps(_mm256_loadu_ps(packet.e2z), o.qz));
}

[[gnu::target("avx2")]] inline OriginTerms originTerms(const WideTrianglePacket& packet, Vec3f origin) {
    OriginTerms o;
    setTvec(o, packet, origin);
    setQvec(o, packet);
    setTq(o, packet);
    return o;
}

// packetHits for a leaf of eight triangles: lane for lane the same
// arithmetic (AVX2 has no fused multiply-add, and none is asked for).
// shared: the packet's origin terms when they are made already, else null.
[[gnu::target("avx2")]] inline void packetHits(const WideTrianglePacket& packet, const TraceRay& ray,
                                               const OriginTerms* shared, PacketHitsOf<8>& out) {
    out.lanes = 0;
    const __m256 dx = _mm256_set1_ps(ray.dir.x), dy = _mm256_set1_ps(ray.dir.y), dz = _mm256_set1_ps(ray.dir.z);
    const __m256 e2x = _mm256_loadu_ps(packet.e2x), e2y = _mm256_loadu_ps(packet.e2y), e2z = _mm256_loadu_ps(packet.e2z);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 signBit = _mm256_set1_ps(-0.0f);

    // pvec = dir x edge2; det = edge1 . pvec
    const __m256 px = _mm256_sub_ps(_mm256_mul_ps(dy, e2z), _mm256_mul_ps(dz, e2y));
    const __m256 py = _mm256_sub_ps(_mm256_mul_ps(dz, e2x), _mm256_mul_ps(dx, e2z));
    const __m256 pz = _mm256_sub_ps(_mm256_mul_ps(dx, e2y), _mm256_mul_ps(dy, e2x));
    const __m256 e1x = _mm256_loadu_ps(packet.e1x), e1y = _mm256_loadu_ps(packet.e1y), e1z = _mm256_loadu_ps(packet.e1z);
    const __m256 det0 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(e1x, px), _mm256_mul_ps(e1y, py)), _mm256_mul_ps(e1z, pz));
    const __m256 front = _mm256_cmp_ps(det0, zero, _CMP_GT_OQ);
    const __m256 flip = _mm256_andnot_ps(front, signBit);
    const __m256 det = _mm256_xor_ps(det0, flip);
    __m256 mask = _mm256_cmp_ps(det, _mm256_set1_ps(kDeterminantBound), _CMP_GE_OQ);
    if (_mm256_movemask_ps(mask) == 0) return;

    // tvec = from - p0 (negated through flip); u = tvec . pvec
    OriginTerms o;
    if (shared) {
        o = *shared;
    } else {
        setTvec(o, packet, ray.origin);
    }
    const __m256 uu = _mm256_xor_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(o.tx, px), _mm256_mul_ps(o.ty, py)), _mm256_mul_ps(o.tz, pz)), flip);
    mask = _mm256_and_ps(mask, _mm256_and_ps(_mm256_cmp_ps(uu, zero, _CMP_GT_OQ), _mm256_cmp_ps(uu, det, _CMP_LT_OQ)));
    if (_mm256_movemask_ps(mask) == 0) return;

    // qvec = tvec x edge1; v = dir . qvec
    if (!shared) setQvec(o, packet);
    const __m256 vv = _mm256_xor_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, o.qx), _mm256_mul_ps(dy, o.qy)), _mm256_mul_ps(dz, o.qz)), flip);
    mask = _mm256_and_ps(mask, _mm256_and_ps(_mm256_cmp_ps(vv, zero, _CMP_GT_OQ),
                                             _mm256_cmp_ps(_mm256_add_ps(uu, vv), det, _CMP_LT_OQ)));
    if (_mm256_movemask_ps(mask) == 0) return;

    const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), det);
    if (!shared) setTq(o, packet);
    const __m256 tq = _mm256_xor_ps(o.tq, flip);
    const __m256 t = _mm256_mul_ps(tq, inv);
    const __m256 su = _mm256_mul_ps(uu, inv), sv = _mm256_mul_ps(vv, inv);
    // Finite: below infinity in magnitude (NaN compares false).
    const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    mask = _mm256_and_ps(mask, _mm256_cmp_ps(_mm256_and_ps(t, absMask), infinity, _CMP_LT_OQ));
    mask = _mm256_and_ps(mask, _mm256_cmp_ps(_mm256_and_ps(su, absMask), infinity, _CMP_LT_OQ));
    mask = _mm256_and_ps(mask, _mm256_cmp_ps(_mm256_and_ps(sv, absMask), infinity, _CMP_LT_OQ));
    mask = _mm256_and_ps(mask, _mm256_and_ps(_mm256_cmp_ps(t, zero, _CMP_GT_OQ),
                                             _mm256_cmp_ps(t, _mm256_set1_ps(ray.hitLimit), _CMP_LT_OQ)));
    _mm256_storeu_ps(out.t, t);
    _mm256_storeu_ps(out.u, su);
    _mm256_storeu_ps(out.v, sv);
    out.lanes = unsigned(_mm256_movemask_ps(mask));
    out.frontFaces = unsigned(_mm256_movemask_ps(front));
}
#endif

// Tags a leaf visit with its hierarchy's packets.
template <int Width>
struct ConstPackets {};

struct StackEntry {
    uint32_t node;   // a node number, or a leaf's first packet
    uint32_t count;  // a leaf's packets; 0 for a node
    float entry;     // where the ray enters its box
};

// The deepest a hierarchy gets: the heuristic levels, then at most 32
// halvings of a 32-bit count, and the root (a collapsed node spans at least
// one binary level). A walk's stack holds at most Width - 1 waiting
// siblings per level of the path it is on.
constexpr size_t kMaxTreeDepth = size_t(kMaxHeuristicDepth) + 33;

// Pushes the hit children of a node (lanes) on the stack, farthest
// deepest, except the nearest, which it gives. Ties keep slot order.
//
// PairWithoutBranch: one child and two are told apart without a branch
// (the lone child's slot is written and not kept). The nearest-hit walk
// gains by it: about one of its node tests in four enters two children, too
// irregularly for that branch to be predicted. The shadow walk runs faster
// with the branch. The nearer of the two is still chosen by a branch, on
// purpose: choosing it with masks makes the next node's load wait on the
// entry distances just stored, where a predicted branch lets it start at
// once (nearest hits ran 12 % slower so).
template <int Width, bool PairWithoutBranch = false>
[[gnu::always_inline]] inline StackEntry pushFartherChildren(const RayNodeOf<Width>& node, unsigned lanes,
                                                            const float (&entry)[Width], StackEntry* stack,
                                                            size_t& pending) {
    const uint32_t first = uint32_t(__builtin_ctz(lanes));
    if constexpr (PairWithoutBranch) {
        const unsigned rest = lanes & (lanes - 1);
        if ((rest & (rest - 1)) == 0) {
            const uint32_t last = uint32_t(31 - __builtin_clz(lanes));  // first again when alone
            const bool swap = entry[last] < entry[first];
            const uint32_t nearLane = swap ? last : first, farLane = swap ? first : last;
            stack[pending] = {node.child[farLane], node.count[farLane], entry[farLane]};
            pending += rest != 0;
            return {node.child[nearLane], node.count[nearLane], entry[nearLane]};
        }
    }
    lanes &= lanes - 1;
    if (lanes == 0) return {node.child[first], node.count[first], entry[first]};
    const uint32_t second = uint32_t(__builtin_ctz(lanes));
    lanes &= lanes - 1;
    if (lanes == 0) {
        // The common split of two: no sorting needed.
        const uint32_t nearLane = entry[second] < entry[first] ? second : first;
        const uint32_t farLane = nearLane == first ? second : first;
        stack[pending++] = {node.child[farLane], node.count[farLane], entry[farLane]};
        return {node.child[nearLane], node.count[nearLane], entry[nearLane]};
    }
    uint32_t order[Width] = {first, second};
    if (entry[second] < entry[first]) std::swap(order[0], order[1]);
    int n = 2;
    for (; lanes; lanes &= lanes - 1) {
        const uint32_t lane = uint32_t(__builtin_ctz(lanes));
        int at = n++;
        while (at > 0 && entry[order[at - 1]] > entry[lane]) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = lane;
    }
    for (int i = n - 1; i > 0; --i) stack[pending++] = {node.child[order[i]], node.count[order[i]], entry[order[i]]};
    return {node.child[order[0]], node.count[order[0]], entry[order[0]]};
}

// Walks the boxes the ray overlaps nearest first, leaves included, so a far
// leaf waits behind a nearer node's contents; boxes entered beyond
// search.farthest() (which may shrink as hits are found) are skipped. The
// nearest child of a node is visited next without going through the stack;
// the others wait there, farthest deepest. search.visitLeaf(firstPacket,
// count) gives false to end the walk. query holds the ray's box-test
// values; boxNear is where the ray's range starts.
//
// walkFrom is the loop: from box `next`, with `pending` boxes waiting on
// stack (nearest last).
template <int Width, typename Query, typename Search>
[[gnu::always_inline]] inline void walkFrom(const std::vector<RayNodeOf<Width>>& nodes, const Query& query,
                                            Search& search, StackEntry next, StackEntry* stack, size_t pending) {
    for (;;) {
        if (next.count > 0) {
            if (!search.visitLeaf(ConstPackets<Width>{}, next.node, next.count)) return;
        } else {
            float entry[Width];
            const RayNodeOf<Width>& node = nodes[next.node];
            const unsigned lanes = boxHits(node, query, search.farthest(), entry);
            if (lanes != 0) {
                next = pushFartherChildren<Width, Search::kPairWithoutBranch>(node, lanes, entry, stack, pending);
                continue;
            }
        }
        // The nearest waiting box still in reach.
        do {
            if (pending == 0) return;
            next = stack[--pending];
        } while (next.entry > search.farthest());
    }
}

template <int Width, typename Query, typename Search>
[[gnu::always_inline]] inline void walkNearest(const std::vector<RayNodeOf<Width>>& nodes, const Query& query,
                                               float boxNear, Search& search) {
    StackEntry stack[(Width - 1) * kMaxTreeDepth + 1];
    walkFrom<Width>(nodes, query, search, StackEntry{0, 0, boxNear}, stack, 0);
}

#if defined(LMC_WIDE_NODES)
template <typename Search>
[[gnu::target("avx2"), gnu::flatten]] void walkWideNodes(const RayScene& scene, const TraceRay& ray, Search& search) {
    walkNearest<8>(scene.wideNodes, WideBoxQuery(ray), ray.boxNear, search);
}
#endif

// The walk over the hierarchy the scene chose.
template <typename Search>
void walkScene(const RayScene& scene, const TraceRay& ray, Search& search) {
#if defined(LMC_WIDE_NODES)
    if (scene.walkWideNodes) {
        walkWideNodes(scene, ray, search);
        return;
    }
#endif
    walkNearest<4>(scene.nodes, BoxQuery(ray), ray.boxNear, search);
}

// A wide packet whose origin terms a group of rays made once (see
// OriginTerms); none for single rays and in the four-wide hierarchy.
struct OriginTerms;
struct SharedPacket {
    uint32_t packet = kNoTriangle;
    const OriginTerms* terms = nullptr;

    const OriginTerms* termsOf(uint32_t p) const { return p == packet ? terms : nullptr; }
};

// Calls visit(packet, lane, hits) for every triangle of leaf packets
// [first, first + count) the ray hits within its bounds; visit gives false
// to stop, and so does this.
template <typename Visit>
[[gnu::always_inline]] inline bool forEachLeafHit(const RayScene& scene, const TraceRay& ray, ConstPackets<4>,
                                                  uint32_t first, uint32_t count, SharedPacket, Visit&& visit) {
    for (uint32_t i = first; i < first + count; ++i) {
        const TrianglePacket& packet = scene.packets[i];
        PacketHits hits;
        packetHits(packet, ray, hits);
        for (unsigned lanes = hits.lanes; lanes; lanes &= lanes - 1) {
            if (!visit(packet, unsigned(__builtin_ctz(lanes)), hits)) return false;
        }
    }
    return true;
}

#if defined(LMC_WIDE_NODES)
// The same for a leaf of the eight-wide hierarchy: wide packet `first`.
template <typename Visit>
[[gnu::always_inline]] inline bool forEachLeafHit(const RayScene& scene, const TraceRay& ray, ConstPackets<8>,
                                                  uint32_t first, uint32_t, SharedPacket shared, Visit&& visit) {
    const WideTrianglePacket& packet = scene.widePackets[first];
    PacketHitsOf<8> hits;
    packetHits(packet, ray, shared.termsOf(first), hits);
    for (unsigned lanes = hits.lanes; lanes; lanes &= lanes - 1) {
        if (!visit(packet, unsigned(__builtin_ctz(lanes)), hits)) return false;
    }
    return true;
}
#endif

// segmentVisibility's walk: the colour so far; any opaque hit ends it.
struct SegmentSearch {
    static constexpr bool kPairWithoutBranch = false;
    const RayScene& scene;
    const TraceRay& ray;
    uint32_t ownTriangle;
    PackedColor result = kColorWhite;

    [[gnu::always_inline]] float farthest() const { return ray.boxFar; }
    template <int Width>
    [[gnu::always_inline]] bool visitLeaf(ConstPackets<Width> packets, uint32_t first, uint32_t count) {
        return forEachLeafHit(scene, ray, packets, first, count, SharedPacket{}, [this](const auto& packet, unsigned lane, const auto& hits) {
            const uint32_t k = packet.number[lane];
            if (k == ownTriangle) return true;
            const uint32_t kind = packet.kind[lane];
            if (kind == kBlockerOpaque) {
                result = kColorBlack;
                return false;
            }
            result = colorMin(result, texelFilterColor(texelAt(scene, k, kind, hits.u[lane], hits.v[lane])));
            return result != kColorBlack;
        });
    }
};

constexpr RayNearestHit kNoHit{kNoTriangle, std::numeric_limits<float>::infinity(), 0, 0, false};

// nearestHit's walk: the best hit so far shrinks the ray.
struct NearestSearch {
    static constexpr bool kPairWithoutBranch = true;  // see pushFartherChildren
    const RayScene& scene;
    TraceRay& ray;
    float maxDistance;
    uint32_t ignoreTriangle;
    float farthestEntry;  // boxes entered beyond this cannot hold a nearer hit
    RayNearestHit& best;  // starts as no triangle at an infinite distance
    SharedPacket shared = {};

    [[gnu::always_inline]] float farthest() const { return farthestEntry; }
    template <int Width>
    [[gnu::always_inline]] bool visitLeaf(ConstPackets<Width> packets, uint32_t first, uint32_t count) {
        return forEachLeafHit(scene, ray, packets, first, count, shared, [this](const auto& packet, unsigned lane, const auto& hits) {
            const uint32_t k = packet.number[lane];
            const float t = hits.t[lane];
            if (k == ignoreTriangle || t > best.t || (t == best.t && k > best.triangle)) return true;
            const uint32_t kind = packet.kind[lane];
            // An alpha-tested triangle is a hole where its texel is more
            // than half transparent.
            if (kind != kBlockerOpaque && (texelAt(scene, k, kind, hits.u[lane], hits.v[lane]) >> 24) < 128) return true;
            best = RayNearestHit{k, t, hits.u[lane], hits.v[lane], (hits.frontFaces & (1u << lane)) != 0};
            farthestEntry = std::min(ray.boxFar, t + ray.margin);
            // Later packets need not report hits beyond this one (a tie
            // still passes, for the lower number).
            ray.hitLimit = std::min(maxDistance, nextFloatUp(t));
            return true;
        });
    }
};

// anyHits' walk: whether the nearest hit would exist, i.e. whether any
// triangle that nearestHit could report is hit; the first one found ends
// the walk.
struct AnySearch {
    static constexpr bool kPairWithoutBranch = false;
    const RayScene& scene;
    const TraceRay& ray;
    uint32_t ignoreTriangle;
    bool& found;
    SharedPacket shared = {};

    [[gnu::always_inline]] float farthest() const { return ray.boxFar; }
    template <int Width>
    [[gnu::always_inline]] bool visitLeaf(ConstPackets<Width> packets, uint32_t first, uint32_t count) {
        return forEachLeafHit(scene, ray, packets, first, count, shared, [this](const auto& packet, unsigned lane, const auto& hits) {
            const uint32_t k = packet.number[lane];
            if (k == ignoreTriangle) return true;
            const uint32_t kind = packet.kind[lane];
            if (kind != kBlockerOpaque && (texelAt(scene, k, kind, hits.u[lane], hits.v[lane]) >> 24) < 128) return true;
            found = true;
            return false;
        });
    }
};

// The walks of rays that share an origin: the rays of a step are set up
// first, so their divisions overlap instead of each waiting at the start
// of its walk; then walk(i, ray, query) walks ray i (never one whose
// direction is not finite).
template <typename Query, typename Walk>
[[gnu::always_inline]] inline void walkSharedOrigin(const RayOrigin& origin, const Vec3f* dirs, uint32_t count,
                                                    float maxDistance, Walk&& walk) {
    constexpr uint32_t kSetUpAhead = 16;
    TraceRay rays[kSetUpAhead];
    for (uint32_t first = 0; first < count; first += kSetUpAhead) {
        const uint32_t n = std::min(kSetUpAhead, count - first);
        for (uint32_t i = 0; i < n; ++i) rays[i] = traceRay(origin, dirs[first + i], maxDistance, maxDistance);
        for (uint32_t i = 0; i < n; ++i) {
            if (vecIsFinite(dirs[first + i])) walk(first + i, rays[i], Query(rays[i]));
        }
    }
}

#if defined(LMC_WIDE_NODES)
// What rays from one origin share in the eight-wide walk: the box-test
// values but the reciprocals.
[[gnu::target("avx2")]] inline SharedBoxQuery wideOrigin(const RayOrigin& o) {
    SharedBoxQuery w;
    for (int a = 0; a < 3; ++a) {
        w.plus[a] = _mm256_set1_ps(o.plus[a]);
        w.minus[a] = _mm256_set1_ps(o.minus[a]);
    }
    w.boxNear = _mm256_set1_ps(-o.margin);
    return w;
}

// Up to eight directions set up at once, as traceRay sets up each: per
// axis the reciprocals (lane for lane the same division).
struct EightDirections {
    alignas(32) float inverse[3][8];
};

[[gnu::target("avx2")]] inline EightDirections eightDirections(const Vec3f* dirs, uint32_t n) {
    alignas(32) float d[3][8] = {};
    for (uint32_t i = 0; i < n; ++i) {
        d[0][i] = dirs[i].x;
        d[1][i] = dirs[i].y;
        d[2][i] = dirs[i].z;
    }
    EightDirections e;
    for (int a = 0; a < 3; ++a) {
        const __m256 v = _mm256_load_ps(d[a]);
        const __m256 positive = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ);
        const __m256 safe = _mm256_blendv_ps(_mm256_min_ps(v, _mm256_set1_ps(-1e-30f)),
                                             _mm256_max_ps(v, _mm256_set1_ps(1e-30f)), positive);
        _mm256_store_ps(e.inverse[a], _mm256_div_ps(_mm256_set1_ps(1.0f), safe));
    }
    return e;
}

// The box-test values of lane's ray, the same as traceRay would give:
// the shared ones with the lane's reciprocals.
[[gnu::target("avx2")]] inline void setWideDirection(SharedBoxQuery& q, const EightDirections& e, uint32_t lane) {
    for (int a = 0; a < 3; ++a) q.inverse[a] = _mm256_broadcast_ss(&e.inverse[a][lane]);
}

// walkSharedOrigin for the eight-wide walk: eight rays set up at a time,
// in vectors, and only what the leaves and the search read of each
// TraceRay filled in.
template <typename Walk>
[[gnu::target("avx2")]] inline void walkSharedOriginWide(const RayOrigin& origin, const Vec3f* dirs, uint32_t count,
                                                         float maxDistance, Walk&& walk) {
    SharedBoxQuery query = wideOrigin(origin);
    TraceRay ray{};
    ray.origin = origin.origin;
    ray.hitLimit = maxDistance;
    ray.margin = origin.margin;
    ray.boxNear = -origin.margin;
    ray.boxFar = maxDistance + origin.margin;
    for (uint32_t first = 0; first < count; first += 8) {
        const uint32_t n = std::min(8u, count - first);
        const EightDirections eight = eightDirections(dirs + first, n);
        for (uint32_t lane = 0; lane < n; ++lane) {
            if (!vecIsFinite(dirs[first + lane])) continue;
            ray.dir = dirs[first + lane];
            ray.hitLimit = maxDistance;
            setWideDirection(query, eight, lane);
            walk(first + lane, ray, query);
        }
    }
}

// The nodes every ray from one origin enters: the root, then each time the
// first inner child whose box holds the origin widened by the margin, i.e.
// min - plus <= 0 <= max - minus on every axis. Then whatever the
// direction's signs, boxHits finds each slab entered at or before 0 and
// left at or after it, so every ray of the group enters the box: the walks
// need not test it, and since the path is the same for every ray, their
// tests of the path nodes' other children no longer wait on one another.
//
// The box test of a path node's children subtracts the same origin from the
// same bounds for every ray of the group, so those differences are kept:
// a ray's test is then the multiplications on.
struct PathNode {
    __m256 low[3], high[3];  // per axis: min - plus and max - minus, per child
    uint32_t node;
    uint32_t skip;  // the lanes of the path's next node (none at the end)
};

// Paths stop after this many nodes (which keeps a group's state small);
// the last node's children are then walked as usual.
constexpr uint32_t kMaxOriginPath = 16;

struct OriginPath {
    PathNode nodes[kMaxOriginPath];
    uint32_t length = 0;
};

inline bool holdsOrigin(const WideRayNode& node, int slot, const RayOrigin& o) {
    for (int a = 0; a < 3; ++a) {
        // NaN (an empty slot) fails both.
        if (!(node.bounds[2 * a][slot] - o.plus[a] <= 0.0f && node.bounds[2 * a + 1][slot] - o.minus[a] >= 0.0f)) {
            return false;
        }
    }
    return true;
}

[[gnu::target("avx2")]] inline void originPath(const std::vector<WideRayNode>& nodes, const RayOrigin& o,
                                               OriginPath& path) {
    path.length = 0;
    uint32_t n = 0;
    for (;;) {
        const WideRayNode& node = nodes[n];
        PathNode& step = path.nodes[path.length++];
        step.node = n;
        step.skip = 0;
        for (int a = 0; a < 3; ++a) {
            step.low[a] = _mm256_sub_ps(_mm256_loadu_ps(node.bounds[2 * a]), _mm256_set1_ps(o.plus[a]));
            step.high[a] = _mm256_sub_ps(_mm256_loadu_ps(node.bounds[2 * a + 1]), _mm256_set1_ps(o.minus[a]));
        }
        if (path.length == kMaxOriginPath) return;
        int inside = -1;
        for (int slot = 0; slot < 8 && inside < 0; ++slot) {
            if (node.count[slot] == 0 && holdsOrigin(node, slot, o)) inside = slot;
        }
        if (inside < 0) return;
        step.skip = 1u << inside;
        n = node.child[inside];
    }
}

// boxHits of a path node: the same values from the kept differences.
[[gnu::target("avx2")]] inline unsigned pathBoxHits(const PathNode& step, const SharedBoxQuery& q, float far,
                                                    float (&entry)[8]) {
    __m256 low[3], high[3];
    for (int a = 0; a < 3; ++a) {
        low[a] = _mm256_mul_ps(step.low[a], q.inverse[a]);
        high[a] = _mm256_mul_ps(step.high[a], q.inverse[a]);
    }
    return slabHits(low, high, q.boxNear, far, entry);
}

// Puts the children of node in lanes on the stack in order, farthest
// deepest, among the boxes already there.
[[gnu::always_inline]] inline void pushInOrder(const WideRayNode& node, unsigned lanes, const float (&entry)[8],
                                               StackEntry* stack, size_t& pending) {
    for (; lanes; lanes &= lanes - 1) {
        const unsigned lane = unsigned(__builtin_ctz(lanes));
        size_t at = pending++;
        while (at > 0 && stack[at - 1].entry < entry[lane]) {
            stack[at] = stack[at - 1];
            --at;
        }
        stack[at] = {node.child[lane], node.count[lane], entry[lane]};
    }
}

// Walks on from the nearest box waiting on the stack still in reach.
template <typename Query, typename Search>
[[gnu::always_inline]] inline void walkOn(const std::vector<WideRayNode>& nodes, const Query& query, Search& search,
                                          StackEntry* stack, size_t pending) {
    StackEntry next;
    do {
        if (pending == 0) return;
        next = stack[--pending];
    } while (next.entry > search.farthest());
    walkFrom<8>(nodes, query, search, next, stack, pending);
}

// walkNearest for a ray of the origin's group: the path nodes' children
// that it enters, but the path's own, wait on the stack nearest last; the
// walk goes on from there.
template <typename Search>
[[gnu::target("avx2")]] inline void walkFromOriginPath(const std::vector<WideRayNode>& nodes, const OriginPath& path,
                                                       const SharedBoxQuery& query, Search& search) {
    // The path's children, then below one of them at most 7 a level.
    StackEntry stack[7 * kMaxOriginPath + 1 + 7 * kMaxTreeDepth];
    size_t pending = 0;
    for (uint32_t i = 0; i < path.length; ++i) {
        const PathNode& step = path.nodes[i];
        const WideRayNode& node = nodes[step.node];
        float entry[8];
        pushInOrder(node, pathBoxHits(step, query, search.farthest(), entry) & ~step.skip, entry, stack, pending);
    }
    walkOn(nodes, query, search, stack, pending);
}

// The wide packet holding triangle k; kNoTriangle when k is in none.
inline uint32_t ownPacketOf(const RayScene& scene, uint32_t k) {
    return k < scene.widePacketOf.size() ? scene.widePacketOf[k] : kNoTriangle;
}

// walkNearest for a ray that starts by a triangle of wide packet `packet`
// (the one it leaves from): the walk would nearly always go down that
// leaf's path first, each node's test waiting on the one above. The
// path's nodes are known, so their tests are made at once instead; the
// children each enters, but the next path node (tested itself), wait on
// the stack nearest last, the leaf among them, and the walk goes on from
// there. Every box the ray enters is still walked (a path node it misses
// costs a test, never an answer).
template <typename Query, typename Search>
[[gnu::target("avx2,fma")]] inline void walkFromLeafPath(const RayScene& scene, uint32_t packet, const Query& query,
                                                         Search& search) {
    // The path's children, then below one of them at most 7 a level.
    StackEntry stack[7 * kMaxTreeDepth + 1 + 7 * kMaxTreeDepth];
    size_t pending = 0;
    const size_t first = scene.widePathFirst[packet], end = scene.widePathFirst[packet + 1];
    for (size_t i = first; i < end; ++i) {
        const LeafPathStep step = scene.widePaths[i];
        const WideRayNode& node = scene.wideNodes[step.node];
        float entry[8];
        unsigned lanes = boxHits(node, query, search.farthest(), entry);
        if (i + 1 < end) lanes &= ~(1u << step.slot);
        pushInOrder(node, lanes, entry, stack, pending);
    }
    walkOn(scene.wideNodes, query, search, stack, pending);
}

// nearestHit's walk of the eight-wide hierarchy, its setup compiled in
// the same function (with AVX2 and FMA) instead of called.
[[gnu::target("avx2,fma"), gnu::flatten]] RayNearestHit nearestHitWide(const RayScene& scene, Vec3f origin,
                                                                       Vec3f dir, float maxDistance,
                                                                       uint32_t ignoreTriangle) {
    const RayOrigin o = rayOrigin(scene, origin);
    const uint32_t ownPacket = ownPacketOf(scene, ignoreTriangle);
    RayNearestHit best = kNoHit;
    auto walk = [&](const auto& query, NearestSearch& search) {
        if (ownPacket != kNoTriangle) {
            walkFromLeafPath(scene, ownPacket, query, search);
        } else {
            walkNearest<8>(scene.wideNodes, query, search.ray.boxNear, search);
        }
    };
    if (o.margin < kFusedMarginLimit) {
        // The leaves and the search read only the range.
        TraceRay ray = rayRange(o, dir, maxDistance, maxDistance);
        NearestSearch search{scene, ray, maxDistance, ignoreTriangle, ray.boxFar, best};
        walk(fusedBoxQuery(o, dir), search);
    } else {
        TraceRay ray = traceRandomRay(o, dir, maxDistance, maxDistance);
        NearestSearch search{scene, ray, maxDistance, ignoreTriangle, ray.boxFar, best};
        walk(WideBoxQuery(ray), search);
    }
    return best;
}
#endif

// nearestHits and anyHits over the four-wide hierarchy.
void nearestHitsFour(const RayScene& scene, const RayOrigin& origin, const Vec3f* dirs, uint32_t count,
                     float maxDistance, uint32_t ignoreTriangle, RayNearestHit* hits) {
    std::fill(hits, hits + count, kNoHit);
    walkSharedOrigin<BoxQuery>(origin, dirs, count, maxDistance, [&](uint32_t i, TraceRay& ray, const BoxQuery& q) {
        NearestSearch search{scene, ray, maxDistance, ignoreTriangle, ray.boxFar, hits[i]};
        walkNearest<4>(scene.nodes, q, ray.boxNear, search);
    });
}

void anyHitsFour(const RayScene& scene, const RayOrigin& origin, const Vec3f* dirs, uint32_t count,
                 float maxDistance, uint32_t ignoreTriangle, bool* found) {
    std::fill(found, found + count, false);
    walkSharedOrigin<BoxQuery>(origin, dirs, count, maxDistance, [&](uint32_t i, TraceRay& ray, const BoxQuery& q) {
        AnySearch search{scene, ray, ignoreTriangle, found[i]};
        walkNearest<4>(scene.nodes, q, ray.boxNear, search);
    });
}

#if defined(LMC_WIDE_NODES)
// The origin terms of the leaf of the group's ignored triangle (the one
// its rays leave from), which every ray of the group tests; none when
// that triangle is in no leaf.
[[gnu::target("avx2")]] inline SharedPacket sharedOwnPacket(const RayScene& scene, const RayOrigin& origin,
                                                            uint32_t ignoreTriangle, OriginTerms& terms) {
    const uint32_t packet = ownPacketOf(scene, ignoreTriangle);
    if (packet == kNoTriangle) return {};
    terms = originTerms(scene.widePackets[packet], origin.origin);
    return {packet, &terms};
}

[[gnu::target("avx2"), gnu::flatten]] void nearestHitsWide(const RayScene& scene, const RayOrigin& origin,
                                                           const Vec3f* dirs, uint32_t count, float maxDistance,
                                                           uint32_t ignoreTriangle, RayNearestHit* hits) {
    std::fill(hits, hits + count, kNoHit);
    OriginPath path;
    originPath(scene.wideNodes, origin, path);
    OriginTerms terms;
    const SharedPacket shared = sharedOwnPacket(scene, origin, ignoreTriangle, terms);
    walkSharedOriginWide(origin, dirs, count, maxDistance, [&](uint32_t i, TraceRay& ray, const SharedBoxQuery& q) {
        NearestSearch search{scene, ray, maxDistance, ignoreTriangle, ray.boxFar, hits[i], shared};
        walkFromOriginPath(scene.wideNodes, path, q, search);
    });
}

[[gnu::target("avx2"), gnu::flatten]] void anyHitsWide(const RayScene& scene, const RayOrigin& origin,
                                                       const Vec3f* dirs, uint32_t count, float maxDistance,
                                                       uint32_t ignoreTriangle, bool* found) {
    std::fill(found, found + count, false);
    OriginPath path;
    originPath(scene.wideNodes, origin, path);
    OriginTerms terms;
    const SharedPacket shared = sharedOwnPacket(scene, origin, ignoreTriangle, terms);
    walkSharedOriginWide(origin, dirs, count, maxDistance, [&](uint32_t i, TraceRay& ray, const SharedBoxQuery& q) {
        AnySearch search{scene, ray, ignoreTriangle, found[i], shared};
        walkFromOriginPath(scene.wideNodes, path, q, search);
    });
}
#endif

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

void buildRayScene(RayScene& scene, const std::vector<RayTriangle>& triangles,
                   std::vector<RayTexCoords> texCoords, const std::vector<ArgbImage>* textures) {
    releaseRayScene(scene);
    scene.triangleCount = uint32_t(triangles.size());
    scene.texCoords = std::move(texCoords);
    scene.textures = textures;
    std::vector<BuildRef> refs;
    for (uint32_t k = 0; k < triangles.size(); ++k) {
        if (!canBeHit(triangles[k])) continue;
        refs.push_back(buildRef(triangles[k], k));
        for (int a = 0; a < 3; ++a) {
            scene.sceneMagnitude = std::max({scene.sceneMagnitude, std::fabs(refs.back().box.lo[a]),
                                             std::fabs(refs.back().box.hi[a])});
        }
    }
    if (refs.empty()) return;
    std::vector<BuildNode> binary;
    binary.reserve(refs.size() / 2 + 1);
    buildBinary(binary, refs, 0, uint32_t(refs.size()), 0);
    Collapse collapse{scene, triangles, binary, refs, std::vector<uint32_t>(binary.size(), kNoTriangle)};
    collapse.emit<4>(0, scene.nodes);
    scene.walkWideNodes = rayWideNodesSupported();
    if (scene.walkWideNodes) {
        scene.widePacketOf.assign(triangles.size(), kNoTriangle);
        collapse.emit<8>(0, scene.wideNodes);
        findLeafPaths(scene);
    }
}

bool rayWideNodesSupported() {
#if defined(LMC_WIDE_NODES)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

void releaseRayScene(RayScene& scene) {
    std::vector<uint32_t>().swap(scene.widePacketOf);
    std::vector<size_t>().swap(scene.widePathFirst);
    std::vector<LeafPathStep>().swap(scene.widePaths);
    std::vector<RayNode>().swap(scene.nodes);
    std::vector<WideRayNode>().swap(scene.wideNodes);
    scene.walkWideNodes = false;
    std::vector<TrianglePacket>().swap(scene.packets);
    std::vector<WideTrianglePacket>().swap(scene.widePackets);
    std::vector<RayTexCoords>().swap(scene.texCoords);
    scene.textures = nullptr;
    scene.triangleCount = 0;
    scene.sceneMagnitude = 0;
}

PackedColor segmentVisibility(const RayScene& scene, uint32_t ownTriangle, Vec3f from, Vec3f to, float safeDistance) {
    const Vec3f span = vecSub(to, from);
    const float len = vecLength(span);
    // vecNormalize's unit vector, with its failures: ends that coincide give
    // no direction (nothing lies between them), nor does an overflow.
    if (!std::isfinite(len) || len == 0.0f || scene.nodes.empty()) return kColorWhite;
    const Vec3f dir{span.x / len, span.y / len, span.z / len};
    if (!vecIsFinite(dir)) return kColorWhite;
    // Hits count only strictly between the light's end and the safe
    // distance before the lumel.
    const float hitLimit = len - safeDistance;
    if (!(hitLimit > 0.0f)) return kColorWhite;

    // Boxes entered beyond the limit (and its margin) cannot hold a hit
    // that counts, so the walk skips them: that leaves out the surface
    // around the lumel, which nearly every segment ends on.
    const TraceRay ray = traceRay(scene, from, dir, hitLimit, hitLimit);
    SegmentSearch search{scene, ray, ownTriangle};
    walkScene(scene, ray, search);
    return search.result;
}

std::optional<RayNearestHit> nearestHit(const RayScene& scene, Vec3f origin, Vec3f dir, float maxDistance,
                                        uint32_t ignoreTriangle) {
    if (scene.nodes.empty() || !vecIsFinite(origin) || !vecIsFinite(dir) || !(maxDistance > 0.0f)) return std::nullopt;
#if defined(LMC_WIDE_NODES)
    if (scene.walkWideNodes) {
        const RayNearestHit hit = nearestHitWide(scene, origin, dir, maxDistance, ignoreTriangle);
        if (hit.triangle == kNoTriangle) return std::nullopt;
        return hit;
    }
#endif
    TraceRay ray = traceRay(scene, origin, dir, maxDistance, maxDistance);
    // When maxDistance is infinite the box range stays open.
    RayNearestHit best = kNoHit;
    NearestSearch search{scene, ray, maxDistance, ignoreTriangle, ray.boxFar, best};
    walkScene(scene, ray, search);
    if (best.triangle == kNoTriangle) return std::nullopt;
    return best;
}

void nearestHits(const RayScene& scene, Vec3f origin, const Vec3f* dirs, uint32_t count, float maxDistance,
                 uint32_t ignoreTriangle, RayNearestHit* hits) {
    if (scene.nodes.empty() || !vecIsFinite(origin) || !(maxDistance > 0.0f)) {
        std::fill(hits, hits + count, kNoHit);
        return;
    }
    const RayOrigin shared = rayOrigin(scene, origin);
#if defined(LMC_WIDE_NODES)
    if (scene.walkWideNodes) {
        nearestHitsWide(scene, shared, dirs, count, maxDistance, ignoreTriangle, hits);
        return;
    }
#endif
    nearestHitsFour(scene, shared, dirs, count, maxDistance, ignoreTriangle, hits);
}

void anyHits(const RayScene& scene, Vec3f origin, const Vec3f* dirs, uint32_t count, float maxDistance,
             uint32_t ignoreTriangle, bool* found) {
    if (scene.nodes.empty() || !vecIsFinite(origin) || !(maxDistance > 0.0f)) {
        std::fill(found, found + count, false);
        return;
    }
    const RayOrigin shared = rayOrigin(scene, origin);
#if defined(LMC_WIDE_NODES)
    if (scene.walkWideNodes) {
        anyHitsWide(scene, shared, dirs, count, maxDistance, ignoreTriangle, found);
        return;
    }
#endif
    anyHitsFour(scene, shared, dirs, count, maxDistance, ignoreTriangle, found);
}
