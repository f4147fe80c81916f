// The light script's vocabulary: the settings, the registration of every
// object, property and method with the script language, and the questions
// the later stages ask of the settings.
//
// Every setting is declared once, in the tables below: its script name
// (OBJECT.PROPERTY; the field is named exactly as the property), its type,
// its default, the range the script accepts and its meaning. The settings
// records, the vocabulary, the range checks and the reset all come from
// these rows, and settingsTable lists them for the README and fuzz-seed
// check.
//
// The settings variables are the script layer's: the language writes them
// and calls the methods without arguments, so they are globals, and nothing
// but the vocabulary and its methods touches them. The driver resets them
// before a script runs and then copies what the script left
// (scriptSettings, takeScriptLights, scriptDisablesSubset) into its own
// state, where the stages read it. The light templates and lists the
// vocabulary writes live in unit lights.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bakelux/math/hdr_color.h"
#include "bakelux/script/scrlang.h"

// What the script accepts for a setting. Out of range, the line fails with
// "NAME is VALUE: RULE" (or "NAME RULE" where the value is not shown).
enum SettingCheck : uint8_t {
    kAnyValue,        // every value
    kIntegerRange,    // lo ... hi
    kFloatRange,      // lo ... hi (NaN refused)
    kFiniteAmount,    // finite and 0 or more
};

struct SettingRange {
    SettingCheck check = kAnyValue;
    double lo = 0, hi = 0;
    const char* rule = "";   // the refusal's text after the name (and value)
    bool showValue = true;   // the refusal names the value refused
    // A word setting: the words it takes (null-terminated), stored as their
    // index; a word not listed fails the line with the list.
    const char* const* keywords = nullptr;
};

constexpr SettingRange anyValue() { return SettingRange{}; }
constexpr SettingRange integerRange(double lo, double hi, const char* rule) {
    return SettingRange{kIntegerRange, lo, hi, rule, true};
}
constexpr SettingRange floatRange(double lo, double hi, const char* rule, bool showValue = true) {
    return SettingRange{kFloatRange, lo, hi, rule, showValue};
}
constexpr SettingRange oneOfWords(const char* const* words) { return SettingRange{kAnyValue, 0, 0, "", true, words}; }
constexpr SettingRange finiteAmount() { return SettingRange{kFiniteAmount, 0, 0, "it must be a finite number, 0 or more.", true}; }

// Rays per lumel: enough for any use, and a lumel's rays stay countable.
constexpr SettingRange kRaysRange = integerRange(1, 65536, "the rays per lumel must be 1 ... 65536.");

// LIGHTMAP.TONEMAP's words, in the order of ToneCurve (math/hdr_color.h).
inline constexpr const char* kToneMapWords[] = {"CLAMP", "FILMIC", nullptr};

// The setting tables: X(OBJECT, PROPERTY, type, default, range, method,
// meaning), in vocabulary order. method is the property's own action after
// the range check (nullptr: none).
#define LMC_LIGHTMAP_SETTINGS(X)                                                                                   \
    X(LIGHTMAP, MAX_SIZE, int32_t, 256, anyValue(), nullptr,                                                       \
      "largest lightmap width and height in lumels; the driver accepts 0 ... 65535")                              \
    X(LIGHTMAP, LUMEL_SIZE, float, -1.0f, anyValue(), nullptr, "world units per lumel; unset (-1): 8, with a warning") \
    X(LIGHTMAP, DISABLE_SUBSET, int32_t, 0, anyValue(), disableSubset, "the subset named gets no lightmaps")          \
    X(LIGHTMAP, THREADS, int32_t, 0,                                                                                \
      integerRange(0, 2147483647, "the number of lighting threads must be 0 (one per hardware thread) or more."),   \
      nullptr, "lighting threads; 0: one per hardware thread")                                                     \
    X(LIGHTMAP, LEAK_GUARD, bool, false, anyValue(), nullptr, "no lumel takes light at a point hidden in geometry")  \
    X(LIGHTMAP, SEAMLESS, bool, false, anyValue(), nullptr,                                                         \
      "the 3 x 3 filter reads across edges shared with coplanar triangles on the same lumel grid")                \
    X(LIGHTMAP, SMOOTHING_ANGLE, float, 0.0f, floatRange(0, 180, "must be 0 (flat) ... 180 degrees.", false),        \
      nullptr, "degrees; above 0, lumels are shaded with smoothed vertex normals")                                 \
    X(LIGHTMAP, SAMPLES, int32_t, 1,                                                                                \
      integerRange(1, 16, "the shadow samples per lumel must be 1 ... 16 (N x N rays)."), nullptr,                  \
      "N x N shadow samples per lumel and light, averaged")                                                        \
    X(LIGHTMAP, HDR, bool, false, anyValue(), nullptr,                                                              \
      "light sums in linear floats without a ceiling; base.hdr.lmdb is written beside base.lmdb")                 \
    X(LIGHTMAP, EXPOSURE, float, 0.0f, floatRange(-32, 32, "must be -32 ... 32 stops.", false), nullptr,            \
      "stops: the float light times 2^EXPOSURE before the tone curve makes the 8-bit lumels")                      \
    X(LIGHTMAP, TONEMAP, int32_t, kToneClamp, oneOfWords(kToneMapWords), nullptr,                                  \
      "how float light becomes 8 bits: CLAMP per channel, or FILMIC (a shoulder that keeps colour ratios)")

#define LMC_COLLISION_SETTINGS(X)                                                                                   \
    X(COLLISION, SAFE_DISTANCE, float, -1.0f, anyValue(), nullptr,                                                  \
      "shadow-ray hits this close to the lit point are ignored; unset (-1): a quarter of the lumel size")

#define LMC_OCTREE_SETTINGS(X)                                                                                      \
    X(OCTREE, MIN_TRIS, int32_t, 25, anyValue(), nullptr, "a cell with fewer triangles is not split; 0: no limit")  \
    X(OCTREE, MIN_SIZE, float, 0.0f, anyValue(), nullptr, "no split into children smaller than this; 0: no limit") \
    X(OCTREE, MAX_LEVELS, int32_t, 6, anyValue(), nullptr, "deepest level; 0: no limit")

#define LMC_AMBIENT_GLOBAL_SETTINGS(X) \
    X(AMBIENT_GLOBAL, COLOR, int32_t, 0, anyValue(), nullptr, "the colour $AARRGGBB every lumel starts from")

#define LMC_SKYLIGHT_SETTINGS(X)                                                                                    \
    X(SKYLIGHT, COLOR, int32_t, 0x00FFFFFF, anyValue(), enableSkylight, "the sky's colour; setting it turns the sky on") \
    X(SKYLIGHT, MULTIPLIER, float, 1.0f, finiteAmount(), nullptr, "the sky's strength")                             \
    X(SKYLIGHT, RAYS, int32_t, 64, kRaysRange, nullptr, "sky rays per lumel")                                       \
    X(SKYLIGHT, ENABLED, bool, false, anyValue(), nullptr, "sky light on (set by COLOR)")                            \
    X(SKYLIGHT, SUBSET, int32_t, 0, anyValue(), addSkySubset, "the subset named is part of the sky (a sky box)")

#define LMC_AMBIENT_OCCLUSION_SETTINGS(X)                                                                           \
    X(AMBIENT_OCCLUSION, DISTANCE, float, 0.0f, finiteAmount(), nullptr, "hits within this distance occlude; 0: off") \
    X(AMBIENT_OCCLUSION, RAYS, int32_t, 64, kRaysRange, nullptr, "occlusion rays per lumel")                        \
    X(AMBIENT_OCCLUSION, STRENGTH, float, 1.0f, floatRange(0, 1, "it must be 0 ... 1."), nullptr,                   \
      "how much a fully occluded lumel loses of the ambient colour")

#define LMC_BOUNCE_SETTINGS(X)                                                                                      \
    X(BOUNCE, COUNT, int32_t, 0, integerRange(0, 16, "the bounces must be 0 ... 16."), nullptr, "bounces; 0: off")  \
    X(BOUNCE, RAYS, int32_t, 64, kRaysRange, nullptr, "bounce rays per lumel")                                      \
    X(BOUNCE, SCALE, float, 1.0f, floatRange(0, 1000, "it must be 0 ... 1000."), nullptr,                          \
      "each bounce's gathered light is multiplied by this")                                                       \
    X(BOUNCE, DEFAULT_COLOR, int32_t, 0x00808080, anyValue(), nullptr,                                              \
      "reflectance of a surface without a (loadable) texture")

// A property of three floats (x, y, z), one slot each.
struct SettingTriple {
    float x = 0, y = 0, z = 0;
};

#define LMC_LIGHTGRID_SETTINGS(X)                                                                                   \
    X(LIGHTGRID, SPACING, SettingTriple, SettingTriple{}, anyValue(), checkLightgridSpacing,                        \
      "x, y, z world units between the light grid's points; 0, 0, 0: no light grid")                             \
    X(LIGHTGRID, RAYS, int32_t, 64, integerRange(1, 65536, "the rays per light grid point must be 1 ... 65536."), \
      nullptr, "rays per light grid point")

// The properties' own actions (the method column).
// LIGHTMAP.DISABLE_SUBSET: records the subset just stored. Numbers that can
// name no subset (negative, or beyond 16 bits) are ignored without a
// message; the driver ignores those beyond the mesh's subsets.
std::string disableSubset();
// SKYLIGHT.COLOR switches the sky light on.
std::string enableSkylight();
// SKYLIGHT.SUBSET: records the subset just stored as part of the sky (a sky
// box): hemisphere rays that hit it count as reaching the sky. Numbers
// that can name no subset are ignored, as LIGHTMAP.DISABLE_SUBSET does.
std::string addSkySubset();
// LIGHTGRID.SPACING: all three above 0 (a grid), or all 0 (none).
std::string checkLightgridSpacing();

#define LMC_SETTING_FIELD(object, property, type, initial, range, method, meaning) type property = initial;

struct LightmapSettings {
    LMC_LIGHTMAP_SETTINGS(LMC_SETTING_FIELD)
};
struct CollisionSettings {
    LMC_COLLISION_SETTINGS(LMC_SETTING_FIELD)
};
struct OctreeSettings {
    LMC_OCTREE_SETTINGS(LMC_SETTING_FIELD)
};
struct AmbientGlobalSettings {
    LMC_AMBIENT_GLOBAL_SETTINGS(LMC_SETTING_FIELD)
};
struct SkylightSettings {
    LMC_SKYLIGHT_SETTINGS(LMC_SETTING_FIELD)
};
struct AmbientOcclusionSettings {
    LMC_AMBIENT_OCCLUSION_SETTINGS(LMC_SETTING_FIELD)
};
struct BounceSettings {
    LMC_BOUNCE_SETTINGS(LMC_SETTING_FIELD)
};
struct LightgridSettings {
    LMC_LIGHTGRID_SETTINGS(LMC_SETTING_FIELD)
};

extern LightmapSettings LIGHTMAP;
extern CollisionSettings COLLISION;
extern OctreeSettings OCTREE;
extern AmbientGlobalSettings AMBIENT_GLOBAL;
extern SkylightSettings SKYLIGHT;
extern AmbientOcclusionSettings AMBIENT_OCCLUSION;
extern BounceSettings BOUNCE;
extern LightgridSettings LIGHTGRID;

// The settings of a run, as the driver keeps them once the script has run.
struct ScriptSettings {
    LightmapSettings lightmap;
    CollisionSettings collision;
    OctreeSettings octree;
    AmbientGlobalSettings ambient;
    SkylightSettings skylight;
    AmbientOcclusionSettings occlusion;
    BounceSettings bounce;
    LightgridSettings lightgrid;
};

// One row of the tables, as registration reads it.
struct SettingRow {
    const char* object;
    const char* property;
    uint8_t type;        // ScriptValueType
    SlotTarget target;   // the settings variable
    SettingRange range;
    ScriptMethod method;
    const char* meaning;
    std::vector<SlotTarget> moreTargets = {};  // the further slots of a property of several values
};

// Every setting, in vocabulary order.
const std::vector<SettingRow>& settingsTable();

// The refusal text of a value out of row's range, or the empty text.
std::string checkSettingRange(const SettingRow& row);

// The settings objects as the script left them.
ScriptSettings scriptSettings();

// Creates the registry (comment character ";") and registers the whole
// vocabulary. False as soon as one registration fails; the caller releases
// the registry.
bool registerScriptObjects(ScriptRegistry& registry);

// Whether the script disabled subset number `subset`.
bool scriptDisablesSubset(uint32_t subset);
// Whether the script named subset number `subset` in SKYLIGHT.SUBSET.
bool scriptSkySubset(uint32_t subset);

// All settings back to their initial values and no subset disabled: the
// state at program start.
void resetSettings();

// resetSettings and resetLights: what the driver does before a script.
void resetScriptState();

// What the settings ask of the passes.
// Any clean-lightmap setting away from its default.
bool cleanSamplingWanted(const LightmapSettings& settings);
// Sky light, occlusion or bounces on: the level's triangles are traced,
// with or without shadows.
bool indirectNeedsRays(const ScriptSettings& settings);
bool bounceEnabled(const ScriptSettings& settings);
// A pass that reads across lightmaps (the seamless filter, bounces): the
// whole level's light is kept before anything is written.
bool needsWholeLevel(const ScriptSettings& settings);
// The light is summed in floats without a ceiling (LIGHTMAP.HDR, or an
// exposure or tone curve to make the 8-bit lumels with).
bool hdrLightingWanted(const LightmapSettings& settings);
// LIGHTGRID.SPACING set: the light grid is baked after the lightmaps' passes.
bool lightGridEnabled(const ScriptSettings& settings);
// Sky light, occlusion, bounces or the light grid: the level is traced
// with or without shadows (its octree and ray scene are built).
bool levelNeedsRays(const ScriptSettings& settings);
// Bounces or the light grid: the surfaces' reflectances are needed.
bool reflectancesNeeded(const ScriptSettings& settings);
