// Clean-lightmap sampling; see clean_sampling.h.
#include "bakelux/lighting/clean_sampling.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>

#include "bakelux/math/MathVect.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/level/lightmap_plan.h"
#include "bakelux/script/sse.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Probes reach two lumels: far enough to meet the faces of a wall the point
// sits in, short enough not to see the far side of a room.
constexpr float kProbeLumels = 2.0f;
// Corners closer than this fraction of a lumel are one vertex.
constexpr float kWeldLumels = 1e-3f;

void load(Vec3f p, double out[3]) {
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void sub3(const double a[3], const double b[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

double distance3(const double a[3], const double b[3]) {
    double d[3];
    sub3(a, b, d);
    return std::sqrt(dot3(d, d));
}

void cross3(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The triangle shrunk by d: every edge moved inward by d, which keeps its
// shape about the incentre. A triangle whose inradius is below 2d moves its
// edges in by half its inradius only, so it keeps half its size and never
// collapses to one point (all its lumels would be lit at one place).
void shrinkTriangle(const double (&c)[3][3], double d, double (&out)[3][3]) {
    const double a = distance3(c[1], c[2]), b = distance3(c[2], c[0]), e = distance3(c[0], c[1]);
    const double perimeter = a + b + e;
    double e1[3], e2[3], n[3];
    sub3(c[1], c[0], e1);
    sub3(c[2], c[0], e2);
    cross3(e1, e2, n);
    const double doubleArea = std::sqrt(dot3(n, n));
    double centre[3];
    for (int i = 0; i < 3; ++i) {
        centre[i] = perimeter > 0 ? (a * c[0][i] + b * c[1][i] + e * c[2][i]) / perimeter : c[0][i];
    }
    const double inradius = perimeter > 0 ? doubleArea / perimeter : 0;
    const double inset = std::min(d, inradius / 2);
    const double keep = inradius > 0 && d >= 0 ? (inradius - inset) / inradius : 1.0;
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) out[k][i] = centre[i] + keep * (c[k][i] - centre[i]);
    }
}

// The point of triangle abc nearest to p (by regions of the corners and
// edges), in double.
void nearestOnTriangle(const double p[3], const double (&t)[3][3], double out[3]) {
    const double* a = t[0];
    const double* b = t[1];
    const double* c = t[2];
    double ab[3], ac[3], ap[3], bp[3], cp[3];
    sub3(b, a, ab);
    sub3(c, a, ac);
    sub3(p, a, ap);
    auto set = [&](const double* from, double s, const double* along) {
        for (int i = 0; i < 3; ++i) out[i] = from[i] + s * along[i];
    };
    const double d1 = dot3(ab, ap), d2 = dot3(ac, ap);
    if (d1 <= 0 && d2 <= 0) return set(a, 0, ab);
    sub3(p, b, bp);
    const double d3 = dot3(ab, bp), d4 = dot3(ac, bp);
    if (d3 >= 0 && d4 <= d3) return set(b, 0, ab);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return set(a, d1 / (d1 - d3), ab);
    sub3(p, c, cp);
    const double d5 = dot3(ab, cp), d6 = dot3(ac, cp);
    if (d6 >= 0 && d5 <= d6) return set(c, 0, ab);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return set(a, d2 / (d2 - d6), ac);
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        double bc[3];
        sub3(c, b, bc);
        return set(b, (d4 - d3) / ((d4 - d3) + (d5 - d6)), bc);
    }
    const double denom = va + vb + vc;
    if (!(denom != 0)) return set(a, 0, ab);
    const double v = vb / denom, w = vc / denom;
    for (int i = 0; i < 3; ++i) out[i] = a[i] + ab[i] * v + ac[i] * w;
}

// Barycentric weights of p in triangle t (p taken into its plane), summing
// to 1; the centroid for a degenerate triangle. Off the triangle they go on
// linearly, so the lumels beyond an edge continue the normals' gradient and
// a bilinear reading at the edge meets the neighbour's value.
void planeWeights(const double p[3], const double (&t)[3][3], double w[3]) {
    double e1[3], e2[3], ep[3];
    sub3(t[1], t[0], e1);
    sub3(t[2], t[0], e2);
    sub3(p, t[0], ep);
    const double d11 = dot3(e1, e1), d12 = dot3(e1, e2), d22 = dot3(e2, e2);
    const double d1p = dot3(e1, ep), d2p = dot3(e2, ep);
    const double det = d11 * d22 - d12 * d12;
    if (!(det > 0)) {
        w[0] = w[1] = w[2] = 1.0 / 3.0;
        return;
    }
    w[1] = (d22 * d1p - d12 * d2p) / det;
    w[2] = (d11 * d2p - d12 * d1p) / det;
    w[0] = 1.0 - w[1] - w[2];
}

Vec3f toVec(const double v[3]) { return Vec3f{float(v[0]), float(v[1]), float(v[2])}; }

// A unit vector at right angles to n.
Vec3f anyPerpendicular(Vec3f n) {
    const Vec3f axis = std::fabs(n.x) <= std::fabs(n.y) && std::fabs(n.x) <= std::fabs(n.z)
                           ? Vec3f{1, 0, 0}
                           : (std::fabs(n.y) <= std::fabs(n.z) ? Vec3f{0, 1, 0} : Vec3f{0, 0, 1});
    return vecNormalize(vecCross(n, axis)).value_or(Vec3f{1, 0, 0});
}

// The corners of triangle t as world points.
void triangleCorners(const BriqFile& mesh, const TriangleData& tri, double (&out)[3][3]) {
    load(getVertex(mesh, tri.vertex0).position, out[0]);
    load(getVertex(mesh, tri.vertex1).position, out[1]);
    load(getVertex(mesh, tri.vertex2).position, out[2]);
}

// Weld cells: corners are looked up in the cell of their position and the
// 26 around it, so two corners within the tolerance always meet.
struct CellKey {
    int64_t c[3];
    bool operator==(const CellKey&) const = default;
};

struct CellHash {
    size_t operator()(const CellKey& k) const {
        uint64_t h = 1469598103934665603ull;
        for (int64_t v : k.c) h = (h ^ uint64_t(v)) * 1099511628211ull;
        return size_t(h);
    }
};

// The cell of p, or false when p is too far out for the cell numbers.
bool cellOf(const double p[3], double size, CellKey& key) {
    for (int i = 0; i < 3; ++i) {
        const double c = std::floor(p[i] / size);
        if (!(std::fabs(c) < 0x1p52)) return false;
        key.c[i] = int64_t(c);
    }
    return true;
}

// The angle at corner k of triangle c, in radians; 0 when an edge is
// degenerate.
double cornerAngle(const double (&c)[3][3], int k) {
    double a[3], b[3];
    sub3(c[(k + 1) % 3], c[k], a);
    sub3(c[(k + 2) % 3], c[k], b);
    const double la = std::sqrt(dot3(a, a)), lb = std::sqrt(dot3(b, b));
    if (!(la > 0) || !(lb > 0)) return 0;
    return std::acos(std::clamp(dot3(a, b) / (la * lb), -1.0, 1.0));
}

}  // namespace

void computeCornerNormals(CleanSampling& clean, const BriqFile& mesh, const TriangleTable& triangles,
                          float angleDegrees, float weldTolerance) {
    const size_t count = triangles.size();
    clean.cornerNormals.assign(count * 3, Vec3f{});
    clean.smoothTriangle.assign(count, 0);
    std::vector<double> corners(count * 9);
    for (size_t t = 0; t < count; ++t) {
        if (!triangles[t].hasLightmap) continue;  // never welded nor smoothed
        double c[3][3];
        triangleCorners(mesh, triangles[t], c);
        for (int k = 0; k < 3; ++k) std::copy(c[k], c[k] + 3, &corners[t * 9 + size_t(k) * 3]);
        for (int k = 0; k < 3; ++k) clean.cornerNormals[t * 3 + size_t(k)] = triangles[t].normal;
    }
    const double tolerance = std::max(double(weldTolerance), 0.0);
    const double cellSize = tolerance > 0 ? tolerance : 1.0;
    std::unordered_map<CellKey, std::vector<uint32_t>, CellHash> cells;  // corner numbers (3t + k)
    for (size_t t = 0; t < count; ++t) {
        if (!triangles[t].hasLightmap) continue;
        for (int k = 0; k < 3; ++k) {
            CellKey key;
            if (cellOf(&corners[t * 9 + size_t(k) * 3], cellSize, key)) {
                cells[key].push_back(uint32_t(t * 3 + size_t(k)));
            }
        }
    }
    const double cosLimit = std::cos(std::clamp(double(angleDegrees), 0.0, 180.0) * kPi / 180.0);
    std::vector<uint32_t> near;
    for (size_t t = 0; t < count; ++t) {
        const TriangleData& tri = triangles[t];
        if (!tri.hasLightmap) continue;
        double own[3];
        load(tri.normal, own);
        bool smooth = false;
        for (int k = 0; k < 3; ++k) {
            const double* p = &corners[t * 9 + size_t(k) * 3];
            CellKey key;
            if (!cellOf(p, cellSize, key)) continue;
            near.clear();
            bool tooMany = false;
            for (int dz = -1; dz <= 1 && !tooMany; ++dz) {
                for (int dy = -1; dy <= 1 && !tooMany; ++dy) {
                    for (int dx = -1; dx <= 1 && !tooMany; ++dx) {
                        const auto found = cells.find(CellKey{{key.c[0] + dx, key.c[1] + dy, key.c[2] + dz}});
                        if (found == cells.end()) continue;
                        for (uint32_t corner : found->second) {
                            if (distance3(p, &corners[size_t(corner) * 3]) <= tolerance) near.push_back(corner);
                        }
                        tooMany = near.size() > kMaxTrianglesAtCorner;
                    }
                }
            }
            if (tooMany) continue;
            // Each triangle counts once, at its first corner here; summed in
            // triangle order so the result never depends on the hashing.
            std::sort(near.begin(), near.end());
            double sum[3] = {0, 0, 0};
            bool allOwn = true;
            uint32_t lastTriangle = kNoSharingTriangle;
            for (uint32_t corner : near) {
                const uint32_t u = corner / 3;
                if (u == lastTriangle) continue;
                lastTriangle = u;
                double other[3];
                load(triangles[u].normal, other);
                if (dot3(own, other) < cosLimit) continue;
                double c[3][3];
                for (int i = 0; i < 3; ++i) {
                    const double* from = &corners[size_t(u) * 9 + size_t(i) * 3];
                    std::copy(from, from + 3, c[i]);
                }
                const double weight = cornerAngle(c, int(corner % 3));
                for (int i = 0; i < 3; ++i) sum[i] += weight * other[i];
                allOwn = allOwn && vecEqual(triangles[u].normal, tri.normal);
            }
            const double length = std::sqrt(dot3(sum, sum));
            // Triangles that all share the own normal leave it as it is, bit
            // for bit: a flat area stays exactly flat.
            if (allOwn || !(length > 0) || !std::isfinite(length)) continue;
            const Vec3f n{float(sum[0] / length), float(sum[1] / length), float(sum[2] / length)};
            clean.cornerNormals[t * 3 + size_t(k)] = n;
            smooth = smooth || !vecEqual(n, tri.normal);
        }
        clean.smoothTriangle[t] = smooth;
    }
}

void prepareCleanSampling(CleanSampling& clean, const LightmapSettings& settings, float lumelSize,
                          float safeDistance, const BriqFile& mesh, const TriangleTable& triangles,
                          const std::vector<uint8_t>& actions) {
    clean.leakGuard = settings.LEAK_GUARD;
    clean.samples = std::clamp(settings.SAMPLES, 1, 16);
    clean.lumelSize = lumelSize;
    clean.safeDistance = safeDistance;
    clean.probeLength = lumelSize * kProbeLumels;
    clean.cornerNormals.clear();
    clean.smoothTriangle.clear();
    if (settings.SMOOTHING_ANGLE > 0.0f) {
        computeCornerNormals(clean, mesh, triangles, settings.SMOOTHING_ANGLE, lumelSize * kWeldLumels);
    }
    // A copied record shows its triangle with the pixels lit for another:
    // the leak guard must keep points on all the triangles that show them.
    clean.nextSharing.assign(triangles.size(), kNoSharingTriangle);
    uint32_t last = kNoSharingTriangle;
    for (size_t t = 0; t < actions.size() && t < triangles.size(); ++t) {
        if (actions[t] == kNoLightmap) continue;
        if (actions[t] == kCopiedLightmap && last != kNoSharingTriangle) clean.nextSharing[last] = uint32_t(t);
        last = uint32_t(t);
    }
}

bool smoothedTriangle(const CleanSampling* clean, uint32_t t) {
    return clean && t < clean->smoothTriangle.size() && clean->smoothTriangle[t];
}

bool cornerNormalFaces(const CleanSampling& clean, uint32_t t, Vec3f toward) {
    if (!smoothedTriangle(&clean, t)) return false;
    for (int k = 0; k < 3; ++k) {
        if (vecDot(clean.cornerNormals[size_t(t) * 3 + size_t(k)], toward) > 0.0f) return true;
    }
    return false;
}

bool beginCleanLightmap(const CleanSampling& clean, const BriqFile& mesh, const TriangleTable& triangles, uint32_t t,
                        uint32_t width, uint32_t height, Vec3f n, CleanLightmap& lightmap) {
    try {
        lightmap.triangles.clear();
        for (uint32_t u = t; u != kNoSharingTriangle && u < triangles.size();
             u = u < clean.nextSharing.size() ? clean.nextSharing[u] : kNoSharingTriangle) {
            CleanTriangle member;
            member.index = u;
            triangleCorners(mesh, triangles[u], member.corner);
            shrinkTriangle(member.corner, clean.safeDistance, member.inset);
            member.smooth = smoothedTriangle(&clean, u);
            for (int k = 0; k < 3; ++k) {
                member.normals[k] =
                    member.smooth ? clean.cornerNormals[size_t(u) * 3 + size_t(k)] : triangles[u].normal;
            }
            lightmap.triangles.push_back(member);
            if (lightmap.triangles.size() > triangles.size()) break;  // a cycle cannot happen; guard anyway
        }
        lightmap.enclosed.assign(size_t(width) * height, 0);
        lightmap.moved.assign(size_t(width) * height, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    lightmap.anyEnclosed = false;
    lightmap.probesOff = false;
    lightmap.anyMoved = false;
    lightmap.anySmooth = std::any_of(lightmap.triangles.begin(), lightmap.triangles.end(),
                                     [](const CleanTriangle& member) { return member.smooth; });
    lightmap.width = width;
    // Probes spread evenly over the hemisphere (equal solid angle per
    // probe, a golden-angle spiral), the same for every lumel.
    const Vec3f a = anyPerpendicular(n), b = vecCross(n, a);
    for (int k = 0; k < kEnclosureProbes; ++k) {
        const double z = 1.0 - (k + 0.5) / kEnclosureProbes;
        const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
        const double phi = k * kPi * (3.0 - std::sqrt(5.0));
        const double x = r * std::cos(phi), y = r * std::sin(phi);
        const Vec3f dir{float(a.x * x + b.x * y + n.x * z), float(a.y * x + b.y * y + n.y * z),
                        float(a.z * x + b.z * y + n.z * z)};
        lightmap.probe[k] = vecScale(dir, clean.probeLength);
    }
    lightmap.lift = vecScale(n, clean.lumelSize * 1e-3f);
    // One lumel along each of the two world axes the lightmap's grid lies
    // on (those other than the normal's largest), slid along the largest
    // axis to stay in the plane.
    const float c[3] = {n.x, n.y, n.z};
    const int major = std::fabs(c[0]) >= std::fabs(c[1]) && std::fabs(c[0]) >= std::fabs(c[2])
                          ? 0
                          : (std::fabs(c[1]) >= std::fabs(c[2]) ? 1 : 2);
    for (int k = 0; k < 2; ++k) {
        const int axis = (major + 1 + k) % 3;
        float step[3] = {0, 0, 0};
        step[axis] = clean.lumelSize;
        if (c[major] != 0.0f) step[major] = -c[axis] * clean.lumelSize / c[major];
        lightmap.lumelStep[k] = Vec3f{step[0], step[1], step[2]};
    }
    return true;
}

namespace {

// The member point q lies on, or nearest to.
const CleanTriangle& memberAt(const CleanLightmap& lightmap, const double q[3]) {
    const CleanTriangle* on = &lightmap.triangles.front();
    double bestDistance = -1;
    for (const CleanTriangle& member : lightmap.triangles) {
        double at[3], d[3];
        nearestOnTriangle(q, member.corner, at);
        sub3(at, q, d);
        const double distance = dot3(d, d);
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            on = &member;
        }
    }
    return *on;
}

}  // namespace

Vec3f shadingNormal(const CleanLightmap& lightmap, Vec3f p, Vec3f faceNormal) {
    if (!lightmap.anySmooth) return faceNormal;
    double q[3];
    load(p, q);
    const CleanTriangle* on = &memberAt(lightmap, q);
    if (!on->smooth) return faceNormal;
    double w[3];
    planeWeights(q, on->corner, w);
    double n[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        n[0] += w[k] * on->normals[k].x;
        n[1] += w[k] * on->normals[k].y;
        n[2] += w[k] * on->normals[k].z;
    }
    const double length = std::sqrt(dot3(n, n));
    if (!(length > 0) || !std::isfinite(length)) return faceNormal;
    return Vec3f{float(n[0] / length), float(n[1] / length), float(n[2] / length)};
}

namespace {

// Coincident faces count as one at this distance, in probe lengths.
constexpr float kCoincidentProbe = 1e-4f;

// Whether a back face the ray met has a front face in the same place: a
// two-sided sheet (a fence panel built of two faces back to back), which
// has no inside. Which of the two a ray meets first is only the lower
// triangle number, so one side of a fence would otherwise count as inside.
bool twoSidedAt(const RayScene& scene, Vec3f origin, Vec3f dir, const RayNearestHit& back) {
    const std::optional<RayNearestHit> other = nearestHit(scene, origin, dir, back.t + kCoincidentProbe, back.triangle);
    return other && other->frontFace;
}

}  // namespace

bool pointEnclosed(const RayScene& scene, const CleanLightmap& lightmap, uint32_t t, Vec3f p) {
    const Vec3f origin = vecAdd(p, lightmap.lift);
    int front = 0, back = 0;
    for (int k = 0; k < kEnclosureProbes; ++k) {
        // Stop once the probes left cannot make the answer yes: most
        // lumels see open space or front faces, and need no more.
        const int left = kEnclosureProbes - k;
        if ((back + left) * 4 <= kEnclosureProbes || back + left <= front) return false;
        const std::optional<RayNearestHit> hit = nearestHit(scene, origin, lightmap.probe[k], 1.0f, t);
        if (!hit) continue;
        if (hit->frontFace || twoSidedAt(scene, origin, lightmap.probe[k], *hit)) {
            ++front;
        } else {
            ++back;
        }
    }
    // More than a quarter: a point on a convex corner of something (a
    // lumel centred on a fence post's corner) sends a quarter of the
    // probes into it and is three quarters open.
    return back > front && back * 4 > kEnclosureProbes;
}

namespace {

// The point of the lightmap's shrunk triangles nearest to q, and its
// triangle; false when q lies on one of them.
bool nearestInner(const CleanLightmap& lightmap, Vec3f q, Vec3f& inner, uint32_t& triangle) {
    double at[3], d[3], point[3], best[3] = {0, 0, 0};
    load(q, point);
    double bestDistance = -1;
    for (const CleanTriangle& member : lightmap.triangles) {
        nearestOnTriangle(point, member.inset, at);
        sub3(at, point, d);
        const double distance = dot3(d, d);
        if (distance == 0) return false;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            triangle = member.index;
            std::copy(at, at + 3, best);
        }
    }
    if (!(bestDistance >= 0) || !std::isfinite(bestDistance)) return false;
    inner = toVec(best);
    return true;
}

// Whether something stands between from and to, two points on the plane.
// Lifted off the plane a little, the segment passes over coplanar
// triangles (the next floor tile) and meets what stands on the plane. It
// also reaches a little beyond `to`: a point on a wall's face is as hidden
// as one inside it. It is cast twice, shifted a little to either side, and
// hides only when both meet something: one segment through a room's corner
// edge (a lumel diagonally beyond the corner) may slip between the two
// faces that meet there, and the shifted pair passes on either side of the
// edge, each through one wall; a segment that only grazes a corner of
// something (a lumel centred on a corner of a fence post, as grid-built
// levels have them) clips it on one side only and does not hide.
bool segmentHidden(const RayScene& rays, const CleanLightmap& lightmap, Vec3f from, Vec3f to, uint32_t ignore) {
    const Vec3f along = vecSub(to, from);
    const float liftLength = vecLength(lightmap.lift), alongLength = vecLength(along);
    if (!(alongLength > 0)) return false;
    const Vec3f side = vecScale(vecNormalize(vecCross(along, lightmap.lift)).value_or(Vec3f{}), liftLength);
    const float reach = 1.0f + liftLength / alongLength;
    for (const Vec3f shift : {side, vecScale(side, -1.0f)}) {
        if (!nearestHit(rays, vecAdd(vecAdd(from, lightmap.lift), shift), along, reach, ignore)) return false;
    }
    return true;
}

}  // namespace

Vec3f visiblePoint(const CleanSampling& clean, const CleanLightmap& lightmap, const RayScene* rays, Vec3f p) {
    if (!clean.leakGuard || lightmap.triangles.empty() || rays == nullptr) return p;
    Vec3f from;
    uint32_t innerTriangle = 0;
    if (!nearestInner(lightmap, p, from, innerTriangle)) return p;  // well inside a triangle
    if (!segmentHidden(*rays, lightmap, from, p, innerTriangle)) return p;
    // Hidden on the straight way, p may still be seen around something
    // small: through the next lumel along either grid axis, itself seen
    // from the triangle. A post on the triangle's corner hides its far
    // corner from the straight way, not from the lumel beside it; a wall
    // along the edge hides every way.
    for (const Vec3f step : {lightmap.lumelStep[0], lightmap.lumelStep[1]}) {
        for (const Vec3f q : {vecAdd(p, step), vecSub(p, step)}) {
            Vec3f toQ;
            uint32_t qTriangle = innerTriangle;
            const bool qInside = !nearestInner(lightmap, q, toQ, qTriangle);
            if ((qInside || !segmentHidden(*rays, lightmap, toQ, q, qTriangle)) &&
                !segmentHidden(*rays, lightmap, q, p, innerTriangle)) {
                return p;
            }
        }
    }
    return from;
}


Vec3f shadowOrigin(const CleanLightmap& lightmap, Vec3f p) {
    if (!lightmap.anySmooth || lightmap.triangles.empty()) return p;
    double q[3];
    load(p, q);
    const CleanTriangle& on = memberAt(lightmap, q);
    if (!on.smooth) return p;
    // The weights held to the triangle: beyond an edge the point takes the
    // lift of the edge's nearest part rather than an extrapolated one.
    double w[3];
    planeWeights(q, on.corner, w);
    double sum = 0;
    for (double& k : w) sum += (k = std::max(k, 0.0));
    if (!(sum > 0)) return p;
    double lifted[3] = {q[0], q[1], q[2]};
    for (int k = 0; k < 3; ++k) {
        double n[3], toCorner[3];
        load(on.normals[k], n);
        sub3(on.corner[k], q, toCorner);
        // How far below corner k's tangent plane the point lies; a point
        // above it (a concave bend) is not lowered.
        const double below = std::max(dot3(toCorner, n), 0.0);
        for (int i = 0; i < 3; ++i) lifted[i] += w[k] / sum * below * n[i];
    }
    return toVec(lifted);
}

bool everyLumelEnclosed(const CleanLightmap& lightmap) {
    return lightmap.anyEnclosed &&
           std::all_of(lightmap.enclosed.begin(), lightmap.enclosed.end(), [](uint8_t e) { return e != 0; });
}

float sampleOffset(int32_t i, int32_t n) { return (float(i) + 0.5f) * 3.0f / float(n) - 1.5f; }

PackedColor averageColor(const uint32_t sum[3], uint32_t count) {
    if (count == 0) return 0;
    const uint32_t half = count / 2;
    return colorRgb((sum[0] + half) / count, (sum[1] + half) / count, (sum[2] + half) / count);
}

namespace {

unsigned brightness(PackedColor c) { return colorRed(c) + colorGreen(c) + colorBlue(c); }
float brightness(LinearColor c) { return c.r + c.g + c.b; }

PackedColor opaque(PackedColor c) { return c | kAlphaOpaque; }
LinearColor opaque(LinearColor c) { return c; }

// The ring fill of fillEnclosedLumels for either kind of lumel.
template <typename Colour>
void fillEnclosedRings(const CleanLightmap& lightmap, size_t w, size_t h, std::vector<Colour>& pixels,
                       Colour fallback) {
    if (!lightmap.anyEnclosed) return;
    if (w == 0 || h == 0 || lightmap.enclosed.size() != w * h || pixels.size() < w * h) return;
    std::vector<uint8_t> open = lightmap.enclosed;  // 1: still to fill
    std::vector<uint8_t> next;
    bool progress = true;
    while (progress) {
        progress = false;
        next = open;
        for (size_t y = 0; y < h; ++y) {
            for (size_t x = 0; x < w; ++x) {
                if (!open[y * w + x]) continue;
                bool found = false;
                Colour darkest{};
                for (size_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, h - 1); ++ny) {
                    for (size_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx) {
                        if (open[ny * w + nx]) continue;
                        const Colour c = pixels[ny * w + nx];
                        if (!found || brightness(c) < brightness(darkest)) darkest = c;
                        found = true;
                    }
                }
                if (!found) continue;
                pixels[y * w + x] = opaque(darkest);
                next[y * w + x] = 0;
                progress = true;
            }
        }
        open.swap(next);
    }
    for (size_t i = 0; i < w * h; ++i) {
        if (open[i]) pixels[i] = fallback;
    }
}

}  // namespace

void fillEnclosedLumels(const CleanLightmap& lightmap, ArgbImage& image, PackedColor fallback) {
    fillEnclosedRings(lightmap, image.width, image.height, image.pixels, fallback);
}

void fillEnclosedLumels(const CleanLightmap& lightmap, HdrImage& image, LinearColor fallback) {
    fillEnclosedRings(lightmap, image.width, image.height, image.pixels, fallback);
}
