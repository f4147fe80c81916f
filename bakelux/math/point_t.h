// Closest point on a filled triangle, in single precision. Fails (no value)
// for a triangle that is a line or a point, or when the arithmetic overflows.
#pragma once

#include <optional>

#include "formats/briq.h"

// The point of the triangle P0, P1, P2 nearest to p: the foot of p on the
// plane when p lies strictly inside seen along the normal, else the nearest
// point of the boundary.
std::optional<Vec3f> closestPointOnTriangle(Vec3f p0, Vec3f p1, Vec3f p2, Vec3f p);

// The same query for many points p against one triangle: the normal is
// worked out once, by the same operations, so every answer is the one
// closestPointOnTriangle gives.
struct NearestPointTriangle {
    Vec3f p0, p1, p2;
    std::optional<Vec3f> normal;  // none for a line or a point
};
NearestPointTriangle nearestPointTriangle(Vec3f p0, Vec3f p1, Vec3f p2);
std::optional<Vec3f> closestPointOnTriangle(const NearestPointTriangle& triangle, Vec3f p);
