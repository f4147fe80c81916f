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
// in a LightingWorker.
//
// The second half of the unit is lumel shading (below the light lists).
#pragma once

#include <string>
#include <vector>

#include "bakelux/clean_sampling.h"
#include "bakelux/global.h"
#include "bakelux/indirect.h"
#include "bakelux/shadowc.h"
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
// Lumel shading: evaluating the lights, selecting the ones that reach a
// triangle and lighting a triangle's lumels.
//
// A lightmap is lit from shared, read-only data (LightingSetup) and one
// worker's own working state
// (LightingWorker): the lights' affectsTriangle flags, the oversampling
// buffers and the shadow-ray mailbox live in the worker, not in the light
// records, so several workers can light different triangles at once and
// the pixels depend only on the triangle. Lights are numbered in the order
// directional, omni, spot, each list in ADD order.

// The omni and spot lights with a range (attenuationEnd above 0), sorted
// into a uniform grid by the box around their reach, so that light
// selection tries only the lights whose reach can touch a triangle's box.
// Point lights are numbered omni first, then spot, each in list order.
struct LightGrid {
    double origin[3] = {0, 0, 0};  // the grid's lowest corner
    double cellSize = 1;
    int32_t dims[3] = {0, 0, 0};   // cells along each axis; 0: no grid
    std::vector<uint32_t> cellStart;  // per cell its first entry; one more than cells
    std::vector<uint32_t> entries;    // point-light numbers, cell after cell
    std::vector<uint32_t> unculled;   // point lights without a finite range: always tested
};

// Sorts lights' omni and spot lights into grid. Throws std::bad_alloc when
// memory runs out.
void buildLightGrid(LightGrid& grid, const LightLists& lights);

// The shared inputs of lighting; nothing here changes while lightmaps are lit.
struct LightingSetup {
    const TriangleTable* triangles = nullptr;  // planned
    const BriqFile* mesh = nullptr;            // for the triangles' corners
    const LightLists* lights = nullptr;        // the run's lights
    const ShadowScene* shadows = nullptr;      // prepared whenever shadowsEnabled
    bool shadowsEnabled = true;
    bool highQualityShadows = false;
    float sceneDiagonal = 0;      // a directional light's rays start this far away
    PackedColor ambient = 0;      // AMBIENT_GLOBAL.COLOR
    bool recordSegments = false;  // workers keep every shadow ray's segment (benchmarks)
    const LightGrid* lightGrid = nullptr;  // null: light selection tests every light
    const CleanSampling* clean = nullptr;  // the clean-lightmap settings; null: all at their defaults
    const IndirectLighting* indirect = nullptr;  // sky light and occlusion; null: lumels start from ambient
};

// A light that is enabled and reaches the triangle being lit.
struct ActiveLight {
    enum Kind : uint8_t { kDirectional, kOmni, kSpot };
    Kind kind;
    bool castsShadows;     // the light's castShadows with shadows switched on
    uint32_t index;        // in its own list
    uint32_t slot;         // in the worker's per-light arrays
    uint32_t sampleBlock;  // its corner results' block in the oversampling buffers (shadow casters only)
};

// One lighting worker's own state. Workers lie side by side in an array
// and each is written by its own thread, so each starts a cache line of its
// own (64 bytes on the machines this runs on).
struct alignas(64) LightingWorker {
    ShadowWorker rays;
    std::vector<ActiveLight> activeLights;    // scratch of shadeLightmap, room for every light
    std::vector<uint8_t> affectsTriangle;     // per light: it can reach the triangle being lit
    std::vector<uint32_t> candidateLights;    // scratch of light selection: point lights near a triangle
    struct {
        const TriangleTable* triangles = nullptr;  // the table they belong to; null: none kept
        uint32_t triangle = 0;
        std::vector<uint8_t> flags;                // per light: it can reach that triangle
    } nextTriangleLights;                     // the lights of the triangle selected along with the last one
    // Option H with shadows: the corner results of the lightmap being lit,
    // one block of (W + 1) x (H + 1) per shadow-casting light it uses. The
    // buffers grow to the largest lightmap's need and stay.
    std::vector<PackedColor> shadowSamples;
    std::vector<uint32_t> sampleStamps;       // per corner result: the lightmap serial it was cast for
    uint32_t lightmapSerial = 0;              // counts the lightmaps shaded with oversampling
    bool samplesFailed = false;               // shadeLightmap found no memory to grow them
    ArgbImage filterWorkImage;                // the box filter's source copy, grown as needed
    CleanLightmap cleanLightmap;              // the clean-lightmap settings' state of the lightmap being lit
    uint64_t litLumels = 0;                   // lumels shadeLightmap lit (copied lightmaps not counted)
    IndirectCounts indirectCounts;            // sky and occlusion rays cast
};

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

// Sizes the worker's per-light flags and its shadow-ray state for setup;
// the oversampling buffers start empty and grow as shadeLightmap needs
// them. False when memory runs out.
bool prepareLightingWorker(const LightingSetup& setup, LightingWorker& worker);

// False when triangle t has no lightmap. Otherwise marks in the worker
// every light that can reach t, and also those reaching t + 1 when that
// triangle directly follows with an equal frame (its lightmap will be a
// copy of t's), and returns true.
bool selectLights(const LightingSetup& setup, LightingWorker& worker, uint32_t t);

// Lights all pixels of image (already created with its final size) for
// triangle t with the frame given, using the lights selectLights marked.
// With option H and shadows it first grows the worker's oversampling
// buffers where the lightmap needs more; when memory runs out for that it
// sets worker.samplesFailed and leaves the pixels as they were.
void shadeLightmap(const LightingSetup& setup, LightingWorker& worker, uint32_t t, ArgbImage& image, Vec3f origin,
                   Vec3f uSpan, Vec3f vSpan, Vec3f normal);
