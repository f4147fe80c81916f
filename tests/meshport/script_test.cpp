// The light script through the real program: ambient block, omni and spot
// blocks with every property, number and colour formats, CR LF lines.
#include <gtest/gtest.h>

#include "tests/meshport/chunkwriter.h"
#include "tests/meshport/runscene.h"

using namespace chunkwriter;

namespace {

// Compared character by character, so the spelling and the empty third line are part of the
// expected output.
const std::vector<std::string> kHeader = {"; Script created automaticaly by meshport",
                                          "; ----------------------------------------", ""};

// Splits the script at CR LF; every line must end with CR LF.
std::vector<std::string> scriptLines(const std::string& script) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < script.size()) {
        size_t end = script.find("\r\n", start);
        // Stopping here is necessary, since adding 2 to npos would wrap round and start the search
        // again near the beginning.
        if (end == std::string::npos) {
            ADD_FAILURE() << "text after the last CR LF: " << script.substr(start);
            break;
        }
        std::string line = script.substr(start, end - start);
        // The search above stops only at a full CR LF pair, so a lone CR or LF stays inside the
        // line and is caught here.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

// The script of a scene made of a triangle and the given objects, without
// its three header lines.
std::vector<std::string> scriptBody(std::vector<Chunk> objects, SceneRun* run = nullptr) {
    // The triangle goes last, so it leaves the order of the given objects unchanged. With no
    // objects given, it is the whole scene.
    objects.push_back(triangleMesh("Floor"));
    SceneRun r = runScene(scene(objects), {"map", "-scr"});
    EXPECT_EQ(r.run.exitCode, 0) << r.run.output;
    std::vector<std::string> lines = scriptLines(r.script);
    EXPECT_GE(lines.size(), 3u);
    // The expectation above does not stop the function, and the iterators below need at least
    // three lines.
    if (lines.size() < 3) return {};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), kHeader);
    if (run) *run = r;
    return std::vector<std::string>(lines.begin() + 3, lines.end());
}

// The value of the first line that sets the key.
std::string property(const std::vector<std::string>& lines, const std::string& key) {
    // A search that may match only at position 0 is a prefix test, and the 3 skips " = ". With
    // several lights of one kind the first one's value is returned, so tests on a single property
    // use one such light.
    for (const std::string& line : lines)
        if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
    return "(missing)";
}

}  // namespace

TEST(LightScript, WritesTheOmniExample) {
    // The script swaps the second and third coordinates: 10, 20, 30 in the scene becomes 10, 30,
    // 20. The colour's 0.5 gives 127.5, rounded to 128, or 80 in hexadecimal. Multiplier and
    // attenuation are not in the scene, so their lines show the defaults.
    std::vector<std::string> body = scriptBody({light("Omni01", {10, 20, 30}, {colorF(1.0f, 0.5f, 0.0f)})});
    const std::vector<std::string> expected = {
        "; light name: Omni01",
        "OMNI_POINT.POSITION = 10.00, 30.00, 20.00",
        "OMNI_POINT.MULTIPLIER = 1.00",
        "OMNI_POINT.ATTENUATION = 0.00, 0.00",
        "OMNI_POINT.COLOR = $00FF8000",
        "OMNI_POINT.CAST_SHADOWS = true",
        "OMNI_POINT.ENABLED = true",
        "OMNI_POINT.ADD",
        "",
    };
    EXPECT_EQ(body, expected);
}

TEST(LightScript, WritesTheSpotExample) {
    // Spot data turns the block into a SPOTLIGHT with a target and two angles. The angles are
    // degrees in the scene and radians in the script: 45 gives 0.785, written 0.79, and 60 gives
    // 1.047, written 1.05. The outer range 250.125 is exact in binary, so it is a true tie and
    // goes to the even digit, 250.12.
    std::vector<std::string> body = scriptBody({light(
        "Spot01", {10, 20, 30},
        {colorF(1.0f, 0.5f, 0.0f), floatChunk(0x465B, 2.5f), {0x4625, {}, {}, {}}, floatChunk(0x4659, 100),
         floatChunk(0x465A, 250.125f), spotData({0, 0, 0}, 45, 60)})});
    const std::vector<std::string> expected = {
        "; light name: Spot01",
        "SPOTLIGHT.POSITION = 10.00, 30.00, 20.00",
        "SPOTLIGHT.TARGET = 0.00, 0.00, 0.00",
        "SPOTLIGHT.THETA = 0.79",
        "SPOTLIGHT.PHI = 1.05",
        "SPOTLIGHT.MULTIPLIER = 2.50",
        "SPOTLIGHT.ATTENUATION = 100.00, 250.12",
        "SPOTLIGHT.COLOR = $00FF8000",
        "SPOTLIGHT.CAST_SHADOWS = true",
        "SPOTLIGHT.ENABLED = true",
        "SPOTLIGHT.ADD",
        "",
    };
    EXPECT_EQ(body, expected);
}

TEST(LightScript, ListsAmbientThenLightsInSceneOrder) {
    SceneRun r;
    // The ambient chunk stands third in the scene but its block comes first in the script, while
    // the lights keep their scene order even with meshes between them. The colour 0.2, 0.4, 0.6
    // times 255 gives 51, 102 and 153, which is 336699 in hexadecimal.
    std::vector<std::string> body =
        scriptBody({light("A", {1, 2, 3}), triangleMesh("Mid"), ambient({colorF(0.2f, 0.4f, 0.6f)}),
                    light("B", {4, 5, 6}, {spotData({7, 8, 9}, 10, 20)}), triangleMesh("Late"), light("C", {0, 0, 0})},
                   &r);
    ASSERT_GE(body.size(), 3u);
    EXPECT_EQ(body[0], "; Ambient light ");
    EXPECT_EQ(body[1], "AMBIENT_GLOBAL.COLOR = $00336699");
    EXPECT_EQ(body[2], "");
    std::vector<std::string> names;
    for (const std::string& line : body)
        if (line.rfind("; light name: ", 0) == 0) names.push_back(line.substr(14));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
    // The target has its second and third coordinates swapped just like the position, so 7, 8, 9
    // is written as 7, 9, 8.
    EXPECT_EQ(property(body, "SPOTLIGHT.TARGET"), "7.00, 9.00, 8.00");
    // The ambient light is counted too: three lights and one ambient make 4.
    EXPECT_TRUE(hasLine(r, "* SCR file saved successfully; 4 lights found.")) << r.run.output;
}

TEST(LightScript, FormatsNumbersWithTwoDecimals) {
    struct Case {
        float x, y, z;
        std::string text;
    };
    // The texts are in script order, so y comes last. The exact ties 0.125 and 0.375 go to the
    // even digit, giving 0.12 and 0.38. A small negative such as -0.001 keeps its sign and is
    // written as -0.00.
    const Case cases[] = {
        {-1.005f, 0, 2.5f, "-1.00, 2.50, 0.00"},  // the float lies just above -1.005
        {0.125f, 0.375f, -0.001f, "0.12, -0.00, 0.38"},
        {123456.789f, 1e-7f, -7, "123456.79, -7.00, 0.00"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> body = scriptBody({light("P", {c.x, c.y, c.z})});
        EXPECT_EQ(property(body, "OMNI_POINT.POSITION"), c.text);
    }
}

TEST(LightScript, MissingChildrenTakeDefaults) {
    struct Case {
        const char* name;
        std::vector<Chunk> children;
        std::string multiplier, attenuation, color;
    };
    // Defaults are multiplier 1, attenuation 0 and 0, and white. The ranges count only when the
    // 0x4625 chunk is present, whether it comes before or after them, and a missing range stays 0.
    // Colour channels are limited, so 1.5 becomes FF and -0.2 becomes 00, but the multiplier is
    // written as it is, even when negative. A 24-bit colour chunk is not used, which leaves the
    // light white.
    const Case cases[] = {
        {"no children", {}, "1.00", "0.00, 0.00", "$00FFFFFF"},
        {"attenuation switch alone", {{0x4625, {}, {}, {}}}, "1.00", "0.00, 0.00", "$00FFFFFF"},
        {"ranges without switch",
         {floatChunk(0x4659, 10), floatChunk(0x465A, 20)},
         "1.00",
         "0.00, 0.00",
         "$00FFFFFF"},
        {"switch after ranges",
         {floatChunk(0x465A, 20), floatChunk(0x4659, 10), {0x4625, {}, {}, {}}},
         "1.00",
         "10.00, 20.00",
         "$00FFFFFF"},
        {"outer range only",
         {{0x4625, {}, {}, {}}, floatChunk(0x465A, 30)},
         "1.00",
         "0.00, 30.00",
         "$00FFFFFF"},
        {"colours beyond 0 ... 1", {colorF(1.5f, -0.2f, 0.5f), floatChunk(0x465B, -0.5f)}, "-0.50", "0.00, 0.00", "$00FF0080"},
        {"24-bit colour only", {{0x0011, {10, 20, 30}, {}, {}}}, "1.00", "0.00, 0.00", "$00FFFFFF"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> body = scriptBody({light("L", {0, 0, 0}, c.children)});
        EXPECT_EQ(property(body, "OMNI_POINT.MULTIPLIER"), c.multiplier) << c.name;
        EXPECT_EQ(property(body, "OMNI_POINT.ATTENUATION"), c.attenuation) << c.name;
        EXPECT_EQ(property(body, "OMNI_POINT.COLOR"), c.color) << c.name;
    }
}

TEST(LightScript, AmbientNeedsAFloatColour) {
    SceneRun r;
    // With only a 24-bit colour the ambient chunk gives no block and is not counted, so the light
    // comes first and the total is 1.
    std::vector<std::string> body = scriptBody({ambient({{0x0011, {10, 20, 30}, {}, {}}}), light("L", {0, 0, 0})}, &r);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body[0], "; light name: L");
    EXPECT_TRUE(hasLine(r, "* SCR file saved successfully; 1 lights found."));
}

TEST(LightScript, SceneWithoutLightsGivesOnlyTheHeader) {
    SceneRun r;
    EXPECT_TRUE(scriptBody({}, &r).empty());
    // The whole text is compared here, which fixes the CR LF endings and the empty third line. A
    // scene without lights still gets a script file and a success line with the count 0.
    EXPECT_EQ(r.script, "; Script created automaticaly by meshport\r\n; ----------------------------------------\r\n\r\n");
    EXPECT_TRUE(hasLine(r, "* SCR file saved successfully; 0 lights found."));
}

TEST(LightScript, NameCannotAddScriptLines) {
    // CR and LF in the name are each replaced by a question mark, hence two of them. If they were
    // written unchanged, the rest of the name would become a script line of its own, and the
    // property lookup below would find it.
    std::vector<std::string> body = scriptBody({light("Bad\r\nLIGHTMAP.LUMEL_SIZE = 1", {0, 0, 0})});
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body[0], "; light name: Bad??LIGHTMAP.LUMEL_SIZE = 1");
    EXPECT_EQ(property(body, "LIGHTMAP.LUMEL_SIZE"), "(missing)");
}

TEST(LightScript, NotWrittenWithoutTheOption) {
    SceneRun r = runScene(scene({light("L", {0, 0, 0}), triangleMesh("Floor")}), {"map"});
    EXPECT_EQ(r.run.exitCode, 0);
    EXPECT_FALSE(r.scriptWritten);
    // Without the option the console must not mention the script either, neither as saved nor as
    // failed.
    for (const std::string& line : r.lines) EXPECT_EQ(line.find("SCR"), std::string::npos) << line;
}
