// Vector operations on Vec3f, all in IEEE single precision: every result
// component and every scalar result is a 32-bit float, computed operation by
// operation (no fused multiply-add). The operations keep no state.
//
// vecDivide and vecNormalize can fail (a zero divisor, a zero or overflowing
// length, a non-finite quotient); they then return no value, so an infinite
// or undefined component never reaches a caller as a result. The other
// operations do not check their input.
#pragma once

#include <optional>

#include "formats/briq.h"

Vec3f vecSet(float x, float y, float z);
bool vecEqual(Vec3f a, Vec3f b);  // exact, no tolerance
Vec3f vecAdd(Vec3f a, Vec3f b);
Vec3f vecSub(Vec3f a, Vec3f b);
Vec3f vecScale(Vec3f a, float s);
std::optional<Vec3f> vecDivide(Vec3f a, float s);  // a true division per component
Vec3f vecNegate(Vec3f a);
float vecDot(Vec3f a, Vec3f b);
float vecLength(Vec3f a);
std::optional<Vec3f> vecNormalize(Vec3f a);
Vec3f vecCross(Vec3f a, Vec3f b);

// 0, 1 or 2: the axis of the largest magnitude; ties go to the lower axis, so
// the zero vector gives 0.
int dominantAxis(Vec3f a);

// True when all three components are finite (neither infinite nor NaN).
bool vecIsFinite(Vec3f a);
