// The light script's vocabulary: the settings variables, named exactly by
// their script keys (LIGHTMAP.LUMEL_SIZE is the variable LIGHTMAP.LUMEL_SIZE),
// and registerScriptObjects, which builds the generator's registry with all
// objects, properties, value slots and methods in their fixed order.
//
// These variables are the script layer's: the language writes them and
// calls the methods without arguments, so they are globals, and nothing but
// the vocabulary and its methods touches them. The driver resets them before
// a script runs and then copies what the script left (scriptSettings,
// takeScriptLights, scriptDisablesSubset) into its own state, where the
// stages read it. The light templates and lists the vocabulary writes live
// in unit lights.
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
    // The subset last named; its method records it (scriptDisablesSubset).
    int32_t DISABLE_SUBSET = 0;
    // Threads that light lightmaps: 0 means one per hardware thread, N
    // means N. The script refuses a negative number. The lightmaps are the
    // same whatever the count.
    int32_t THREADS = 0;
    // Clean-lightmap settings, all off by default (the lightmaps are then
    // exactly as without them); see the README's script table.
    // No lumel takes light at a point hidden inside or behind geometry.
    bool LEAK_GUARD = false;
    // The 3 x 3 filter reads across edges shared with coplanar triangles on
    // the same lumel grid.
    bool SEAMLESS = false;
    // Degrees; above 0, lumels are shaded with normals interpolated from
    // vertex normals averaged over triangles within this angle.
    float SMOOTHING_ANGLE = 0.0f;
    // N x N shadow samples per lumel, averaged; 1 samples the lumel centre.
    int32_t SAMPLES = 1;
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

// Indirect light, all off by default (the lightmaps are then exactly as
// without these settings); see the README's section on indirect light.
struct SkylightSettings {
    int32_t COLOR = 0x00FFFFFF;  // the sky's colour; setting it switches the sky light on
    float MULTIPLIER = 1.0f;
    int32_t RAYS = 64;           // hemisphere rays per lumel; the script accepts 1 ... 65536
    bool ENABLED = false;        // set by COLOR; ENABLED = FALSE after it switches it off again
    int32_t SUBSET = 0;          // the subset last named; its method records it (scriptSkySubset)
};

struct AmbientOcclusionSettings {
    float DISTANCE = 0.0f;  // hits within this distance occlude; 0: off
    int32_t RAYS = 64;      // 1 ... 65536
    float STRENGTH = 1.0f;  // 0 ... 1
};

struct BounceSettings {
    int32_t COUNT = 0;                  // bounces; 0: off; the script accepts 0 ... 16
    int32_t RAYS = 64;                  // 1 ... 65536
    float SCALE = 1.0f;                 // each bounce's gathered light is multiplied by this
    int32_t DEFAULT_COLOR = 0x00808080; // reflectance of a surface without a (loadable) texture
};

extern LightmapSettings LIGHTMAP;
extern CollisionSettings COLLISION;
extern OctreeSettings OCTREE;
extern AmbientGlobalSettings AMBIENT_GLOBAL;
extern SkylightSettings SKYLIGHT;
extern AmbientOcclusionSettings AMBIENT_OCCLUSION;
extern BounceSettings BOUNCE;

// The settings of a run, as the driver keeps them once the script has run.
struct ScriptSettings {
    LightmapSettings lightmap;
    CollisionSettings collision;
    OctreeSettings octree;
    AmbientGlobalSettings ambient;
    SkylightSettings skylight;
    AmbientOcclusionSettings occlusion;
    BounceSettings bounce;
};

// The settings objects as the script left them.
ScriptSettings scriptSettings();

// Creates the registry (comment character ";") and registers the whole
// vocabulary. False as soon as one registration fails; the caller releases
// the registry.
bool registerScriptObjects(ScriptRegistry& registry);

// Method of LIGHTMAP.THREADS: fails the line when the count just stored is
// negative.
std::string checkLightmapThreads();
// Method of LIGHTMAP.SMOOTHING_ANGLE: fails the line unless 0 ... 180.
std::string checkSmoothingAngle();
// Method of LIGHTMAP.SAMPLES: fails the line unless 1 ... 16.
std::string checkLightmapSamples();

// Method of LIGHTMAP.DISABLE_SUBSET: records the subset just stored in
// LIGHTMAP.DISABLE_SUBSET. Numbers that can name no subset (negative, or
// beyond 16 bits) are ignored without a message; the driver ignores those
// beyond the mesh's subsets. Never fails the line.
std::string disableSubset();
// Whether the script disabled subset number `subset`.
bool scriptDisablesSubset(uint32_t subset);

// Methods of the indirect-light settings: SKYLIGHT.COLOR switches the sky
// light on; the others fail the line when the value just stored is out of
// its range (rays 1 ... 65536, bounces 0 ... 16, strength 0 ... 1,
// distances, multipliers and scales finite and not negative).
std::string enableSkylight();
std::string checkSkylightMultiplier();
std::string checkSkylightRays();
std::string checkOcclusionDistance();
std::string checkOcclusionRays();
std::string checkOcclusionStrength();
std::string checkBounceCount();
std::string checkBounceRays();
std::string checkBounceScale();

// Method of SKYLIGHT.SUBSET: records the subset just stored as part of the
// sky (a sky box): hemisphere rays that hit it count as reaching the sky.
// Numbers that can name no subset are ignored, as LIGHTMAP.DISABLE_SUBSET
// does.
std::string addSkySubset();
// Whether the script named subset number `subset` in SKYLIGHT.SUBSET.
bool scriptSkySubset(uint32_t subset);

// All settings back to their initial values and no subset disabled: the
// state at program start.
void resetSettings();

// resetSettings and resetLights: what the driver does before a script.
void resetScriptState();
