// Light records, templates, lists and the ADD methods. See lights.h.
#include "bakelux/lights.h"

#include <new>
#include <optional>

#include "bakelux/MathVect.h"

TDirectLight directionalTemplate;
TOmni_Point omniTemplate;
TSpotLight spotTemplate;

std::vector<TDirectLight> directionalLights;
std::vector<TOmni_Point> omniLights;
std::vector<TSpotLight> spotLights;

namespace {

// Appends a copy of the template whose working buffer starts empty; gives
// null when memory runs out.
template <typename Light>
Light* appendCopy(std::vector<Light>& list, const Light& templateLight) {
    try {
        list.push_back(templateLight);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    list.back().shadowSamples.clear();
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
    releaseLights();
}

void releaseLights() {
    // swap with empty vectors so the memory is really returned
    std::vector<TDirectLight>().swap(directionalLights);
    std::vector<TOmni_Point>().swap(omniLights);
    std::vector<TSpotLight>().swap(spotLights);
}
