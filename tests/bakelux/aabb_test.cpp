/*
 * Checks three box predicates against hand-worked cases: triangle against box, point against box
 * faces, and segment against box. The triangle test takes its box as centre and half extents,
 * while the outcode and segment tests take the low and high corners, so the same braces mean
 * different boxes. Boxes are closed throughout: touching a face, edge or corner counts as contact.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "bakelux/math/aabb_ls.h"
#include "bakelux/math/aabb_tri.h"

namespace {

TEST(TriangleOverlapsBox, UnitBoxCases) {
    struct Case {
        const char* what;
        Vec3f p0, p1, p2;
        bool overlaps;
    };
    // The box spans -1 to 1 on each axis. Some misses overlap it on every axis separately: with
    // corners at 3.5 the triangle lies on x + y + z = 3.5, while the box reaches only 3. The point
    // and line rows have no usable normal, so a plane test alone cannot settle them.
    const Case cases[] = {
        {"beyond the corner", {2, 2, 2}, {3, 2, 2}, {2, 3, 2}, false},
        {"crosses with no corner inside", {-5, 0.5f, 0}, {5, 0.5f, 0}, {0, 0.5f, 5}, true},
        {"one corner on the face x = 1", {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, true},
        {"moved off the face", {1.0001f, 0, 0}, {2.0001f, 0, 0}, {2.0001f, 1, 0}, false},
        {"rejected by the plane", {3.5f, 0, 0}, {0, 3.5f, 0}, {0, 0, 3.5f}, false},
        {"plane through the box corner", {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, true},
        {"wholly inside", {0.1f, 0.1f, 0.1f}, {0.5f, 0.1f, 0.1f}, {0.1f, 0.5f, 0.1f}, true},
        {"encloses the box in its plane", {-10, -10, 0}, {10, -10, 0}, {0, 10, 0}, true},
        {"beside the edge x = 1, y = 1", {2.1f, 0, -1}, {0, 2.1f, -1}, {0, 2.1f, 1}, false},
        {"point inside", {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, true},
        {"point on the box corner", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, true},
        {"point outside", {2, 0, 0}, {2, 0, 0}, {2, 0, 0}, false},
        {"line through the box", {-3, 0, 0}, {3, 0, 0}, {0, 0, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(triangleOverlapsBox({0, 0, 0}, {1, 1, 1}, c.p0, c.p1, c.p2), c.overlaps) << c.what;
}

TEST(TriangleOverlapsBox, UsesCentreAndHalfExtents) {
    // Box x in 9 ... 11, y in 4 ... 6, z in -0.5 ... 0.5.
    const Vec3f c{10, 5, 0}, h{1, 1, 0.5f};
    // Contact is the single point (9, 4, 0.5), a corner of the box.
    EXPECT_TRUE(triangleOverlapsBox(c, h, {9, 4, 0.5f}, {8, 4, 0.5f}, {8, 3, 0.5f}));
    EXPECT_FALSE(triangleOverlapsBox(c, h, {9, 4, 0.6f}, {8, 4, 0.6f}, {8, 3, 0.6f}));
    // This triangle would hit a box of these half extents at the origin, so it catches a centre
    // that is ignored.
    EXPECT_FALSE(triangleOverlapsBox(c, h, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
}

TEST(Outcode, OneDistinctBitPerFaceAndZeroOnTheSurface) {
    const Vec3f lo{0, 0, 0}, hi{1, 1, 1};
    EXPECT_EQ(outcode(lo, hi, {0.5f, 0.5f, 0.5f}), 0);
    EXPECT_EQ(outcode(lo, hi, {1, 0.5f, 0.5f}), 0);
    EXPECT_EQ(outcode(lo, hi, {0, 0, 1}), 0);
    const Vec3f outside[] = {{2, 0.5f, 0.5f}, {-1, 0.5f, 0.5f}, {0.5f, 2, 0.5f},
                             {0.5f, -1, 0.5f}, {0.5f, 0.5f, 2}, {0.5f, 0.5f, -1}};
    // Gathers the bits used so far, so two faces sharing a bit fail; which bit belongs to which
    // face is left open.
    uint8_t seen = 0;
    for (Vec3f p : outside) {
        uint8_t code = outcode(lo, hi, p);
        EXPECT_EQ(__builtin_popcount(code), 1);
        EXPECT_EQ(seen & code, 0);
        seen |= code;
    }
    EXPECT_EQ(seen, 0x3F);
    // A point beyond three faces carries all three bits at once.
    EXPECT_EQ(outcode(lo, hi, {2, -1, 2}), outcode(lo, hi, {2, 0.5f, 0.5f}) | outcode(lo, hi, {0.5f, -1, 0.5f}) |
                                               outcode(lo, hi, {0.5f, 0.5f, 2}));
}

TEST(SegmentTouchesBox, UnitBoxCases) {
    struct Case {
        const char* what;
        Vec3f a, b;
        bool touches;
    };
    // In the row beside the edge, x + y stays 2.5 while the box reaches 2, yet the ends lie beyond
    // no common face, so comparing outcodes cannot reject it.
    const Case cases[] = {
        {"straight through", {-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, true},
        {"both ends beyond y = 1", {-1, 2, 0.5f}, {2, 2, 0.5f}, false},
        {"along the face y = 1", {-1, 1, 0.5f}, {2, 1, 0.5f}, true},
        {"both ends beyond x = 0", {-1, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, false},
        {"diagonally across", {2, -1, 0.5f}, {-1, 2, 0.5f}, true},
        {"beside the edge x = 1, y = 1", {3, -0.5f, 0.5f}, {-0.5f, 3, 0.5f}, false},
        {"end on a face", {1, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, true},
        {"second end inside", {5, 5, 5}, {0.5f, 0.5f, 0.5f}, true},
        {"through a box corner", {2, 2, 2}, {-1, -1, -1}, true},
        {"enters through z", {0.5f, 0.5f, -3}, {0.5f, 0.5f, 3}, true},
        {"passes the z faces outside", {3, 0.5f, -3}, {3, 0.5f, 3}, false},
        {"enters through y from below", {0.5f, -1, 0.5f}, {0.7f, 5, 0.9f}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(segmentTouchesBox({0, 0, 0}, {1, 1, 1}, c.a, c.b), c.touches) << c.what;
        // Swapping the ends must not change the answer.
        EXPECT_EQ(segmentTouchesBox({0, 0, 0}, {1, 1, 1}, c.b, c.a), c.touches) << c.what << " reversed";
    }
}

}  // namespace
