// Settings variables and the registration of the script vocabulary. See
// sse.h. The order of objects and properties below is the vocabulary's
// order; new properties of an object go after its existing ones.
#include "bakelux/sse.h"

#include <bitset>
#include <cmath>
#include <initializer_list>

#include "bakelux/lights.h"

// Binds script names to global variables and checks the values written there.
// registerScriptObjects builds a registry whose value slots point straight at fields of these
// structs and of the light templates, so a script value lands in the global itself. A method
// attached to a property takes no arguments: it reads the value back from the global and returns
// an empty string on success or an error text. The subset methods also collect numbers in two
// bitsets, which are queried one subset at a time. All of this is shared process-wide state, so
// resetScriptState is what separates one script's values from the next.
LightmapSettings LIGHTMAP;
CollisionSettings COLLISION;
OctreeSettings OCTREE;
AmbientGlobalSettings AMBIENT_GLOBAL;
SkylightSettings SKYLIGHT;
AmbientOcclusionSettings AMBIENT_OCCLUSION;
BounceSettings BOUNCE;

namespace {

// One flag per subset number a mesh can have (subset counts are 16-bit).
std::bitset<0x10000> disabledSubsets;
// Gathers the numbers given through SKYLIGHT.SUBSET, a field that holds only the latest one.
std::bitset<0x10000> skySubsets;

// One property whose slots, all of one type, write the given targets in
// order; then the method, if any, runs.
bool registerProperty(ScriptObject* object, const char* name, uint8_t type,
                      std::initializer_list<SlotTarget> targets, ScriptMethod method = nullptr) {
    ScriptProperty* property = addProperty(object, name, method);
    // Failure is passed up as false without undoing anything: a property whose second slot fails
    // stays in the registry with its first slot.
    if (!property) return false;
    for (const SlotTarget& target : targets) {
        if (!addValueSlot(property, type, target)) return false;
    }
    return true;
}

// A property without value slots. ADD is registered this way, so it takes no values of its own.
bool registerMethod(ScriptObject* object, const char* name, ScriptMethod method) {
    return addProperty(object, name, method) != nullptr;
}

bool registerLightmap(ScriptRegistry& registry) {
    ScriptObject* object = addObject(registry, "LIGHTMAP");
    // The && chain fixes the order of registration and stops at the first failure. Properties
    // without a method, such as MAX_SIZE, accept whatever value their slot type can hold.
    return registerProperty(object, "MAX_SIZE", kIntegerValue, {&LIGHTMAP.MAX_SIZE}) &&
           registerProperty(object, "LUMEL_SIZE", kFloatValue, {&LIGHTMAP.LUMEL_SIZE}) &&
           registerProperty(object, "DISABLE_SUBSET", kIntegerValue, {&LIGHTMAP.DISABLE_SUBSET},
                            disableSubset) &&
           registerProperty(object, "THREADS", kIntegerValue, {&LIGHTMAP.THREADS}, checkLightmapThreads) &&
           registerProperty(object, "LEAK_GUARD", kBooleanValue, {&LIGHTMAP.LEAK_GUARD}) &&
           registerProperty(object, "SEAMLESS", kBooleanValue, {&LIGHTMAP.SEAMLESS}) &&
           registerProperty(object, "SMOOTHING_ANGLE", kFloatValue, {&LIGHTMAP.SMOOTHING_ANGLE},
                            checkSmoothingAngle) &&
           registerProperty(object, "SAMPLES", kIntegerValue, {&LIGHTMAP.SAMPLES}, checkLightmapSamples);
}

bool registerCollision(ScriptRegistry& registry) {
    ScriptObject* object = addObject(registry, "COLLISION");
    return registerProperty(object, "SAFE_DISTANCE", kFloatValue, {&COLLISION.SAFE_DISTANCE});
}

bool registerOctree(ScriptRegistry& registry) {
    ScriptObject* object = addObject(registry, "OCTREE");
    return registerProperty(object, "MIN_TRIS", kIntegerValue, {&OCTREE.MIN_TRIS}) &&
           registerProperty(object, "MIN_SIZE", kFloatValue, {&OCTREE.MIN_SIZE}) &&
           registerProperty(object, "MAX_LEVELS", kIntegerValue, {&OCTREE.MAX_LEVELS});
}

bool registerAmbient(ScriptRegistry& registry) {
    ScriptObject* object = addObject(registry, "AMBIENT_GLOBAL");
    return registerProperty(object, "COLOR", kIntegerValue, {&AMBIENT_GLOBAL.COLOR});
}

bool registerDirectional(ScriptRegistry& registry) {
    ScriptObject* object = addObject(registry, "DIRECTIONAL");
    // This has to be a reference. The slots keep the addresses of the template's fields after this
    // function returns, and a local copy would leave them dangling.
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
    // The order inside the braces is the order in which a script gives the values: x, y, z here,
    // and start before end for ATTENUATION.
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

bool registerSkylight(ScriptRegistry& registry) {
    ScriptObject* object = addObject(registry, "SKYLIGHT");
    // Setting COLOR also switches the skylight on through enableSkylight, so the order in a script
    // matters: COLOR followed by ENABLED false leaves it off, while ENABLED false followed by
    // COLOR leaves it on.
    return registerProperty(object, "COLOR", kIntegerValue, {&SKYLIGHT.COLOR}, enableSkylight) &&
           registerProperty(object, "MULTIPLIER", kFloatValue, {&SKYLIGHT.MULTIPLIER}, checkSkylightMultiplier) &&
           registerProperty(object, "RAYS", kIntegerValue, {&SKYLIGHT.RAYS}, checkSkylightRays) &&
           registerProperty(object, "ENABLED", kBooleanValue, {&SKYLIGHT.ENABLED}) &&
           registerProperty(object, "SUBSET", kIntegerValue, {&SKYLIGHT.SUBSET}, addSkySubset);
}

bool registerOcclusion(ScriptRegistry& registry) {
    ScriptObject* object = addObject(registry, "AMBIENT_OCCLUSION");
    return registerProperty(object, "DISTANCE", kFloatValue, {&AMBIENT_OCCLUSION.DISTANCE}, checkOcclusionDistance) &&
           registerProperty(object, "RAYS", kIntegerValue, {&AMBIENT_OCCLUSION.RAYS}, checkOcclusionRays) &&
           registerProperty(object, "STRENGTH", kFloatValue, {&AMBIENT_OCCLUSION.STRENGTH}, checkOcclusionStrength);
}

bool registerBounce(ScriptRegistry& registry) {
    ScriptObject* object = addObject(registry, "BOUNCE");
    return registerProperty(object, "COUNT", kIntegerValue, {&BOUNCE.COUNT}, checkBounceCount) &&
           registerProperty(object, "RAYS", kIntegerValue, {&BOUNCE.RAYS}, checkBounceRays) &&
           registerProperty(object, "SCALE", kFloatValue, {&BOUNCE.SCALE}, checkBounceScale) &&
           registerProperty(object, "DEFAULT_COLOR", kIntegerValue, {&BOUNCE.DEFAULT_COLOR});
}

// Rays per lumel: enough for any use, and a lumel's rays stay countable.
constexpr int32_t kMaxRays = 65536;
// The error text in checkBounceCount spells this limit out as 16, so the two have to change
// together.
constexpr int32_t kMaxBounces = 16;

std::string checkRays(const char* name, int32_t rays) {
    // Both ends are allowed: 1 and 65536 pass, 0 and 65537 give the message. The message repeats
    // the limit as plain text and must follow kMaxRays.
    if (rays >= 1 && rays <= kMaxRays) return {};
    return std::string(name) + " is " + std::to_string(rays) + ": the rays per lumel must be 1 ... 65536.";
}

// Finite and not negative.
std::string checkAmount(const char* name, float value) {
    // isfinite turns away infinity, which the comparison alone would let through. Zero passes.
    if (std::isfinite(value) && value >= 0.0f) return {};
    return std::string(name) + " is " + std::to_string(value) + ": it must be a finite number, 0 or more.";
}

}  // namespace

std::string enableSkylight() {
    SKYLIGHT.ENABLED = true;
    return {};
}

std::string checkSkylightMultiplier() { return checkAmount("SKYLIGHT.MULTIPLIER", SKYLIGHT.MULTIPLIER); }
std::string checkSkylightRays() { return checkRays("SKYLIGHT.RAYS", SKYLIGHT.RAYS); }
std::string checkOcclusionDistance() { return checkAmount("AMBIENT_OCCLUSION.DISTANCE", AMBIENT_OCCLUSION.DISTANCE); }
std::string checkOcclusionRays() { return checkRays("AMBIENT_OCCLUSION.RAYS", AMBIENT_OCCLUSION.RAYS); }

std::string checkOcclusionStrength() {
    const float s = AMBIENT_OCCLUSION.STRENGTH;
    // Testing for the accepted range rather than the rejected one also catches NaN, which fails
    // both comparisons and so gets the message.
    if (s >= 0.0f && s <= 1.0f) return {};
    return "AMBIENT_OCCLUSION.STRENGTH is " + std::to_string(s) + ": it must be 0 ... 1.";
}

std::string checkBounceCount() {
    // Zero is a valid count here, unlike the ray counts, which start at 1.
    if (BOUNCE.COUNT >= 0 && BOUNCE.COUNT <= kMaxBounces) return {};
    return "BOUNCE.COUNT is " + std::to_string(BOUNCE.COUNT) + ": the bounces must be 0 ... 16.";
}

std::string checkBounceRays() { return checkRays("BOUNCE.RAYS", BOUNCE.RAYS); }
std::string checkBounceScale() { return checkAmount("BOUNCE.SCALE", BOUNCE.SCALE); }

std::string addSkySubset() {
    const int32_t subset = SKYLIGHT.SUBSET;
    // The range test comes first because bitset::set throws std::out_of_range for a position past
    // the end. A number such as -1 or 65536 is skipped without an error text; 65535 is the highest
    // one recorded.
    if (subset >= 0 && size_t(subset) < skySubsets.size()) skySubsets.set(size_t(subset));
    return {};
}

// The size comparison must stay on the left of the &&, since bitset::test throws when out of
// range. A subset number of 70000 therefore simply answers false.
bool scriptSkySubset(uint32_t subset) { return subset < skySubsets.size() && skySubsets.test(subset); }

std::string checkLightmapThreads() {
    if (LIGHTMAP.THREADS >= 0) return {};
    return "LIGHTMAP.THREADS is " + std::to_string(LIGHTMAP.THREADS) +
           ": the number of lighting threads must be 0 (one per hardware thread) or more.";
}

std::string checkSmoothingAngle() {
    // NaN fails these comparisons as well and is reported. Both 0 and 180 are accepted.
    if (LIGHTMAP.SMOOTHING_ANGLE >= 0.0f && LIGHTMAP.SMOOTHING_ANGLE <= 180.0f) return {};
    return "LIGHTMAP.SMOOTHING_ANGLE must be 0 (flat) ... 180 degrees.";
}

std::string checkLightmapSamples() {
    // The value counts samples along one side of a square grid, as the message says, so the upper
    // limit of 16 stands for 256 rays per lumel.
    if (LIGHTMAP.SAMPLES >= 1 && LIGHTMAP.SAMPLES <= 16) return {};
    return "LIGHTMAP.SAMPLES is " + std::to_string(LIGHTMAP.SAMPLES) +
           ": the shadow samples per lumel must be 1 ... 16 (N x N rays).";
}

bool registerScriptObjects(ScriptRegistry& registry) {
    // Assigning a new registry drops whatever the caller's object held, so calling this again does
    // not register the objects twice. After a false return the registry holds only the part
    // registered before the failure.
    registry = createRegistry(';');
    return registerLightmap(registry) && registerCollision(registry) && registerOctree(registry) &&
           registerAmbient(registry) && registerDirectional(registry) && registerOmni(registry) &&
           registerSpot(registry) && registerSkylight(registry) && registerOcclusion(registry) &&
           registerBounce(registry);
}

std::string disableSubset() {
    const int32_t subset = LIGHTMAP.DISABLE_SUBSET;
    // LIGHTMAP.DISABLE_SUBSET is overwritten by each use, so the bit set here is what remembers
    // earlier numbers: giving 3 and then 7 disables both.
    if (subset >= 0 && size_t(subset) < disabledSubsets.size()) disabledSubsets.set(size_t(subset));
    return {};
}

bool scriptDisablesSubset(uint32_t subset) { return subset < disabledSubsets.size() && disabledSubsets.test(subset); }

ScriptSettings scriptSettings() {
    // The order must match the members of ScriptSettings. The two subset sets are not included;
    // they are reached through scriptDisablesSubset and scriptSkySubset.
    return ScriptSettings{LIGHTMAP, COLLISION, OCTREE, AMBIENT_GLOBAL, SKYLIGHT, AMBIENT_OCCLUSION, BOUNCE};
}

void resetSettings() {
    // Assigning in place keeps each struct at its address, so slots registered earlier still point
    // at live fields after a reset.
    LIGHTMAP = LightmapSettings{};
    COLLISION = CollisionSettings{};
    OCTREE = OctreeSettings{};
    AMBIENT_GLOBAL = AmbientGlobalSettings{};
    SKYLIGHT = SkylightSettings{};
    AMBIENT_OCCLUSION = AmbientOcclusionSettings{};
    BOUNCE = BounceSettings{};
    // The bitsets live outside the settings structs, so without these two calls a previous
    // script's subsets would stay in force.
    disabledSubsets.reset();
    skySubsets.reset();
}

void resetScriptState() {
    // resetSettings touches neither the lights nor their templates, hence the separate call after
    // it.
    resetSettings();
    resetLights();
}
