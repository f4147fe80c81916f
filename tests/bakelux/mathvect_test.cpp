/*
 * Checks the single-precision vector helpers against exact floats, with no tolerance. vecDivide
 * and vecNormalize can fail and return an optional, so the tests assert that it holds a value
 * before reading it. The failing inputs are zero, NaN, infinity and values whose result or squared
 * length overflows.
 */
#include "bakelux/math/MathVect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

void expectVec(Vec3f actual, Vec3f expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

TEST(DominantAxis, PicksLargestMagnitudeAndLowerAxisOnTies) {
    struct Case {
        Vec3f v;
        int axis;
    };
    // Signs are ignored and a tie goes to the lower axis: {0, -2, 2} gives 1. The zero vector is a
    // three-way tie and gives 0.
    const Case cases[] = {
        {{1, -1, 0.5f}, 0}, {{0.5f, 1, -1}, 1}, {{0, 0, 0}, 0},   {{0, 0, -2}, 2},
        {{-3, 3, 3}, 0},    {{0, -2, 2}, 1},    {{1, 2, 2.5f}, 2}, {{-0.0f, 0.0f, 0.0f}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(dominantAxis(c.v), c.axis) << c.v.x << " " << c.v.y << " " << c.v.z;
}

TEST(VecDot, RoundsEachStepToSinglePrecision) {
    // In double the sum would be 1; in single precision 1e8 + 1 is 1e8.
    EXPECT_EQ(vecDot({1e8f, 1, -1e8f}, {1, 1, 1}), 0.0f);
    EXPECT_EQ(vecDot({1, 2, 3}, {4, -5, 6}), 12.0f);
}

TEST(VecDivide, IsATrueDivision) {
    std::optional<Vec3f> q = vecDivide({3, 6, -3}, 7);
    ASSERT_TRUE(q);
    // volatile makes both divisions below happen at run time, instead of being folded by the
    // compiler.
    volatile float three = 3, seven = 7;
    float expected = three / seven;
    EXPECT_EQ(q->x, expected);
    EXPECT_NE(q->x, three * (1.0f / seven));  // not a multiplication by the reciprocal
    EXPECT_EQ(q->z, -expected);
}

TEST(VecDivide, FailsInsteadOfReturningNonFiniteComponents) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(vecDivide({1, 2, 3}, 0.0f));
    EXPECT_FALSE(vecDivide({1, 2, 3}, -0.0f));
    EXPECT_FALSE(vecDivide({0, 0, 0}, 0.0f));
    // 1e38 / 1e-3 is 1e41, beyond the largest float of about 3.4e38.
    EXPECT_FALSE(vecDivide({1e38f, 0, 0}, 1e-3f));  // overflow
    EXPECT_FALSE(vecDivide({1, 2, 3}, nan));
    EXPECT_FALSE(vecDivide({inf, 0, 0}, 2.0f));
}

TEST(VecNormalize, GivesUnitVectorOrFails) {
    std::optional<Vec3f> n = vecNormalize({3, 0, -4});
    ASSERT_TRUE(n);
    expectVec(*n, {0.6f, 0, -0.8f});
    EXPECT_FALSE(vecNormalize({0, 0, 0}));
    // The squared length overflows single precision.
    EXPECT_FALSE(vecNormalize({1e30f, 0, 0}));
}

TEST(VecLength, IsSquareRootOfSelfDot) {
    EXPECT_EQ(vecLength({2, 3, 6}), 7.0f);
    EXPECT_EQ(vecLength({4, 4, 4}), std::sqrt(48.0f));
}

TEST(VecOps, ComponentWise) {
    expectVec(vecSet(1, 2, 3), {1, 2, 3});
    expectVec(vecAdd({1, 2, 3}, {4, 5, 6}), {5, 7, 9});
    expectVec(vecSub({1, 2, 3}, {4, 6, 8}), {-3, -4, -5});
    expectVec(vecScale({1, -2, 3}, 2), {2, -4, 6});
    // -0.0f equals 0.0f under ==, so the sign of a zero is not checked here.
    expectVec(vecNegate({1, -2, 0}), {-1, 2, -0.0f});
    expectVec(vecCross({1, 0, 0}, {0, 1, 0}), {0, 0, 1});
    expectVec(vecCross({0, 1, 0}, {1, 0, 0}), {0, 0, -1});
    expectVec(vecCross({1, 2, 3}, {4, 5, 6}), {-3, 6, -3});
    EXPECT_TRUE(vecEqual({1, 2, 3}, {1, 2, 3}));
    // nextafter gives the adjacent float, so the comparison allows no rounding difference at all.
    EXPECT_FALSE(vecEqual({1, 2, 3}, {1, 2, std::nextafter(3.0f, 4.0f)}));
}

}  // namespace
