// bakelux_embree: the generator's shadow rays side by side with Embree's
// occlusion query, on the exact segments the generator casts for a level.
//
//   bakelux_embree <base_name> [--passes N]
//
// 1. Bakes base_name in this process with the default options (no A, so
//    every blocker is opaque) on one lighting thread, as Bakelux does,
//    recording every shadow ray the lighting stage casts: own triangle,
//    light end, lumel.
// 2. Answers all of them again with the project's octree walk
//    (castShadowRay on a freshly prepared scene, one worker) and with
//    Embree's rtcOccluded1 (one thread, one static scene of every triangle
//    that can block, default build quality, no filter functions): origin
//    the light end, direction the same unit vector the project forms,
//    tnear 0 and tfar the distance minus COLLISION.SAFE_DISTANCE, so both
//    look for a blocker strictly between the light and the safe distance
//    before the lumel. Each answers every segment N times (default 3), the
//    two taking turns; a rate is the segments over the fastest pass's
//    thread processor time.
// 3. Counts the segments the two answer differently and sorts each
//    difference by its cause, found by testing the segment against every
//    triangle in double precision: a triangle the segment meets so flatly
//    that the project's determinant falls below its 0.0001 bound, a
//    crossing on a triangle's edge or corner, a crossing at one of the two
//    distance bounds, a blocker the walk never reaches because the cell
//    test (segmentTouchesBox) rejects a cell the segment enters exactly
//    across one of its edges, the lumel's own triangle (which Embree has no
//    way to skip; the distance bound normally keeps it out), or none of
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

#include "bakelux/MathVect.h"
#include "bakelux/aabb_ls.h"
#include "bakelux/bakelux.h"
#include "bakelux/sse.h"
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

// Why two answers differ. Found per segment by testing every triangle that
// can block in double precision.
enum Cause { kCellCulled, kGrazing, kEdge, kDistanceBound, kOwnTriangle, kUnexplained, kCauseCount };
const char* const kCauseNames[kCauseCount] = {
    "cell culled (segment enters it on an edge)", "grazing (determinant below 0.0001)", "edge or corner crossing",
    "crossing at a distance bound", "the lumel's own triangle", "unexplained"};

// The leaves of the run's octree that reference each triangle.
const std::vector<std::vector<int32_t>>& leavesOfTriangles() {
    static std::vector<std::vector<int32_t>> leaves;
    if (!leaves.empty()) return leaves;
    const TriangleOctree& tree = bake.octree;
    leaves.resize(bake.triangleTable.size());
    for (size_t c = 0; c < tree.nodes.size(); ++c) {
        if (tree.nodes[c].isInternal) continue;
        for (const TriangleRef& ref : cellRefs(tree, tree.nodes[c])) leaves[size_t(ref.triangle)].push_back(int32_t(c));
    }
    return leaves;
}

// Whether the octree walk can reach the point where the segment crosses
// triangle t: some leaf holding t contains the point, and the cell test
// passes that leaf and every cell above it. A segment that enters a cell
// exactly across one of its edges can fail the test by rounding although it
// runs through the cell's inside.
bool walkReaches(const ShadowSegment& s, uint32_t t, DVec point) {
    const TriangleOctree& tree = bake.octree;
    constexpr double kSlack = 1e-3;
    for (int32_t leaf : leavesOfTriangles()[t]) {
        const OctreeNode& cell = tree.nodes[size_t(leaf)];
        if (point.x < cell.boxMin.x - kSlack || point.x > cell.boxMax.x + kSlack || point.y < cell.boxMin.y - kSlack ||
            point.y > cell.boxMax.y + kSlack || point.z < cell.boxMin.z - kSlack || point.z > cell.boxMax.z + kSlack)
            continue;
        bool reached = true;
        for (int32_t c = leaf; c != kNoCell; c = tree.nodes[size_t(c)].parent) {
            const OctreeNode& up = tree.nodes[size_t(c)];
            if (!segmentTouchesBox(up.boxMin, up.boxMax, s.from, s.to)) reached = false;
        }
        if (reached) return true;
    }
    return false;
}

Cause classifyDifference(const ShadowSegment& s, float safeDistance) {
    const SegmentRay r = segmentRay(s);
    const BriqFile& mesh = bake.sceneMesh;
    const TriangleTable& table = bake.triangleTable;
    const DVec from = dvec(s.from), dir = dvec(r.dir);
    const double len = r.len;
    constexpr double kBoundTolerance = 1e-4;  // relative to the segment's length
    bool culled = false, grazing = false, edge = false, bound = false, own = false;
    for (uint32_t t = 0; t < table.size(); ++t) {
        const TriangleData& tri = table[t];
        if (!tri.hasLightmap) continue;
        const DVec p0 = dvec(getVertex(mesh, tri.vertex0).position);
        const DVec e1 = dvec(tri.edge1), e2 = dvec(tri.edge2);
        const DVec pvec = dcross(dir, e2);
        const double det = ddot(e1, pvec);
        if (det == 0.0) continue;
        const DVec tvec = dsub(from, p0);
        const double u = ddot(tvec, pvec) / det;
        const DVec qvec = dcross(tvec, e1);
        const double v = ddot(dir, qvec) / det;
        const double dist = ddot(e2, qvec) / det;
        const double margin = std::min({u, v, 1.0 - u - v});
        // How far single precision can move u and v here: a few roundings
        // of the dot products, whose terms are as large as |tvec| |pvec|
        // and |tvec| |edge1|, over the determinant. A crossing within that
        // of an edge is an edge crossing for the float tests.
        const double rounding = 0x1p-24 * 8.0 *
                                (std::sqrt(ddot(tvec, tvec) * ddot(pvec, pvec)) + std::sqrt(ddot(tvec, tvec) * ddot(e1, e1))) /
                                std::fabs(det);
        const double edgeTolerance = std::max(1e-5, rounding);
        if (margin < -edgeTolerance) continue;  // clearly misses the triangle
        if (dist < -kBoundTolerance * len || dist > (len - safeDistance) + kBoundTolerance * len) continue;
        // The segment meets this triangle, or nearly so.
        if (t == s.ownTriangle) {
            own = true;
            continue;
        }
        const float floatDet = std::fabs(float(ddot(dvec(tri.edge1), dcross(dvec(r.dir), dvec(tri.edge2)))));
        if (floatDet < 0.0001f) grazing = true;
        else if (std::fabs(margin) <= edgeTolerance) edge = true;
        else if (std::fabs(dist) <= kBoundTolerance * len ||
                 std::fabs(dist - (len - safeDistance)) <= kBoundTolerance * len)
            bound = true;
        else if (!walkReaches(s, t, DVec{from.x + dir.x * dist, from.y + dir.y * dist, from.z + dir.z * dist}))
            culled = true;
    }
    if (culled) return kCellCulled;
    if (grazing) return kGrazing;
    if (edge) return kEdge;
    if (bound) return kDistanceBound;
    if (own) return kOwnTriangle;
    return kUnexplained;
}

// One difference in detail: where Embree's closest hit inside the bounds
// is, and that triangle recomputed in double precision.
void describeDifference(const EmbreeScene& e, const ShadowSegment& s, float safeDistance, bool octreeBlocked) {
    const SegmentRay r = segmentRay(s);
    std::printf("    own %u from (%.9g, %.9g, %.9g) to (%.9g, %.9g, %.9g) len %.9g: blocked by %s\n", s.ownTriangle,
                double(s.from.x), double(s.from.y), double(s.from.z), double(s.to.x), double(s.to.y), double(s.to.z),
                double(r.len), octreeBlocked ? "octree only" : "Embree only");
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
    bake.recordShadowSegments = true;
    BakeCounts counts;
    try {
        counts = bakeInProcess(bake, base, "", "LIGHTMAP.THREADS = 1");
    } catch (const RunError& error) {
        return error.exitCode;
    }
    const std::vector<ShadowSegment> segments = std::move(bake.lightingWorkers.front().rays.segments);
    const float safeDistance = bake.settings.collision.SAFE_DISTANCE;

    // The project's side: the tree as the octree stage built it, timed
    // again here for comparison with Embree's build.
    TriangleOctree octree;
    const BriqFile& mesh = bake.sceneMesh;
    const TriangleFetcher fetch = [&mesh](int32_t t) {
        const TriangleVertices v = triangleVertices(uint32_t(t));
        return TriangleCorners{getVertex(mesh, v.vertex0).position, getVertex(mesh, v.vertex1).position,
                               getVertex(mesh, v.vertex2).position};
    };
    ShadowScene scene;
    OctreeStageResult built;
    const PassTime octreeBuild = timed([&] {
        const OctreeSettings& settings = bake.settings.octree;
        built = buildSceneOctree(octree, int32_t(mesh.header.triangleCount), settings.MIN_TRIS, settings.MAX_LEVELS,
                                 settings.MIN_SIZE, fetch);
        if (built.built)
            prepareShadowScene(scene, octree, bake.triangleTable, mesh, bake.textureImages, safeDistance, false);
    });
    ShadowWorker worker;
    if (!built.built || !prepareShadowWorker(scene, worker)) {
        std::fprintf(stderr, "bench: octree or shadow scene could not be prepared\n");
        return 1;
    }
    EmbreeScene embree = buildEmbreeScene();

    std::vector<uint8_t> octreeAnswer(segments.size()), embreeAnswer(segments.size());
    PassTime bestOctree{1e300, 1e300}, bestEmbree{1e300, 1e300};
    for (size_t pass = 0; pass < passes; ++pass) {
        const PassTime a = timed([&] {
            for (size_t i = 0; i < segments.size(); ++i) {
                const ShadowSegment& s = segments[i];
                octreeAnswer[i] = castShadowRay(scene, worker, s.ownTriangle, s.from, s.to) == 0;
            }
        });
        const PassTime b = timed([&] {
            for (size_t i = 0; i < segments.size(); ++i) embreeAnswer[i] = embreeBlocked(embree.scene, segments[i], safeDistance);
        });
        bestOctree = {std::min(bestOctree.cpu, a.cpu), std::min(bestOctree.wall, a.wall)};
        bestEmbree = {std::min(bestEmbree.cpu, b.cpu), std::min(bestEmbree.wall, b.wall)};
    }

    size_t blockedOctree = 0, blockedEmbree = 0, onlyOctree = 0, onlyEmbree = 0;
    size_t causes[2][kCauseCount] = {};
    std::vector<size_t> unexplained;  // the first few, shown in detail
    size_t unexplainedShown = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        blockedOctree += octreeAnswer[i];
        blockedEmbree += embreeAnswer[i];
        if (octreeAnswer[i] == embreeAnswer[i]) continue;
        const int side = octreeAnswer[i] ? 0 : 1;
        (side == 0 ? onlyOctree : onlyEmbree)++;
        const Cause cause = classifyDifference(segments[i], safeDistance);
        causes[side][cause]++;
        if (cause == kUnexplained && unexplainedShown < 10) {
            unexplained.push_back(i);
            ++unexplainedShown;
        }
    }

    const double n = double(segments.size());
    const double octreeRate = n / bestOctree.cpu, embreeRate = n / bestEmbree.cpu;
    std::printf("Shadow rays of %s: %" PRIu64 " triangles (%zu can block), %zu segments as the generator cast them\n",
                base.c_str(), counts.triangles, embree.triangleOfPrim.size(), segments.size());
    std::printf("  default options, safe distance %g, %zu passes each, one thread, best pass, thread CPU time\n",
                double(safeDistance), passes);
    std::printf("  build: octree + shadow scene %.3f s (%zu cells), Embree BVH %.3f s\n", octreeBuild.cpu,
                built.cellCount, embree.buildSeconds);
    std::printf("  %-28s %10.3f Mrays/s  (%.3f s CPU, %.3f s wall)\n", "octree castShadowRay", octreeRate / 1e6,
                bestOctree.cpu, bestOctree.wall);
    std::printf("  %-28s %10.3f Mrays/s  (%.3f s CPU, %.3f s wall)\n", "Embree rtcOccluded1", embreeRate / 1e6,
                bestEmbree.cpu, bestEmbree.wall);
    std::printf("  ratio Embree / octree: %.2f\n", embreeRate / octreeRate);
    std::printf("  blocked: octree %zu, Embree %zu of %zu\n", blockedOctree, blockedEmbree, segments.size());
    std::printf("  differing answers: %zu (%.4f%%): blocked only by the octree %zu, only by Embree %zu\n",
                onlyOctree + onlyEmbree, 100.0 * double(onlyOctree + onlyEmbree) / n, onlyOctree, onlyEmbree);
    for (int side = 0; side < 2; ++side) {
        for (int c = 0; c < kCauseCount; ++c) {
            if (causes[side][c] == 0) continue;
            std::printf("    %-22s %-44s %zu\n", side == 0 ? "only octree blocks:" : "only Embree blocks:",
                        kCauseNames[c], causes[side][c]);
        }
    }
    for (size_t i : unexplained) describeDifference(embree, segments[i], safeDistance, octreeAnswer[i] != 0);
    // Machine-readable summary for scripts/bench.sh.
    std::printf("embree_summary segments=%zu octree_rays_per_s=%.0f embree_rays_per_s=%.0f ratio=%.3f differing=%zu\n",
                segments.size(), octreeRate, embreeRate, embreeRate / octreeRate, onlyOctree + onlyEmbree);

    releaseEmbreeScene(embree);
    releaseShadowWorker(worker);
    releaseShadowScene(scene);
    freeOctree(octree);
    return 0;
}
