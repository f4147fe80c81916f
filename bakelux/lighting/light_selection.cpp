// Light selection: which lights can reach a triangle, with the grid that
// keeps the point lights' test to those whose reach can touch it. See
// light_selection.h.
#include "bakelux/lighting/light_selection.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

#include "bakelux/math/MathVect.h"
#include "bakelux/math/point_t.h"
#include "bakelux/script/lights.h"

namespace {

// A point light's range when the grid can hold it: positive and finite,
// at a finite position.
bool hasFiniteReach(Vec3f position, float end) { return end > 0.0f && std::isfinite(end) && vecIsFinite(position); }

// Grid cells along the widest axis at most; a light's box spans about two
// cells along each axis when the ranges are alike.
constexpr double kGridCellsAcross = 64;

// A light is filed under the cells of its range widened by this factor,
// which covers what the cull adds to the range for the float normal's
// error and rounding (below 2.6 per cent of it, see reachTouches).
constexpr double kFiledReach = 1.03;

int32_t gridCell(const LightGrid& grid, int axis, double x) {
    const double cell = std::floor((x - grid.origin[axis]) / grid.cellSize);
    if (!(cell >= 0)) return 0;
    return cell >= grid.dims[axis] ? grid.dims[axis] - 1 : int32_t(cell);
}

}  // namespace

void buildLightGrid(LightGrid& grid, const LightLists& lights) {
    grid = LightGrid{};
    std::vector<Vec3f> positions;
    std::vector<float> ends;
    for (const TOmni_Point& light : lights.omni) {
        positions.push_back(light.position);
        ends.push_back(light.attenuationEnd);
    }
    for (const TSpotLight& light : lights.spot) {
        positions.push_back(light.position);
        ends.push_back(light.attenuationEnd);
    }
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    std::vector<double> diameters;
    std::vector<uint32_t> held;
    for (uint32_t i = 0; i < positions.size(); ++i) {
        if (!hasFiniteReach(positions[i], ends[i])) {
            grid.unculled.push_back(i);
            continue;
        }
        const double c[3] = {positions[i].x, positions[i].y, positions[i].z};
        for (int a = 0; a < 3; ++a) {
            const double reach = ends[i] * kFiledReach;
            lo[a] = held.empty() ? c[a] - reach : std::min(lo[a], c[a] - reach);
            hi[a] = held.empty() ? c[a] + reach : std::max(hi[a], c[a] + reach);
        }
        diameters.push_back(2.0 * ends[i]);
        held.push_back(i);
    }
    if (held.empty()) return;
    std::nth_element(diameters.begin(), diameters.begin() + diameters.size() / 2, diameters.end());
    const double widest = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    grid.cellSize = std::max({diameters[diameters.size() / 2], widest / kGridCellsAcross, 1e-30});
    for (int a = 0; a < 3; ++a) {
        grid.origin[a] = lo[a];
        grid.dims[a] = int32_t(std::clamp(std::ceil((hi[a] - lo[a]) / grid.cellSize), 1.0, kGridCellsAcross));
    }
    const size_t cells = size_t(grid.dims[0]) * size_t(grid.dims[1]) * size_t(grid.dims[2]);
    // Two passes: count each cell's lights, then place them.
    grid.cellStart.assign(cells + 1, 0);
    std::vector<uint32_t> fill(cells, 0);
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i : held) {
            const double c[3] = {positions[i].x, positions[i].y, positions[i].z};
            int32_t first[3], last[3];
            for (int a = 0; a < 3; ++a) {
                first[a] = gridCell(grid, a, c[a] - ends[i] * kFiledReach);
                last[a] = gridCell(grid, a, c[a] + ends[i] * kFiledReach);
            }
            for (int32_t z = first[2]; z <= last[2]; ++z) {
                for (int32_t y = first[1]; y <= last[1]; ++y) {
                    for (int32_t x = first[0]; x <= last[0]; ++x) {
                        const size_t cell = (size_t(z) * size_t(grid.dims[1]) + size_t(y)) * size_t(grid.dims[0]) + size_t(x);
                        if (pass == 0) {
                            ++grid.cellStart[cell + 1];
                        } else {
                            grid.entries[grid.cellStart[cell] + fill[cell]++] = i;
                        }
                    }
                }
            }
        }
        if (pass == 0) {
            for (size_t cell = 0; cell < cells; ++cell) grid.cellStart[cell + 1] += grid.cellStart[cell];
            grid.entries.resize(grid.cellStart[cells]);
        }
    }
}

namespace {

// The closest-point query of one triangle, prepared when a light first needs it.
struct LazyNearestPoint {
    const Vec3f (&corners)[3];
    std::optional<NearestPointTriangle> prepared;

    const NearestPointTriangle& get() {
        if (!prepared) prepared = nearestPointTriangle(corners[0], corners[1], corners[2]);
        return *prepared;
    }
};

// Whether an omni or spot light at `position` can reach the triangle with
// corners p: in front of its plane (either side for a smoothed triangle)
// and, with a range, within it of the closest point.
bool pointLightReaches(const TriangleData& tri, LazyNearestPoint& nearest, Vec3f position, float attenuationEnd,
                       bool smoothed) {
    const float h = vecDot(tri.normal, position);
    // A smoothed triangle's lumels can face a light behind its plane.
    const float height = smoothed ? std::fabs(h - tri.planeDist) : h - tri.planeDist;
    bool reaches = (smoothed || h > tri.planeDist) && (attenuationEnd == 0.0f || height <= attenuationEnd);
    if (reaches && attenuationEnd > 0.0f) {
        const std::optional<Vec3f> q = closestPointOnTriangle(nearest.get(), position);
        // A closest point that cannot be formed leaves no distance to
        // compare: the light counts as out of range.
        reaches = q && vecLength(vecSub(*q, position)) <= attenuationEnd;
    }
    return reaches;
}

// Light selection with the grid: a point light is tested exactly only
// when its reach can touch the triangle. The cull never clears a flag the
// exact test would set: the exact test measures from the light to the
// closest point it forms, which is within the float normal's error of the
// triangle (the foot on the float plane) or on an edge, so a light whose
// reach misses the triangle's box by more than that error, scaled by the
// distances involved, is out of range for it too. A sliver whose float
// normal is far off gets the exact test for every light.
constexpr double kSliverNormalError = 1e-2;

double axisOf(Vec3f v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

struct TriangleReach {
    double lo[3], hi[3];  // the corners' box
    double normalError;   // |float normal - normal in double|; infinity for a sliver
    double diagonal;
    double slack;         // the float arithmetic's rounding, in world units
};

TriangleReach triangleReach(const Vec3f (&p)[3], const NearestPointTriangle& nearest) {
    TriangleReach r;
    double magnitude = 0;
    for (int a = 0; a < 3; ++a) {
        const double c[3] = {axisOf(p[0], a), axisOf(p[1], a), axisOf(p[2], a)};
        r.lo[a] = std::min({c[0], c[1], c[2]});
        r.hi[a] = std::max({c[0], c[1], c[2]});
        magnitude = std::max({magnitude, std::fabs(r.lo[a]), std::fabs(r.hi[a])});
    }
    r.diagonal = std::sqrt((r.hi[0] - r.lo[0]) * (r.hi[0] - r.lo[0]) + (r.hi[1] - r.lo[1]) * (r.hi[1] - r.lo[1]) +
                           (r.hi[2] - r.lo[2]) * (r.hi[2] - r.lo[2]));
    r.slack = magnitude * 0x1p-14 + 0x1p-60;
    r.normalError = std::numeric_limits<double>::infinity();
    if (!nearest.normal) {
        r.normalError = 0;  // no closest point: the exact test never reaches it
        return r;
    }
    const double e1[3] = {double(p[1].x - p[0].x), double(p[1].y - p[0].y), double(p[1].z - p[0].z)};
    const double e2[3] = {double(p[2].x - p[0].x), double(p[2].y - p[0].y), double(p[2].z - p[0].z)};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(length > 0) || !std::isfinite(length)) return r;
    const Vec3f f = *nearest.normal;
    const double d[3] = {f.x - n[0] / length, f.y - n[1] / length, f.z - n[2] / length};
    const double error = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (error < kSliverNormalError) r.normalError = error;
    return r;
}

// Whether a light at position with range end can reach the triangle at all.
bool reachTouches(const TriangleReach& r, Vec3f position, float end) {
    const double pos[3] = {position.x, position.y, position.z};
    double squared = 0;
    for (int a = 0; a < 3; ++a) {
        const double below = r.lo[a] - pos[a], above = pos[a] - r.hi[a];
        const double gap = std::max({below, above, 0.0});
        squared += gap * gap;
    }
    // The foot on the float plane strays from the triangle by at most
    // 2 normalError |light - P0| (with |light - P0| <= end + diagonal once
    // it is in range).
    const double reach = double(end) * (1 + 0x1p-16) + 2.5 * r.normalError * (double(end) + r.diagonal) + r.slack;
    return squared <= reach * reach;
}

// The point lights whose grid cells the triangle's box (widened as the cull
// widens it) touches, each once, in number order.
void gridCandidates(const LightGrid& grid, const TriangleReach& r, std::vector<uint32_t>& out) {
    out.clear();
    const double widen = 2.5 * r.normalError * r.diagonal + r.slack;
    int32_t first[3], last[3];
    for (int a = 0; a < 3; ++a) {
        first[a] = gridCell(grid, a, r.lo[a] - widen);
        last[a] = gridCell(grid, a, r.hi[a] + widen);
    }
    for (int32_t z = first[2]; z <= last[2]; ++z) {
        for (int32_t y = first[1]; y <= last[1]; ++y) {
            for (int32_t x = first[0]; x <= last[0]; ++x) {
                const size_t cell = (size_t(z) * size_t(grid.dims[1]) + size_t(y)) * size_t(grid.dims[0]) + size_t(x);
                out.insert(out.end(), grid.entries.begin() + grid.cellStart[cell],
                           grid.entries.begin() + grid.cellStart[cell + 1]);
            }
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// One flag per point light (omni, then spot): whether it can reach the
// triangle with corners p.
void pointLightsReaching(const LightingSetup& setup, const TriangleData& tri, const Vec3f (&p)[3], bool smoothed,
                         uint8_t* flag, std::vector<uint32_t>& candidates) {
    const LightLists& lights = *setup.lights;
    const uint32_t omniCount = uint32_t(lights.omni.size());
    const uint32_t count = omniCount + uint32_t(lights.spot.size());
    LazyNearestPoint nearest{p, std::nullopt};
    auto test = [&](uint32_t i) {
        if (i < omniCount) {
            const TOmni_Point& light = lights.omni[i];
            flag[i] = pointLightReaches(tri, nearest, light.position, light.attenuationEnd, smoothed);
        } else {
            const TSpotLight& light = lights.spot[i - omniCount];
            flag[i] = pointLightReaches(tri, nearest, light.position, light.attenuationEnd, smoothed);
        }
    };
    const LightGrid* grid = setup.lightGrid;
    if (!grid || grid->dims[0] == 0) {
        for (uint32_t i = 0; i < count; ++i) test(i);
        return;
    }
    const TriangleReach reach = triangleReach(p, nearest.get());
    if (!std::isfinite(reach.normalError)) {
        for (uint32_t i = 0; i < count; ++i) test(i);
        return;
    }
    std::fill(flag, flag + count, uint8_t{0});
    for (uint32_t i : grid->unculled) test(i);
    gridCandidates(*grid, reach, candidates);
    for (uint32_t i : candidates) {
        const bool omni = i < omniCount;
        const Vec3f position = omni ? lights.omni[i].position : lights.spot[i - omniCount].position;
        const float end = omni ? lights.omni[i].attenuationEnd : lights.spot[i - omniCount].attenuationEnd;
        if (reachTouches(reach, position, end)) test(i);
    }
}

// One flag per light, in lighting order: whether it can reach triangle t.
void lightsReaching(const LightingSetup& setup, uint32_t t, uint8_t* flag, std::vector<uint32_t>& candidates) {
    const TriangleData& tri = (*setup.triangles)[t];
    const Vec3f p[3] = {getVertex(*setup.mesh, tri.vertex0).position, getVertex(*setup.mesh, tri.vertex1).position,
                        getVertex(*setup.mesh, tri.vertex2).position};
    const LightLists& lights = *setup.lights;
    const bool smoothed = smoothedTriangle(setup.clean, t);
    for (const TDirectLight& light : lights.directional) {
        *flag++ = vecDot(tri.normal, light.direction) < 0.0f ||
                  (smoothed && cornerNormalFaces(*setup.clean, t, light.toLight));
    }
    pointLightsReaching(setup, tri, p, smoothed, flag, candidates);
}

}  // namespace

bool selectLights(const LightingSetup& setup, LightingWorker& worker, uint32_t t) {
    const TriangleTable& triangles = *setup.triangles;
    if (t >= triangles.size() || !triangles[t].hasLightmap) return false;
    // The flags of t were worked out already when t directly followed the
    // triangle selected before it with an equal frame.
    uint8_t* flags = worker.affectsTriangle.data();
    if (worker.nextTriangleLights.triangles == &triangles && worker.nextTriangleLights.triangle == t) {
        std::copy(worker.nextTriangleLights.flags.begin(), worker.nextTriangleLights.flags.end(), flags);
    } else {
        lightsReaching(setup, t, flags, worker.candidateLights);
    }
    worker.nextTriangleLights.triangles = nullptr;
    // t + 1 will reuse the pixels lit now, so they must carry its lights too.
    const uint64_t next = uint64_t{t} + 1;
    if (next < triangles.size() && triangles[next].hasLightmap && equalFrames(triangles[t], triangles[next])) {
        std::vector<uint8_t>& nextFlags = worker.nextTriangleLights.flags;
        lightsReaching(setup, uint32_t(next), nextFlags.data(), worker.candidateLights);
        for (size_t i = 0; i < nextFlags.size(); ++i) flags[i] |= nextFlags[i];
        worker.nextTriangleLights.triangles = &triangles;
        worker.nextTriangleLights.triangle = uint32_t(next);
    }
    return true;
}

void selectLightsAtPoint(const LightingSetup& setup, LightingWorker& worker, Vec3f p, Vec3f n) {
    const LightLists& lights = *setup.lights;
    uint8_t* flag = worker.affectsTriangle.data();
    for (const TDirectLight& light : lights.directional) *flag++ = vecDot(n, light.direction) < 0.0f;
    // The triangle test's rule for a point on the plane through p: in front
    // of it, and within the range when there is one.
    const float planeDist = vecDot(n, p);
    auto reaches = [&](Vec3f position, float end) {
        const float height = vecDot(n, position) - planeDist;
        if (!(height > 0.0f) || !(end == 0.0f || height <= end)) return false;
        return !(end > 0.0f) || vecLength(vecSub(p, position)) <= end;
    };
    for (const TOmni_Point& light : lights.omni) *flag++ = reaches(light.position, light.attenuationEnd);
    for (const TSpotLight& light : lights.spot) *flag++ = reaches(light.position, light.attenuationEnd);
}

void pointLightsNear(const LightingSetup& setup, Vec3f p, std::vector<uint32_t>& out) {
    out.clear();
    const LightLists& lights = *setup.lights;
    if (!setup.lightGrid) {
        for (uint32_t i = 0; i < lights.omni.size() + lights.spot.size(); ++i) out.push_back(i);
        return;
    }
    const LightGrid& grid = *setup.lightGrid;
    if (grid.dims[0] == 0) {  // no light has a range
        out = grid.unculled;
        return;
    }
    // A light is filed under every cell its widened range touches, so a
    // point within its range lies in one of them (points beyond the grid
    // are within no light's range; the edge cells stand in for them).
    const double at[3] = {p.x, p.y, p.z};
    size_t cell = 0;
    for (int a = 2; a >= 0; --a) cell = cell * size_t(grid.dims[a]) + size_t(gridCell(grid, a, at[a]));
    std::merge(grid.entries.begin() + grid.cellStart[cell], grid.entries.begin() + grid.cellStart[cell + 1],
               grid.unculled.begin(), grid.unculled.end(), std::back_inserter(out));
}
