// Vector operations on Vec3f, all in IEEE single precision: every result
// component and every scalar result is a 32-bit float, computed operation by
// operation (no fused multiply-add). The operations keep no state.
//
// vecDivide and vecNormalize can fail (a zero divisor, a zero or overflowing
// length, a non-finite quotient); they then return no value, so an infinite
// or undefined component never reaches a caller as a result. The other
// operations do not check their input.
//
// They are defined here, inline, so that the lighting and shadow-ray loops
// get them inlined in every build; inlining keeps each operation and its
// order, so the results are the same.
#pragma once

#include <cmath>
#include <optional>

#include "formats/briq.h"

// True when all three components are finite (neither infinite nor NaN).
inline bool vecIsFinite(Vec3f a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

inline Vec3f vecSet(float x, float y, float z) { return Vec3f{x, y, z}; }

// Exact, no tolerance.
inline bool vecEqual(Vec3f a, Vec3f b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

inline Vec3f vecAdd(Vec3f a, Vec3f b) { return Vec3f{a.x + b.x, a.y + b.y, a.z + b.z}; }

inline Vec3f vecSub(Vec3f a, Vec3f b) { return Vec3f{a.x - b.x, a.y - b.y, a.z - b.z}; }

inline Vec3f vecScale(Vec3f a, float s) { return Vec3f{a.x * s, a.y * s, a.z * s}; }

// A true division per component.
inline std::optional<Vec3f> vecDivide(Vec3f a, float s) {
    if (s == 0.0f) return std::nullopt;
    Vec3f q{a.x / s, a.y / s, a.z / s};
    if (!vecIsFinite(q)) return std::nullopt;  // overflow, or undefined input
    return q;
}

inline Vec3f vecNegate(Vec3f a) { return Vec3f{-a.x, -a.y, -a.z}; }

inline float vecDot(Vec3f a, Vec3f b) {
    float xy = a.x * b.x + a.y * b.y;
    return xy + a.z * b.z;
}

inline float vecLength(Vec3f a) { return std::sqrt(vecDot(a, a)); }

inline std::optional<Vec3f> vecNormalize(Vec3f a) {
    float length = vecLength(a);
    // An overflowing length would otherwise turn a long vector into zeros.
    if (!std::isfinite(length)) return std::nullopt;
    return vecDivide(a, length);
}

inline Vec3f vecCross(Vec3f a, Vec3f b) {
    return Vec3f{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// 0, 1 or 2: the axis of the largest magnitude; ties go to the lower axis, so
// the zero vector gives 0.
inline int dominantAxis(Vec3f a) {
    int axis = 0;
    float m = std::fabs(a.x);
    if (std::fabs(a.y) > m) {
        axis = 1;
        m = std::fabs(a.y);
    }
    if (std::fabs(a.z) > m) axis = 2;
    return axis;
}

