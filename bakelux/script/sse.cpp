// Settings variables and the registration of the script vocabulary. See
// sse.h. The vocabulary's order is the tables' order, with the three light
// objects after AMBIENT_GLOBAL; new properties of an object go after its
// existing ones.
#include "bakelux/script/sse.h"

#include <bitset>
#include <cmath>
#include <initializer_list>
#include <type_traits>

#include "bakelux/script/lights.h"

// Binds the light script's words to the global settings and light templates, and answers questions
// about the values a script left. Registration walks a table of rows that point into the settings
// globals and hands those same addresses to the registry, so an evaluated line writes the globals
// directly and then runs a check or action. Subset numbers named by a script gather in two bitsets
// beside the settings. Since these globals carry over from one script to the next,
// resetScriptState comes before a script and scriptSettings after it. The predicates at the end
// read only the settings passed to them.
LightmapSettings LIGHTMAP;
CollisionSettings COLLISION;
OctreeSettings OCTREE;
AmbientGlobalSettings AMBIENT_GLOBAL;
SkylightSettings SKYLIGHT;
AmbientOcclusionSettings AMBIENT_OCCLUSION;
BounceSettings BOUNCE;
LightgridSettings LIGHTGRID;

namespace {

// One flag per subset number a mesh can have (subset counts are 16-bit).
std::bitset<0x10000> disabledSubsets;
// Separate from disabledSubsets, so one subset number can be in both sets.
std::bitset<0x10000> skySubsets;

// Maps a field's C++ type to its slot type at compile time. A SettingTriple counts as float
// because each of its three slots is one; whatever is not listed falls through to integer, so a
// new field type needs its own line here.
template <typename T>
constexpr uint8_t valueType() {
    if constexpr (std::is_same_v<T, float>) return kFloatValue;
    if constexpr (std::is_same_v<T, bool>) return kBooleanValue;
    if constexpr (std::is_same_v<T, SettingTriple>) return kFloatValue;
    return kIntegerValue;
}

template <typename T>
SlotTarget firstSlot(T& field) {
    return &field;
}
// Overload resolution prefers this non-template version for a triple, whose own address would fit
// no SlotTarget alternative. Together with moreSlots it yields x, then y and z, which is the order
// a line's values are stored in.
SlotTarget firstSlot(SettingTriple& field) { return &field.x; }
template <typename T>
std::vector<SlotTarget> moreSlots(T&) {
    return {};
}
std::vector<SlotTarget> moreSlots(SettingTriple& field) { return {&field.y, &field.z}; }

// Turns one X(...) row into a SettingRow. The initial value is unused here, as it already went
// into the struct field. The trailing comma lets the expanded tables follow one another in a
// single initialiser list.
#define LMC_SETTING_ROW(object, property, type, initial, range, method, meaning) \
    SettingRow{#object, #property, valueType<type>(), firstSlot(object.property), range, method, meaning, \
               moreSlots(object.property)},

std::vector<SettingRow> makeSettingsTable() {
    return {LMC_LIGHTMAP_SETTINGS(LMC_SETTING_ROW) LMC_COLLISION_SETTINGS(LMC_SETTING_ROW)
                LMC_OCTREE_SETTINGS(LMC_SETTING_ROW) LMC_AMBIENT_GLOBAL_SETTINGS(LMC_SETTING_ROW)
                    LMC_SKYLIGHT_SETTINGS(LMC_SETTING_ROW) LMC_AMBIENT_OCCLUSION_SETTINGS(LMC_SETTING_ROW)
                        LMC_BOUNCE_SETTINGS(LMC_SETTING_ROW) LMC_LIGHTGRID_SETTINGS(LMC_SETTING_ROW)};
}

#undef LMC_SETTING_ROW

// The value a row's variable holds, as a refusal shows it.
std::string settingValueText(const SettingRow& row) {
    // get_if gives null when the target holds another pointer type, so a variable that is neither
    // integer nor float ends in the empty text.
    if (const int32_t* i = std::get_if<int32_t*>(&row.target) ? *std::get_if<int32_t*>(&row.target) : nullptr) {
        return std::to_string(*i);
    }
    if (const float* f = std::get_if<float*>(&row.target) ? *std::get_if<float*>(&row.target) : nullptr) {
        // to_string writes six decimals, so 1.5 shows as 1.500000.
        return std::to_string(*f);
    }
    return {};
}

// Judges the value already stored in the row's variable. The check kind decides which pointer type
// is dereferenced without a test: an integer range needs an int32_t field, the float checks a
// float field. Triples therefore have to use kAnyValue, which returns before any dereference.
bool settingInRange(const SettingRow& row) {
    const SettingRange& range = row.range;
    if (range.check == kAnyValue) return true;
    if (range.check == kIntegerRange) {
        const int32_t value = **std::get_if<int32_t*>(&row.target);
        return value >= range.lo && value <= range.hi;
    }
    const float value = **std::get_if<float*>(&row.target);
    if (range.check == kFiniteAmount) return std::isfinite(value) && value >= 0.0f;
    // A NaN fails both comparisons and so is refused without a test of its own.
    return value >= float(range.lo) && value <= float(range.hi);
}

// The row's property: its slot, then the range check, then its action.
bool registerSetting(ScriptObject* object, const SettingRow& row) {
    ScriptMethod method = nullptr;
    if (row.range.check != kAnyValue || row.method) {
        // The closure keeps a reference to the row, not a copy, so the row must outlive the
        // registry; rows of settingsTable do, as that table is static. The row's action runs only
        // when the range check passed, for example after SKYLIGHT.COLOR was stored.
        method = [&row]() {
            std::string error = checkSettingRange(row);
            if (error.empty() && row.method) error = row.method();
            return error;
        };
    }
    ScriptProperty* property = addProperty(object, row.property, method);
    if (!property) return false;
    // A word setting is an int32_t field whose row.type says integer; the keyword type replaces it
    // here so that words are converted to their index.
    if (row.range.keywords) return addValueSlot(property, kKeywordValue, row.target, row.range.keywords);
    if (!addValueSlot(property, row.type, row.target)) return false;
    for (const SlotTarget& target : row.moreTargets) {
        if (!addValueSlot(property, row.type, target)) return false;
    }
    return true;
}

// The rows of one object, from row `first` on; `first` ends past them.
bool registerSettingsObject(ScriptRegistry& registry, size_t& first) {
    const std::vector<SettingRow>& table = settingsTable();
    ScriptObject* object = addObject(registry, table[first].object);
    if (!object) return false;
    const std::string name = table[first].object;
    // Names are compared as text. One object's rows must be adjacent in the table: a later second
    // group would call addObject with a name already taken, get null and fail the registration.
    for (; first < table.size() && name == table[first].object; ++first) {
        if (!registerSetting(object, table[first])) return false;
    }
    return true;
}

// One property whose slots, all of one type, write the given targets in
// order; then the method, if any, runs.
bool registerProperty(ScriptObject* object, const char* name, uint8_t type,
                      std::initializer_list<SlotTarget> targets, ScriptMethod method = nullptr) {
    // A null object is passed on as it is: addProperty then gives null, so the light functions
    // below need not test addObject's result.
    ScriptProperty* property = addProperty(object, name, method);
    if (!property) return false;
    for (const SlotTarget& target : targets) {
        if (!addValueSlot(property, type, target)) return false;
    }
    return true;
}

bool registerMethod(ScriptObject* object, const char* name, ScriptMethod method) {
    return addProperty(object, name, method) != nullptr;
}

// The slots point into the one shared template, so values stay there from line to line until
// overwritten or reset. The && chain registers in vocabulary order and stops at the first failure.
bool registerDirectional(ScriptRegistry& registry) {
    ScriptObject* object = addObject(registry, "DIRECTIONAL");
    TDirectLight& light = directionalTemplate;
    return registerProperty(object, "DIRECTION", kFloatValue,
                            {&light.direction.x, &light.direction.y, &light.direction.z}) &&
           registerProperty(object, "MULTIPLIER", kFloatValue, {&light.multiplier}) &&
           registerProperty(object, "COLOR", kIntegerValue, {&light.color}) &&
           registerProperty(object, "CAST_SHADOWS", kBooleanValue, {&light.castShadows}) &&
           registerProperty(object, "ENABLED", kBooleanValue, {&light.enabled}) &&
           registerMethod(object, "ADD", addDirectionalLight);
}

bool registerOmni(ScriptRegistry& registry) {
    ScriptObject* object = addObject(registry, "OMNI_POINT");
    TOmni_Point& light = omniTemplate;
    return registerProperty(object, "POSITION", kFloatValue,
                            {&light.position.x, &light.position.y, &light.position.z}) &&
           registerProperty(object, "MULTIPLIER", kFloatValue, {&light.multiplier}) &&
           registerProperty(object, "ATTENUATION", kFloatValue,
                            {&light.attenuationStart, &light.attenuationEnd}) &&
           registerProperty(object, "COLOR", kIntegerValue, {&light.color}) &&
           registerProperty(object, "CAST_SHADOWS", kBooleanValue, {&light.castShadows}) &&
           registerProperty(object, "ENABLED", kBooleanValue, {&light.enabled}) &&
           registerMethod(object, "ADD", addOmniLight);
}

bool registerSpot(ScriptRegistry& registry) {
    ScriptObject* object = addObject(registry, "SPOTLIGHT");
    TSpotLight& light = spotTemplate;
    return registerProperty(object, "POSITION", kFloatValue,
                            {&light.position.x, &light.position.y, &light.position.z}) &&
           registerProperty(object, "TARGET", kFloatValue,
                            {&light.target.x, &light.target.y, &light.target.z}) &&
           registerProperty(object, "THETA", kFloatValue, {&light.theta}) &&
           registerProperty(object, "PHI", kFloatValue, {&light.phi}) &&
           registerProperty(object, "MULTIPLIER", kFloatValue, {&light.multiplier}) &&
           registerProperty(object, "ATTENUATION", kFloatValue,
                            {&light.attenuationStart, &light.attenuationEnd}) &&
           registerProperty(object, "COLOR", kIntegerValue, {&light.color}) &&
           registerProperty(object, "CAST_SHADOWS", kBooleanValue, {&light.castShadows}) &&
           registerProperty(object, "ENABLED", kBooleanValue, {&light.enabled}) &&
           registerMethod(object, "ADD", addSpotLight);
}

}  // namespace

// Built on the first call and never changed afterwards, so the row references held by the
// registered methods stay valid.
const std::vector<SettingRow>& settingsTable() {
    static const std::vector<SettingRow> table = makeSettingsTable();
    return table;
}

// With AMBIENT_OCCLUSION.STRENGTH at 1.5 this gives "AMBIENT_OCCLUSION.STRENGTH is 1.500000: it
// must be 0 ... 1."
std::string checkSettingRange(const SettingRow& row) {
    if (settingInRange(row)) return {};
    const std::string name = std::string(row.object) + "." + row.property;
    if (!row.range.showValue) return name + " " + row.range.rule;
    return name + " is " + settingValueText(row) + ": " + row.range.rule;
}

bool registerScriptObjects(ScriptRegistry& registry) {
    registry = createRegistry(';');
    const std::vector<SettingRow>& table = settingsTable();
    // registerSettingsObject takes this index by reference and moves it past one whole object per
    // call, so both loops continue on one position. The first loop depends on the name SKYLIGHT to
    // stop; without it the lights would be registered last.
    size_t row = 0;
    // The settings objects up to AMBIENT_GLOBAL, the lights, then the rest.
    while (row < table.size() && std::string(table[row].object) != "SKYLIGHT") {
        if (!registerSettingsObject(registry, row)) return false;
    }
    if (!registerDirectional(registry) || !registerOmni(registry) || !registerSpot(registry)) return false;
    while (row < table.size()) {
        if (!registerSettingsObject(registry, row)) return false;
    }
    return true;
}

// Runs after each SKYLIGHT.COLOR line, so order matters: ENABLED = FALSE after COLOR leaves the
// sky off, while a later COLOR turns it on again.
std::string enableSkylight() {
    SKYLIGHT.ENABLED = true;
    return {};
}

std::string addSkySubset() {
    const int32_t subset = SKYLIGHT.SUBSET;
    // The variable keeps only the last number, while the bitset collects them all. 65535 is the
    // highest recorded; -1 and 65536 are skipped, as set() throws for a position outside the
    // bitset.
    if (subset >= 0 && size_t(subset) < skySubsets.size()) skySubsets.set(size_t(subset));
    return {};
}

std::string checkLightgridSpacing() {
    const SettingTriple& s = LIGHTGRID.SPACING;
    const float v[3] = {s.x, s.y, s.z};
    bool allZero = true, allPositive = true;
    for (float f : v) {
        allZero = allZero && f == 0.0f;
        // isfinite is needed besides f > 0 because infinity would pass that comparison. So 64, 64,
        // 128 is accepted, while 64, 0, 64 meets neither condition and is refused.
        allPositive = allPositive && std::isfinite(f) && f > 0.0f;
    }
    if (allZero || allPositive) return {};
    return "LIGHTGRID.SPACING must be three finite numbers above 0, or 0, 0, 0 (no light grid).";
}

// The size test comes first because test() throws for a position outside the bitset.
bool scriptSkySubset(uint32_t subset) { return subset < skySubsets.size() && skySubsets.test(subset); }

std::string disableSubset() {
    const int32_t subset = LIGHTMAP.DISABLE_SUBSET;
    if (subset >= 0 && size_t(subset) < disabledSubsets.size()) disabledSubsets.set(size_t(subset));
    return {};
}

bool scriptDisablesSubset(uint32_t subset) { return subset < disabledSubsets.size() && disabledSubsets.test(subset); }

// Returns copies, so a later reset does not alter them. The subset bitsets are not included; they
// are read through scriptDisablesSubset and scriptSkySubset.
ScriptSettings scriptSettings() {
    return ScriptSettings{LIGHTMAP, COLLISION, OCTREE, AMBIENT_GLOBAL, SKYLIGHT, AMBIENT_OCCLUSION, BOUNCE, LIGHTGRID};
}

// Assigns into the existing objects rather than replacing them, so addresses held by the table and
// by registered slots stay valid. The bitsets are not settings fields and need their own clearing.
void resetSettings() {
    LIGHTMAP = LightmapSettings{};
    COLLISION = CollisionSettings{};
    OCTREE = OctreeSettings{};
    AMBIENT_GLOBAL = AmbientGlobalSettings{};
    SKYLIGHT = SkylightSettings{};
    AMBIENT_OCCLUSION = AmbientOcclusionSettings{};
    BOUNCE = BounceSettings{};
    LIGHTGRID = LightgridSettings{};
    disabledSubsets.reset();
    skySubsets.reset();
}

void resetScriptState() {
    resetSettings();
    resetLights();
}

// SEAMLESS is not consulted here; it counts in needsWholeLevel.
bool cleanSamplingWanted(const LightmapSettings& settings) {
    return settings.LEAK_GUARD || settings.SMOOTHING_ANGLE != 0.0f || settings.SAMPLES != 1;
}

bool indirectNeedsRays(const ScriptSettings& settings) {
    return settings.skylight.ENABLED || settings.occlusion.DISTANCE > 0.0f || settings.bounce.COUNT > 0;
}

bool bounceEnabled(const ScriptSettings& settings) { return settings.bounce.COUNT > 0; }

// Any one condition is enough: EXPOSURE = -1 gives true even with HDR off and the CLAMP curve.
bool hdrLightingWanted(const LightmapSettings& settings) {
    return settings.HDR || settings.EXPOSURE != 0.0f || settings.TONEMAP != kToneClamp;
}

// HDR light is kept for the whole level: its records are made from floats
// after every pass. The leak guard shares the lumels it moved or found
// enclosed among coplanar neighbours, so that they agree across edges.
bool needsWholeLevel(const ScriptSettings& settings) {
    return settings.lightmap.SEAMLESS || settings.lightmap.LEAK_GUARD || settings.bounce.COUNT > 0 ||
           hdrLightingWanted(settings.lightmap) || lightGridEnabled(settings);
}

// All three spacings must be above 0, so the default 0, 0, 0 means no grid, and a NaN gives false
// too.
bool lightGridEnabled(const ScriptSettings& settings) {
    const SettingTriple& s = settings.lightgrid.SPACING;
    return s.x > 0.0f && s.y > 0.0f && s.z > 0.0f;
}

bool levelNeedsRays(const ScriptSettings& settings) {
    return indirectNeedsRays(settings) || lightGridEnabled(settings);
}

bool reflectancesNeeded(const ScriptSettings& settings) { return bounceEnabled(settings) || lightGridEnabled(settings); }
