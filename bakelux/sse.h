// The light script's vocabulary: the settings variables, named exactly by
// their script keys (LIGHTMAP.LUMEL_SIZE is the variable LIGHTMAP.LUMEL_SIZE),
// and registerScriptObjects, which builds the generator's registry with all
// objects, properties, value slots and methods in their fixed order.
//
// The settings hold their initial values at program start; only the script
// and the driver's settling step (lumel size, safe distance) change them.
// The light templates and lists the vocabulary writes live in unit lights;
// LIGHTMAP.DISABLE_SUBSET's method lives in unit global.
#pragma once

#include <cstdint>
#include <string>

#include "bakelux/scrlang.h"

struct LightmapSettings {
    // Largest lightmap width and height in lumels; also the size of the
    // filter work image, of the oversampling buffers and the value stored in
    // the lightmap database header. The driver accepts only 0 ... 65535.
    int32_t MAX_SIZE = 256;
    // World units per lumel; -1 means unset (the driver then uses 8).
    float LUMEL_SIZE = -1.0f;
    // The subset last named by the DISABLE_SUBSET method; read by nothing.
    int32_t DISABLE_SUBSET = 0;
    // Threads that light lightmaps: 0 means one per hardware thread, N
    // means N. The script refuses a negative number. The lightmaps are the
    // same whatever the count.
    int32_t THREADS = 0;
};

struct CollisionSettings {
    // Shadow-ray hits this close to the lit point are ignored; -1 means
    // unset (the driver then uses LUMEL_SIZE / 4).
    float SAFE_DISTANCE = -1.0f;
};

struct OctreeSettings {
    int32_t MIN_TRIS = 25;   // a cell with fewer triangles is not split; 0: no limit
    float MIN_SIZE = 0.0f;   // no split into children smaller than this; 0: no limit
    int32_t MAX_LEVELS = 6;  // deepest level; 0: no limit
};

struct AmbientGlobalSettings {
    int32_t COLOR = 0;  // PackedColor 0xAARRGGBB every lumel starts from
};

extern LightmapSettings LIGHTMAP;
extern CollisionSettings COLLISION;
extern OctreeSettings OCTREE;
extern AmbientGlobalSettings AMBIENT_GLOBAL;

// Creates the registry (comment character ";") and registers the whole
// vocabulary. False as soon as one registration fails; the caller releases
// the registry.
bool registerScriptObjects(ScriptRegistry& registry);

// Method of LIGHTMAP.THREADS: fails the line when the count just stored is
// negative.
std::string checkLightmapThreads();

// All settings back to their initial values: the state at program start.
void resetSettings();
