// The texture stage as the real program runs it: which entries it loads,
// and the file it names when one cannot be loaded. (Name resolution and
// TGA decoding have their own tests with the formats.)
#include "bakelux/driver/bakelux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;
using testutil::TempDir;

// Bakes a one-square level with the real executable in a temporary folder and judges the run by
// exit code, console text and output files. Each test builds its scene here, varying only the
// texture names, and then chooses the option letters. With alpha shadows on, all entries of the
// texture table must load or the run ends; without them the table is ignored.
SceneSpec texturedScene(std::vector<std::string> names) {
    SceneSpec spec;
    spec.textures = std::move(names);
    // The square refers to texture 0, so a scene with an empty name list must replace that index.
    spec.subsets.push_back({0, quad({0, 0, 0}, {0, 0, 32}, {32, 0, 0})});
    return spec;
}

const char* const kScript = "LIGHTMAP.LUMEL_SIZE = 8\n";

TEST(LoadTextures, LoadsEveryEntryWithOptionA) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("maps"));
    testutil::writeBytes(dir.file("maps/wall.tga"), tgaBytes(1, 1, {0xFF000000}));
    testutil::writeBytes(dir.file("maps/fence.tga"), tgaBytes(2, 1, {0, 0}));
    // Neither name matches a file literally: WALL.BMP has to find wall.tga, and fence has no
    // extension. The square uses only entry 0, so a count of 2 proves that unused entries are
    // loaded too.
    testutil::writeBytes(dir.file("maps/base.1.briq"), meshBytes(texturedScene({"WALL.BMP", "fence"})));
    testutil::writeText(dir.file("maps/base.scr"), kScript);
    const auto ok = testutil::runProgram(BAKELUX_EXE, {"maps/base", "a"}, dir.path.string());
    EXPECT_EQ(ok.exitCode, 0) << ok.output;
    EXPECT_NE(ok.output.find("* 2D Data successfully loaded (2 textures).\n"), std::string::npos) << ok.output;
}

TEST(LoadTextures, MissingTextureEndsTheRunNamingTheFile) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("maps"));
    testutil::writeBytes(dir.file("maps/wall.tga"), tgaBytes(1, 1, {0xFF000000}));
    // The first entry loads, so the error must name the second.
    testutil::writeBytes(dir.file("maps/base.1.briq"), meshBytes(texturedScene({"wall.bmp", "crate.bmp"})));
    testutil::writeText(dir.file("maps/base.scr"), kScript);
    const auto run = testutil::runProgram(BAKELUX_EXE, {"maps/base", "A"}, dir.path.string());
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = testutil::splitLines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[lines.size() - 1], "Error loading file [maps/crate.tga].");
    EXPECT_FALSE(testutil::fileExists(dir.file("maps/base.lmdb")));

    // A name reaching out of the folder is not looked up, even where it exists.
    testutil::writeBytes(dir.file("secret.tga"), tgaBytes(1, 1, {0}));
    // The file exists one level above maps, so this failure comes from the path, not from a
    // missing file. The message shows the name with a forward slash and the .tga extension.
    testutil::writeBytes(dir.file("maps/base.1.briq"), meshBytes(texturedScene({"..\\secret.bmp"})));
    const auto outside = testutil::runProgram(BAKELUX_EXE, {"maps/base", "A"}, dir.path.string());
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_NE(outside.output.find("Error loading file [maps/../secret.tga].\n"), std::string::npos) << outside.output;
}

TEST(LoadTextures, NothingIsReadWithoutAlphaShadows) {
    // Adding s turns texture loading off even when a is given, in either order.
    for (const char* options : {"", "f", "as", "sa"}) {
        TempDir dir;
        std::vector<std::string> args = {"base"};
        if (*options) args.push_back(options);
        // The named texture does not exist, so an exit code of 0 shows that it was never needed.
        const auto run = runBakelux(dir, texturedScene({"missing.bmp"}), kScript, args);
        EXPECT_EQ(run.exitCode, 0) << options << run.output;
        EXPECT_EQ(run.output.find("2D Data"), std::string::npos) << options;
    }
}

TEST(LoadTextures, EmptyTextureTableReportsZero) {
    TempDir dir;
    SceneSpec spec = texturedScene({});
    // With no textures in the table, index 0 would point past its end.
    spec.subsets[0].texture = kNoIndex;
    const auto run = runBakelux(dir, spec, kScript, {"base", "A"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Matching the neighbouring text also fixes the order: the textures are reported before the
    // octree is built.
    EXPECT_NE(run.output.find("\n* 2D Data successfully loaded (0 textures).\nCreating octree"), std::string::npos)
        << run.output;
}

}  // namespace
