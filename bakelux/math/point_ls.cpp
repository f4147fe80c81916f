// Closest point on a line segment; see point_ls.h.
#include "bakelux/math/point_ls.h"

#include "bakelux/math/MathVect.h"

// Measures the distance t along the unit direction from a and clamps it to the segment's length.
// With a (0,0,0), b (4,0,0) and p (1,3,0), t is 1 and the result (1,0,0).
std::optional<Vec3f> closestPointOnSegment(Vec3f a, Vec3f b, Vec3f p) {
    Vec3f span = vecSub(b, a);
    float length = vecLength(span);
    std::optional<Vec3f> dirn = vecNormalize(span);
    if (!dirn) return std::nullopt;

    float t = vecDot(*dirn, vecSub(p, a));
    Vec3f result;
    if (t <= 0.0f) {
        result = a;
    } else if (t >= length) {
        result = b;
    } else {
        result = vecAdd(a, vecScale(*dirn, t));
    }
    // A NaN t fails both comparisons above and lands in the interpolating branch, so this check
    // catches it too.
    if (!vecIsFinite(result)) return std::nullopt;
    return result;
}
