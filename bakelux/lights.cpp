// Light records, templates, lists and the ADD methods. See lights.h.
#include "bakelux/lights.h"

#include <cmath>
#include <new>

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
    // The length is carried in double so that neither the squares of tiny
    // components underflow nor those of huge ones overflow; a nonzero
    // vector therefore never gives length 0.
    const double length = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    if (length == 0.0) {
        return "Directional light has a zero direction (0, 0, 0): "
               "set DIRECTIONAL.DIRECTION to a nonzero vector before DIRECTIONAL.ADD.";
    }
    TDirectLight* light = appendCopy(directionalLights, directionalTemplate);
    if (!light) return kOutOfMemory;
    const float lengthF = static_cast<float>(length);
    Vec3f unit;
    if (std::isfinite(lengthF)) {
        unit = {d.x / lengthF, d.y / lengthF, d.z / lengthF};
    } else {
        // Longer than the float range: dividing by infinity would give the
        // zero vector, so divide in double instead.
        unit = {static_cast<float>(d.x / length), static_cast<float>(d.y / length),
                static_cast<float>(d.z / length)};
    }
    light->direction = unit;
    light->toLight = {-unit.x, -unit.y, -unit.z};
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
