// The previewer's driver called in-process: a whole run ends in "Done! ;)"
// and returns, and a failing stage comes back as RunError carrying the text
// and exit code the program would end with, instead of ending the process.
#include "briqview/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/run.h"
#include "tests/briqview/viewscene.h"

namespace {

using testutil::TempDir;

// One lit floor square on the page LIGHT.TGA, no textures.
void writeLevel(const TempDir& dir) {
    viewscene::Mesh mesh;
    mesh.entries = {{"LIGHT.TGA", 1}};
    mesh.subsets.resize(1);
    mesh.subsets[0].lightmapIndex = 0;
    viewscene::addFloor(mesh.subsets[0], 1, 0);
    testutil::writeBytes(dir.file("level.3.briq"), viewscene::meshBytes(mesh));
    testutil::writeBytes(dir.file("LIGHT.TGA"), viewscene::tga32(viewscene::filled(4, 4, 0xFFFF8400)));
}

// Runs the driver on the arguments after the program name, the console
// captured; the error it throws, if any.
std::optional<RunError> runDriver(std::vector<std::string> args, std::string& console) {
    args.insert(args.begin(), "Briqview");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    ViewerState state;
    std::optional<RunError> error;
    testing::internal::CaptureStdout();
    try {
        runBriqview(state, int(argv.size()), argv.data());
    } catch (const RunError& e) {
        error = e;
    }
    console = testing::internal::GetCapturedStdout();
    return error;
}

TEST(RunBriqview, RunsEveryStageAndReturns) {
    TempDir dir;
    writeLevel(dir);
    std::string console;
    std::optional<RunError> error = runDriver({dir.file("level"), "-size", "16", "8"}, console);
    EXPECT_FALSE(error) << error->text;
    EXPECT_TRUE(console.ends_with("Done! ;)\n\n")) << console;
    EXPECT_TRUE(testutil::fileExists(dir.file("level.preview.png")));
    EXPECT_TRUE(testutil::fileExists(dir.file("level.pages.png")));
}

TEST(RunBriqview, FailingStagesThrowTheirLine) {
    TempDir dir;
    writeLevel(dir);
    std::filesystem::create_directory(dir.file("empty"));
    const std::string base = dir.file("level");
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const Case cases[] = {
        {{base, "-zoom"}, "ERROR: Unknown option [-zoom].\n"},
        {{dir.file("empty/level")}, "Error loading file [" + dir.file("empty/level") + ".3.briq].\n"},
        {{base, "-eye", "0", "0", "0", "-target", "0", "0", "0"}, "ERROR: Camera eye and target are the same point.\n"},
    };
    for (const Case& c : cases) {
        std::string console;
        std::optional<RunError> error = runDriver(c.args, console);
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(error->text, c.text);
        EXPECT_EQ(error->exitCode, 1);
        EXPECT_EQ(console.find("Done!"), std::string::npos);
    }

    std::filesystem::remove(dir.file("LIGHT.TGA"));
    std::string console;
    std::optional<RunError> error = runDriver({base}, console);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, "\rError loading file [" + dir.file("LIGHT.TGA") + "].\n");
}

TEST(RunBriqview, NoArgumentsThrowTheUsageText) {
    std::string console;
    std::optional<RunError> error = runDriver({}, console);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->text.starts_with("  USAGE: Briqview.exe base_name [options]\n")) << error->text;
    EXPECT_TRUE(error->text.ends_with("stage1 -size 640 360 -lighting\n\n")) << error->text;
    EXPECT_EQ(error->exitCode, 1);
    EXPECT_EQ(console, "Briqview v0.1a - lit level preview renderer\n\n");
}

}  // namespace
