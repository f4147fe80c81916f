// Where textures and pages are looked for: directory part of the base name,
// ".tga" extension for textures, letter-case fallback, and names that would
// leave the level's folder.
#include "formats/texture_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/testutil.h"

namespace {

// Checks how a base name and a stored entry name become a path, which entry names are accepted,
// and how a path is matched to a file on disk. The name functions are tested on plain strings, in
// which both slash styles separate folders and results come out with forward slashes. Only the
// resolveFile test touches the disk; its steps build on each other, since each file added changes
// what the next lookup finds.
TEST(TextureFileName, ReplacesTheExtensionBesideTheBaseName) {
    struct Case {
        const char* base;
        const char* entry;
        const char* expected;
    };
    const Case cases[] = {
        {"maps\\level1", "wall01.bmp", "maps/wall01.tga"},
        {"maps\\level1", "floor", "maps/floor.tga"},
        {"maps/level1", "floor", "maps/floor.tga"},
        {"level1", "floor", "floor.tga"},
        {"level1", "WALL.PCX", "WALL.tga"},
        {"c:level1", "floor.png", "c:floor.tga"},
        {"level1", "sub.dir\\fence", "sub.dir/fence.tga"},
        {"a/b.c/level", "sub.d\\tile", "a/b.c/sub.d/tile.tga"},  // the last dot of the final component
        {"level1", "crate.old.jpg", "crate.old.tga"},
    };
    for (const Case& c : cases) EXPECT_EQ(textureFileName(c.base, c.entry), c.expected) << c.base << " " << c.entry;
}

// Unlike a texture, a page keeps its own extension, here .TGA or .BMP.
TEST(PageFileName, KeepsTheStoredNameBesideTheBaseName) {
    EXPECT_EQ(pageFileName("out/level", "LEVEL.LM00001.TGA"), "out/LEVEL.LM00001.TGA");
    EXPECT_EQ(pageFileName("out\\level", "sub\\LEVEL.LM00001.TGA"), "out/sub/LEVEL.LM00001.TGA");
    EXPECT_EQ(pageFileName("level", "LEVEL.LM00002.BMP"), "LEVEL.LM00002.BMP");
}

TEST(EntryNameConfined, RefusesNamesLeavingTheFolder) {
    // Dots are harmless inside a longer component such as "..b", and an empty name passes.
    for (const char* name : {"", "wall.bmp", "textures\\wall.bmp", "..wall.bmp", "wall..bmp", "a\\..b\\c"})
        EXPECT_TRUE(entryNameConfined(name)) << name;
    // A component that is exactly ".." is refused even where the path would not climb out, as in
    // "sub\\..", and so are a leading slash of either kind and a colon in any component.
    for (const char* name : {"..", "..\\wall.bmp", "textures/../../wall.bmp", "sub\\..\\..\\x.bmp", "sub\\..",
                             "\\wall.bmp", "/etc/passwd", "c:wall.bmp", "C:\\art\\wall.bmp", "sub\\c:x"})
        EXPECT_FALSE(entryNameConfined(name)) << name;
}

TEST(ResolveFile, PrefersTheExactNameThenAnyLetterCase) {
    testutil::TempDir dir;
    testutil::writeText(dir.file("Wall.TGA"), "x");
    EXPECT_EQ(resolveFile(dir.file("wall.tga")), dir.file("Wall.TGA"));
    testutil::writeText(dir.file("wall.tga"), "x");
    // Both spellings now exist, so the exact one wins over Wall.TGA.
    EXPECT_EQ(resolveFile(dir.file("wall.tga")), dir.file("wall.tga"));
    // Of several other-case matches the lowest in byte order.
    EXPECT_EQ(resolveFile(dir.file("WALL.tga")), dir.file("Wall.TGA"));
    EXPECT_EQ(resolveFile(dir.file("floor.tga")), "");
    EXPECT_EQ(resolveFile(dir.file("nowhere/floor.tga")), "");
    // A folder is no match, whether its name fits exactly or only in another letter case.
    std::filesystem::create_directory(dir.file("crate.tga"));
    EXPECT_EQ(resolveFile(dir.file("CRATE.TGA")), "");
    EXPECT_EQ(resolveFile(dir.file("crate.tga")), "");
}

}  // namespace
