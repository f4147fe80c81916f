// Where the previewer looks for textures and pages: directory part of the
// base name, ".tga" extension for textures, letter-case fallback, and names
// that would leave the level's folder.
#include "briqview/filenames.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/testutil.h"

namespace {

TEST(TextureFileName, ReplacesTheExtensionBesideTheBaseName) {
    struct Case {
        const char* base;
        const char* entry;
        const char* expected;
    };
    // Directory and extension come from different arguments: "maps\\level1" gives "maps/",
    // "wall01.bmp" gives "wall01.tga". A drive prefix such as "c:" counts as the directory, with
    // no slash added. Only the last extension goes, and a dot in a folder name ("sub.dir") is not
    // taken for one.
    const Case cases[] = {
        {"maps\\level1", "wall01.bmp", "maps/wall01.tga"},
        {"maps/level1", "floor", "maps/floor.tga"},
        {"level1", "floor", "floor.tga"},
        {"c:level1", "floor.png", "c:floor.tga"},
        {"level1", "sub.dir\\fence", "sub.dir/fence.tga"},
        {"level1", "crate.old.jpg", "crate.old.tga"},
    };
    for (const Case& c : cases) EXPECT_EQ(textureFileName(c.base, c.entry), c.expected) << c.base << " " << c.entry;
}

TEST(PageFileName, KeepsTheStoredNameBesideTheBaseName) {
    EXPECT_EQ(pageFileName("out/level", "LEVEL.LM00001.TGA"), "out/LEVEL.LM00001.TGA");
    EXPECT_EQ(pageFileName("level", "LEVEL.LM00002.BMP"), "LEVEL.LM00002.BMP");
}

TEST(EntryNameConfined, RefusesNamesLeavingTheFolder) {
    EXPECT_TRUE(entryNameConfined("wall.bmp"));
    EXPECT_TRUE(entryNameConfined("textures\\wall.bmp"));
    // Two leading dots are refused only as a whole path component, so this ordinary name passes.
    EXPECT_TRUE(entryNameConfined("..wall.bmp"));
    EXPECT_FALSE(entryNameConfined("..\\wall.bmp"));
    // Starting in a subfolder doesn't help: one step down and two up ends above the level's
    // folder.
    EXPECT_FALSE(entryNameConfined("textures/../../wall.bmp"));
    EXPECT_FALSE(entryNameConfined("\\wall.bmp"));
    EXPECT_FALSE(entryNameConfined("/etc/passwd"));
    EXPECT_FALSE(entryNameConfined("c:wall.bmp"));
}

TEST(ResolveFile, PrefersTheExactNameThenAnyLetterCase) {
    testutil::TempDir dir;
    testutil::writeText(dir.file("Wall.TGA"), "x");
    // Must run before wall.tga exists, or the exact name would hide the letter-case fallback. The
    // result carries the spelling on disk.
    EXPECT_EQ(resolveFile(dir.file("wall.tga")), dir.file("Wall.TGA"));
    testutil::writeText(dir.file("wall.tga"), "x");
    EXPECT_EQ(resolveFile(dir.file("wall.tga")), dir.file("wall.tga"));
    EXPECT_EQ(resolveFile(dir.file("floor.tga")), "");
    // A directory matching except for case doesn't count as a file, so the result stays empty.
    std::filesystem::create_directory(dir.file("crate.tga"));
    EXPECT_EQ(resolveFile(dir.file("CRATE.TGA")), "");
}

}  // namespace
