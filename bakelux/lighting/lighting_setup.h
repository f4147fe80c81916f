// The records lighting works with: the shared, read-only inputs
// (LightingSetup) and one worker's own working state (LightingWorker).
//
// A lightmap is lit from the setup and one worker: the lights'
// affectsTriangle flags, the oversampling buffers and the shadow-ray
// counter live in the worker, not in the light records, so several workers
// can light different triangles at once and the pixels depend only on the
// triangle. Lights are numbered in the order directional, omni, spot, each
// list in ADD order.
#pragma once

#include <cstdint>
#include <vector>

#include "bakelux/level/global.h"
#include "bakelux/lighting/clean_sampling.h"
#include "bakelux/lighting/indirect.h"
#include "bakelux/rays/shadowc.h"
#include "bakelux/script/lights.h"
#include "formats/argb.h"
#include "formats/briq.h"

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

// The shared inputs of lighting; nothing here changes while lightmaps are lit.
struct LightingSetup {
    const TriangleTable* triangles = nullptr;  // planned
    const BriqFile* mesh = nullptr;            // for the triangles' corners
    const LightLists* lights = nullptr;        // the run's lights
    const LevelRayScene* shadows = nullptr;      // prepared whenever shadowsEnabled
    bool shadowsEnabled = true;
    bool highQualityShadows = false;
    float sceneDiagonal = 0;      // a directional light's rays start this far away
    PackedColor ambient = 0;      // AMBIENT_GLOBAL.COLOR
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
    std::vector<ActiveLight> activeLights;    // scratch of shading, room for every light
    std::vector<uint8_t> affectsTriangle;     // per light: it can reach the triangle (or point) being lit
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
