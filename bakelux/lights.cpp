// Light records, templates, lists and the ADD methods. See lights.h.
#include "bakelux/lights.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "bakelux/MathVect.h"
#include "bakelux/RGBColor.h"
#include "bakelux/point_t.h"

TDirectLight directionalTemplate;
TOmni_Point omniTemplate;
TSpotLight spotTemplate;

std::vector<TDirectLight> directionalLights;
std::vector<TOmni_Point> omniLights;
std::vector<TSpotLight> spotLights;

namespace {

// Appends a copy of the template; gives null when memory runs out.
template <typename Light>
Light* appendCopy(std::vector<Light>& list, const Light& templateLight) {
    try {
        list.push_back(templateLight);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &list.back();
}

const char* const kOutOfMemory = "Not enough memory to add the light.";

}  // namespace

std::string addDirectionalLight() {
    const Vec3f d = directionalTemplate.direction;
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) {
        return "Directional light has a zero direction (0, 0, 0): "
               "set DIRECTIONAL.DIRECTION to a nonzero vector before DIRECTIONAL.ADD.";
    }
    // The same single-precision normalisation as every other unit vector of
    // the generator; it refuses lengths whose square leaves the float range.
    const std::optional<Vec3f> unit = vecNormalize(d);
    if (!unit) {
        return "Directional light direction cannot be made unit length (its length is out of "
               "the float range): scale DIRECTIONAL.DIRECTION before DIRECTIONAL.ADD.";
    }
    TDirectLight* light = appendCopy(directionalLights, directionalTemplate);
    if (!light) return kOutOfMemory;
    light->direction = *unit;
    light->toLight = vecNegate(*unit);
    return {};
}

std::string addOmniLight() {
    TOmni_Point* light = appendCopy(omniLights, omniTemplate);
    if (!light) return kOutOfMemory;
    light->attenuationRange = light->attenuationEnd - light->attenuationStart;
    return {};
}

std::string addSpotLight() {
    TSpotLight* light = appendCopy(spotLights, spotTemplate);
    if (!light) return kOutOfMemory;
    light->attenuationRange = light->attenuationEnd - light->attenuationStart;
    light->coneRange = light->phi - light->theta;
    return {};
}

void resetLights() {
    directionalTemplate = TDirectLight{};
    omniTemplate = TOmni_Point{};
    spotTemplate = TSpotLight{};
    takeScriptLights();
}

LightLists takeScriptLights() {
    LightLists lists;
    lists.directional.swap(directionalLights);
    lists.omni.swap(omniLights);
    lists.spot.swap(spotLights);
    return lists;
}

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

size_t lightCount(const LightLists& lights) {
    return lights.directional.size() + lights.omni.size() + lights.spot.size();
}

// ---------------------------------------------------------------------------
// Lumel shading.

namespace {

// Unit direction from a light at `position` to p and the distance; false
// when the light sits exactly on p (no direction).
bool directionFromLight(Vec3f position, Vec3f p, Vec3f& unit, float& dist) {
    const Vec3f v = vecSub(p, position);
    dist = vecLength(v);
    if (!(dist > 0.0f)) return false;
    unit = Vec3f{v.x / dist, v.y / dist, v.z / dist};
    return true;
}

bool beyondRange(float dist, float attenuationEnd) { return attenuationEnd > 0.0f && dist > attenuationEnd; }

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

// Collects the enabled lights the worker marked, in lighting order; gives
// the number of shadow casters among them (their sample blocks).
uint32_t collectActiveLights(const LightingSetup& setup, LightingWorker& worker) {
    worker.activeLights.clear();
    const bool shadows = setup.shadowsEnabled && setup.shadows != nullptr;
    uint32_t slot = 0, blocks = 0;
    auto add = [&](ActiveLight::Kind kind, uint32_t index, bool enabled, bool castShadows) {
        if (enabled && worker.affectsTriangle[slot]) {
            const bool casts = shadows && castShadows;
            worker.activeLights.push_back(ActiveLight{kind, casts, index, slot, casts ? blocks : 0});
            blocks += casts;
        }
        ++slot;
    };
    const LightLists& lights = *setup.lights;
    for (uint32_t i = 0; i < lights.directional.size(); ++i)
        add(ActiveLight::kDirectional, i, lights.directional[i].enabled, lights.directional[i].castShadows);
    for (uint32_t i = 0; i < lights.omni.size(); ++i)
        add(ActiveLight::kOmni, i, lights.omni[i].enabled, lights.omni[i].castShadows);
    for (uint32_t i = 0; i < lights.spot.size(); ++i)
        add(ActiveLight::kSpot, i, lights.spot[i].enabled, lights.spot[i].castShadows);
    return blocks;
}

PackedColor evaluateActive(const LightLists& lights, const ActiveLight& light, Vec3f p, Vec3f n) {
    switch (light.kind) {
        case ActiveLight::kDirectional:
            return evaluateDirectional(n, lights.directional[light.index]);
        case ActiveLight::kOmni:
            return evaluateOmni(p, n, lights.omni[light.index]);
        case ActiveLight::kSpot:
            return evaluateSpot(p, n, lights.spot[light.index]);
    }
    return 0;
}

// Where the shadow ray of a light toward p starts.
Vec3f lightPoint(const LightingSetup& setup, const ActiveLight& light, Vec3f p) {
    const LightLists& lights = *setup.lights;
    switch (light.kind) {
        case ActiveLight::kDirectional:
            return vecAdd(p, vecScale(lights.directional[light.index].toLight, setup.sceneDiagonal));
        case ActiveLight::kOmni:
            return lights.omni[light.index].position;
        case ActiveLight::kSpot:
            return lights.spot[light.index].position;
    }
    return p;
}

// The world point of lightmap position (s / w, r / h).
Vec3f framePoint(Vec3f origin, Vec3f uSpan, Vec3f vSpan, float s, float w, float r, float h) {
    const float u = s / w;
    const float v = r / h;
    return vecAdd(vecAdd(origin, vecScale(uSpan, u)), vecScale(vSpan, v));
}

}  // namespace

PackedColor colorCap(unsigned k, PackedColor c) {
    return colorRgb(std::min(colorRed(c), k), std::min(colorGreen(c), k), std::min(colorBlue(c), k));
}

PackedColor lightIntensity(float d, float multiplier, PackedColor color) {
    const float scaled = d * multiplier * 255.0f;
    const float k = std::nearbyint(scaled);
    if (!(k > 0.0f)) return 0;  // also NaN
    return colorCap(k >= 255.0f ? 255u : unsigned(k), color);
}

PackedColor evaluateDirectional(Vec3f n, const TDirectLight& light) {
    const float d = -vecDot(light.direction, n);
    if (!(d > 0.0f)) return 0;
    return lightIntensity(d, light.multiplier, light.color);
}

PackedColor evaluateOmni(Vec3f p, Vec3f n, const TOmni_Point& light) {
    Vec3f v;
    float dist;
    if (!directionFromLight(light.position, p, v, dist)) return 0;
    if (beyondRange(dist, light.attenuationEnd)) return 0;
    float d = -vecDot(v, n);
    if (!(d > 0.0f)) return 0;  // p faces away from the light
    if (dist > light.attenuationStart && light.attenuationEnd > 0.0f) {
        const float excess = dist - light.attenuationStart;
        const float drop = excess * d / light.attenuationRange;
        d = d - drop;
    }
    return lightIntensity(d, light.multiplier, light.color);
}

PackedColor evaluateSpot(Vec3f p, Vec3f n, const TSpotLight& light) {
    Vec3f v;
    float dist;
    if (!directionFromLight(light.position, p, v, dist)) return 0;
    if (beyondRange(dist, light.attenuationEnd)) return 0;
    const Vec3f axis = vecSub(light.target, light.position);
    const float axisLength = vecLength(axis);
    if (!(axisLength > 0.0f)) return 0;  // no axis, no cone
    float c = vecDot(v, axis) / axisLength;
    if (std::isnan(c)) return 0;
    c = std::clamp(c, -1.0f, 1.0f);
    const float angle = static_cast<float>(std::acos(static_cast<double>(c)));
    if (angle > light.phi) return 0;
    float d = -vecDot(v, n);
    if (!(d > 0.0f)) return 0;
    const float coneExcess = angle > light.theta ? angle - light.theta : 0.0f;
    const float distanceExcess =
        (dist > light.attenuationStart && light.attenuationEnd > 0.0f) ? dist - light.attenuationStart : 0.0f;
    if (coneExcess > 0.0f) {
        const float drop = coneExcess * d / light.coneRange;
        d = d - drop;
    }
    if (distanceExcess > 0.0f) {
        const float drop = distanceExcess * d / light.attenuationRange;
        d = d - drop;
    }
    return lightIntensity(d, light.multiplier, light.color);
}

bool prepareLightingWorker(const LightingSetup& setup, LightingWorker& worker) {
    const size_t lights = lightCount(*setup.lights);
    try {
        worker.affectsTriangle.assign(lights, 0);
        worker.nextTriangleLights.flags.assign(lights, 0);
        worker.nextTriangleLights.triangles = nullptr;
        worker.activeLights.clear();
        worker.activeLights.reserve(lights);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The oversampling buffers grow to what the lightmaps a worker lights
    // need: sizing them for the largest lightmap possible would cost
    // (M + 1)^2 entries per light and thread.
    std::vector<PackedColor>().swap(worker.shadowSamples);
    std::vector<uint32_t>().swap(worker.sampleStamps);
    worker.lightmapSerial = 0;
    worker.samplesFailed = false;
    worker.litLumels = 0;
    worker.indirectCounts = IndirectCounts{};
    if (setup.shadows) return prepareShadowWorker(*setup.shadows, worker.rays, setup.recordSegments);
    worker.rays = ShadowWorker{};
    return true;
}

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

namespace {

// One lightmap being shaded: its frame and the layout of the oversampling
// buffers (corners packed with a row stride of w + 1 in each shadow
// caster's block of (w + 1) x (h + 1) entries).
struct ShadingPass {
    const LightingSetup& setup;
    LightingWorker& worker;
    uint32_t triangle;
    Vec3f origin, uSpan, vSpan;
    float w, h;
    size_t stride, perLight;
    bool oversample;
    CleanLightmap* clean;  // null: every clean-lightmap setting at its default

    Vec3f point(float s, float r) const { return framePoint(origin, uSpan, vSpan, s, w, r, h); }

    PackedColor ray(const ActiveLight& light, Vec3f p) const {
        if (clean) p = shadowOrigin(*clean, p);
        return castShadowRay(*setup.shadows, worker.rays, triangle, lightPoint(setup, light, p), p);
    }

    // The level's rays for the leak guard's tests: the shadows', or without
    // shadows those of the indirect light; none with neither.
    const RayScene* guardRays() const {
        if (setup.shadowsEnabled && setup.shadows) return &setup.shadows->rays;
        return setup.indirect ? setup.indirect->rays : nullptr;
    }

    // Where a frame point is lit under the clean-lightmap settings.
    Vec3f litPoint(Vec3f p) const { return visiblePoint(*setup.clean, *clean, guardRays(), p); }

    // The shadow ray of a light at lumel corner (s, r), cast the first time
    // a lumel of this lightmap asks for it. Corners no lumel needs (the light
    // adds nothing there) are never cast; the pixels are the same as if
    // every corner had been.
    PackedColor corner(const ActiveLight& light, uint32_t s, uint32_t r) const {
        const size_t at = light.sampleBlock * perLight + r * stride + s;
        if (worker.sampleStamps[at] != worker.lightmapSerial) {
            // With the leak guard a hidden corner moves onto the triangle,
            // as a lumel's centre does.
            const Vec3f p = point(float(s), float(r));
            worker.shadowSamples[at] = ray(light, clean ? litPoint(p) : p);
            worker.sampleStamps[at] = worker.lightmapSerial;
        }
        return worker.shadowSamples[at];
    }

    // What of the light gets to lumel (x, y) at p: the centre ray, with
    // option H averaged with the four corner rays.
    PackedColor shadowMask(const ActiveLight& light, Vec3f p, uint32_t x, uint32_t y) const {
        if (clean && setup.clean->samples > 1) return sampledShadow(light, x, y);
        const PackedColor centre = ray(light, p);
        if (!oversample) return centre;
        return colorAverage5(centre, corner(light, x, y), corner(light, x + 1, y), corner(light, x, y + 1),
                             corner(light, x + 1, y + 1));
    }

    // LIGHTMAP.SAMPLES: N x N rays over the pattern around lumel (x, y),
    // averaged.
    PackedColor sampledShadow(const ActiveLight& light, uint32_t x, uint32_t y) const {
        const int32_t n = setup.clean->samples;
        uint32_t sum[3] = {0, 0, 0};
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t i = 0; i < n; ++i) {
                const Vec3f q = point(float(x) + 0.5f + sampleOffset(i, n), float(y) + 0.5f + sampleOffset(j, n));
                const PackedColor c = ray(light, litPoint(q));
                sum[0] += colorRed(c);
                sum[1] += colorGreen(c);
                sum[2] += colorBlue(c);
            }
        }
        return averageColor(sum, uint32_t(n * n));
    }

    // With the leak guard a hidden point moves onto the triangle, and an
    // enclosed one is not lit (filled from its neighbours once all are lit). With
    // smoothing the normal is interpolated at the lumel's centre, not at the
    // moved point: the normals beyond an edge then go on as across it.
    bool cleanPoint(Vec3f& p, Vec3f& normal, uint32_t x, uint32_t y) const {
        const Vec3f centre = p;
        p = litPoint(p);
        if (!vecEqual(p, centre)) {
            clean->moved[size_t(y) * clean->width + x] = 1;
            clean->anyMoved = true;
        }
        if (setup.clean->leakGuard && !clean->probesOff && guardRays() &&
            pointEnclosed(*guardRays(), *clean, triangle, p)) {
            clean->enclosed[size_t(y) * clean->width + x] = 1;
            clean->anyEnclosed = true;
            return false;
        }
        normal = shadingNormal(*clean, centre, normal);
        return true;
    }

    PackedColor lumel(PackedColor ambient, Vec3f normal, uint32_t x, uint32_t y) const {
        Vec3f p = point(float(x) + 0.5f, float(y) + 0.5f);
        if (clean && !cleanPoint(p, normal, x, y)) return ambient;
        PackedColor colour = setup.indirect ? indirectLumelStart(*setup.indirect, worker.indirectCounts, ambient,
                                                                 triangle, p, normal, x, y)
                                            : ambient;
        for (const ActiveLight& light : worker.activeLights) {
            if (colour == kColorWhite) break;
            // A light that adds nothing here needs no shadow ray: whatever the
            // ray said, the colour would stay as it is.
            const PackedColor lit = evaluateActive(*setup.lights, light, p, normal);
            if (colorAdd(colour, lit) == colour) continue;
            const PackedColor mask = light.castsShadows ? shadowMask(light, p, x, y) : kColorWhite;
            if (mask == kColorBlack) continue;
            colour = colorAdd(colour, colorMin(lit, mask));
        }
        return colour;
    }
};

// Lights every lumel again with the enclosure probes off (see
// CleanLightmap::probesOff).
void relightWithoutProbes(const ShadingPass& pass, CleanLightmap& clean, ArgbImage& image, PackedColor ambient,
                          Vec3f normal) {
    clean.probesOff = true;
    clean.anyEnclosed = false;
    std::fill(clean.enclosed.begin(), clean.enclosed.end(), uint8_t{0});
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            image.pixels[size_t(y) * image.width + x] = pass.lumel(ambient, normal, x, y) | kAlphaOpaque;
        }
    }
}

// Room for `entries` corner results; new entries get stamp 0, which no
// lightmap serial has. False when memory runs out.
bool reserveCornerSamples(LightingWorker& worker, size_t entries) {
    if (worker.shadowSamples.size() >= entries && worker.sampleStamps.size() >= entries) return true;
    try {
        worker.shadowSamples.resize(entries, 0);
        worker.sampleStamps.resize(entries, 0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// Starts a new lightmap for the corner stamps; on the serial's wrap every
// stamp is cleared so none can match by accident.
void nextLightmapSerial(LightingWorker& worker) {
    if (++worker.lightmapSerial == 0) {
        std::fill(worker.sampleStamps.begin(), worker.sampleStamps.end(), 0u);
        worker.lightmapSerial = 1;
    }
}

}  // namespace

void shadeLightmap(const LightingSetup& setup, LightingWorker& worker, uint32_t t, ArgbImage& image, Vec3f origin,
                   Vec3f uSpan, Vec3f vSpan, Vec3f normal) {
    const uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || image.pixels.size() < size_t(w) * h) return;
    const uint32_t sampleBlocks = collectActiveLights(setup, worker);
    CleanLightmap* clean = nullptr;
    if (setup.clean) {
        clean = &worker.cleanLightmap;
        if (!beginCleanLightmap(*setup.clean, *setup.mesh, *setup.triangles, t, w, h, normal, *clean)) {
            worker.samplesFailed = true;
            return;
        }
    }

    const size_t stride = size_t(w) + 1;
    const size_t perLight = stride * (size_t(h) + 1);
    // LIGHTMAP.SAMPLES above 1 takes the place of option H's corners.
    const bool oversample = setup.shadowsEnabled && setup.shadows && setup.highQualityShadows && sampleBlocks > 0 &&
                            !(setup.clean && setup.clean->samples > 1);
    if (oversample) {
        if (!reserveCornerSamples(worker, perLight * sampleBlocks)) {
            worker.samplesFailed = true;
            return;
        }
        nextLightmapSerial(worker);
    }
    const ShadingPass pass{setup, worker, t, origin, uSpan, vSpan, float(w), float(h), stride, perLight, oversample,
                           clean};
    worker.litLumels += uint64_t(w) * h;

    // The stored alpha is always 255, so the ambient's alpha byte never
    // shows; dropping it up front lets the white test stop as early as the
    // colour is saturated.
    const PackedColor ambient = setup.ambient & kColorWhite;
    const SecondsTimer timer(setup.indirect ? &worker.indirectCounts.shadingSeconds : nullptr);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) image.pixels[size_t(y) * w + x] = pass.lumel(ambient, normal, x, y) | kAlphaOpaque;
    }
    if (clean && everyLumelEnclosed(*clean)) relightWithoutProbes(pass, *clean, image, ambient, normal);
    if (clean) fillEnclosedLumels(*clean, image, ambient | kAlphaOpaque);
}
