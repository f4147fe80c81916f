// Separating-axis triangle/box overlap; see aabb_tri.h.
#include "bakelux/math/aabb_tri.h"

#include <cmath>

#include "bakelux/math/MathVect.h"

namespace {

// One edge-cross-axis test: the projections pa, pb of two corners against the
// radius r of the box; the axis separates when [lo, hi] misses [-r, r].
bool separates(float pa, float pb, float r) {
    float lo, hi;
    if (pa < pb) {
        lo = pa;
        hi = pb;
    } else {
        lo = pb;
        hi = pa;
    }
    // Strict comparisons keep touching intervals as overlap; a zero-length edge gives 0 for both
    // projections and the radius, so it never separates.
    return lo > r || hi < -r;
}

// Edge cross x axis.
bool separatesX(Vec3f f, Vec3f va, Vec3f vb, Vec3f h) {
    float B = std::fabs(f.y), C = std::fabs(f.z);
    float pa = f.z * va.y - f.y * va.z;
    float pb = f.z * vb.y - f.y * vb.z;
    // The axis is not normalised: projections and radius scale by the same length, so the
    // comparison still holds. For f = (0, 3, 4) and h = (1, 1, 1) the radius is 4 + 3 = 7.
    return separates(pa, pb, C * h.y + B * h.z);
}

// Edge cross y axis.
bool separatesY(Vec3f f, Vec3f va, Vec3f vb, Vec3f h) {
    float A = std::fabs(f.x), C = std::fabs(f.z);
    float pa = -f.z * va.x + f.x * va.z;
    float pb = -f.z * vb.x + f.x * vb.z;
    return separates(pa, pb, C * h.x + A * h.z);
}

// Edge cross z axis.
bool separatesZ(Vec3f f, Vec3f va, Vec3f vb, Vec3f h) {
    float A = std::fabs(f.x), B = std::fabs(f.y);
    float pa = f.y * va.x - f.x * va.y;
    float pb = f.y * vb.x - f.x * vb.y;
    return separates(pa, pb, B * h.x + A * h.y);
}

// One box axis: the triangle's extent along it against [-h, h].
bool separatesAlongBoxAxis(float a, float b, float c, float h) {
    float lo = a, hi = a;
    if (b < lo) lo = b;
    if (b > hi) hi = b;
    if (c < lo) lo = c;
    if (c > hi) hi = c;
    return lo > h || hi < -h;
}

// Tests the plane dot(n, x) + d = 0 against a box centred on the origin, using only two opposite
// corners: vmin lies farthest against n, vmax farthest along it. For n = (0, 0, 1), d = -2 and h =
// (1, 1, 1) they give -3 and -1, so the box stays behind the plane.
bool planeOverlapsBox(Vec3f n, float d, Vec3f h) {
    Vec3f vmin, vmax;
    if (n.x > 0.0f) { vmin.x = -h.x; vmax.x = h.x; } else { vmin.x = h.x; vmax.x = -h.x; }
    if (n.y > 0.0f) { vmin.y = -h.y; vmax.y = h.y; } else { vmin.y = h.y; vmax.y = -h.y; }
    if (n.z > 0.0f) { vmin.z = -h.z; vmax.z = h.z; } else { vmin.z = h.z; vmax.z = -h.z; }
    if (vecDot(n, vmin) + d > 0.0f) return false;
    return vecDot(n, vmax) + d >= 0.0f;
}

}  // namespace

bool triangleOverlapsBox(Vec3f center, Vec3f h, Vec3f p0, Vec3f p1, Vec3f p2) {
    // Moving the box centre to the origin makes its projection on any axis symmetric, which the
    // [-r, r] tests above rely on.
    Vec3f q0 = vecSub(p0, center);
    Vec3f q1 = vecSub(p1, center);
    Vec3f q2 = vecSub(p2, center);
    Vec3f f0 = vecSub(q1, q0);
    Vec3f f1 = vecSub(q2, q1);
    Vec3f f2 = vecSub(q0, q2);

    // Both ends of an edge project to the same value on an axis perpendicular to it, so each test
    // needs just one end and the opposite corner; for f0 that corner is q2.
    if (separatesX(f0, q0, q2, h) || separatesY(f0, q0, q2, h) || separatesZ(f0, q1, q2, h)) return false;
    if (separatesX(f1, q0, q2, h) || separatesY(f1, q0, q2, h) || separatesZ(f1, q0, q1, h)) return false;
    if (separatesX(f2, q0, q1, h) || separatesY(f2, q0, q1, h) || separatesZ(f2, q1, q2, h)) return false;

    if (separatesAlongBoxAxis(q0.x, q1.x, q2.x, h.x)) return false;
    if (separatesAlongBoxAxis(q0.y, q1.y, q2.y, h.y)) return false;
    if (separatesAlongBoxAxis(q0.z, q1.z, q2.z, h.z)) return false;

    Vec3f n = vecCross(f0, f1);
    // Negated because planeOverlapsBox adds d, unlike the dot(n, x) = d form in MathTri.
    float d = -vecDot(n, q0);
    return planeOverlapsBox(n, d, h);
}

// False does not prove an overlap, since the edge axes and the triangle's plane are not tested
// here.
bool triangleBoxAxesSeparate(Vec3f center, Vec3f h, Vec3f p0, Vec3f p1, Vec3f p2) {
    Vec3f q0 = vecSub(p0, center);
    Vec3f q1 = vecSub(p1, center);
    Vec3f q2 = vecSub(p2, center);
    return separatesAlongBoxAxis(q0.x, q1.x, q2.x, h.x) || separatesAlongBoxAxis(q0.y, q1.y, q2.y, h.y) ||
           separatesAlongBoxAxis(q0.z, q1.z, q2.z, h.z);
}
