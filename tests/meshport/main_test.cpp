// The converter as a user meets it: command line, console lines, exit codes
// and which files a run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/meshport/chunkwriter.h"
#include "tests/meshport/runscene.h"

using namespace chunkwriter;
using testutil::TempDir;

namespace {

// The smallest scene with all the usual parts: one material and one triangle whose only face is
// assigned to it. It is 132 bytes long, which the length tests below rely on being small.
Chunk smallScene() { return scene({material("Stone"), triangleMesh("Box", {{"Stone", {0}}})}); }

// The closing empty entry is the blank line that ends the usage text.
const std::vector<std::string> kUsageLines = {
    "  USAGE: Meshport.exe base_name [-scr]",
    "",
    "  Where base_name is the filename without extension of the file",
    "  used as input. And [-scr] is an optional parameter that enables",
    "  light info output to a .SCR file. Example:",
    "",
    "    Meshport map -scr",
    "",
    "  Warning! Existing files will be overwritten.",
    "  See Meshport.txt for details.",
    "",
};

}  // namespace

TEST(MeshportCommandLine, WithoutArgumentsPrintsBannerAndUsage) {
    TempDir dir;
    auto run = testutil::runProgram(MESHPORT_EXE, {}, dir.path.string());
    EXPECT_EQ(run.exitCode, 1);
    auto lines = testutil::splitLines(run.output);
    // The 2 stands for the banner and the blank line after it.
    ASSERT_EQ(lines.size(), 2 + kUsageLines.size());
    // Only the start of the banner is compared, so the rest of that line may change freely.
    EXPECT_EQ(lines[0].rfind("Meshport v0.1a", 0), 0u);
    EXPECT_EQ(lines[1], "");
    for (size_t i = 0; i < kUsageLines.size(); ++i) EXPECT_EQ(lines[2 + i], kUsageLines[i]) << i;
    // Checked on the raw output, because splitting into lines does not show whether the last
    // newline is there.
    EXPECT_TRUE(run.output.ends_with("details.\n\n"));
}

TEST(MeshportCommandLine, ScriptOptionIgnoresCaseAndNeedsTheDash) {
    struct Case {
        std::vector<std::string> args;
        bool script;
    };
    // The option counts only as the second argument and only as a whole word: "-scr2" and "scr" do
    // not match, an "x" before it hides it, and junk after it does no harm.
    const Case cases[] = {
        {{"map", "-scr"}, true},      {{"map", "-SCR"}, true},       {{"map", "-sCr"}, true},
        {{"map", "scr"}, false},      {{"map", "-scr2"}, false},     {{"map"}, false},
        {{"map", "x", "-scr"}, false}, {{"map", "-scr", "junk"}, true},
    };
    for (const Case& c : cases) {
        SceneRun r = runScene(smallScene(), c.args);
        // The run with the base name alone has no second argument to use as a label.
        std::string label = c.args.size() > 1 ? c.args[1] : "(none)";
        EXPECT_EQ(r.run.exitCode, 0) << label;
        EXPECT_TRUE(r.meshWritten) << label;
        EXPECT_EQ(r.scriptWritten, c.script) << label;
        EXPECT_EQ(r.lines.back(), "") << label;
        // The run ends in a blank line, so the closing message is the last line but one.
        EXPECT_EQ(r.lines[r.lines.size() - 2], "Done! ;)") << label;
    }
}

TEST(MeshportRun, PrintsEveryStageInOrder) {
    SceneRun r = runScene(smallScene(), {"map", "-scr"});
    EXPECT_EQ(r.run.exitCode, 0);
    // Lines are split at newlines only, so the progress text, the carriage return that lets a
    // terminal overwrite it and the final message stay together in one entry. With no lights in
    // the scene the script is still written and reports 0.
    const std::vector<std::string> expected = {
        "",
        "Loading 3DS file...\r* 3DS file loaded successfully.",
        "* 1 materials found.",
        "* 3 vertices and 1 faces found.",
        "Saving BRIQ file...\r* BRIQ file saved successfully.",
        "* SCR file saved successfully; 0 lights found.",
        "Done! ;)",
        "",
    };
    // One more than expected, for the banner, which is checked by its start alone.
    ASSERT_EQ(r.lines.size(), expected.size() + 1);
    EXPECT_EQ(r.lines[0].rfind("Meshport v0.1a", 0), 0u);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.lines[i + 1], expected[i]) << i;
}

TEST(MeshportRun, MissingSceneFileWritesNothing) {
    TempDir dir;
    auto run = testutil::runProgram(MESHPORT_EXE, {"map", "-scr"}, dir.path.string());
    EXPECT_EQ(run.exitCode, 1);
    auto lines = testutil::splitLines(run.output);
    ASSERT_EQ(lines.size(), 3u);
    // The error follows the progress text directly, with no carriage return or newline between
    // them.
    EXPECT_EQ(lines[2], "Loading 3DS file...Error loading file [map.3ds].");
    // An empty folder rules out leftover temporary files as well as a mesh or script.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(MeshportRun, RejectsFilesThatAreNotAScene) {
    std::vector<uint8_t> good = bytes(smallScene());
    std::vector<uint8_t> wrongId = good;
    // Ids are stored low byte first, so this turns 0x4D4D into 0x4D4C.
    wrongId[0] = 0x4C;
    std::vector<uint8_t> shortLength = good;
    // Byte 2 is the low byte of the main chunk's length. The scene is 132 bytes long, so the two
    // broken files claim 131 and 133.
    shortLength[2] = uint8_t(good.size() - 1);  // the scene is below 256 bytes
    std::vector<uint8_t> longLength = good;
    longLength[2] = uint8_t(good.size() + 1);
    const std::vector<uint8_t> files[] = {
        {0x4D, 0x4D, 5, 0, 0},  // 5 bytes
        wrongId, shortLength, longLength, {}};
    // The size must stay below 255, so that one more still fits in a single byte and does not wrap
    // to 0.
    ASSERT_LT(good.size(), 255u);
    for (const auto& file : files) {
        SceneRun r = runBytes(file, {"map", "-scr"});
        EXPECT_EQ(r.run.exitCode, 1);
        ASSERT_EQ(r.lines.size(), 3u);
        EXPECT_EQ(r.lines[2], "Loading 3DS file...Error loading file [map.3ds].");
        EXPECT_FALSE(r.meshWritten);
        EXPECT_FALSE(r.scriptWritten);
    }
}

TEST(MeshportRun, EditorChunkIsCheckedBeforeVersion) {
    // Has a valid version but no editor chunk. The other scene lacks both and must give the same
    // message, which shows that the editor chunk is looked for first.
    Chunk noEditor{0x4D4D, {}, {{0x0002, {3, 0, 0, 0}, {}, {}}}, {}};
    Chunk neither{0x4D4D, {}, {{0x0100, floats({1}), {}, {}}}, {}};
    for (const Chunk& c : {noEditor, neither}) {
        SceneRun r = runScene(c);
        EXPECT_EQ(r.run.exitCode, 1);
        // Index 3 follows the banner, the blank line and the load message: these files pass the
        // loading stage and fail after it.
        EXPECT_EQ(r.lines.at(3), "Invalid 3DS file or file format not suported.");
        EXPECT_FALSE(r.meshWritten);
    }
}

TEST(MeshportRun, AcceptsOnlyVersion3) {
    struct Case {
        int64_t version;  // negative: no version chunk
        bool accepted;
    };
    // The version 0x103 has 3 as its low byte, so it is refused only if the whole number is
    // compared. The -1 makes scene() leave the version chunk out.
    for (Case c : {Case{2, false}, Case{4, false}, Case{-1, false}, Case{0x103, false}, Case{3, true}}) {
        Chunk s = scene({material("Stone"), triangleMesh("Box")}, c.version);
        SceneRun r = runScene(s);
        EXPECT_EQ(r.run.exitCode, c.accepted ? 0 : 1) << c.version;
        if (!c.accepted) {
            EXPECT_EQ(r.lines.at(3), "Error 3DS file version not found or not supported.");
        }
        EXPECT_EQ(r.meshWritten, c.accepted);
    }
}

TEST(MeshportRun, MeshWriteFailureEndsBeforeTheScript) {
    TempDir dir;
    // The scene has a light and the run asks for a script, so a missing script can only come from
    // the early end.
    testutil::writeBytes(dir.file("map.3ds"), bytes(scene({triangleMesh("Box"), light("Omni", {1, 2, 3})})));
    // A folder with the name of the mesh file makes writing it fail.
    std::filesystem::create_directory(dir.file("map.1.briq"));
    auto run = testutil::runProgram(MESHPORT_EXE, {"map", "-scr"}, dir.path.string());
    EXPECT_EQ(run.exitCode, 1);
    auto lines = testutil::splitLines(run.output);
    EXPECT_EQ(lines.back(), "Saving BRIQ file...Error writing file [map.1.briq].");
    EXPECT_FALSE(testutil::fileExists(dir.file("map.scr")));
}

// A run that fails leaves the files as they were: the mesh it saved
// before the script failed does not replace the earlier one, and nothing
// of the run stays behind.
TEST(MeshportRun, ScriptCreateFailureKeepsTheEarlierFiles) {
    TempDir dir;
    testutil::writeBytes(dir.file("map.3ds"), bytes(smallScene()));
    testutil::writeText(dir.file("map.1.briq"), "earlier mesh");
    // A folder in the place of the script makes creating it fail, at a point where the new mesh
    // has already been saved.
    std::filesystem::create_directory(dir.file("map.scr"));
    auto run = testutil::runProgram(MESHPORT_EXE, {"map", "-scr"}, dir.path.string());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(testutil::splitLines(run.output).back(), "Cannot create file [map.scr].");
    EXPECT_EQ(testutil::readText(dir.file("map.1.briq")), "earlier mesh");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) names.push_back(entry.path().filename());
    // Directory entries come in no fixed order, so they are sorted before the comparison. The
    // exact list also shows that no temporary file is left.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"map.1.briq", "map.3ds", "map.scr"}));
}

TEST(MeshportRun, BaseNameMayNameAnotherFolder) {
    TempDir dir;
    // The converter is given an existing folder here; both outputs then go next to the input, not
    // into the working folder.
    std::filesystem::create_directory(dir.file("maps"));
    testutil::writeBytes(dir.file("maps/level.3ds"), bytes(smallScene()));
    auto run = testutil::runProgram(MESHPORT_EXE, {"maps/level", "-scr"}, dir.path.string());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(testutil::fileExists(dir.file("maps/level.1.briq")));
    EXPECT_TRUE(testutil::fileExists(dir.file("maps/level.scr")));
}

// The decimal point stays "." under a decimal-comma locale in the
// environment. Needs localedef and the de_DE locale source to build one.
TEST(MeshportRun, DecimalPointIgnoresTheLocale) {
    TempDir locales;
    std::string build = "localedef -i de_DE -f UTF-8 '" + locales.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
    // A zero exit code alone is not enough: the locale must really be there, or the run would use
    // the default one and prove nothing.
    if (std::system(build.c_str()) != 0 || !testutil::fileExists(locales.file("de_DE.UTF-8")))
        GTEST_SKIP() << "no de_DE locale can be built here";
    // LOCPATH sends the C library to the folder just built. Both variables are set in the test's
    // own process, from which the converter inherits them.
    setenv("LOCPATH", locales.path.c_str(), 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    SceneRun r = runScene(scene({triangleMesh("Box"), light("Omni", {0.5f, 1.25f, -2})}), {"map", "-scr"});
    // Removed before the checks, so that later tests do not run under this locale.
    unsetenv("LC_ALL");
    unsetenv("LOCPATH");
    EXPECT_EQ(r.run.exitCode, 0);
    // The 3DS position (0.5, 1.25, -2) is written with y and z exchanged. Under the locale's own
    // rules the first number would read "0,50".
    EXPECT_NE(r.script.find("OMNI_POINT.POSITION = 0.50, -2.00, 1.25\r\n"), std::string::npos) << r.script;
}
