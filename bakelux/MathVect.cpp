// Vector operations in single precision; see MathVect.h.
#include "bakelux/MathVect.h"

#include <cmath>

Vec3f vecSet(float x, float y, float z) { return Vec3f{x, y, z}; }

bool vecEqual(Vec3f a, Vec3f b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

Vec3f vecAdd(Vec3f a, Vec3f b) { return Vec3f{a.x + b.x, a.y + b.y, a.z + b.z}; }

Vec3f vecSub(Vec3f a, Vec3f b) { return Vec3f{a.x - b.x, a.y - b.y, a.z - b.z}; }

Vec3f vecScale(Vec3f a, float s) { return Vec3f{a.x * s, a.y * s, a.z * s}; }

// A divisor of -0.0 also equals zero and is refused. A tiny divisor passes that test and can still
// overflow a component, as 1e30 / 1e-30 does, hence the second check on the quotient.
std::optional<Vec3f> vecDivide(Vec3f a, float s) {
    if (s == 0.0f) return std::nullopt;
    Vec3f q{a.x / s, a.y / s, a.z / s};
    if (!vecIsFinite(q)) return std::nullopt;  // overflow, or undefined input
    return q;
}

Vec3f vecNegate(Vec3f a) { return Vec3f{-a.x, -a.y, -a.z}; }

float vecDot(Vec3f a, Vec3f b) {
    float xy = a.x * b.x + a.y * b.y;
    return xy + a.z * b.z;
}

// The squares are taken before the root, so a component of 1e20 already gives an infinite length
// although its true length fits in a float.
float vecLength(Vec3f a) { return std::sqrt(vecDot(a, a)); }

std::optional<Vec3f> vecNormalize(Vec3f a) {
    float length = vecLength(a);
    // An overflowing length would otherwise turn a long vector into zeros.
    if (!std::isfinite(length)) return std::nullopt;
    // A zero vector gets this far with length 0 and is refused by vecDivide.
    return vecDivide(a, length);
}

Vec3f vecCross(Vec3f a, Vec3f b) {
    return Vec3f{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

int dominantAxis(Vec3f a) {
    int axis = 0;
    float m = std::fabs(a.x);
    // Strict comparisons keep the lower axis on a tie: (-3, 3, 1) gives 0.
    if (std::fabs(a.y) > m) {
        axis = 1;
        m = std::fabs(a.y);
    }
    if (std::fabs(a.z) > m) axis = 2;
    return axis;
}

bool vecIsFinite(Vec3f a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }
