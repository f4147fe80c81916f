// The generator's script vocabulary: registration order, initial settings,
// what each property writes, the ADD methods of the light lists,
// LIGHTMAP.DISABLE_SUBSET and the triangle vertex accessor.
#include "bakelux/script/sse.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bakelux/level/global.h"
#include "bakelux/lighting/light_selection.h"
#include "bakelux/lighting/shading.h"
#include "bakelux/script/lights.h"

namespace {

// Feeds single script lines to evaluateLine and then reads back the global settings, light
// templates and light lists they act on. An empty result means the line was accepted; any other
// text is its error. That state lives outside the registry, so the fixture resets it around each
// test as well as registering the objects anew. Assignments change a setting or a template, and
// ADD copies the template into its list, so the order of lines within a test decides what a light
// contains. The last test uses neither registry nor script.
class Vocabulary : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
    // half-registered vocabulary.
    void SetUp() override {
        resetScriptState();
        ASSERT_TRUE(registerScriptObjects(registry));
    }
    // GoogleTest calls this after a failed test too, so settings and lights left behind do not
    // leak into other tests of the same program.
    void TearDown() override {
        releaseRegistry(registry);
        resetScriptState();
    }
    // Runs lines in order; every line must succeed.
    void run(std::initializer_list<const char*> lines) {
        // ASSERT_EQ returns from run() only, not from the test that called it. After a refused
        // line the remaining lines are skipped, but the test body still carries on with its own
        // checks.
        for (const char* line : lines) ASSERT_EQ(evaluateLine(registry, line), "") << line;
    }
    ScriptRegistry registry;
};

// Compares exactly, with no tolerance, so expected values must round to the very same floats. Zero
// and negative zero count as equal, and a NaN component never matches.
bool sameVec(const Vec3f& a, float x, float y, float z) { return a.x == x && a.y == y && a.z == z; }

TEST_F(Vocabulary, RegistersObjectsPropertiesAndSlotsInOrder) {
    // One slot type for each value the property takes, in order: {F, F, F} is a vector, and an
    // empty list is a property without values, such as ADD. The flag only says whether a method is
    // attached, not which one.
    struct Property {
        const char* name;
        std::vector<uint8_t> slots;
        bool method;
    };
    struct Object {
        const char* name;
        std::vector<Property> properties;
    };
    const uint8_t F = kFloatValue, I = kIntegerValue, B = kBooleanValue, W = kKeywordValue;
    // The comparison goes by position, so reordering or inserting a registration means editing
    // this table at the same place. Several entries marked true attach a method to an ordinary
    // value because storing it is not enough: THREADS and SAMPLES refuse values out of range, and
    // DISABLE_SUBSET collects numbers.
    const std::vector<Object> expected = {
        {"LIGHTMAP", {{"MAX_SIZE", {I}, false}, {"LUMEL_SIZE", {F}, false}, {"DISABLE_SUBSET", {I}, true},
                      {"THREADS", {I}, true}, {"LEAK_GUARD", {B}, false}, {"SEAMLESS", {B}, false},
                      {"SMOOTHING_ANGLE", {F}, true}, {"SAMPLES", {I}, true}, {"HDR", {B}, false},
                      {"EXPOSURE", {F}, true}, {"TONEMAP", {W}, false}}},
        {"COLLISION", {{"SAFE_DISTANCE", {F}, false}}},
        {"OCTREE", {{"MIN_TRIS", {I}, false}, {"MIN_SIZE", {F}, false}, {"MAX_LEVELS", {I}, false}}},
        {"AMBIENT_GLOBAL", {{"COLOR", {I}, false}}},
        {"DIRECTIONAL",
         {{"DIRECTION", {F, F, F}, false}, {"MULTIPLIER", {F}, false}, {"COLOR", {I}, false},
          {"CAST_SHADOWS", {B}, false}, {"ENABLED", {B}, false}, {"ADD", {}, true}}},
        {"OMNI_POINT",
         {{"POSITION", {F, F, F}, false}, {"MULTIPLIER", {F}, false}, {"ATTENUATION", {F, F}, false},
          {"COLOR", {I}, false}, {"CAST_SHADOWS", {B}, false}, {"ENABLED", {B}, false},
          {"ADD", {}, true}}},
        {"SPOTLIGHT",
         {{"POSITION", {F, F, F}, false}, {"TARGET", {F, F, F}, false}, {"THETA", {F}, false},
          {"PHI", {F}, false}, {"MULTIPLIER", {F}, false}, {"ATTENUATION", {F, F}, false},
          {"COLOR", {I}, false}, {"CAST_SHADOWS", {B}, false}, {"ENABLED", {B}, false},
          {"ADD", {}, true}}},
        {"SKYLIGHT",
         {{"COLOR", {I}, true}, {"MULTIPLIER", {F}, true}, {"RAYS", {I}, true}, {"ENABLED", {B}, false},
          {"SUBSET", {I}, true}}},
        {"AMBIENT_OCCLUSION", {{"DISTANCE", {F}, true}, {"RAYS", {I}, true}, {"STRENGTH", {F}, true}}},
        {"BOUNCE",
         {{"COUNT", {I}, true}, {"RAYS", {I}, true}, {"SCALE", {F}, true}, {"DEFAULT_COLOR", {I}, false}}},
        {"LIGHTGRID", {{"SPACING", {F, F, F}, true}, {"RAYS", {I}, true}}},
    };
    EXPECT_EQ(registry.commentChar, ';');
    // Fatal, because the loop below uses the index of a registered object to read the expected
    // table; the property count is checked the same way.
    ASSERT_EQ(registry.objects.size(), expected.size());
    for (size_t o = 0; o < expected.size(); ++o) {
        const ScriptObject& object = registry.objects[o];
        EXPECT_EQ(object.name, expected[o].name);
        ASSERT_EQ(object.properties.size(), expected[o].properties.size()) << object.name;
        for (size_t p = 0; p < object.properties.size(); ++p) {
            const ScriptProperty& property = object.properties[p];
            const Property& want = expected[o].properties[p];
            EXPECT_EQ(property.name, want.name) << object.name;
            EXPECT_EQ(property.method != nullptr, want.method) << object.name << "." << want.name;
            // Gathering the types first lets one comparison cover the number of slots, their order
            // and their types.
            std::vector<uint8_t> types;
            for (const ValueSlot& slot : property.slots) types.push_back(slot.type);
            EXPECT_EQ(types, want.slots) << object.name << "." << want.name;
        }
    }
}

// No line has been evaluated yet, so these are the values that resetScriptState and registration
// leave. A script that omits a setting gets the same ones.
TEST_F(Vocabulary, SettingsAndTemplatesStartAtTheirDefaults) {
    EXPECT_EQ(LIGHTMAP.MAX_SIZE, 256);
    EXPECT_EQ(LIGHTMAP.LUMEL_SIZE, -1.0f);
    EXPECT_EQ(LIGHTMAP.DISABLE_SUBSET, 0);
    EXPECT_EQ(LIGHTMAP.THREADS, 0);
    EXPECT_EQ(COLLISION.SAFE_DISTANCE, -1.0f);
    EXPECT_EQ(OCTREE.MIN_TRIS, 25);
    EXPECT_EQ(OCTREE.MIN_SIZE, 0.0f);
    EXPECT_EQ(OCTREE.MAX_LEVELS, 6);
    EXPECT_EQ(AMBIENT_GLOBAL.COLOR, 0);

    EXPECT_TRUE(sameVec(directionalTemplate.direction, 0, -1, 0));
    EXPECT_EQ(directionalTemplate.multiplier, 1.0f);
    EXPECT_EQ(directionalTemplate.color, 0x00FFFFFFu);
    EXPECT_TRUE(directionalTemplate.castShadows);
    EXPECT_TRUE(directionalTemplate.enabled);
    // Zero in the template, because ADD works this vector out for the light it appends.
    EXPECT_TRUE(sameVec(directionalTemplate.toLight, 0, 0, 0));

    EXPECT_TRUE(sameVec(omniTemplate.position, 0, 0, 0));
    EXPECT_EQ(omniTemplate.attenuationStart, 256.0f);
    EXPECT_EQ(omniTemplate.attenuationEnd, 512.0f);
    // End minus start: 512 - 256. A changed default for either end must change this one too.
    EXPECT_EQ(omniTemplate.attenuationRange, 256.0f);

    EXPECT_TRUE(sameVec(spotTemplate.target, 0, -1, 0));
    EXPECT_EQ(spotTemplate.theta, 0.5f);
    EXPECT_EQ(spotTemplate.phi, 1.0f);
    // Phi minus theta: 1.0 - 0.5.
    EXPECT_EQ(spotTemplate.coneRange, 0.5f);

    EXPECT_TRUE(directionalLights.empty());
    EXPECT_TRUE(omniLights.empty());
    EXPECT_TRUE(spotLights.empty());
}

// All cases share one state with no reset between them, so a check must hold directly after its
// own line; AMBIENT_GLOBAL.COLOR, for one, is overwritten by the next case.
TEST_F(Vocabulary, EachPropertyWritesItsTarget) {
    struct Case {
        const char* line;
        std::function<bool()> check;
    };
    // The spellings vary on purpose: names and keywords in either case, hexadecimal with $ or 0x,
    // and both no and false. $FFFFFFFF keeps all 32 bits, so the signed ambient colour reads -1
    // while the unsigned light colour reads 0xFFFFFFFF.
    const std::vector<Case> cases = {
        {"LIGHTMAP.MAX_SIZE = 512", [] { return LIGHTMAP.MAX_SIZE == 512; }},
        {"lightmap.lumel_size = 12.5", [] { return LIGHTMAP.LUMEL_SIZE == 12.5f; }},
        {"LIGHTMAP.DISABLE_SUBSET = 7", [] { return LIGHTMAP.DISABLE_SUBSET == 7; }},
        {"COLLISION.SAFE_DISTANCE = 0", [] { return COLLISION.SAFE_DISTANCE == 0.0f; }},
        {"OCTREE.MIN_TRIS = 3", [] { return OCTREE.MIN_TRIS == 3; }},
        {"OCTREE.MIN_SIZE = 1.5", [] { return OCTREE.MIN_SIZE == 1.5f; }},
        {"OCTREE.MAX_LEVELS = 9", [] { return OCTREE.MAX_LEVELS == 9; }},
        {"AMBIENT_GLOBAL.COLOR = $ff", [] { return AMBIENT_GLOBAL.COLOR == 255; }},
        {"AMBIENT_GLOBAL.COLOR = $FFFFFFFF", [] { return AMBIENT_GLOBAL.COLOR == -1; }},
        {"DIRECTIONAL.DIRECTION = 1, 2, 3", [] { return sameVec(directionalTemplate.direction, 1, 2, 3); }},
        {"DIRECTIONAL.MULTIPLIER = 0.5", [] { return directionalTemplate.multiplier == 0.5f; }},
        {"DIRECTIONAL.COLOR = $00FF8000", [] { return directionalTemplate.color == 0x00FF8000u; }},
        {"DIRECTIONAL.CAST_SHADOWS = no", [] { return !directionalTemplate.castShadows; }},
        {"DIRECTIONAL.ENABLED = false", [] { return !directionalTemplate.enabled; }},
        {"OMNI_POINT.POSITION = 10.5, 0, -3", [] { return sameVec(omniTemplate.position, 10.5f, 0, -3); }},
        {"OMNI_POINT.MULTIPLIER = 2", [] { return omniTemplate.multiplier == 2.0f; }},
        {"OMNI_POINT.ATTENUATION = 10, 20",
         [] { return omniTemplate.attenuationStart == 10.0f && omniTemplate.attenuationEnd == 20.0f; }},
        {"OMNI_POINT.COLOR = $FFFFFFFF", [] { return omniTemplate.color == 0xFFFFFFFFu; }},
        {"OMNI_POINT.CAST_SHADOWS = NO", [] { return !omniTemplate.castShadows; }},
        {"OMNI_POINT.ENABLED = No", [] { return !omniTemplate.enabled; }},
        {"SPOTLIGHT.POSITION = 1, 2, 3", [] { return sameVec(spotTemplate.position, 1, 2, 3); }},
        {"SPOTLIGHT.TARGET = 4, 5, 6", [] { return sameVec(spotTemplate.target, 4, 5, 6); }},
        {"SPOTLIGHT.THETA = 0.25", [] { return spotTemplate.theta == 0.25f; }},
        {"SPOTLIGHT.PHI = 0.75", [] { return spotTemplate.phi == 0.75f; }},
        {"SPOTLIGHT.MULTIPLIER = 3", [] { return spotTemplate.multiplier == 3.0f; }},
        {"SPOTLIGHT.ATTENUATION = 1, 2",
         [] { return spotTemplate.attenuationStart == 1.0f && spotTemplate.attenuationEnd == 2.0f; }},
        {"SPOTLIGHT.COLOR = 0x10", [] { return spotTemplate.color == 16u; }},
        {"SPOTLIGHT.CAST_SHADOWS = false", [] { return !spotTemplate.castShadows; }},
        {"SPOTLIGHT.ENABLED = no", [] { return !spotTemplate.enabled; }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evaluateLine(registry, c.line), "") << c.line;
        EXPECT_TRUE(c.check()) << c.line;
    }
}

TEST_F(Vocabulary, AddAppendsACopyAndKeepsTheTemplate) {
    // The position is set once and the colour changes only after two ADDs. The first two lights
    // must therefore keep the default colour, and the third must still have the position, since
    // ADD does not reset the template.
    run({"OMNI_POINT.POSITION = 1, 2, 3", "OMNI_POINT.ADD", "OMNI_POINT.ADD", "OMNI_POINT.COLOR = $FF",
         "OMNI_POINT.ADD"});
    ASSERT_EQ(omniLights.size(), 3u);
    EXPECT_TRUE(sameVec(omniLights[0].position, 1, 2, 3));
    EXPECT_TRUE(sameVec(omniLights[1].position, 1, 2, 3));
    EXPECT_EQ(omniLights[0].color, 0x00FFFFFFu);
    EXPECT_EQ(omniLights[1].color, 0x00FFFFFFu);
    EXPECT_EQ(omniLights[2].color, 0xFFu);
    EXPECT_TRUE(sameVec(omniLights[2].position, 1, 2, 3));
    EXPECT_TRUE(directionalLights.empty());
    EXPECT_TRUE(spotLights.empty());
}

TEST_F(Vocabulary, AddDirectionalMakesTheDirectionUnitLength) {
    // The length is 10, so (0, -10, 0) becomes (0, -1, 0), and toLight is its negation.
    run({"DIRECTIONAL.DIRECTION = 0, -10, 0", "DIRECTIONAL.ADD"});
    ASSERT_EQ(directionalLights.size(), 1u);
    EXPECT_TRUE(sameVec(directionalLights[0].direction, 0, -1, 0));
    EXPECT_TRUE(sameVec(directionalLights[0].toLight, 0, 1, 0));
    // Scaling is done on the appended light; the template keeps the numbers the script wrote.
    EXPECT_TRUE(sameVec(directionalTemplate.direction, 0, -10, 0));

    // A 3-4-5 triangle: divided by the length 5, the direction is (0.6, 0, -0.8). It is light 1
    // because the earlier one stays in the list.
    run({"DIRECTIONAL.DIRECTION = 3, 0, -4", "DIRECTIONAL.ADD"});
    EXPECT_TRUE(sameVec(directionalLights[1].direction, 0.6f, 0, -0.8f));
    EXPECT_TRUE(sameVec(directionalLights[1].toLight, -0.6f, -0.0f, 0.8f));
}

TEST_F(Vocabulary, AddDirectionalRejectsAZeroDirection) {
    // Assigning a zero vector succeeds, since the three values are written one by one and each is
    // a valid number. Only ADD sees the whole direction and can refuse it.
    run({"DIRECTIONAL.DIRECTION = 0, 0, 0"});
    const std::string error = evaluateLine(registry, "DIRECTIONAL.ADD");
    EXPECT_NE(error.find("Directional light"), std::string::npos) << error;
    EXPECT_NE(error.find("zero direction"), std::string::npos) << error;
    EXPECT_TRUE(directionalLights.empty());
    // A refused ADD does not block later ones. The length 0.5 also shows that short vectors are
    // scaled up: -0.5 / 0.5 = -1.
    run({"DIRECTIONAL.DIRECTION = 0, 0, -0.5", "DIRECTIONAL.ADD"});
    ASSERT_EQ(directionalLights.size(), 1u);
    EXPECT_TRUE(sameVec(directionalLights[0].direction, 0, 0, -1));
}

TEST_F(Vocabulary, AddDirectionalRejectsLengthsOutsideTheFloatRange) {
    // Squares that overflow, or underflow to a zero length, would turn the
    // direction into infinities or zeros.
    for (const char* direction : {"3E38, 0, -3E38", "1E-30, 0, 0", "1E-45, 0, 0"}) {
        // Each vector is accepted as a value, so the refusal must come from ADD. 3E38 lies below
        // the float limit of about 3.4E38 but its square does not, while 1E-30 squared is 1E-60,
        // which rounds to zero in a float. The temporary string lives until the end of this
        // statement, so the pointer stays valid throughout run().
        run({(std::string("DIRECTIONAL.DIRECTION = ") + direction).c_str()});
        const std::string error = evaluateLine(registry, "DIRECTIONAL.ADD");
        EXPECT_NE(error.find("cannot be made unit length"), std::string::npos) << direction;
        EXPECT_TRUE(directionalLights.empty()) << direction;
    }
}

TEST_F(Vocabulary, AddSetsTheDerivedRanges) {
    // Expected ranges are end minus start and phi minus theta: 50 - 100 = -50 for the omni light,
    // 30 - 10 = 20 for both spotlights, then 1 - 0.25 = 0.75 and 0.5 - 2 = -1.5 for their cones.
    // Reversed ends are not refused, so code that uses a range has to expect negative values.
    run({"OMNI_POINT.ATTENUATION = 100, 50", "OMNI_POINT.ADD", "SPOTLIGHT.MULTIPLIER = 2",
         "SPOTLIGHT.ATTENUATION = 10, 30", "SPOTLIGHT.THETA = 0.25", "SPOTLIGHT.PHI = 1",
         "SPOTLIGHT.ADD", "SPOTLIGHT.THETA = 2", "SPOTLIGHT.PHI = 0.5", "SPOTLIGHT.ADD"});
    ASSERT_EQ(omniLights.size(), 1u);
    EXPECT_EQ(omniLights[0].attenuationRange, -50.0f);
    // Still the default 512 - 256, although the template's ends are now 100 and 50: the range is
    // computed for the added light only. Do not read it from a template.
    EXPECT_EQ(omniTemplate.attenuationRange, 256.0f);
    ASSERT_EQ(spotLights.size(), 2u);
    EXPECT_EQ(spotLights[0].multiplier, 2.0f);
    EXPECT_EQ(spotLights[0].attenuationRange, 20.0f);
    EXPECT_EQ(spotLights[0].coneRange, 0.75f);
    EXPECT_EQ(spotLights[1].coneRange, -1.5f);  // accepted as given
    EXPECT_EQ(spotTemplate.coneRange, 0.5f);
}

TEST_F(Vocabulary, AFailingValueLeavesTheListUnchanged) {
    // The third value is missing, so no text stands in front of the message and it begins with a
    // space.
    EXPECT_EQ(evaluateLine(registry, "OMNI_POINT.POSITION = 1, 2"),
              " is not a valid floating point value.");
    // Values are stored as they are parsed and not rolled back on failure: x and y are already
    // changed, and z keeps its default 0.
    EXPECT_TRUE(sameVec(omniTemplate.position, 1, 2, 0));
    EXPECT_TRUE(omniLights.empty());
}

TEST_F(Vocabulary, ThreadsTakesZeroOrMoreAndRefusesNegativeCounts) {
    run({"LIGHTMAP.THREADS = 1"});
    EXPECT_EQ(LIGHTMAP.THREADS, 1);
    // $10 is hexadecimal, hence 16 below.
    run({"LIGHTMAP.THREADS = 7", "lightmap.threads = $10"});
    EXPECT_EQ(LIGHTMAP.THREADS, 16);
    run({"LIGHTMAP.THREADS = 0"});
    EXPECT_EQ(LIGHTMAP.THREADS, 0);
    // $FFFFFFFF has the same 32 bits as -1, so both lines must produce the same message.
    for (const char* line : {"LIGHTMAP.THREADS = -1", "LIGHTMAP.THREADS = $FFFFFFFF"}) {
        EXPECT_EQ(evaluateLine(registry, line),
                  "LIGHTMAP.THREADS is -1: the number of lighting threads must be 0 (one per hardware thread) or more.")
            << line;
    }
    // The smallest 32-bit integer must also be printed in full.
    EXPECT_EQ(evaluateLine(registry, "LIGHTMAP.THREADS = -2147483648"),
              "LIGHTMAP.THREADS is -2147483648: the number of lighting threads must be 0 (one per hardware thread) "
              "or more.");
}

TEST_F(Vocabulary, SamplesAndSmoothingAngleRefuseValuesOutsideTheirRanges) {
    // Both ends of each range are allowed: 1 and 16 samples, 0 and 180 degrees.
    run({"LIGHTMAP.SAMPLES = 16", "LIGHTMAP.SMOOTHING_ANGLE = 180"});
    EXPECT_EQ(LIGHTMAP.SAMPLES, 16);
    EXPECT_EQ(LIGHTMAP.SMOOTHING_ANGLE, 180.0f);
    run({"LIGHTMAP.SAMPLES = 1", "LIGHTMAP.SMOOTHING_ANGLE = 0"});
    EXPECT_EQ(LIGHTMAP.SAMPLES, 1);
    // The nearest values outside the range on either side, and -1 written in hexadecimal.
    for (const char* line : {"LIGHTMAP.SAMPLES = 0", "LIGHTMAP.SAMPLES = 17", "LIGHTMAP.SAMPLES = $FFFFFFFF"}) {
        const std::string error = evaluateLine(registry, line);
        EXPECT_NE(error.find("the shadow samples per lumel must be 1 ... 16"), std::string::npos) << line;
    }
    for (const char* line : {"LIGHTMAP.SMOOTHING_ANGLE = -1", "LIGHTMAP.SMOOTHING_ANGLE = 180.5",
                             "LIGHTMAP.SMOOTHING_ANGLE = 1E30"}) {
        EXPECT_EQ(evaluateLine(registry, line), "LIGHTMAP.SMOOTHING_ANGLE must be 0 (flat) ... 180 degrees.") << line;
    }
}

TEST_F(Vocabulary, DisableSubsetRecordsOnlyNumbersASubsetCanHave) {
    // Numbers no subset can have are accepted without an error, yet not recorded. The field itself
    // still takes the last value written, which is why it and the recorded set are checked
    // separately.
    run({"LIGHTMAP.DISABLE_SUBSET = -1", "LIGHTMAP.DISABLE_SUBSET = 65536",
         "LIGHTMAP.DISABLE_SUBSET = $FFFFFFFF", "LIGHTMAP.DISABLE_SUBSET = 2147483647"});
    EXPECT_EQ(LIGHTMAP.DISABLE_SUBSET, 2147483647);
    // 0 and 65535 are asked about because 65536 and -1 would turn into them if cut to 16 bits.
    for (uint32_t s : {0u, 1u, 65535u, 65536u, 0xFFFFFFFFu}) EXPECT_FALSE(scriptDisablesSubset(s)) << s;
    // Numbers add up rather than replace each other, and repeating one does no harm. 65535 is the
    // highest that is recorded.
    run({"LIGHTMAP.DISABLE_SUBSET = 0", "LIGHTMAP.DISABLE_SUBSET = 2", "LIGHTMAP.DISABLE_SUBSET = 0",
         "LIGHTMAP.DISABLE_SUBSET = 65535"});
    EXPECT_TRUE(scriptDisablesSubset(0));
    EXPECT_FALSE(scriptDisablesSubset(1));
    EXPECT_TRUE(scriptDisablesSubset(2));
    EXPECT_TRUE(scriptDisablesSubset(65535));
    // The recorded numbers outlive the field's next assignment, so the reset has to clear them as
    // well.
    resetScriptState();
    EXPECT_FALSE(scriptDisablesSubset(0));
}

TEST_F(Vocabulary, IndirectLightStartsOffAndRefusesValuesOutOfRange) {
    EXPECT_FALSE(SKYLIGHT.ENABLED);
    EXPECT_EQ(AMBIENT_OCCLUSION.DISTANCE, 0.0f);
    EXPECT_EQ(BOUNCE.COUNT, 0);
    EXPECT_EQ(BOUNCE.DEFAULT_COLOR, 0x00808080);
    // Setting the sky's colour switches it on; ENABLED after it switches it off.
    run({"SKYLIGHT.COLOR = $00102030"});
    EXPECT_TRUE(SKYLIGHT.ENABLED);
    run({"SKYLIGHT.ENABLED = FALSE"});
    EXPECT_FALSE(SKYLIGHT.ENABLED);
    // The limits themselves are valid: 1 and 65536 rays, 0 and 16 bounces, a strength of 0 and 1,
    // and a scale of 0.
    run({"SKYLIGHT.RAYS = 1", "SKYLIGHT.RAYS = 65536", "BOUNCE.COUNT = 16", "BOUNCE.COUNT = 0",
         "AMBIENT_OCCLUSION.STRENGTH = 0", "AMBIENT_OCCLUSION.STRENGTH = 1", "BOUNCE.SCALE = 0"});
    // Mostly values just past a limit. 1e39 is different: it is a positive scale, but too large
    // for a float.
    const char* const refused[] = {
        "SKYLIGHT.RAYS = 0",          "SKYLIGHT.RAYS = 65537",          "AMBIENT_OCCLUSION.RAYS = -1",
        "BOUNCE.RAYS = 0",            "BOUNCE.COUNT = -1",              "BOUNCE.COUNT = 17",
        "SKYLIGHT.MULTIPLIER = -1",   "AMBIENT_OCCLUSION.DISTANCE = -2", "AMBIENT_OCCLUSION.STRENGTH = 1.5",
        "AMBIENT_OCCLUSION.STRENGTH = -0.1", "BOUNCE.SCALE = -0.5",     "BOUNCE.SCALE = 1e39",
    };
    for (const char* line : refused) EXPECT_NE(evaluateLine(registry, line), "") << line;
    // Sky subsets: as LIGHTMAP.DISABLE_SUBSET, numbers no subset can have are ignored.
    run({"SKYLIGHT.SUBSET = 3", "SKYLIGHT.SUBSET = -1", "SKYLIGHT.SUBSET = 65536"});
    EXPECT_TRUE(scriptSkySubset(3));
    // 0 would be reported here if 65536 had been cut to 16 bits.
    EXPECT_FALSE(scriptSkySubset(0));
    EXPECT_FALSE(scriptSkySubset(65536));
    resetScriptState();
    EXPECT_FALSE(scriptSkySubset(3));
}

TEST(TriangleVertices, AreTheTrianglesThreeConsecutiveRecords) {
    const TriangleVertices first = triangleVertices(0);
    EXPECT_EQ(first.vertex0, 0u);
    EXPECT_EQ(first.vertex1, 1u);
    EXPECT_EQ(first.vertex2, 2u);
    // The highest triangle number shows that the product is formed in size_t: 4294967295 * 3 =
    // 12884901885, where 32-bit arithmetic would wrap to 4294967293.
    const TriangleVertices high = triangleVertices(0xFFFFFFFFu);
    EXPECT_EQ(high.vertex0, size_t{0xFFFFFFFFu} * 3);
    EXPECT_EQ(high.vertex2, size_t{0xFFFFFFFFu} * 3 + 2);
}

}  // namespace
