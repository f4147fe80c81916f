// Light scripts that are not what a designer would type: extremely long
// lines, names and numbers, and files that are not text at all. Each must
// end in an error text for its line (or be accepted as the language says),
// never in a crash or a hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bakelux/lighting/light_selection.h"
#include "bakelux/lighting/shading.h"
#include "bakelux/script/lights.h"
#include "bakelux/script/scrlang.h"
#include "bakelux/script/sse.h"
#include "tests/support/briqbuilder.h"
#include "tests/support/testutil.h"

using namespace testutil;

namespace {

class LongScriptInput : public ::testing::Test {
protected:
    void SetUp() override {
        resetScriptState();
        ASSERT_TRUE(registerScriptObjects(registry));
    }
    void TearDown() override {
        releaseRegistry(registry);
        resetScriptState();
    }
    ScriptRegistry registry;
};

const std::string kMegabyte(1 << 20, 'A');

}  // namespace

TEST_F(LongScriptInput, OverlongNamesAreReportedWithTheirText) {
    const std::string longName(100000, 'b');
    const std::string upper(100000, 'B');
    EXPECT_EQ(evaluateLine(registry, longName + ".ADD"), "Object does not exists: " + upper);
    EXPECT_EQ(evaluateLine(registry, "LIGHTMAP." + longName + " = 1"),
              "Property|Method does not exists: " + upper + " ");
    // A name one character over the limit is not found either.
    EXPECT_EQ(evaluateLine(registry, std::string(33, 'X') + ".ADD"), "Object does not exists: " + std::string(33, 'X'));
}

TEST_F(LongScriptInput, LongNumbersConvertOrFailByTheirValue) {
    struct Case {
        std::string value;
        bool ok;
        float lumelSize;  // when ok
    };
    const Case cases[] = {
        {std::string(1000000, '9'), false, 0},
        {"0." + std::string(100000, '0') + "1", true, 0.0f},
        {std::string(100000, '0') + "2.5", true, 2.5f},
        {"1E" + std::string(1000, '9'), false, 0},
        {"1E-" + std::string(1000, '9'), true, 0.0f},
        {"1." + std::string(100000, '5') + "E-1", true, 0.15555556f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 40));
        LIGHTMAP.LUMEL_SIZE = -1.0f;
        const std::string error = evaluateLine(registry, "LIGHTMAP.LUMEL_SIZE = " + c.value);
        if (c.ok) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(LIGHTMAP.LUMEL_SIZE, c.lumelSize);
        } else {
            EXPECT_EQ(error, c.value + " is not a valid floating point value.");
        }
    }
    EXPECT_EQ(evaluateLine(registry, "LIGHTMAP.MAX_SIZE = " + std::string(100000, '0') + "7"), "");
    EXPECT_EQ(LIGHTMAP.MAX_SIZE, 7);
    EXPECT_EQ(evaluateLine(registry, "LIGHTMAP.MAX_SIZE = $" + std::string(100000, '0') + "f"), "");
    EXPECT_EQ(LIGHTMAP.MAX_SIZE, 15);
    const std::string digits(100000, '1');
    EXPECT_EQ(evaluateLine(registry, "LIGHTMAP.MAX_SIZE = " + digits), digits + " is not a valid 32-bit integer value.");
}

TEST_F(LongScriptInput, LongLinesOfValuesCommentsAndBlanks) {
    std::string values = "OMNI_POINT.POSITION = 1, 2, 3";
    for (int i = 0; i < 100000; ++i) values += ", 4";
    EXPECT_EQ(evaluateLine(registry, values), "");
    EXPECT_EQ(omniTemplate.position.x, 1.0f);
    EXPECT_EQ(omniTemplate.position.z, 3.0f);
    EXPECT_EQ(evaluateLine(registry, "; " + kMegabyte), "");
    EXPECT_EQ(evaluateLine(registry, std::string(1 << 20, ' ') + "OMNI_POINT.ADD" + std::string(1 << 20, '\t')), "");
    EXPECT_EQ(omniLights.size(), 1u);
    EXPECT_EQ(evaluateLine(registry, "AMBIENT_GLOBAL.COLOR = " + std::string(1 << 20, ',')),
              " is not a valid 32-bit integer value.");
}

// The real program on scripts that are one huge line or not text at all:
// the first line fails with its number, nothing is written.
TEST(BakeluxScriptFile, HugeOrBinaryScriptsEndWithTheLineError) {
    TestMesh mesh;
    mesh.floorQuad(0, 0, 10, 10, 0);
    std::vector<uint8_t> binary = meshBytes(mesh);  // a mesh file given as a script
    binary.insert(binary.end(), {0, 0, 0xFF, 0xFE});
    struct Case {
        const char* name;
        std::vector<uint8_t> script;
        std::string description;  // prefix of the line after the error line
    };
    const std::string huge = "LIGHTMAP.LUMEL_SIZE = 1" + std::string(4 << 20, '5');
    const Case cases[] = {
        {"4 MB line", std::vector<uint8_t>(huge.begin(), huge.end()),
         "Description: 1" + std::string(1000, '5')},
        {"binary", binary, "Description: Object does not exists: BRIQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBytes(dir.file("level.1.briq"), meshBytes(mesh));
        writeBytes(dir.file("level.scr"), c.script);
        RunResult result = runProgram(BAKELUX_EXE, {"level"}, dir.path.string());
        EXPECT_EQ(result.exitCode, 1);
        std::vector<std::string> lines = splitLines(result.output);
        size_t at = 0;
        while (at < lines.size() && lines[at] != "Error processing script on line 1.") ++at;
        ASSERT_LT(at + 1, lines.size()) << result.output.substr(0, 2000);
        EXPECT_EQ(lines[at + 1].rfind(c.description, 0), 0u) << lines[at + 1].substr(0, 200);
        EXPECT_FALSE(fileExists(dir.file("level.lmdb")));
        EXPECT_FALSE(fileExists(dir.file("level.2.briq")));
    }
}
