// Triangle operations in single precision; see MathTri.h.
#include "bakelux/math/MathTri.h"

#include <cmath>

#include "bakelux/math/MathVect.h"

namespace {

// Derives edges and normals from corners, and places points against a triangle or plane, relying
// on n following the corner order P0, P1, P2: a reversed n flips the sign of each edge value.
float edgeValue(Vec3f p, Vec3f a, Vec3f b, Vec3f n) {
    return vecDot(vecSub(p, a), vecCross(vecSub(b, a), n));
}

}  // namespace

TriangleEdges triangleEdges(Vec3f p0, Vec3f p1, Vec3f p2) {
    return TriangleEdges{vecSub(p1, p0), vecSub(p2, p0)};
}

std::optional<Vec3f> triangleNormal(Vec3f edge1, Vec3f edge2) {
    Vec3f w = vecCross(edge1, edge2);
    float lengths = vecLength(edge1) * vecLength(edge2);
    // A zero-length edge fails here, parallel edges fail in the normalisation.
    std::optional<Vec3f> scaled = vecDivide(w, lengths);
    if (!scaled) return std::nullopt;
    return vecNormalize(*scaled);
}

bool pointInTriangle(Vec3f p, Vec3f p0, Vec3f p1, Vec3f p2, Vec3f n, float tolerance) {
    float f0 = edgeValue(p, p0, p1, n);
    float f1 = edgeValue(p, p1, p2, n);
    float f2 = edgeValue(p, p2, p0, n);
    // Corners (0,0,0), (1,0,0), (0,1,0) with n (0,0,1) and p (0.25,0.25,0) give -0.25, -0.5 and
    // -0.25, so p is inside even at tolerance 0.
    return f0 < tolerance && f1 < tolerance && f2 < tolerance;
}

Vec3f projectOntoPlane(Vec3f n, float d, Vec3f p) {
    float dist = vecDot(n, p);
    if (dist == d) return p;
    // Lands on the plane only for a unit n.
    return vecAdd(p, vecScale(n, d - dist));
}
