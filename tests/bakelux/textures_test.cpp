// Alpha textures: the file names formed from the base name and the stored
// names, the case-insensitive fallback, names that would leave the folder,
// loading and turning TGA files, and the stage as the real program runs it.
#include "bakelux/textures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;
using testutil::TempDir;

TEST(TextureFileName, DirectoryOfTheBaseNameAndTgaExtension) {
    struct Case {
        const char* base;
        const char* entry;
        const char* expected;
    };
    const Case cases[] = {
        {"maps\\level1", "wall01.bmp", "maps/wall01.tga"},
        {"maps\\level1", "floor", "maps/floor.tga"},
        {"level1", "floor", "floor.tga"},
        {"level1", "WALL.PCX", "WALL.tga"},
        {"a/b.c/level", "sub.d\\tile", "a/b.c/sub.d/tile.tga"},  // the last dot of the final component
        {"a/b/level", "fence.old.bmp", "a/b/fence.old.tga"},
        {"C:level", "wall.bmp", "C:wall.tga"},
    };
    for (const Case& c : cases) EXPECT_EQ(textureFileName(c.base, c.entry), c.expected) << c.base << " + " << c.entry;
}

TEST(TextureFileName, NamesLeavingTheFolderAreRefused) {
    for (const char* name : {"..\\secret.bmp", "sub\\..\\..\\x.bmp", "/etc/passwd", "\\root.bmp", "C:\\art\\wall.bmp"})
        EXPECT_FALSE(textureNameConfined(name)) << name;
    for (const char* name : {"wall.bmp", "sub\\wall.bmp", "wall..bmp", "..wall.bmp"})
        EXPECT_TRUE(textureNameConfined(name)) << name;
}

TEST(ResolveTextureFile, ExactNameFirstThenAnyLetterCase) {
    TempDir dir;
    testutil::writeText(dir.file("wall01.tga"), "x");
    testutil::writeText(dir.file("Floor.TGA"), "x");
    testutil::writeText(dir.file("floor.tga"), "x");
    EXPECT_EQ(resolveTextureFile(dir.file("wall01.tga")), dir.file("wall01.tga"));
    EXPECT_EQ(resolveTextureFile(dir.file("WALL01.tga")), dir.file("wall01.tga"));
    EXPECT_EQ(resolveTextureFile(dir.file("FLOOR.tga")), dir.file("Floor.TGA"));  // first in byte order
    EXPECT_EQ(resolveTextureFile(dir.file("floor.tga")), dir.file("floor.tga"));
    EXPECT_EQ(resolveTextureFile(dir.file("crate.tga")), "");
    EXPECT_EQ(resolveTextureFile(dir.file("nowhere/crate.tga")), "");
}

TEST(LoadTextureImage, TurnsBottomFirstFilesTopRowFirst) {
    TempDir dir;
    const std::vector<uint32_t> pixels = {0xFF000001, 0xFF000002, 0x80000003, 0x00000004, 0x12345678, 0x9ABCDEF0};
    for (bool bottomFirst : {false, true}) {
        testutil::writeBytes(dir.file("t.tga"), tgaBytes(2, 3, pixels, bottomFirst));
        ArgbImage image;
        ASSERT_TRUE(loadTextureImage(dir.file("t.tga"), image));
        EXPECT_TRUE(image.valid);
        EXPECT_EQ(image.width, 2);
        EXPECT_EQ(image.height, 3);
        EXPECT_EQ(image.pixels, pixels) << "stored bottom row first: " << bottomFirst;
    }
    std::vector<uint8_t> bytes = tgaBytes(2, 3, pixels);
    bytes[16] = 24;  // another depth
    testutil::writeBytes(dir.file("t24.tga"), bytes);
    ArgbImage image;
    EXPECT_FALSE(loadTextureImage(dir.file("t24.tga"), image));
    EXPECT_FALSE(loadTextureImage(dir.file("missing.tga"), image));
    EXPECT_FALSE(image.valid);
}

SceneSpec texturedScene(std::vector<std::string> names) {
    SceneSpec spec;
    spec.textures = std::move(names);
    spec.subsets.push_back({0, quad({0, 0, 0}, {0, 0, 32}, {32, 0, 0})});
    return spec;
}

const char* const kScript = "LIGHTMAP.LUMEL_SIZE = 8\n";

TEST(LoadTextures, LoadsEveryEntryWithOptionA) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("maps"));
    testutil::writeBytes(dir.file("maps/wall.tga"), tgaBytes(1, 1, {0xFF000000}));
    testutil::writeBytes(dir.file("maps/fence.tga"), tgaBytes(2, 1, {0, 0}));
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
    testutil::writeBytes(dir.file("maps/base.1.briq"), meshBytes(texturedScene({"..\\secret.bmp"})));
    const auto outside = testutil::runProgram(BAKELUX_EXE, {"maps/base", "A"}, dir.path.string());
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_NE(outside.output.find("Error loading file [maps/../secret.tga].\n"), std::string::npos) << outside.output;
}

TEST(LoadTextures, NothingIsReadWithoutAlphaShadows) {
    for (const char* options : {"", "f", "as", "sa"}) {
        TempDir dir;
        std::vector<std::string> args = {"base"};
        if (*options) args.push_back(options);
        const auto run = runBakelux(dir, texturedScene({"missing.bmp"}), kScript, args);
        EXPECT_EQ(run.exitCode, 0) << options << run.output;
        EXPECT_EQ(run.output.find("2D Data"), std::string::npos) << options;
    }
}

TEST(LoadTextures, EmptyTextureTableReportsZero) {
    TempDir dir;
    SceneSpec spec = texturedScene({});
    spec.subsets[0].texture = kNoIndex;
    const auto run = runBakelux(dir, spec, kScript, {"base", "A"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\n* 2D Data successfully loaded (0 textures).\nCreating octree"), std::string::npos)
        << run.output;
}

}  // namespace
