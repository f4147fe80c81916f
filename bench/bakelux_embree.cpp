// bakelux_embree: the generator's ray engine side by side with Embree, on
// the exact segments the generator casts for a level and on rays from its
// lumels.
//
//   bakelux_embree <base_name> [--passes N]
//
// 1. Bakes base_name in this process with the default options (no A, so
//    every blocker is opaque) on one lighting thread, as Bakelux does,
//    recording every shadow ray the lighting stage casts: own triangle,
//    light end, lumel.
// 2. Segments: answers all of them again with the engine (castShadowRay on
//    a freshly prepared scene, one worker) and with Embree's rtcOccluded1
//    (one thread, one static scene of every triangle that can block,
//    default build quality, no filter functions): origin the light end,
//    direction the same unit vector the project forms, tnear 0 and tfar the
//    distance minus COLLISION.SAFE_DISTANCE, so both look for a blocker
//    strictly between the light and the safe distance before the lumel.
// 3. Nearest hits: from every fourth segment's lumel, lifted 0.01 along its
//    triangle's normal, one ray in a cosine-weighted direction about that
//    normal (a fixed sequence keyed by the ray's number), up to the scene's
//    diagonal: the engine's nearestHit (skipping the lumel's own triangle)
//    against rtcIntersect1.
//    Each side answers every query N times (default 3), the two taking
//    turns; a rate is the queries over the fastest pass's thread processor
//    time.
// 4. Counts the queries the two answer differently and sorts each
//    difference by its cause, found by testing the ray against every
//    triangle in double precision: a triangle met so flatly that the
//    project's determinant falls below its 0.0001 bound, a crossing on a
//    triangle's edge or corner, a crossing at one of the distance bounds,
//    the lumel's own triangle (which Embree has no way to skip), or none of
//    these. The first few unexplained ones are shown in detail.
//
// Everything goes to stdout; the bake's own console text to
// base_name.bench.log. Exit code 0, 1 on bad arguments or a failed bake.
#include <embree3/rtcore.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "bakelux/math/MathVect.h"
#include "bakelux/driver/bakelux.h"
#include "bakelux/script/sse.h"
#include "bench/bakelux_stages.h"
#include "formats/run.h"

namespace {

// The bake whose segments are compared; its mesh, triangle table and
// octree are what both sides trace against.
BakeluxState bake;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct PassTime {
    double cpu = 0, wall = 0;
};

template <typename Work>
PassTime timed(Work work) {
    const double cpu0 = threadSeconds(), wall0 = wallSeconds();
    work();
    return {threadSeconds() - cpu0, wallSeconds() - wall0};
}

// The ray as castShadowRay forms it: unit direction and length.
struct SegmentRay {
    Vec3f dir{0, 0, 0};
    float len = 0;
    bool valid = false;  // the ends differ, so a direction exists
};

SegmentRay segmentRay(const ShadowSegment& s) {
    const Vec3f d = vecSub(s.to, s.from);
    SegmentRay ray;
    ray.len = vecLength(d);
    const std::optional<Vec3f> unit = vecNormalize(d);
    if (unit) {
        ray.dir = *unit;
        ray.valid = true;
    }
    return ray;
}

// Embree's scene: every triangle that can block, with its number.
struct EmbreeScene {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    std::vector<uint32_t> triangleOfPrim;
    double buildSeconds = 0;
};

void embreeError(void*, RTCError code, const char* text) {
    std::fprintf(stderr, "embree error %d: %s\n", int(code), text ? text : "");
    std::exit(1);
}

EmbreeScene buildEmbreeScene() {
    EmbreeScene e;
    e.device = rtcNewDevice("threads=1");
    if (!e.device) {
        std::fprintf(stderr, "embree: no device\n");
        std::exit(1);
    }
    rtcSetDeviceErrorFunction(e.device, embreeError, nullptr);
    const BriqFile& mesh = bake.sceneMesh;
    const TriangleTable& table = bake.triangleTable;
    for (uint32_t t = 0; t < table.size(); ++t) {
        if (table[t].hasLightmap) e.triangleOfPrim.push_back(t);
    }
    const size_t count = e.triangleOfPrim.size();
    const double cpu0 = threadSeconds();
    e.scene = rtcNewScene(e.device);
    RTCGeometry geometry = rtcNewGeometry(e.device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), count * 3));
    auto* indices = static_cast<uint32_t*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), count));
    for (size_t i = 0; i < count; ++i) {
        const TriangleData& tri = table[e.triangleOfPrim[i]];
        const VertexRef corners[3] = {tri.vertex0, tri.vertex1, tri.vertex2};
        for (int k = 0; k < 3; ++k) {
            const Vec3f p = getVertex(mesh, corners[k]).position;
            vertices[(i * 3 + k) * 3 + 0] = p.x;
            vertices[(i * 3 + k) * 3 + 1] = p.y;
            vertices[(i * 3 + k) * 3 + 2] = p.z;
            indices[i * 3 + k] = uint32_t(i * 3 + k);
        }
    }
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(e.scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(e.scene);
    e.buildSeconds = threadSeconds() - cpu0;
    return e;
}

void releaseEmbreeScene(EmbreeScene& e) {
    rtcReleaseScene(e.scene);
    rtcReleaseDevice(e.device);
}

RTCRay embreeRay(const ShadowSegment& s, const SegmentRay& r, float safeDistance) {
    RTCRay ray{};
    ray.org_x = s.from.x;
    ray.org_y = s.from.y;
    ray.org_z = s.from.z;
    ray.tnear = 0.0f;
    ray.dir_x = r.dir.x;
    ray.dir_y = r.dir.y;
    ray.dir_z = r.dir.z;
    ray.time = 0.0f;
    ray.tfar = r.len - safeDistance;
    ray.mask = 0xFFFFFFFFu;
    ray.flags = 0;
    return ray;
}

bool embreeBlocked(RTCScene scene, const ShadowSegment& s, float safeDistance) {
    const SegmentRay r = segmentRay(s);
    if (!r.valid || !(r.len - safeDistance > 0.0f)) return false;  // no room for a blocker
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay ray = embreeRay(s, r, safeDistance);
    rtcOccluded1(scene, &context, &ray);
    return ray.tfar == -std::numeric_limits<float>::infinity();
}

struct DVec {
    double x, y, z;
};
DVec dvec(Vec3f v) { return {v.x, v.y, v.z}; }
DVec dsub(DVec a, DVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double ddot(DVec a, DVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
DVec dcross(DVec a, DVec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Why two answers differ. Found per query by testing triangles in double
// precision.
enum Cause { kGrazing, kEdge, kDistanceBound, kOwnTriangle, kCoincident, kUnexplained, kCauseCount };
const char* const kCauseNames[kCauseCount] = {
    "grazing (determinant below 0.0001)", "edge or corner crossing", "crossing at a distance bound",
    "the lumel's own triangle", "two surfaces at the same distance", "unexplained"};

// A ray and the distance below which hits count, as the float tests form
// them.
struct QueryRay {
    Vec3f from, dir;
    double high;  // hits count for 0 < t < high
    uint32_t own;
};

// What triangle t does to the ray in double precision: the cause it would
// give a difference, or kUnexplained when the ray clearly misses it or
// clearly crosses it inside the bounds.
Cause triangleCause(const QueryRay& q, uint32_t t, double& distance) {
    const TriangleData& tri = bake.triangleTable[t];
    const DVec from = dvec(q.from), dir = dvec(q.dir);
    const DVec p0 = dvec(getVertex(bake.sceneMesh, tri.vertex0).position);
    const DVec e1 = dvec(tri.edge1), e2 = dvec(tri.edge2);
    const DVec pvec = dcross(dir, e2);
    const double det = ddot(e1, pvec);
    if (det == 0.0) return kUnexplained;
    const DVec tvec = dsub(from, p0);
    const double u = ddot(tvec, pvec) / det;
    const DVec qvec = dcross(tvec, e1);
    const double v = ddot(dir, qvec) / det;
    const double dist = ddot(e2, qvec) / det;
    distance = dist;
    const double margin = std::min({u, v, 1.0 - u - v});
    // How far single precision can move u and v here: a few roundings of
    // the dot products, whose terms are as large as |tvec| |pvec| and
    // |tvec| |edge1|, over the determinant. A crossing within that of an
    // edge is an edge crossing for the float tests.
    const double rounding = 0x1p-24 * 8.0 *
                            (std::sqrt(ddot(tvec, tvec) * ddot(pvec, pvec)) + std::sqrt(ddot(tvec, tvec) * ddot(e1, e1))) /
                            std::fabs(det);
    const double edgeTolerance = std::max(1e-5, rounding);
    const double boundTolerance = 1e-4 * std::max(1.0, q.high);
    if (margin < -edgeTolerance) return kUnexplained;  // clearly misses the triangle
    if (dist < -boundTolerance || dist > q.high + boundTolerance) return kUnexplained;
    if (t == q.own) return kOwnTriangle;
    if (std::fabs(float(det)) < 0.0001f) return kGrazing;
    if (std::fabs(margin) <= edgeTolerance) return kEdge;
    if (std::fabs(dist) <= boundTolerance || std::fabs(dist - q.high) <= boundTolerance) return kDistanceBound;
    return kUnexplained;
}

// The cause of a differing segment answer: the first cause, in the order
// of the table, of any triangle the segment meets or nearly meets.
Cause classifySegment(const ShadowSegment& s, float safeDistance) {
    const SegmentRay r = segmentRay(s);
    const QueryRay q{s.from, r.dir, double(r.len) - safeDistance, s.ownTriangle};
    bool found[kCauseCount] = {};
    for (uint32_t t = 0; t < bake.triangleTable.size(); ++t) {
        if (!bake.triangleTable[t].hasLightmap) continue;
        double distance;
        found[triangleCause(q, t, distance)] = true;
    }
    for (Cause c : {kGrazing, kEdge, kDistanceBound, kOwnTriangle}) {
        if (found[c]) return c;
    }
    return kUnexplained;
}

// The cause of differing nearest hits a (the engine's) and b (Embree's),
// kNoTriangle for none.
Cause classifyNearest(const QueryRay& q, uint32_t a, uint32_t b) {
    double distances[2] = {0, 0};
    const uint32_t hits[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        if (hits[i] == kNoTriangle) continue;
        const Cause c = triangleCause(q, hits[i], distances[i]);
        if (c != kUnexplained) return c;
    }
    if (a != kNoTriangle && b != kNoTriangle &&
        std::fabs(distances[0] - distances[1]) <= 1e-5 * std::max(1.0, std::fabs(distances[0])))
        return kCoincident;
    return kUnexplained;
}

// One difference in detail: where Embree's closest hit inside the bounds
// is, and that triangle recomputed in double precision.
void describeDifference(const EmbreeScene& e, const ShadowSegment& s, float safeDistance, bool engineBlocked) {
    const SegmentRay r = segmentRay(s);
    std::printf("    own %u from (%.9g, %.9g, %.9g) to (%.9g, %.9g, %.9g) len %.9g: blocked by %s\n", s.ownTriangle,
                double(s.from.x), double(s.from.y), double(s.from.z), double(s.to.x), double(s.to.y), double(s.to.z),
                double(r.len), engineBlocked ? "the engine only" : "Embree only");
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit query{};
    query.ray = embreeRay(s, r, safeDistance);
    query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(e.scene, &context, &query);
    if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID) {
        std::printf("      Embree: no hit within 0 ... %.9g\n", double(r.len - safeDistance));
        return;
    }
    const uint32_t t = e.triangleOfPrim[query.hit.primID];
    const TriangleData& tri = bake.triangleTable[t];
    const DVec p0 = dvec(getVertex(bake.sceneMesh, tri.vertex0).position);
    const DVec e1 = dvec(tri.edge1), e2 = dvec(tri.edge2), dir = dvec(r.dir);
    const DVec pvec = dcross(dir, e2);
    const double det = ddot(e1, pvec);
    const DVec tvec = dsub(dvec(s.from), p0);
    const DVec qvec = dcross(tvec, e1);
    std::printf("      Embree: triangle %u at t %.9g, u %.9g, v %.9g; double: det %.9g t %.9g u %.9g v %.9g\n", t,
                double(query.ray.tfar), double(query.hit.u), double(query.hit.v), det, ddot(e2, qvec) / det,
                ddot(tvec, pvec) / det, ddot(dir, qvec) / det);
}

// A nearest-hit query: from a lumel, lifted off its triangle, in a
// cosine-weighted direction about the triangle's normal.
struct LumelRay {
    Vec3f origin, dir;
    uint32_t own;
};

uint64_t mixBits(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Direction number `key` of a fixed sequence, cosine-weighted about n.
Vec3f cosineDirection(Vec3f n, uint64_t key) {
    const uint64_t h = mixBits(key);
    const double u1 = double(h >> 40) * 0x1p-24, u2 = double(h & 0xFFFFFF) * 0x1p-24;
    const double r = std::sqrt(u1), phi = 6.283185307179586 * u2;
    const double x = r * std::cos(phi), y = r * std::sin(phi), z = std::sqrt(std::max(0.0, 1.0 - u1));
    const DVec nd = dvec(n);
    const DVec helper = std::fabs(nd.x) > 0.5 ? DVec{0, 1, 0} : DVec{1, 0, 0};
    DVec t = dcross(helper, nd);
    const double tl = std::sqrt(ddot(t, t));
    t = {t.x / tl, t.y / tl, t.z / tl};
    const DVec b = dcross(nd, t);
    return Vec3f{float(t.x * x + b.x * y + nd.x * z), float(t.y * x + b.y * y + nd.y * z),
                 float(t.z * x + b.z * y + nd.z * z)};
}

std::vector<LumelRay> lumelRays(const std::vector<ShadowSegment>& segments) {
    std::vector<LumelRay> rays;
    for (size_t i = 0; i < segments.size(); i += 4) {
        const ShadowSegment& s = segments[i];
        const Vec3f n = bake.triangleTable[s.ownTriangle].normal;
        rays.push_back({vecAdd(s.to, vecScale(n, 0.01f)), cosineDirection(n, i), s.ownTriangle});
    }
    return rays;
}

uint32_t embreeNearest(const EmbreeScene& e, const LumelRay& r, float maxDistance) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit query{};
    query.ray.org_x = r.origin.x;
    query.ray.org_y = r.origin.y;
    query.ray.org_z = r.origin.z;
    query.ray.dir_x = r.dir.x;
    query.ray.dir_y = r.dir.y;
    query.ray.dir_z = r.dir.z;
    query.ray.tnear = 0.0f;
    query.ray.tfar = maxDistance;
    query.ray.mask = 0xFFFFFFFFu;
    query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(e.scene, &context, &query);
    if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID) return kNoTriangle;
    return e.triangleOfPrim[query.hit.primID];
}

uint32_t engineNearest(const LevelRayScene& scene, const LumelRay& r, float maxDistance) {
    const std::optional<RayNearestHit> hit = nearestHit(scene.rays, r.origin, r.dir, maxDistance, r.own);
    return hit ? hit->triangle : kNoTriangle;
}

// Differences between two answer lists, by side and cause.
struct Differences {
    size_t onlyEngine = 0, onlyEmbree = 0;  // segments: blocked by one side only; rays: any other difference
    size_t causes[2][kCauseCount] = {};
    std::vector<size_t> unexplained;        // the first few
    void add(size_t i, int side, Cause cause) {
        (side == 0 ? onlyEngine : onlyEmbree)++;
        causes[side][cause]++;
        if (cause == kUnexplained && unexplained.size() < 10) unexplained.push_back(i);
    }
    void print(const char* engineSide, const char* embreeSide) const {
        for (int side = 0; side < 2; ++side) {
            for (int c = 0; c < kCauseCount; ++c) {
                if (causes[side][c] == 0) continue;
                std::printf("    %-24s %-44s %zu\n", side == 0 ? engineSide : embreeSide, kCauseNames[c],
                            causes[side][c]);
            }
        }
    }
};

// One query's rates: queries over each side's best pass, and their ratio.
void printRates(const char* engineName, const char* embreeName, double queries, PassTime engine, PassTime embree) {
    std::printf("  %-28s %10.3f Mrays/s  (%.3f s CPU, %.3f s wall)\n", engineName, queries / engine.cpu / 1e6,
                engine.cpu, engine.wall);
    std::printf("  %-28s %10.3f Mrays/s  (%.3f s CPU, %.3f s wall)\n", embreeName, queries / embree.cpu / 1e6,
                embree.cpu, embree.wall);
    std::printf("  ratio engine / Embree: %.2f\n", embree.cpu / engine.cpu);
}

size_t passesArgument(int argc, char** argv) {
    if (argc == 2) return 3;
    if (argc == 4 && std::string(argv[2]) == "--passes") {
        const long passes = std::strtol(argv[3], nullptr, 10);
        if (passes >= 1 && passes <= 100) return size_t(passes);
    }
    std::fprintf(stderr, "usage: bakelux_embree <base_name> [--passes N]   (N from 1 to 100)\n");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) passesArgument(0, argv);
    const size_t passes = passesArgument(argc, argv);
    const std::string base = argv[1];

    // One lighting thread, so the segments come in the order one worker
    // casts them, the same in every run.
    std::vector<ShadowSegment> segments;
    bake.shadowSegments = &segments;
    BakeCounts counts;
    try {
        counts = bakeInProcess(bake, base, "", "LIGHTMAP.THREADS = 1");
    } catch (const RunError& error) {
        return error.exitCode;
    }
    const float safeDistance = bake.settings.collision.SAFE_DISTANCE;

    // The project's side: the octree as the octree stage builds it (the
    // engine needs only its built flag) and the engine over the triangles,
    // each timed for comparison with Embree's build.
    TriangleOctree octree;
    const BriqFile& mesh = bake.sceneMesh;
    const TriangleFetcher fetch = [&mesh](int32_t t) {
        const TriangleVertices v = triangleVertices(uint32_t(t));
        return TriangleCorners{getVertex(mesh, v.vertex0).position, getVertex(mesh, v.vertex1).position,
                               getVertex(mesh, v.vertex2).position};
    };
    OctreeStageResult built;
    const PassTime octreeBuild = timed([&] {
        const OctreeSettings& settings = bake.settings.octree;
        built = buildSceneOctree(octree, int32_t(mesh.header.triangleCount), settings.MIN_TRIS, settings.MAX_LEVELS,
                                 settings.MIN_SIZE, fetch);
    });
    LevelRayScene scene;
    ShadowWorker worker;
    bool prepared = false;
    const PassTime engineBuild = timed([&] {
        prepared = built.built &&
                   prepareLevelRayScene(scene, octree, bake.triangleTable, mesh, bake.textureImages, safeDistance, false);
    });
    if (!prepared || !prepareShadowWorker(scene, worker)) {
        std::fprintf(stderr, "bench: octree or shadow scene could not be prepared\n");
        return 1;
    }
    EmbreeScene embree = buildEmbreeScene();

    std::vector<uint8_t> engineAnswer(segments.size()), embreeAnswer(segments.size());
    PassTime bestEngine{1e300, 1e300}, bestEmbree{1e300, 1e300};
    for (size_t pass = 0; pass < passes; ++pass) {
        const PassTime a = timed([&] {
            for (size_t i = 0; i < segments.size(); ++i) {
                const ShadowSegment& s = segments[i];
                engineAnswer[i] = castShadowRay(scene, worker, s.ownTriangle, s.from, s.to) == 0;
            }
        });
        const PassTime b = timed([&] {
            for (size_t i = 0; i < segments.size(); ++i) embreeAnswer[i] = embreeBlocked(embree.scene, segments[i], safeDistance);
        });
        bestEngine = {std::min(bestEngine.cpu, a.cpu), std::min(bestEngine.wall, a.wall)};
        bestEmbree = {std::min(bestEmbree.cpu, b.cpu), std::min(bestEmbree.wall, b.wall)};
    }
    size_t blockedEngine = 0, blockedEmbree = 0;
    Differences segmentDiffs;
    for (size_t i = 0; i < segments.size(); ++i) {
        blockedEngine += engineAnswer[i];
        blockedEmbree += embreeAnswer[i];
        if (engineAnswer[i] != embreeAnswer[i])
            segmentDiffs.add(i, engineAnswer[i] ? 0 : 1, classifySegment(segments[i], safeDistance));
    }

    // Nearest hits from the lumels.
    const std::vector<LumelRay> rays = lumelRays(segments);
    const float maxDistance = bake.sceneDiagonal;
    std::vector<uint32_t> engineHit(rays.size()), embreeHit(rays.size());
    PassTime bestEngineNearest{1e300, 1e300}, bestEmbreeNearest{1e300, 1e300};
    for (size_t pass = 0; pass < passes; ++pass) {
        const PassTime a = timed([&] {
            for (size_t i = 0; i < rays.size(); ++i) engineHit[i] = engineNearest(scene, rays[i], maxDistance);
        });
        const PassTime b = timed([&] {
            for (size_t i = 0; i < rays.size(); ++i) embreeHit[i] = embreeNearest(embree, rays[i], maxDistance);
        });
        bestEngineNearest = {std::min(bestEngineNearest.cpu, a.cpu), std::min(bestEngineNearest.wall, a.wall)};
        bestEmbreeNearest = {std::min(bestEmbreeNearest.cpu, b.cpu), std::min(bestEmbreeNearest.wall, b.wall)};
    }
    size_t hitsEngine = 0, hitsEmbree = 0;
    Differences nearestDiffs;
    for (size_t i = 0; i < rays.size(); ++i) {
        hitsEngine += engineHit[i] != kNoTriangle;
        hitsEmbree += embreeHit[i] != kNoTriangle;
        if (engineHit[i] == embreeHit[i]) continue;
        const QueryRay q{rays[i].origin, rays[i].dir, double(maxDistance), rays[i].own};
        nearestDiffs.add(i, engineHit[i] != kNoTriangle ? 0 : 1, classifyNearest(q, engineHit[i], embreeHit[i]));
    }

    const double n = double(segments.size()), m = double(rays.size());
    const double engineRate = n / bestEngine.cpu, embreeRate = n / bestEmbree.cpu;
    const double engineNearestRate = m / bestEngineNearest.cpu, embreeNearestRate = m / bestEmbreeNearest.cpu;
    std::printf("Rays of %s: %" PRIu64 " triangles (%zu can block), %zu segments as the generator cast them\n",
                base.c_str(), counts.triangles, embree.triangleOfPrim.size(), segments.size());
    std::printf("  default options, safe distance %g, %zu passes each, one thread, best pass, thread CPU time\n",
                double(safeDistance), passes);
    std::printf("  build: octree %.3f s (%zu cells), engine %.3f s (%zu nodes), Embree BVH %.3f s\n", octreeBuild.cpu,
                built.cellCount, engineBuild.cpu, scene.rays.nodes.size(), embree.buildSeconds);
    printRates("engine castShadowRay", "Embree rtcOccluded1", n, bestEngine, bestEmbree);
    std::printf("  blocked: engine %zu, Embree %zu of %zu\n", blockedEngine, blockedEmbree, segments.size());
    std::printf("  differing answers: %zu (%.4f%%): blocked only by the engine %zu, only by Embree %zu\n",
                segmentDiffs.onlyEngine + segmentDiffs.onlyEmbree,
                100.0 * double(segmentDiffs.onlyEngine + segmentDiffs.onlyEmbree) / n, segmentDiffs.onlyEngine,
                segmentDiffs.onlyEmbree);
    segmentDiffs.print("only the engine blocks:", "only Embree blocks:");
    for (size_t i : segmentDiffs.unexplained)
        describeDifference(embree, segments[i], safeDistance, engineAnswer[i] != 0);

    std::printf("Nearest hits: %zu rays from lumels, cosine-weighted about the normal, up to %g\n", rays.size(),
                double(maxDistance));
    printRates("engine nearestHit", "Embree rtcIntersect1", m, bestEngineNearest, bestEmbreeNearest);
    std::printf("  hits: engine %zu, Embree %zu of %zu\n", hitsEngine, hitsEmbree, rays.size());
    std::printf("  differing triangles: %zu (%.4f%%)\n", nearestDiffs.onlyEngine + nearestDiffs.onlyEmbree,
                100.0 * double(nearestDiffs.onlyEngine + nearestDiffs.onlyEmbree) / m);
    nearestDiffs.print("engine hits something:", "engine hits nothing:");
    for (size_t i : nearestDiffs.unexplained) {
        const LumelRay& r = rays[i];
        std::printf("    own %u from (%.9g, %.9g, %.9g) along (%.9g, %.9g, %.9g): engine %d, Embree %d\n", r.own,
                    double(r.origin.x), double(r.origin.y), double(r.origin.z), double(r.dir.x), double(r.dir.y),
                    double(r.dir.z), int(engineHit[i]), int(embreeHit[i]));
    }
    // Machine-readable summaries for scripts/bench.sh.
    std::printf("embree_summary segments=%zu engine_rays_per_s=%.0f embree_rays_per_s=%.0f ratio=%.3f differing=%zu\n",
                segments.size(), engineRate, embreeRate, engineRate / embreeRate,
                segmentDiffs.onlyEngine + segmentDiffs.onlyEmbree);
    std::printf("embree_nearest rays=%zu engine_rays_per_s=%.0f embree_rays_per_s=%.0f ratio=%.3f differing=%zu\n",
                rays.size(), engineNearestRate, embreeNearestRate, engineNearestRate / embreeNearestRate,
                nearestDiffs.onlyEngine + nearestDiffs.onlyEmbree);

    releaseEmbreeScene(embree);
    releaseShadowWorker(worker);
    releaseLevelRayScene(scene);
    freeOctree(octree);
    return 0;
}
