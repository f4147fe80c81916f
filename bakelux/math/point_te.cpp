// Closest point on a triangle's boundary; see point_te.h.
#include "bakelux/math/point_te.h"

#include "bakelux/math/MathVect.h"
#include "bakelux/math/point_ls.h"

// Solves each edge on its own and keeps the closest of the three answers. One failed edge fails
// the whole query, even if another edge has a valid point.
std::optional<Vec3f> closestPointOnEdges(Vec3f p0, Vec3f p1, Vec3f p2, Vec3f p) {
    std::optional<Vec3f> c0 = closestPointOnSegment(p0, p1, p);
    std::optional<Vec3f> c1 = closestPointOnSegment(p1, p2, p);
    std::optional<Vec3f> c2 = closestPointOnSegment(p2, p0, p);
    if (!c0 || !c1 || !c2) return std::nullopt;

    Vec3f best = *c0;
    float bestDistance = vecLength(vecSub(p, *c0));
    float d1 = vecLength(vecSub(p, *c1));
    // The strict comparison keeps the earlier edge on a tie, for example when p is nearest to a
    // corner two edges share.
    if (d1 < bestDistance) {
        best = *c1;
        bestDistance = d1;
    }
    float d2 = vecLength(vecSub(p, *c2));
    if (d2 < bestDistance) best = *c2;
    return best;
}
