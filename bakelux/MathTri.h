// Triangle operations. A triangle is its corners P0, P1, P2; its edges are
// edge1 = P1 - P0 and edge2 = P2 - P0, and its normal points along
// edge1 x edge2. A plane is a unit normal n and a distance d: the points x
// with dot(n, x) = d. All arithmetic is single precision, as in MathVect.
//
// triangleNormal fails (no value) for a triangle that is a line or a point,
// and for any arithmetic overflow; rayHitsTriangle reports a miss rather than
// a hit with non-finite values.
#pragma once

#include <optional>

#include "formats/briq.h"

struct TriangleEdges {
    Vec3f edge1;  // P1 - P0
    Vec3f edge2;  // P2 - P0
};

struct RayHit {
    float t;  // ray parameter in units of |dir|; may be negative
    float u;  // barycentric weight of P1
    float v;  // barycentric weight of P2
};

TriangleEdges triangleEdges(Vec3f p0, Vec3f p1, Vec3f p2);

// Unit normal: (edge1 x edge2) / (|edge1| |edge2|), then normalised.
std::optional<Vec3f> triangleNormal(Vec3f edge1, Vec3f edge2);

// True when p lies inside the triangle seen along n: every edge value
// dot(p - a, (b - a) x n) is strictly below the tolerance.
bool pointInTriangle(Vec3f p, Vec3f p0, Vec3f p1, Vec3f p2, Vec3f n, float tolerance);

// Two-sided Moller-Trumbore test. Points on an edge or a corner miss, and so
// does every ray whose determinant is below the absolute bound 0.0001.
std::optional<RayHit> rayHitsTriangle(Vec3f origin, Vec3f dir, Vec3f p0, Vec3f edge1, Vec3f edge2);

// The foot of p on the plane dot(n, x) = d.
Vec3f projectOntoPlane(Vec3f n, float d, Vec3f p);
