// Settings variables and the registration of the script vocabulary. See
// sse.h. The order of objects and properties below is the vocabulary's
// order; new properties of an object go after its existing ones.
#include "bakelux/sse.h"

#include <bitset>
#include <initializer_list>

#include "bakelux/lights.h"

LightmapSettings LIGHTMAP;
CollisionSettings COLLISION;
OctreeSettings OCTREE;
AmbientGlobalSettings AMBIENT_GLOBAL;

namespace {

// One flag per subset number a mesh can have (subset counts are 16-bit).
std::bitset<0x10000> disabledSubsets;

// One property whose slots, all of one type, write the given targets in
// order; then the method, if any, runs.
bool registerProperty(ScriptObject* object, const char* name, uint8_t type,
                      std::initializer_list<SlotTarget> targets, ScriptMethod method = nullptr) {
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

bool registerLightmap(ScriptRegistry& registry) {
    ScriptObject* object = addObject(registry, "LIGHTMAP");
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

std::string checkLightmapThreads() {
    if (LIGHTMAP.THREADS >= 0) return {};
    return "LIGHTMAP.THREADS is " + std::to_string(LIGHTMAP.THREADS) +
           ": the number of lighting threads must be 0 (one per hardware thread) or more.";
}

std::string checkSmoothingAngle() {
    if (LIGHTMAP.SMOOTHING_ANGLE >= 0.0f && LIGHTMAP.SMOOTHING_ANGLE <= 180.0f) return {};
    return "LIGHTMAP.SMOOTHING_ANGLE must be 0 (flat) ... 180 degrees.";
}

std::string checkLightmapSamples() {
    if (LIGHTMAP.SAMPLES >= 1 && LIGHTMAP.SAMPLES <= 16) return {};
    return "LIGHTMAP.SAMPLES is " + std::to_string(LIGHTMAP.SAMPLES) +
           ": the shadow samples per lumel must be 1 ... 16 (N x N rays).";
}

bool registerScriptObjects(ScriptRegistry& registry) {
    registry = createRegistry(';');
    return registerLightmap(registry) && registerCollision(registry) && registerOctree(registry) &&
           registerAmbient(registry) && registerDirectional(registry) && registerOmni(registry) &&
           registerSpot(registry);
}

std::string disableSubset() {
    const int32_t subset = LIGHTMAP.DISABLE_SUBSET;
    if (subset >= 0 && size_t(subset) < disabledSubsets.size()) disabledSubsets.set(size_t(subset));
    return {};
}

bool scriptDisablesSubset(uint32_t subset) { return subset < disabledSubsets.size() && disabledSubsets.test(subset); }

ScriptSettings scriptSettings() { return ScriptSettings{LIGHTMAP, COLLISION, OCTREE, AMBIENT_GLOBAL}; }

void resetSettings() {
    LIGHTMAP = LightmapSettings{};
    COLLISION = CollisionSettings{};
    OCTREE = OctreeSettings{};
    AMBIENT_GLOBAL = AmbientGlobalSettings{};
    disabledSubsets.reset();
}

void resetScriptState() {
    resetSettings();
    resetLights();
}
