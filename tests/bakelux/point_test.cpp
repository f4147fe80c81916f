/*
 * Checks closest-point queries on a segment, a triangle's three edges and a whole triangle against
 * answers worked out by hand. Degenerate input must give an empty optional, so each test asserts
 * that there is a result before reading it.
 */
#include <gtest/gtest.h>

#include "bakelux/math/point_ls.h"
#include "bakelux/math/point_t.h"
#include "bakelux/math/point_te.h"

namespace {

// Exact comparison without tolerance, so new cases need coordinates that come out exact in float.
void expectVec(Vec3f actual, Vec3f expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

struct PointCase {
    Vec3f p;
    Vec3f expected;
};

TEST(ClosestPointOnSegment, ClampsToTheEnds) {
    const PointCase cases[] = {
        {{-1, 1, 0}, {0, 0, 0}},
        {{3, 1, 0}, {2, 0, 0}},
        {{1, 5, 0}, {1, 0, 0}},
        {{0, 3, 0}, {0, 0, 0}},  // t = 0 gives the start
        {{2, -3, 0}, {2, 0, 0}},  // t = length gives the end
    };
    for (const PointCase& c : cases) {
        std::optional<Vec3f> r = closestPointOnSegment({0, 0, 0}, {2, 0, 0}, c.p);
        ASSERT_TRUE(r);
        expectVec(*r, c.expected);
    }
}

TEST(ClosestPointOnSegment, FailsForAPointSegment) {
    // Coinciding ends leave no direction to project on; the shared end is not returned.
    EXPECT_FALSE(closestPointOnSegment({1, 2, 3}, {1, 2, 3}, {0, 0, 0}));
}

TEST(ClosestPointOnEdges, TiesKeepTheEarlierEdge) {
    // Equally far (0.5) from (0.5, 0, 0) on the first edge and (0, 0.5, 0) on
    // the third.
    std::optional<Vec3f> r = closestPointOnEdges({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5f, 0.5f, 0});
    ASSERT_TRUE(r);
    expectVec(*r, {0.5f, 0, 0});
    // No tie here: the third edge is 1 away, the other two sqrt(2).
    r = closestPointOnEdges({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {-1, 1, 0});
    ASSERT_TRUE(r);
    expectVec(*r, {0, 1, 0});
    // One zero-length edge fails the whole query, though the other two are usable.
    EXPECT_FALSE(closestPointOnEdges({0, 0, 0}, {0, 0, 0}, {0, 2, 0}, {1, 1, 1}));
}

TEST(ClosestPointOnTriangle, ProjectsInsideAndFallsBackToEdges) {
    // (1, 1) lies inside x + y < 4, so heights 3 and -2 both drop to z = 0.
    const PointCase cases[] = {
        {{1, 1, 3}, {1, 1, 0}},
        {{1, 1, -2}, {1, 1, 0}},
        {{2, -3, 0}, {2, 0, 0}},
        {{-1, -1, 0}, {0, 0, 0}},  // the corner, found on the first edge
        {{-1, 2, 5}, {0, 2, 0}},   // nearest on the third edge
        {{0, 2, 3}, {0, 2, 0}},    // above an edge: outside, found on the edge
    };
    for (const PointCase& c : cases) {
        std::optional<Vec3f> r = closestPointOnTriangle({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, c.p);
        ASSERT_TRUE(r) << c.p.x << " " << c.p.y << " " << c.p.z;
        expectVec(*r, c.expected);
    }
}

TEST(ClosestPointOnTriangle, FailsForDegenerateTriangles) {
    // Collinear corners fail even though every edge has length: there is no fallback to the edges.
    EXPECT_FALSE(closestPointOnTriangle({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 1}));
    EXPECT_FALSE(closestPointOnTriangle({3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {1, 1, 1}));
}

}  // namespace
