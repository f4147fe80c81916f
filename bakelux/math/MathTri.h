// Triangle operations. A triangle is its corners P0, P1, P2; its edges are
// edge1 = P1 - P0 and edge2 = P2 - P0, and its normal points along
// edge1 x edge2. A plane is a unit normal n and a distance d: the points x
// with dot(n, x) = d. All arithmetic is single precision, as in MathVect.
//
// triangleNormal fails (no value) for a triangle that is a line or a point,
// and for any arithmetic overflow; rayHitsTriangle reports a miss rather than
// a hit with non-finite values.
#pragma once

#include <cmath>
#include <optional>

#include "bakelux/math/MathVect.h"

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

// Rays that graze a triangle's plane, and very small triangles, give a
// determinant below this; the bound is absolute, not scaled by the
// triangle or the ray.
constexpr double kMinRayDeterminant = 0.0001;

// Two-sided Moller-Trumbore test. Points on an edge or a corner miss, and so
// does every ray whose determinant is below kMinRayDeterminant. False on a
// miss, and for a hit whose t, u or v is not finite. Inline: the shadow-ray
// tracer's inner loop calls it.
inline bool rayTriangleHit(Vec3f origin, Vec3f dir, Vec3f p0, Vec3f edge1, Vec3f edge2, RayHit& hit) {
    const Vec3f pvec = vecCross(dir, edge2);
    float det = vecDot(edge1, pvec);
    Vec3f tvec;
    if (det > 0.0f) {
        tvec = vecSub(origin, p0);
    } else {
        tvec = vecSub(p0, origin);
        det = -det;
    }
    // The comparisons are written so that a NaN anywhere counts as a miss.
    if (!(double(det) >= kMinRayDeterminant)) return false;
    const float u = vecDot(tvec, pvec);
    if (!(u > 0.0f && u < det)) return false;
    const Vec3f qvec = vecCross(tvec, edge1);
    const float v = vecDot(dir, qvec);
    if (!(v > 0.0f && u + v < det)) return false;
    const float inv = 1.0f / det;
    hit = RayHit{vecDot(edge2, qvec) * inv, u * inv, v * inv};
    return std::isfinite(hit.t) && std::isfinite(hit.u) && std::isfinite(hit.v);
}

// rayTriangleHit with the hit as the value; no value on a miss.
inline std::optional<RayHit> rayHitsTriangle(Vec3f origin, Vec3f dir, Vec3f p0, Vec3f edge1, Vec3f edge2) {
    RayHit hit;
    if (!rayTriangleHit(origin, dir, p0, edge1, edge2, hit)) return std::nullopt;
    return hit;
}

// The foot of p on the plane dot(n, x) = d.
Vec3f projectOntoPlane(Vec3f n, float d, Vec3f p);
