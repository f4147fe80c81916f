// Light records, templates, lists and the ADD methods. See lights.h.
#include "bakelux/lights.h"

#include <algorithm>
#include <cmath>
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
// corners p: in front of its plane and, with a range, within it of the
// closest point.
bool pointLightReaches(const TriangleData& tri, LazyNearestPoint& nearest, Vec3f position, float attenuationEnd) {
    const float h = vecDot(tri.normal, position);
    bool reaches = h > tri.planeDist && (attenuationEnd == 0.0f || h - tri.planeDist <= attenuationEnd);
    if (reaches && attenuationEnd > 0.0f) {
        const std::optional<Vec3f> q = closestPointOnTriangle(nearest.get(), position);
        // A closest point that cannot be formed leaves no distance to
        // compare: the light counts as out of range.
        reaches = q && vecLength(vecSub(*q, position)) <= attenuationEnd;
    }
    return reaches;
}

// One flag per light, in lighting order: whether it can reach triangle t.
void lightsReaching(const LightingSetup& setup, uint32_t t, uint8_t* flag) {
    const TriangleData& tri = (*setup.triangles)[t];
    const Vec3f p[3] = {getVertex(*setup.mesh, tri.vertex0).position, getVertex(*setup.mesh, tri.vertex1).position,
                        getVertex(*setup.mesh, tri.vertex2).position};
    const LightLists& lights = *setup.lights;
    for (const TDirectLight& light : lights.directional) *flag++ = vecDot(tri.normal, light.direction) < 0.0f;
    LazyNearestPoint nearest{p, std::nullopt};
    for (const TOmni_Point& light : lights.omni)
        *flag++ = pointLightReaches(tri, nearest, light.position, light.attenuationEnd);
    for (const TSpotLight& light : lights.spot)
        *flag++ = pointLightReaches(tri, nearest, light.position, light.attenuationEnd);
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
        lightsReaching(setup, t, flags);
    }
    worker.nextTriangleLights.triangles = nullptr;
    // t + 1 will reuse the pixels lit now, so they must carry its lights too.
    const uint64_t next = uint64_t{t} + 1;
    if (next < triangles.size() && triangles[next].hasLightmap && equalFrames(triangles[t], triangles[next])) {
        std::vector<uint8_t>& nextFlags = worker.nextTriangleLights.flags;
        lightsReaching(setup, uint32_t(next), nextFlags.data());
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

    Vec3f point(float s, float r) const { return framePoint(origin, uSpan, vSpan, s, w, r, h); }

    PackedColor ray(const ActiveLight& light, Vec3f p) const {
        return castShadowRay(*setup.shadows, worker.rays, triangle, lightPoint(setup, light, p), p);
    }

    // The shadow ray of a light at lumel corner (s, r), cast the first time
    // a lumel of this lightmap asks for it. Corners no lumel needs (the light
    // adds nothing there) are never cast; the pixels are the same as if
    // every corner had been.
    PackedColor corner(const ActiveLight& light, uint32_t s, uint32_t r) const {
        const size_t at = light.sampleBlock * perLight + r * stride + s;
        if (worker.sampleStamps[at] != worker.lightmapSerial) {
            worker.shadowSamples[at] = ray(light, point(float(s), float(r)));
            worker.sampleStamps[at] = worker.lightmapSerial;
        }
        return worker.shadowSamples[at];
    }

    // What of the light gets to lumel (x, y) at p: the centre ray, with
    // option H averaged with the four corner rays.
    PackedColor shadowMask(const ActiveLight& light, Vec3f p, uint32_t x, uint32_t y) const {
        const PackedColor centre = ray(light, p);
        if (!oversample) return centre;
        return colorAverage5(centre, corner(light, x, y), corner(light, x + 1, y), corner(light, x, y + 1),
                             corner(light, x + 1, y + 1));
    }

    PackedColor lumel(PackedColor ambient, Vec3f normal, uint32_t x, uint32_t y) const {
        const Vec3f p = point(float(x) + 0.5f, float(y) + 0.5f);
        PackedColor colour = ambient;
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

    const size_t stride = size_t(w) + 1;
    const size_t perLight = stride * (size_t(h) + 1);
    const bool oversample = setup.shadowsEnabled && setup.shadows && setup.highQualityShadows && sampleBlocks > 0;
    if (oversample) {
        if (!reserveCornerSamples(worker, perLight * sampleBlocks)) {
            worker.samplesFailed = true;
            return;
        }
        nextLightmapSerial(worker);
    }
    const ShadingPass pass{setup, worker, t, origin, uSpan, vSpan, float(w), float(h), stride, perLight, oversample};
    worker.litLumels += uint64_t(w) * h;

    // The stored alpha is always 255, so the ambient's alpha byte never
    // shows; dropping it up front lets the white test stop as early as the
    // colour is saturated.
    const PackedColor ambient = setup.ambient & kColorWhite;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) image.pixels[size_t(y) * w + x] = pass.lumel(ambient, normal, x, y) | kAlphaOpaque;
    }
}
