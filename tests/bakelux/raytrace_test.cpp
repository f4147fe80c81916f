// The ray engine: segment visibility and nearest hit on hand-built scenes
// (shared edges, corners, grazing rays, the distance bounds, the own
// triangle, alpha-tested fences, back faces), both queries against testing
// every triangle, the same answers from several threads, rays sharing an
// origin traced together, and the segment that enters an octree cell
// exactly across its edge.
#include "bakelux/rays/raytrace.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "bakelux/math/MathTri.h"
#include "bakelux/math/MathVect.h"
#include "bakelux/math/aabb_ls.h"
#include "bakelux/rays/shadowc.h"
#include "tests/bakelux/lighting_scene.h"

namespace {

constexpr PackedColor kWhite = 0x00FFFFFF;

RayTriangle blocker(Vec3f a, Vec3f b, Vec3f c, uint32_t kind = kBlockerOpaque) {
    return RayTriangle{a, vecSub(b, a), vecSub(c, a), kind};
}

// A 32 x 32 square at height y over x, z in 16 ... 48, facing +y, as two
// triangles sharing the diagonal x = z; texture s runs along z, t along x.
void addSquare(std::vector<RayTriangle>& tris, std::vector<RayTexCoords>& tcs, float y,
               uint32_t kind = kBlockerOpaque) {
    const Vec3f c00{16, y, 16}, c10{16, y, 48}, c11{48, y, 48}, c01{48, y, 16};
    tris.push_back(blocker(c00, c10, c11, kind));
    tris.push_back(blocker(c00, c11, c01, kind));
    tcs.push_back({0, 0, 1, 0, 1, 1});
    tcs.push_back({0, 0, 1, 1, 0, 1});
}

struct Engine {
    std::vector<RayTriangle> tris;
    std::vector<RayTexCoords> tcs;
    std::vector<ArgbImage> textures;
    RayScene scene;

    void build(bool alpha = false) { buildRayScene(scene, tris, alpha ? tcs : std::vector<RayTexCoords>{}, &textures); }
    PackedColor segment(Vec3f from, Vec3f to, uint32_t own = 99, float safe = 2) {
        return segmentVisibility(scene, own, from, to, safe);
    }
};

ArgbImage solid(PackedColor texel) {
    ArgbImage image;
    createImage(1, 1, image);
    image.pixels = {texel};
    return image;
}

TEST(SegmentVisibility, FollowsTheTriangleTestOnHandBuiltCases) {
    Engine e;
    addSquare(e.tris, e.tcs, 5);  // triangles 0 (x < z) and 1 (x > z)
    e.build();
    struct Case {
        const char* what;
        Vec3f from, to;
        uint32_t own;
        PackedColor expected;
    };
    const Case cases[] = {
        {"through triangle 0", {24, 10, 40}, {24, 0, 40}, 99, 0},
        {"through triangle 1", {40, 10, 24}, {40, 0, 24}, 99, 0},
        {"on the shared edge", {24, 10, 24}, {24, 0, 24}, 99, kWhite},
        {"on a corner", {16, 10, 16}, {16, 0, 16}, 99, kWhite},
        {"on an outer edge", {16, 10, 30}, {16, 0, 30}, 99, kWhite},
        {"grazing in the square's plane", {0, 5, 30}, {64, 5, 30}, 99, kWhite},
        {"beside the square", {8, 10, 8}, {8, 0, 8}, 99, kWhite},
        {"blocker within the safe distance of the lumel", {24, 10, 40}, {24, 4, 40}, 99, kWhite},
        {"blocker just beyond the safe distance", {24, 10, 40}, {24, 2.5f, 40}, 99, 0},
        {"light's end on the blocker", {24, 5, 40}, {24, 0, 40}, 99, kWhite},
        {"blocker behind the light", {24, 4, 40}, {24, -10, 40}, 99, kWhite},
        {"own triangle", {24, 10, 40}, {24, 0, 40}, 0, kWhite},
        {"own triangle is the other one", {24, 10, 40}, {24, 0, 40}, 1, 0},
        {"coinciding ends", {24, 5, 40}, {24, 5, 40}, 99, kWhite},
    };
    for (const Case& c : cases) EXPECT_EQ(e.segment(c.from, c.to, c.own), c.expected) << c.what;
}

TEST(SegmentVisibility, AlphaFenceFiltersAndStacksPerChannel) {
    struct Case {
        PackedColor upper, lower, expected;
    };
    // Filter colours: alpha 0 passes all, 128 the texel's colour, 255 nothing.
    const Case cases[] = {
        {0x00000000, 0x00000000, kWhite},
        {0x80FF8000, 0x00000000, 0x00FF8000},
        {0x80FF8000, 0x804080FF, 0x00408000},
        {0xFF123456, 0x00000000, 0},
    };
    for (const Case& c : cases) {
        Engine e;
        e.textures = {solid(c.upper), solid(c.lower)};
        addSquare(e.tris, e.tcs, 8, 0);
        addSquare(e.tris, e.tcs, 5, 1);
        e.build(true);
        EXPECT_EQ(e.segment({24, 10, 40}, {24, 0, 40}), c.expected) << std::hex << c.upper << " over " << c.lower;
    }
}

TEST(NearestHit, FindsTheFirstFaceWithItsSideAndCoordinates) {
    Engine e;
    addSquare(e.tris, e.tcs, 8);  // 0, 1
    addSquare(e.tris, e.tcs, 5);  // 2, 3
    e.build();
    // From above, against the normal: the front of the upper square.
    std::optional<RayNearestHit> hit = nearestHit(e.scene, {24, 10, 40}, {0, -1, 0}, 100);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->triangle, 0u);
    EXPECT_EQ(hit->t, 2.0f);
    EXPECT_TRUE(hit->frontFace);
    // (24, 40) = c00 + u (c10 - c00) + v (c11 - c00): v = 8/32, u = 24/32 - v.
    EXPECT_FLOAT_EQ(hit->u, 0.5f);
    EXPECT_FLOAT_EQ(hit->v, 0.25f);
    // From below, along the normal: the back of the lower square.
    hit = nearestHit(e.scene, {40, 0, 24}, {0, 1, 0}, 100);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->triangle, 3u);
    EXPECT_EQ(hit->t, 5.0f);
    EXPECT_FALSE(hit->frontFace);
    // The distance bound, the ignored triangle, edges and corners.
    EXPECT_FALSE(nearestHit(e.scene, {24, 10, 40}, {0, -1, 0}, 2.0f));
    EXPECT_EQ(nearestHit(e.scene, {24, 10, 40}, {0, -1, 0}, 100, 0)->triangle, 2u);
    EXPECT_FALSE(nearestHit(e.scene, {24, 10, 24}, {0, -1, 0}, 100));
    EXPECT_FALSE(nearestHit(e.scene, {16, 10, 16}, {0, -1, 0}, 100));
    EXPECT_FALSE(nearestHit(e.scene, {0, 5, 30}, {1, 0, 0}, 100));
    EXPECT_FALSE(nearestHit(e.scene, {24, 10, 40}, {0, 1, 0}, 100));
}

TEST(NearestHit, PassesThroughTheHolesOfAnAlphaFence) {
    struct Case {
        PackedColor texel;
        uint32_t triangle;
    };
    // Alpha below 128 is a hole; 128 and above stops the ray.
    for (const Case& c : {Case{0x7FFFFFFF, 2}, Case{0x00000000, 2}, Case{0x80000000, 0}, Case{0xFF000000, 0}}) {
        Engine e;
        e.textures = {solid(c.texel)};
        addSquare(e.tris, e.tcs, 8, 0);
        addSquare(e.tris, e.tcs, 5);
        e.build(true);
        const std::optional<RayNearestHit> hit = nearestHit(e.scene, {24, 10, 40}, {0, -1, 0}, 100);
        ASSERT_TRUE(hit) << std::hex << c.texel;
        EXPECT_EQ(hit->triangle, c.triangle) << std::hex << c.texel;
    }
}

// Random triangles, deep enough for many levels of the hierarchy.
struct RandomScene {
    Engine e;
    std::mt19937 rng{11};
    std::uniform_real_distribution<float> pos{-100, 100}, step{-12, 12};

    explicit RandomScene(int count) {
        for (int i = 0; i < count; ++i) {
            const Vec3f a{pos(rng), pos(rng), pos(rng)};
            e.tris.push_back(blocker(a, {a.x + step(rng), a.y + step(rng), a.z + step(rng)},
                                     {a.x + step(rng), a.y + step(rng), a.z + step(rng)},
                                     i % 7 == 0 ? kBlockerNone : kBlockerOpaque));
        }
        e.build();
    }
    Vec3f point() { return {pos(rng), pos(rng), pos(rng)}; }
};

// The hierarchies the processor can walk: four-wide always, eight-wide
// with AVX2 and FMA.
std::vector<bool> walkableWidths() {
    std::vector<bool> wide{false};
    if (rayWideNodesSupported()) wide.push_back(true);
    return wide;
}

TEST(RayEngine, AgreesWithTestingEveryTriangle) {
    RandomScene s(2000);
    for (bool wide : walkableWidths()) {
        s.e.scene.walkWideNodes = wide;
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> pos(-100, 100);
        int blocked = 0, hits = 0;
        for (int i = 0; i < 3000; ++i) {
            const Vec3f from{pos(rng), pos(rng), pos(rng)}, to{pos(rng), pos(rng), pos(rng)};
            const uint32_t own = uint32_t(i % 2000);
            const Vec3f dir = *vecNormalize(vecSub(to, from));
            const float len = vecLength(vecSub(to, from));
            PackedColor expected = kWhite;
            std::optional<RayNearestHit> nearest;
            for (uint32_t k = 0; k < s.e.tris.size(); ++k) {
                const RayTriangle& t = s.e.tris[k];
                RayHit hit;
                if (t.kind == kBlockerNone || !shadowRayHits(from, dir, t, hit) || !(hit.t > 0)) continue;
                if (k != own && hit.t < len - 1.5f) expected = 0;
                const bool front = vecDot(t.edge1, vecCross(dir, t.edge2)) > 0;
                if (hit.t < len && (!nearest || hit.t < nearest->t)) nearest = RayNearestHit{k, hit.t, hit.u, hit.v, front};
            }
            blocked += expected == 0;
            ASSERT_EQ(segmentVisibility(s.e.scene, own, from, to, 1.5f), expected) << "segment " << i << " wide " << wide;
            const std::optional<RayNearestHit> found = nearestHit(s.e.scene, from, dir, len);
            ASSERT_EQ(found.has_value(), nearest.has_value()) << "ray " << i << " wide " << wide;
            if (!found) continue;
            ++hits;
            EXPECT_EQ(found->triangle, nearest->triangle) << "ray " << i << " wide " << wide;
            EXPECT_EQ(found->t, nearest->t) << "ray " << i << " wide " << wide;
            EXPECT_EQ(found->u, nearest->u) << "ray " << i << " wide " << wide;
            EXPECT_EQ(found->v, nearest->v) << "ray " << i << " wide " << wide;
            EXPECT_EQ(found->frontFace, nearest->frontFace) << "ray " << i << " wide " << wide;
        }
        EXPECT_GT(blocked, 500);
        EXPECT_GT(hits, 500);
    }
}

// Rays from just above the surfaces of a dense scene, as bounce rays leave
// lumels: many boxes touch the origin and hits tie across triangles that
// share corners, so the two walks (different boxes, different visiting
// orders, and for single rays in the eight-wide one a fused box test)
// must still agree to the bit, alpha holes included. The scene at 2^24
// times the size puts origins beyond where the fused test's products stay
// finite, so the eight-wide walk takes its plain test there. A single ray
// that ignores a triangle starts down that triangle's leaf path: most
// ignore their own, some one far away (whose path they mostly miss), some
// one the hierarchy leaves out, which has no path.
TEST(RayEngine, FourAndEightWideWalksGiveTheSameAnswers) {
    if (!rayWideNodesSupported()) GTEST_SKIP() << "no AVX2 and FMA on this processor";
    for (const float scale : {1.0f, 0x1p24f}) {
        Engine e;
        e.textures = {solid(0x40FFFFFF)};
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> pos(-40 * scale, 40 * scale), step(-6 * scale, 6 * scale);
        std::vector<Vec3f> corners;
        for (int i = 0; i < 4000; ++i) {
            // Every third triangle reuses a corner of an earlier one.
            const Vec3f a = (i % 3 == 0 && !corners.empty()) ? corners[size_t(i) % corners.size()]
                                                              : Vec3f{pos(rng), pos(rng), pos(rng)};
            corners.push_back(a);
            const uint32_t kind = i % 29 == 0 ? kBlockerNone : i % 11 == 0 ? 0 : kBlockerOpaque;
            e.tris.push_back(blocker(a, {a.x + step(rng), a.y + step(rng), a.z + step(rng)},
                                     {a.x + step(rng), a.y + step(rng), a.z + step(rng)}, kind));
            e.tcs.push_back({0, 0, 1, 0, 0, 1});
        }
        e.build(true);
        const uint32_t n = uint32_t(e.tris.size());
        auto answers = [&](bool wide) {
            e.scene.walkWideNodes = wide;
            std::vector<std::tuple<uint32_t, float, float, float, bool, PackedColor>> out;
            std::mt19937 rays(9);
            std::uniform_real_distribution<float> unit(-1, 1), bary(0.05f, 0.45f);
            for (int i = 0; i < 4000; ++i) {
                const RayTriangle& t = e.tris[size_t(i) % e.tris.size()];
                const Vec3f on = vecAdd(t.p0, vecAdd(vecScale(t.edge1, bary(rays)), vecScale(t.edge2, bary(rays))));
                // Every fifth ray runs along a plane: its largest reciprocal.
                const Vec3f dir{unit(rays), i % 5 == 0 ? 0.0f : unit(rays), unit(rays)};
                const uint32_t own = uint32_t(i) % n;
                const uint32_t ignore = i % 7 == 3 ? (own * 13 + 5) % n : i % 7 == 5 ? (own / 29 * 29) : own;
                const std::optional<RayNearestHit> hit = nearestHit(e.scene, on, dir, 200 * scale, ignore);
                const PackedColor seen =
                    segmentVisibility(e.scene, own, vecAdd(on, vecScale(dir, 60 * scale)), on, 0.5f * scale);
                out.emplace_back(hit ? hit->triangle : kNoTriangle, hit ? hit->t : 0, hit ? hit->u : 0, hit ? hit->v : 0,
                                 hit && hit->frontFace, seen);
            }
            return out;
        };
        const auto four = answers(false), eight = answers(true);
        size_t hits = 0;
        for (size_t i = 0; i < four.size(); ++i) {
            EXPECT_EQ(four[i], eight[i]) << "ray " << i << " scale " << scale;
            hits += std::get<0>(four[i]) != kNoTriangle;
        }
        EXPECT_GT(hits, 1000u) << "scale " << scale;
    }
}

// Rays that share an origin, traced together, answer as each traced alone (the
// group makes its own leaf's origin terms once), and anyHits finds a hit
// exactly where nearestHit does: on both walks, from points on triangles and
// between them, in a dense scene with alpha holes, more rays than one group
// holds, directions with zero and non-finite components, finite and infinite
// reach; and no hit at all from a non-finite origin, a zero reach or an empty
// scene.
TEST(NearestHits, AnswerAsNearestHitForEachRay) {
    Engine e;
    e.textures = {solid(0x40FFFFFF)};
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> pos(-30, 30), step(-6, 6), unit(-1, 1), bary(0.05f, 0.45f);
    for (int i = 0; i < 3000; ++i) {
        const Vec3f a{pos(rng), pos(rng), pos(rng)};
        e.tris.push_back(blocker(a, {a.x + step(rng), a.y + step(rng), a.z + step(rng)},
                                 {a.x + step(rng), a.y + step(rng), a.z + step(rng)}, i % 9 == 0 ? 0 : kBlockerOpaque));
        e.tcs.push_back({0, 0, 1, 0, 0, 1});
    }
    e.build(true);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<Vec3f> dirs = {{1, 0, 0}, {0, -1, 0}, {0, 0, 0}, {nan, 0, 1}, {inf, 1, 0}, {0, 1, -1}};
    while (dirs.size() < 150) dirs.push_back({unit(rng), unit(rng), unit(rng)});
    auto same = [](const RayNearestHit& batch, const std::optional<RayNearestHit>& alone) {
        if (!alone) return batch.triangle == kNoTriangle;
        return batch.triangle == alone->triangle && batch.t == alone->t && batch.u == alone->u &&
               batch.v == alone->v && batch.frontFace == alone->frontFace;
    };
    std::vector<RayNearestHit> hits(dirs.size());
    std::unique_ptr<bool[]> met(new bool[dirs.size()]);
    size_t found = 0;
    for (bool wide : walkableWidths()) {
        e.scene.walkWideNodes = wide;
        for (uint32_t o = 0; o < 60; ++o) {
            const RayTriangle& t = e.tris[o * 37];
            // On a triangle, or anywhere in the cloud (deep inside boxes
            // that every ray from it enters).
            const Vec3f onTriangle = vecAdd(t.p0, vecAdd(vecScale(t.edge1, bary(rng)), vecScale(t.edge2, bary(rng))));
            const Vec3f origin = o % 3 == 2 ? Vec3f{pos(rng) * 0.5f, pos(rng) * 0.5f, pos(rng) * 0.5f} : onTriangle;
            const float reach = o % 2 ? inf : 20.0f;
            nearestHits(e.scene, origin, dirs.data(), uint32_t(dirs.size()), reach, o * 37, hits.data());
            anyHits(e.scene, origin, dirs.data(), uint32_t(dirs.size()), reach, o * 37, met.get());
            for (size_t i = 0; i < dirs.size(); ++i) {
                const std::optional<RayNearestHit> alone = nearestHit(e.scene, origin, dirs[i], reach, o * 37);
                ASSERT_TRUE(same(hits[i], alone)) << "origin " << o << " ray " << i << " wide " << wide;
                ASSERT_EQ(met[i], alone.has_value()) << "origin " << o << " ray " << i << " wide " << wide;
                found += hits[i].triangle != kNoTriangle;
            }
        }
    }
    EXPECT_GT(found, 2000u);
    // No hits: a non-finite origin, no reach, a scene where nothing blocks.
    Engine empty;
    empty.tris.push_back(blocker({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kBlockerNone));
    empty.build();
    struct Case {
        const char* what;
        const RayScene& scene;
        Vec3f origin;
        float reach;
    };
    for (const Case& c : {Case{"non-finite origin", e.scene, {nan, 0, 0}, 100}, Case{"no reach", e.scene, {0, 0, 0}, 0},
                          Case{"nothing blocks", empty.scene, {0.2f, 0.2f, 1}, 100}}) {
        nearestHits(c.scene, c.origin, dirs.data(), uint32_t(dirs.size()), c.reach, kNoTriangle, hits.data());
        for (const RayNearestHit& hit : hits) ASSERT_EQ(hit.triangle, kNoTriangle) << c.what;
        anyHits(c.scene, c.origin, dirs.data(), uint32_t(dirs.size()), c.reach, kNoTriangle, met.get());
        for (size_t i = 0; i < dirs.size(); ++i) ASSERT_FALSE(met[i]) << c.what;
    }
}

TEST(RayEngine, AnswersTheSameOnEveryThread) {
    RandomScene s(3000);
    std::vector<Vec3f> ends;
    for (int i = 0; i < 4000; ++i) ends.push_back(s.point());
    auto answer = [&](size_t i) {
        const Vec3f from = ends[i], to = ends[(i * 7 + 1) % ends.size()];
        const std::optional<RayNearestHit> hit = nearestHit(s.e.scene, from, vecSub(to, from), 1.0f);
        return uint64_t(segmentVisibility(s.e.scene, uint32_t(i), from, to, 1)) << 32 | (hit ? hit->triangle : 0xFFFFFFFFu);
    };
    std::vector<uint64_t> single(ends.size()), threaded(ends.size());
    for (size_t i = 0; i < ends.size(); ++i) single[i] = answer(i);
    std::vector<std::thread> threads;
    for (size_t first = 0; first < 3; ++first) {
        threads.emplace_back([&, first] {
            for (size_t i = first; i < ends.size(); i += 3) threaded[i] = answer(i);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(single, threaded);
}

// A segment that enters an octree cell exactly across one of its edges can
// fail the cell's segment/box test by rounding although it runs through the
// cell, so a walk of the octree never meets the blocker inside. Here the
// scene spans 0 ... 32 on every axis, so the root's child [0, 16]^3 is a
// cell; the segment runs from E + d to E - d through its edge point
// E = (16, 16, 8), with d chosen (by search) so that the test rounds the
// crossing outside, and meets the blocker in plane x + y = 18 inside it.
TEST(CastShadowRay, BlocksASegmentEnteringAnOctreeCellAcrossItsEdge) {
    using namespace lighting_test;
    const Vec3f e{16, 16, 8}, d{0x1.64294p+4f, 0x1.7d10cp+4f, -0x1.11efcp+2f};
    const Vec3f from = vecAdd(e, d), to = vecSub(e, d);
    ASSERT_FALSE(segmentTouchesBox({0, 0, 0}, {16, 16, 16}, from, to)) << "the cell test no longer rounds this away";

    SceneSpec spec;
    spec.subsets.push_back({kNoIndex,
                            {tri({12, 6, 4}, {6.5f, 11.5f, 4}, {9.25f, 8.75f, 14}),  // the blocker, triangle 0
                             tri({0, 0, 0}, {2, 0, 0}, {0, 2, 0}),                  // the scene's corners
                             tri({32, 32, 32}, {30, 32, 32}, {32, 30, 32})}});
    for (uint8_t levels : {uint8_t(1), uint8_t(2), uint8_t(6)}) {
        PlannedScene planned;
        planScene(planned, spec, 8, 1, levels);
        ASSERT_TRUE(planned.octree.built);
        std::vector<ArgbImage> textures;
        LevelRayScene scene;
        ShadowWorker worker;
        ASSERT_TRUE(prepareLevelRayScene(scene, planned.octree, planned.table, planned.mesh, textures, 0.5f, false));
        ASSERT_TRUE(prepareShadowWorker(scene, worker));
        RayHit hit;
        ASSERT_TRUE(shadowRayHits(from, *vecNormalize(vecSub(to, from)), scene.triangles[0], hit));
        EXPECT_EQ(castShadowRay(scene, worker, 2, from, to), 0u) << "octree levels " << int(levels);
        EXPECT_EQ(castShadowRay(scene, worker, 0, from, to), kWhite) << "own triangle, levels " << int(levels);
    }
}

}  // namespace
