// The generator's lights: the three light records, one staging record
// (template) per type that the script's properties write into, and the light
// lists that the script's ADD methods append copies of the templates to.
//
// ADD changes only the new list element, never the template, so the next
// light of a type starts from the previous one's values. Lists only grow
// during the script; afterwards the stages change only the working fields
// affectsTriangle and shadowSamples. releaseLights frees the lists (with
// their shadowSamples buffers) at the end of the run.
#pragma once

#include <string>
#include <vector>

#include "formats/argb.h"
#include "formats/briq.h"

struct TDirectLight {
    Vec3f direction{0.0f, -1.0f, 0.0f};  // where the light travels; unit length once added
    float multiplier = 1.0f;
    PackedColor color = 0x00FFFFFF;
    bool castShadows = true;
    bool enabled = true;
    bool affectsTriangle = false;              // working flag of light selection
    std::vector<PackedColor> shadowSamples;    // oversampled shadows, per lumel corner
    Vec3f toLight{0.0f, 0.0f, 0.0f};           // -direction: from the scene toward the light
};

struct TOmni_Point {
    Vec3f position{0.0f, 0.0f, 0.0f};
    float multiplier = 1.0f;
    float attenuationStart = 256.0f;  // full strength up to here
    float attenuationEnd = 512.0f;    // nothing beyond; <= 0 switches attenuation off
    PackedColor color = 0x00FFFFFF;
    bool castShadows = true;
    bool enabled = true;
    float attenuationRange = 256.0f;  // attenuationEnd - attenuationStart, set by ADD
    bool affectsTriangle = false;
    std::vector<PackedColor> shadowSamples;
};

struct TSpotLight {
    Vec3f position{0.0f, 0.0f, 0.0f};
    Vec3f target{0.0f, -1.0f, 0.0f};  // the cone's axis runs from position to target
    float theta = 0.5f;               // radians from the axis: full strength within
    float phi = 1.0f;                 // radians from the axis: nothing beyond
    float multiplier = 1.0f;
    float attenuationStart = 256.0f;
    float attenuationEnd = 512.0f;
    PackedColor color = 0x00FFFFFF;
    bool castShadows = true;
    bool enabled = true;
    float attenuationRange = 256.0f;  // attenuationEnd - attenuationStart, set by ADD
    float coneRange = 0.5f;           // phi - theta, set by ADD
    bool affectsTriangle = false;
    std::vector<PackedColor> shadowSamples;
};

// Staging records, written by the script's properties.
extern TDirectLight directionalTemplate;
extern TOmni_Point omniTemplate;
extern TSpotLight spotTemplate;

// The lights in ADD order; a disabled light stays listed.
extern std::vector<TDirectLight> directionalLights;
extern std::vector<TOmni_Point> omniLights;
extern std::vector<TSpotLight> spotLights;

// The ADD methods of the script. Each returns an error text for the line, or
// the empty text. A directional light needs a nonzero direction whose
// length can be formed in single precision.
std::string addDirectionalLight();
std::string addOmniLight();
std::string addSpotLight();

// Templates back to their defaults and the lists emptied: the state at
// program start.
void resetLights();

// Frees the lists and their shadowSamples buffers.
void releaseLights();
