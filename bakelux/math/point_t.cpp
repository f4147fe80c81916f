// Closest point on a filled triangle; see point_t.h.
#include "bakelux/math/point_t.h"

#include "bakelux/math/MathTri.h"
#include "bakelux/math/MathVect.h"
#include "bakelux/math/point_te.h"

// The normal stays empty for a degenerate triangle; closestPointOnTriangle then answers nothing
// for every point.
NearestPointTriangle nearestPointTriangle(Vec3f p0, Vec3f p1, Vec3f p2) {
    const TriangleEdges edges = triangleEdges(p0, p1, p2);
    return NearestPointTriangle{p0, p1, p2, triangleNormal(edges.edge1, edges.edge2)};
}

std::optional<Vec3f> closestPointOnTriangle(const NearestPointTriangle& triangle, Vec3f p) {
    if (!triangle.normal) return std::nullopt;
    const Vec3f n = *triangle.normal;
    const Vec3f p0 = triangle.p0, p1 = triangle.p1, p2 = triangle.p2;
    // With a tolerance of zero, whatever does not count as inside goes to the edge search, which
    // measures in space and needs no plane.
    if (!pointInTriangle(p, p0, p1, p2, n, 0.0f)) return closestPointOnEdges(p0, p1, p2, p);

    // The plane's offset is n . p0, so any point of the triangle's plane would serve.
    Vec3f foot = projectOntoPlane(n, vecDot(n, p0), p);
    if (!vecIsFinite(foot)) return std::nullopt;
    return foot;
}

std::optional<Vec3f> closestPointOnTriangle(Vec3f p0, Vec3f p1, Vec3f p2, Vec3f p) {
    return closestPointOnTriangle(nearestPointTriangle(p0, p1, p2), p);
}
