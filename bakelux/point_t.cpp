// Closest point on a filled triangle; see point_t.h.
#include "bakelux/point_t.h"

#include "bakelux/MathTri.h"
#include "bakelux/MathVect.h"
#include "bakelux/point_te.h"

// Projects p onto the triangle's plane when pointInTriangle accepts it, else takes the closest
// edge point; gives nullopt when triangleNormal finds no normal.
std::optional<Vec3f> closestPointOnTriangle(Vec3f p0, Vec3f p1, Vec3f p2, Vec3f p) {
    TriangleEdges edges = triangleEdges(p0, p1, p2);
    std::optional<Vec3f> n = triangleNormal(edges.edge1, edges.edge2);
    if (!n) return std::nullopt;

    if (!pointInTriangle(p, p0, p1, p2, *n, 0.0f)) return closestPointOnEdges(p0, p1, p2, p);

    Vec3f foot = projectOntoPlane(*n, vecDot(*n, p0), p);
    // Huge coordinates can overflow in the projection, so an infinite or NaN foot becomes nullopt.
    if (!vecIsFinite(foot)) return std::nullopt;
    return foot;
}
