// The generator's lights: the three light records, one staging record
// (template) per type that the script's properties write into, and the light
// lists that the script's ADD methods append copies of the templates to.
//
// The templates and the lists being built belong to the script layer: the
// script language calls ADD without arguments, so they are this unit's
// globals, and only the vocabulary (sse) and the ADD methods touch them.
// ADD changes only the new list element, never the template, so the next
// light of a type starts from the previous one's values. Once the script
// has run, the driver takes the lists (takeScriptLights) into its state;
// lighting reads them, read-only, through LightingSetup and keeps its
// working state (which lights reach a triangle, the oversampling buffers)
// in a LightingWorker (lighting/lighting_setup.h).
//
// The unit also evaluates one light at one point (before shadows): what a
// light record says arrives there, which shading builds on.
#pragma once

#include <string>
#include <vector>

#include "bakelux/math/RGBColor.h"
#include "formats/argb.h"
#include "formats/briq.h"

struct TDirectLight {
    Vec3f direction{0.0f, -1.0f, 0.0f};  // where the light travels; unit length once added
    float multiplier = 1.0f;
    PackedColor color = 0x00FFFFFF;
    bool castShadows = true;
    bool enabled = true;
    Vec3f toLight{0.0f, 0.0f, 0.0f};  // -direction: from the scene toward the light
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
};

// The lights of a run in ADD order; a disabled light stays listed.
struct LightLists {
    std::vector<TDirectLight> directional;
    std::vector<TOmni_Point> omni;
    std::vector<TSpotLight> spot;
};

// Number of lights in the three lists.
size_t lightCount(const LightLists& lights);

// Staging records, written by the script's properties.
extern TDirectLight directionalTemplate;
extern TOmni_Point omniTemplate;
extern TSpotLight spotTemplate;

// The lists the script's ADD methods append to, in ADD order.
extern std::vector<TDirectLight> directionalLights;
extern std::vector<TOmni_Point> omniLights;
extern std::vector<TSpotLight> spotLights;

// The ADD methods of the script. Each returns an error text for the line, or
// the empty text. A directional light needs a nonzero direction whose
// length can be formed in single precision.
std::string addDirectionalLight();
std::string addOmniLight();
std::string addSpotLight();

// Templates back to their defaults and the script's lists emptied: the
// state at program start.
void resetLights();

// Moves the script's lists out, leaving them empty.
LightLists takeScriptLights();

// ---------------------------------------------------------------------------
// Evaluating one light at one point.

// Per channel the smaller of c's byte and k; alpha 0.
PackedColor colorCap(unsigned k, PackedColor c);
// The intensity rule every evaluation ends with: k = d * multiplier * 255,
// halves to even, at most 255; 0 for k <= 0, else colorCap(k, color).
PackedColor lightIntensity(float d, float multiplier, PackedColor color);

// What arrives from a light at a point P with unit normal n, before shadows;
// 0 for nothing. An omni or spot light exactly at P, and a spot light whose
// target is its position, give nothing.
PackedColor evaluateDirectional(Vec3f n, const TDirectLight& light);
PackedColor evaluateOmni(Vec3f p, Vec3f n, const TOmni_Point& light);
PackedColor evaluateSpot(Vec3f p, Vec3f n, const TSpotLight& light);

// The same in linear floats for HDR light (1.0: a white light at
// MULTIPLIER 1 on a surface it falls on straight): d x multiplier x colour
// / 255 per channel, without a ceiling; the colour filters the light
// rather than capping it. Black for d x multiplier <= 0.
LinearColor lightRadiance(float d, float multiplier, PackedColor color);
LinearColor evaluateDirectionalHdr(Vec3f n, const TDirectLight& light);
LinearColor evaluateOmniHdr(Vec3f p, Vec3f n, const TOmni_Point& light);
LinearColor evaluateSpotHdr(Vec3f p, Vec3f n, const TSpotLight& light);
