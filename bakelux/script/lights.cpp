// Light records, templates, lists and the ADD methods. See lights.h.
#include "bakelux/script/lights.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "bakelux/math/MathVect.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/math/point_t.h"

// The script's properties write into these templates, and each ADD appends a copy to the list of
// its type, filling in the derived fields on the copy alone. takeScriptLights then moves the lists
// out for lighting. The evaluate functions work on any such record: a share function gives the
// cosine less the fall-offs, and lightIntensity or lightRadiance turns that share into a byte
// colour or linear floats.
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
    // The pointer holds only until the next append to the same list, which may move the elements;
    // the ADD methods use it at once.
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
    // Both direction checks run before the append, so a refused light leaves the list as it was.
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
    // Derived here because the script can change start and end separately; omniShare divides by
    // this range, so it must match the two values of this record.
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
    // The returned lists are dropped at once, which is what empties the script's lists.
    takeScriptLights();
}

LightLists takeScriptLights() {
    LightLists lists;
    // Swapping with fresh lists hands over the elements without copying and leaves the globals
    // empty for the next script.
    lists.directional.swap(directionalLights);
    lists.omni.swap(omniLights);
    lists.spot.swap(spotLights);
    return lists;
}

size_t lightCount(const LightLists& lights) {
    return lights.directional.size() + lights.omni.size() + lights.spot.size();
}

namespace {

// Unit direction from a light at `position` to p and the distance; false
// when the light sits exactly on p (no direction).
bool directionFromLight(Vec3f position, Vec3f p, Vec3f& unit, float& dist) {
    const Vec3f v = vecSub(p, position);
    dist = vecLength(v);
    // Written as a negated test so that a NaN length is refused along with zero, before the
    // division below.
    if (!(dist > 0.0f)) return false;
    unit = Vec3f{v.x / dist, v.y / dist, v.z / dist};
    return true;
}

// An end of zero or less means no attenuation, so no distance is out of range then.
bool beyondRange(float dist, float attenuationEnd) { return attenuationEnd > 0.0f && dist > attenuationEnd; }

}  // namespace

PackedColor colorCap(unsigned k, PackedColor c) {
    return colorRgb(std::min(colorRed(c), k), std::min(colorGreen(c), k), std::min(colorBlue(c), k));
}

PackedColor lightIntensity(float d, float multiplier, PackedColor color) {
    const float scaled = d * multiplier * 255.0f;
    // With d = 0.5 and multiplier 1, scaled is 127.5 and k becomes 128 in the default rounding
    // mode. A colour with red 255 and green 64 then gives red 128 and green 64: the light caps
    // channels, it does not scale them.
    const float k = std::nearbyint(scaled);
    if (!(k > 0.0f)) return 0;  // also NaN
    // Compared as a float before the conversion, since a huge or infinite k does not fit an
    // unsigned.
    return colorCap(k >= 255.0f ? 255u : unsigned(k), color);
}

namespace {

// What share of a light arrives at a point (its cosine, less the fall-offs),
// before the multiplier and the colour; 0 (or less) for nothing.
float directionalShare(Vec3f n, const TDirectLight& light) {
    // The direction points away from the light, so the dot product is negated to be positive on
    // surfaces that face it.
    const float d = -vecDot(light.direction, n);
    if (!(d > 0.0f)) return 0;
    return d;
}

float omniShare(Vec3f p, Vec3f n, const TOmni_Point& light) {
    Vec3f v;
    float dist;
    if (!directionFromLight(light.position, p, v, dist)) return 0;
    if (beyondRange(dist, light.attenuationEnd)) return 0;
    float d = -vecDot(v, n);
    if (!(d > 0.0f)) return 0;  // p faces away from the light
    if (dist > light.attenuationStart && light.attenuationEnd > 0.0f) {
        const float excess = dist - light.attenuationStart;
        // With start 256, end 512 and a distance of 384, the excess is 128 of 256 and half of d is
        // dropped. The range is positive here: beyondRange has already turned away distances past
        // the end, so a distance past the start means that start lies below end.
        const float drop = excess * d / light.attenuationRange;
        d = d - drop;
    }
    return d;
}

float spotShare(Vec3f p, Vec3f n, const TSpotLight& light) {
    Vec3f v;
    float dist;
    if (!directionFromLight(light.position, p, v, dist)) return 0;
    if (beyondRange(dist, light.attenuationEnd)) return 0;
    const Vec3f axis = vecSub(light.target, light.position);
    const float axisLength = vecLength(axis);
    if (!(axisLength > 0.0f)) return 0;  // no axis, no cone
    float c = vecDot(v, axis) / axisLength;
    // Must come before the angle test: clamp passes NaN through, and a NaN angle would compare
    // false with both phi and theta and so count as full strength.
    if (std::isnan(c)) return 0;
    // Rounding can push the cosine of a point on the axis slightly past 1, where acos gives NaN.
    c = std::clamp(c, -1.0f, 1.0f);
    const float angle = static_cast<float>(std::acos(static_cast<double>(c)));
    if (angle > light.phi) return 0;
    float d = -vecDot(v, n);
    if (!(d > 0.0f)) return 0;
    // Past theta but not past phi means phi is greater than theta, so the division by coneRange
    // below has a positive divisor.
    const float coneExcess = angle > light.theta ? angle - light.theta : 0.0f;
    const float distanceExcess =
        (dist > light.attenuationStart && light.attenuationEnd > 0.0f) ? dist - light.attenuationStart : 0.0f;
    if (coneExcess > 0.0f) {
        const float drop = coneExcess * d / light.coneRange;
        d = d - drop;
    }
    if (distanceExcess > 0.0f) {
        // Taken from the d already reduced by the cone, so the two fall-offs multiply: halfway
        // through both, d = 1 falls to 0.5 and then to 0.25.
        const float drop = distanceExcess * d / light.attenuationRange;
        d = d - drop;
    }
    return d;
}

}  // namespace

PackedColor evaluateDirectional(Vec3f n, const TDirectLight& light) {
    return lightIntensity(directionalShare(n, light), light.multiplier, light.color);
}

PackedColor evaluateOmni(Vec3f p, Vec3f n, const TOmni_Point& light) {
    return lightIntensity(omniShare(p, n, light), light.multiplier, light.color);
}

PackedColor evaluateSpot(Vec3f p, Vec3f n, const TSpotLight& light) {
    return lightIntensity(spotShare(p, n, light), light.multiplier, light.color);
}

LinearColor lightRadiance(float d, float multiplier, PackedColor color) {
    // No rounding and no ceiling, unlike lightIntensity: d = 1 with multiplier 4 gives white light
    // a value of 4 per channel.
    const float k = d * multiplier;
    if (!(k > 0.0f)) return LinearColor{};  // also NaN
    return LinearColor{k * (float(colorRed(color)) / 255.0f), k * (float(colorGreen(color)) / 255.0f),
                       k * (float(colorBlue(color)) / 255.0f)};
}

LinearColor evaluateDirectionalHdr(Vec3f n, const TDirectLight& light) {
    return lightRadiance(directionalShare(n, light), light.multiplier, light.color);
}

LinearColor evaluateOmniHdr(Vec3f p, Vec3f n, const TOmni_Point& light) {
    return lightRadiance(omniShare(p, n, light), light.multiplier, light.color);
}

LinearColor evaluateSpotHdr(Vec3f p, Vec3f n, const TSpotLight& light) {
    return lightRadiance(spotShare(p, n, light), light.multiplier, light.color);
}
