#include "bakelux/math/MathTri.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

void expectVec(Vec3f actual, Vec3f expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

TEST(TriangleEdges, AreSpansFromFirstCorner) {
    TriangleEdges e = triangleEdges({1, 1, 1}, {3, 1, 1}, {1, 4, 0});
    expectVec(e.edge1, {2, 0, 0});
    expectVec(e.edge2, {0, 3, -1});
}

TEST(TriangleNormal, FollowsEdgeOrder) {
    std::optional<Vec3f> n = triangleNormal({1, 0, 0}, {0, 1, 0});
    ASSERT_TRUE(n);
    expectVec(*n, {0, 0, 1});
    n = triangleNormal({0, 1, 0}, {1, 0, 0});
    ASSERT_TRUE(n);
    expectVec(*n, {0, 0, -1});
    n = triangleNormal({10, 0, 0}, {0, 0, 0.5f});
    ASSERT_TRUE(n);
    expectVec(*n, {0, -1, 0});
}

TEST(TriangleNormal, FailsForLinesAndPoints) {
    struct Case {
        Vec3f e1, e2;
    };
    const Case cases[] = {
        {{1, 0, 0}, {2, 0, 0}},      // parallel edges
        {{0, 0, 0}, {0, 1, 0}},      // zero-length edge
        {{0, 1, 0}, {0, 0, 0}},      // zero-length edge
        {{0, 0, 0}, {0, 0, 0}},      // a point
        {{1, 1, 1}, {-2, -2, -2}},   // opposite edges
        {{1e-30f, 0, 0}, {0, 1e-30f, 0}},  // product of lengths underflows to 0
    };
    for (const Case& c : cases) EXPECT_FALSE(triangleNormal(c.e1, c.e2)) << c.e1.x << " " << c.e2.x;
}

TEST(PointInTriangle, InsideOnlyStrictlyAndAlongNormal) {
    const Vec3f p0{0, 0, 0}, p1{1, 0, 0}, p2{0, 1, 0};
    struct Case {
        Vec3f p, n;
        bool inside;
    };
    const Case cases[] = {
        {{0.25f, 0.25f, 0}, {0, 0, 1}, true},
        {{0.25f, 0.25f, 7}, {0, 0, 1}, true},   // only the position across n counts
        {{0.5f, 0, 0}, {0, 0, 1}, false},       // on an edge
        {{0, 0, 0}, {0, 0, 1}, false},          // a corner
        {{0.5f, 0.5f, 0}, {0, 0, 1}, false},    // on the long edge
        {{2, 2, 0}, {0, 0, 1}, false},
        {{0.25f, 0.25f, 0}, {0, 0, -1}, false},  // seen from the back nothing is inside
        {{0.1f, 0.1f, 0}, {0, 0, -1}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pointInTriangle(c.p, p0, p1, p2, c.n, 0.0f), c.inside) << c.p.x << " " << c.p.y << " " << c.n.z;
}

TEST(PointInTriangle, ToleranceWidensTheTest) {
    // The edge values for a point on an edge are 0: inside once the
    // tolerance is positive.
    EXPECT_TRUE(pointInTriangle({0.5f, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.001f));
    EXPECT_FALSE(pointInTriangle({0.25f, 0.25f, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, -0.5f));
}

TEST(RayHitsTriangle, TwoSidedWithEdgesAndGrazingRaysMissing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Vec3f origin, dir, e1, e2;
        bool hit;
        float t, u, v;
    };
    const Vec3f x{1, 0, 0}, y{0, 1, 0};
    const Case cases[] = {
        {{0.25f, 0.25f, 1}, {0, 0, -1}, x, y, true, 1, 0.25f, 0.25f},
        {{0.25f, 0.25f, 1}, {0, 0, 1}, x, y, true, -1, 0.25f, 0.25f},  // behind the origin
        {{0.25f, 0.25f, -2}, {0, 0, 1}, x, y, true, 2, 0.25f, 0.25f},  // from the back side
        {{0.25f, 0.5f, 1}, {0, 0, -2}, x, y, true, 0.5f, 0.25f, 0.5f},  // t in units of |dir|
        {{0.5f, 0, 1}, {0, 0, -1}, x, y, false, 0, 0, 0},    // through an edge
        {{0, 0, 1}, {0, 0, -1}, x, y, false, 0, 0, 0},       // through a corner
        {{0.5f, 0.5f, 1}, {0, 0, -1}, x, y, false, 0, 0, 0},  // through the long edge
        {{0.25f, 0.25f, 1}, {1, 0, 0}, x, y, false, 0, 0, 0},  // parallel to the plane
        {{2, 2, 1}, {0, 0, -1}, x, y, false, 0, 0, 0},        // beside the triangle
        // det = 0.000025 is below the absolute bound however well aimed.
        {{0.001f, 0.001f, 1}, {0, 0, -1}, {0.005f, 0, 0}, {0, 0.005f, 0}, false, 0, 0, 0},
        // det = 0.0001f, the float nearest 0.0001, lies just below 0.0001.
        {{0.00002f, 0.25f, 1}, {0, 0, -1}, {0.0001f, 0, 0}, y, false, 0, 0, 0},
        {{0.00002f, 0.25f, 1}, {0, 0, -1}, {0.00011f, 0, 0}, y, true, 1, 0.00002f * (1.0f / 0.00011f), 0.25f},
        {{0.001f, 0.001f, 1}, {0, 0, nan}, x, y, false, 0, 0, 0},  // NaN never comes out as a hit
    };
    for (const Case& c : cases) {
        std::optional<RayHit> hit = rayHitsTriangle(c.origin, c.dir, {0, 0, 0}, c.e1, c.e2);
        ASSERT_EQ(bool(hit), c.hit) << c.origin.x << " " << c.origin.y << " " << c.dir.x << " " << c.dir.z;
        if (!hit) continue;
        EXPECT_EQ(hit->t, c.t);
        EXPECT_EQ(hit->u, c.u);
        EXPECT_EQ(hit->v, c.v);
    }
}

TEST(RayHitsTriangle, SmallTriangleAboveTheBoundHits) {
    // det = 0.011 * 0.011 = 0.000121 for a unit ray along -z.
    std::optional<RayHit> hit = rayHitsTriangle({0.002f, 0.002f, 3}, {0, 0, -1}, {0, 0, 0}, {0.011f, 0, 0}, {0, 0.011f, 0});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->t, 3.0f);
}

TEST(ProjectOntoPlane, MovesPointsFromEitherSide) {
    expectVec(projectOntoPlane({0, 0, 1}, 2, {1, 1, 5}), {1, 1, 2});
    expectVec(projectOntoPlane({0, 0, 1}, 2, {1, 1, -1}), {1, 1, 2});
    expectVec(projectOntoPlane({0, 0, 1}, 2, {1, 1, 2}), {1, 1, 2});
    expectVec(projectOntoPlane({-1, 0, 0}, 3, {0, 4, 5}), {-3, 4, 5});
}

}  // namespace
