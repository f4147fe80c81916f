// The real Briqview run in a temporary folder on a level written there: the
// console, the pictures in every page form, textures found or missing, the
// automatic camera, and every bad input ending in one error line.
#include <gtest/gtest.h>

#include <functional>

#include "briqview/raster.h"
#include "tests/briqview/viewscene.h"

namespace {

using testutil::TempDir;
using viewscene::filled;

// Both the usage text and runLines() start with this banner, and those outputs are compared whole,
// so its trailing blank line counts too.
const char* kBanner = "Briqview v0.1a - lit level preview renderer\n\n";

// Page colours whose channels survive the 16-bit form unchanged (0x84 is
// 16 of 31, widened back to 0x84).
const PackedColor kFloorLight = 0xFFFF8400, kBoxLight = 0xFF0084FF;
// Grey 128 under the floor light (255, 132, 0) gives 128 * 255 / 255 = 128, 128 * 132 / 255 = 66
// and 0, which is the 0x804200 the picture tests look for.
const PackedColor kFloorTexture = 0xFF808080;

// The form applies to the lightmap pages alone; writeLevel() stores the floor texture as a 32-bit
// TGA whatever the form.
enum class PageForm { Tga32, Tga16, Bmp24 };

std::vector<uint8_t> pageBytes(const ArgbImage& page, PageForm form) {
    switch (form) {
        case PageForm::Tga16: return viewscene::tga16(page);
        case PageForm::Bmp24: return viewscene::bmp24(page);
        // Tga32 goes through the default branch, so every path returns a value. A new form without
        // a case of its own would silently be written as a 32-bit TGA.
        default: return viewscene::tga32(page);
    }
}

// The four zeros are fixed, so n has to be a single digit: 1 gives LEVEL.LM00001.TGA. Several bad
// input cases spell these names out and must change along with it.
std::string pageName(int n, PageForm form) {
    return "LEVEL.LM0000" + std::to_string(n) + (form == PageForm::Bmp24 ? ".BMP" : ".TGA");
}

// A textured, lit floor square of half size 1 on page 1 and, hovering above
// its centre, an untextured square of half size 0.25 on page 2.
viewscene::Mesh levelMesh(PageForm form) {
    viewscene::Mesh mesh;
    // Subsets refer to these entries by position. The number after the name tells a texture (0)
    // from a lightmap page (1). The texture is listed as floor.bmp although writeLevel() stores
    // floor.tga, so a run finds it only if the program swaps the extension.
    mesh.entries = {{"floor.bmp", 0}, {pageName(1, form), 1}, {pageName(2, form), 1}};
    mesh.subsets.resize(2);
    mesh.subsets[0].textureIndex = 0;
    mesh.subsets[0].lightmapIndex = 1;
    viewscene::addFloor(mesh.subsets[0], 1, 0);
    // The texture index keeps its default here, which leaves this square without a texture, so it
    // shows its page colour unmixed.
    mesh.subsets[1].lightmapIndex = 2;
    viewscene::addFloor(mesh.subsets[1], 0.25f, 0.5f);
    return mesh;
}

// Writes a complete, valid level: mesh, two pages and one texture. Each image is one flat colour,
// so the choice of texel or filter can't alter the expected pixels. Tests that need a fault damage
// these files afterwards.
void writeLevel(const TempDir& dir, PageForm form = PageForm::Tga32) {
    testutil::writeBytes(dir.file("level.3.briq"), viewscene::meshBytes(levelMesh(form)));
    testutil::writeBytes(dir.file(pageName(1, form)), pageBytes(filled(4, 4, kFloorLight), form));
    testutil::writeBytes(dir.file(pageName(2, form)), pageBytes(filled(4, 4, kBoxLight), form));
    testutil::writeBytes(dir.file("floor.tga"), viewscene::tga32(filled(2, 2, kFloorTexture)));
}

// The program runs with the temporary folder as its working directory, so the bare base name
// "level" finds the input there and the pictures land where the tests read them.
testutil::RunResult briqview(const TempDir& dir, const std::vector<std::string>& args) {
    return testutil::runProgram(BRIQVIEW_EXE, args, dir.path.string());
}

// Straight down onto the floor, which fills the 64 x 64 picture.
const std::vector<std::string> kFromAbove = {"level", "-eye",  "0",  "1", "0",    "-target", "0",
                                             "0",     "0",     "-fov", "90", "-size", "64",   "64"};

// The echo of the options in kFromAbove, in the same order; the two have to be changed together.
const char* kFromAboveOptions =
    ">> Camera eye set to (0, 1, 0).\n"
    ">> Camera target set to (0, 0, 0).\n"
    ">> Field of view set to 90 degrees.\n"
    ">> Image size set to 64x64.\n"
    "\n";

// Builds the full console text of a successful kFromAbove run. Only the texture lines differ
// between tests, and they belong between the page loading and the camera line. The progress texts
// stay in, each starting with a carriage return, because the comparison covers the raw output.
std::string runLines(const char* textureLines) {
    return std::string(kBanner) + kFromAboveOptions +
           "* 3D Data successfully loaded (4 tris in 2 subsets).\n"
           "\rLoading lightmap pages... 0%   \rLoading lightmap pages... 50%   "
           "\r* Lightmap pages successfully loaded (2 pages of 4x4).\n" +
           textureLines +
           "* Camera at (0.00, 1.00, 0.00) looking at (0.00, 0.00, 0.00).\n"
           "\rRendering... 0%   \rRendering... 25%   \rRendering... 50%   \rRendering... 75%   "
           "\r* Preview rendered (64x64 pixels, 4 of 4 tris visible).\n"
           "* Preview saved as [level.preview.png].\n"
           "* Page sheet saved as [level.pages.png] (204 pixels per texel).\n"
           "Done! ;)\n\n";
}

// Pixels read back from a PNG are compared as 0xRRGGBB, so the alpha byte has to go: 0xFF0084FF
// becomes 0x0084FF.
PackedColor rgbOf(PackedColor c) { return c & 0xFFFFFF; }

// Packs the renderer's own background colour for this pixel into the 0xRRGGBB layout of rgbOf(),
// so the tests follow the checker pattern without repeating it.
PackedColor backgroundOf(uint32_t x, uint32_t y) {
    Rgb8 c = backgroundAt(x, y);
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

TEST(BriqviewProgram, WithoutArgumentsPrintsUsage) {
    TempDir dir;
    testutil::RunResult run = briqview(dir, {});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, std::string(kBanner) +
                              "  USAGE: Briqview.exe base_name [options]\n"
                              "\n"
                              "  Where base_name is the filename without extension of the files\n"
                              "  used as input (base_name.3.briq and its lightmap pages). Options:\n"
                              "\n"
                              "    -eye x y z      Place the camera at this point.\n"
                              "    -target x y z   Aim the camera at this point.\n"
                              "    -fov degrees    Vertical field of view, 1 to 170 (default 40).\n"
                              "    -size w h       Image size in pixels, 1 to 8192 each (default 1280 720).\n"
                              "    -lighting       Show the lighting only, without textures.\n"
                              "    -bilinear       Bilinear texture filtering (default nearest texel).\n"
                              "    -twosided       Draw the back faces of triangles too.\n"
                              "    -density        Show the lumel grid; surfaces without lightmap in magenta.\n"
                              "    -gltf           Also write base_name.glb and the walk-through base_name.html.\n"
                              "\n"
                              "  Without -eye the camera frames the whole level from above; with -eye\n"
                              "  alone it looks at the level's centre.\n"
                              "  Writes base_name.preview.png and base_name.pages.png.\n"
                              "\n"
                              "  Example: Briqview.exe stage1 -size 640 360 -lighting\n"
                              "\n");
}

TEST(BriqviewProgram, RendersTheLitLevelFromEveryPageForm) {
    for (PageForm form : {PageForm::Tga32, PageForm::Tga16, PageForm::Bmp24}) {
        // An enum class has no printable form of its own, so a failure shows the number: 0 for
        // Tga32, 1 for Tga16, 2 for Bmp24.
        SCOPED_TRACE(int(form));
        TempDir dir;
        writeLevel(dir, form);
        testutil::RunResult run = briqview(dir, kFromAbove);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, runLines("* 2D Data successfully loaded (1 textures).\n"));

        viewscene::Png preview = viewscene::readPng(dir.file("level.preview.png"));
        // An assertion that ends the test, so no pixel is asked of a picture that couldn't be
        // read.
        ASSERT_TRUE(preview.loaded);
        ASSERT_EQ(preview.width, 64u);
        ASSERT_EQ(preview.height, 64u);
        // The small square is 0.5 below the eye, where the 90 degree view reaches 0.5 to each
        // side. Its half size of 0.25 therefore covers half the picture, pixels 16 to 47 on both
        // axes, and the two floor pixels below lie outside it.
        EXPECT_EQ(preview.at(32, 32), rgbOf(kBoxLight));  // the nearer square, lightmap alone
        EXPECT_EQ(preview.at(5, 5), 0x804200u);           // grey 128 x (255, 132, 0)
        EXPECT_EQ(preview.at(60, 58), 0x804200u);

        viewscene::Png sheet = viewscene::readPng(dir.file("level.pages.png"));
        ASSERT_TRUE(sheet.loaded);
        // 10 x 4 texels, each 204 pixels square.
        ASSERT_EQ(sheet.width, 10u * 204);
        ASSERT_EQ(sheet.height, 4u * 204);
        EXPECT_EQ(sheet.at(0, 0), rgbOf(kFloorLight));
        // Texel columns 0 to 3 hold page 1, 4 and 5 the separator, 6 to 9 page 2. This checks the
        // separator's first pixel column and the next line its last, 5 * 204 + 203 = 1223.
        EXPECT_EQ(sheet.at(4 * 204, 2 * 204), 0xFF00FFu);  // separator
        EXPECT_EQ(sheet.at(5 * 204 + 203, 0), 0xFF00FFu);
        EXPECT_EQ(sheet.at(9 * 204 + 203, 4 * 204 - 1), rgbOf(kBoxLight));
    }
}

// Three runs share one folder, each overwriting the preview of the run before, so the order of the
// steps matters.
TEST(BriqviewProgram, FindsTexturesInAnyLetterCaseAndDrawsWithoutMissingOnes) {
    TempDir dir;
    writeLevel(dir);
    // The mesh asks for floor.bmp and the folder now holds FLOOR.TGA, so both the extension and
    // the letter case differ.
    std::filesystem::rename(dir.file("floor.tga"), dir.file("FLOOR.TGA"));
    testutil::RunResult run = briqview(dir, kFromAbove);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, runLines("* 2D Data successfully loaded (1 textures).\n"));
    EXPECT_EQ(viewscene::readPng(dir.file("level.preview.png")).at(5, 5), 0x804200u);

    // A missing texture costs a warning, not the run: the exit code stays 0, the count drops to 0
    // and the floor falls back to its lightmap colour.
    std::filesystem::remove(dir.file("FLOOR.TGA"));
    run = briqview(dir, kFromAbove);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, runLines("- Warning! Texture [floor.tga] not found, drawn without it.\n"
                                   "* 2D Data successfully loaded (0 textures).\n"));
    EXPECT_EQ(viewscene::readPng(dir.file("level.preview.png")).at(5, 5), rgbOf(kFloorLight));

    // The 16-bit form is accepted for lightmap pages but not for textures, so this file exists and
    // is still refused with a warning of its own.
    testutil::writeBytes(dir.file("floor.tga"), viewscene::tga16(filled(2, 2, kFloorTexture)));
    run = briqview(dir, kFromAbove);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("- Warning! Texture [floor.tga] is not a 32 bpp TGA file, drawn without it.\n"),
              std::string::npos);
}

TEST(BriqviewProgram, LightingOnlyViewLoadsNoTextures) {
    TempDir dir;
    writeLevel(dir);
    std::vector<std::string> args = kFromAbove;
    // Written in capitals to show that option names are matched in any letter case.
    args.push_back("-LIGHTING");
    testutil::RunResult run = briqview(dir, args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find(">> Lighting only view ENABLED.\n"), std::string::npos);
    // Neither the texture count nor a missing count of zero may appear, since the texture step is
    // left out altogether in this view.
    EXPECT_EQ(run.output.find("2D Data"), std::string::npos);
    viewscene::Png preview = viewscene::readPng(dir.file("level.preview.png"));
    EXPECT_EQ(preview.at(5, 5), rgbOf(kFloorLight));
    EXPECT_EQ(preview.at(32, 32), rgbOf(kBoxLight));
}

TEST(BriqviewProgram, FramesTheLevelByItself) {
    TempDir dir;
    writeLevel(dir);
    // Bilinear filtering of flat colours returns the same colour, so the pixels can still be
    // matched exactly below.
    testutil::RunResult run = briqview(dir, {"level", "-size", "160", "90", "-bilinear"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("* Camera at ("), std::string::npos);
    EXPECT_NE(run.output.find("* Preview rendered (160x90 pixels, 4 of 4 tris visible).\n"), std::string::npos);
    viewscene::Png preview = viewscene::readPng(dir.file("level.preview.png"));
    ASSERT_EQ(preview.width, 160u);
    ASSERT_EQ(preview.height, 90u);
    // The automatic camera's position isn't pinned down; the test counts how many of the 160 * 90
    // = 14400 pixels show each surface exactly, with limits loose enough to allow small changes of
    // framing.
    int floor = 0, box = 0, background = 0;
    for (uint32_t y = 0; y < 90; ++y)
        for (uint32_t x = 0; x < 160; ++x) {
            PackedColor p = preview.at(x, y);
            floor += p == 0x804200u;
            box += p == rgbOf(kBoxLight);
            background += p == backgroundOf(x, y);
        }
    EXPECT_GT(floor, 1000);
    EXPECT_GT(box, 50);
    EXPECT_GT(background, 1000);
    // The picture's border is clear of the level.
    for (uint32_t x = 0; x < 160; ++x) EXPECT_EQ(preview.at(x, 0), backgroundOf(x, 0));
}

TEST(BriqviewProgram, EyeAloneLooksAtTheLevelsCentre) {
    // The level spans y = 0 (floor) to 0.5 (box), x and z from -1 to 1.
    TempDir dir;
    writeLevel(dir);
    testutil::RunResult run = briqview(dir, {"level", "-eye", "3", "4", "5", "-size", "32", "18"});
    EXPECT_EQ(run.exitCode, 0);
    // The target is the middle of the level's bounds: y is (0 + 0.5) / 2 = 0.25, while x and z
    // cancel out to 0.
    EXPECT_NE(run.output.find("* Camera at (3.00, 4.00, 5.00) looking at (0.00, 0.25, 0.00).\n"),
              std::string::npos)
        << run.output;
}

TEST(BriqviewProgram, DensityAndTwoSidedViewsAreOptIn) {
    TempDir dir;
    writeLevel(dir);
    std::vector<std::string> args = kFromAbove;
    args.insert(args.end(), {"-TwoSided", "-density"});
    testutil::RunResult run = briqview(dir, args);
    EXPECT_EQ(run.exitCode, 0);
    // The two lines are searched as one string, so they must follow each other directly, in the
    // order the options were given.
    EXPECT_NE(run.output.find(">> Two-sided triangles ENABLED.\n>> Lumel density view ENABLED.\n"),
              std::string::npos);
    // No textures in this view, and each of the floor's 4 x 4 lumels is
    // 16 pixels wide.
    EXPECT_NE(run.output.find("* Lightmap pages successfully loaded (2 pages of 4x4).\n* Camera at"),
              std::string::npos);
    viewscene::Png preview = viewscene::readPng(dir.file("level.preview.png"));
    ASSERT_TRUE(preview.loaded);
    // Pixel 4 / 16 is lumel 0, a dark one, and 20 / 16 is lumel 1, a light one. Row 4 is above the
    // small square, which starts at row 16, so both pixels show the floor.
    EXPECT_EQ(preview.at(4, 4), 0x707070u);
    EXPECT_EQ(preview.at(20, 4), 0xD0D0D0u);
}

// One way to make a run fail: a change to the valid level, a bad command line, or both, with the
// error text that must end the output.
struct BadInput {
    const char* what;
    // Left empty by the cases whose fault is in the arguments alone.
    std::function<void(const TempDir&)> spoil;
    std::vector<std::string> args;
    std::string lastLine;
};

// Keeps the first bytes of a valid mesh. The length has to be below the full size, as resize()
// would otherwise pad with zeros instead of cutting.
std::vector<uint8_t> cutMesh(size_t length) {
    std::vector<uint8_t> bytes = viewscene::meshBytes(levelMesh(PageForm::Tga32));
    bytes.resize(length);
    return bytes;
}

// Every case starts from a fresh, valid level and spoils one thing, so the error reported can be
// put down to that change.
TEST(BriqviewProgram, BadInputEndsWithOneErrorLine) {
    auto writeMesh = [](viewscene::Mesh mesh) {
        // The mesh is captured by value because the returned function outlives the parameter it
        // was built from.
        return [mesh](const TempDir& dir) {
            testutil::writeBytes(dir.file("level.3.briq"), viewscene::meshBytes(mesh));
        };
    };
    viewscene::Mesh wrongKind = levelMesh(PageForm::Tga32);
    // Entry 0 is the floor texture, so this subset uses a texture as its lightmap.
    wrongKind.subsets[1].lightmapIndex = 0;
    viewscene::Mesh pastTable = levelMesh(PageForm::Tga32);
    // The table has three entries, 0 to 2, so 3 is the first index past its end.
    pastTable.subsets[0].textureIndex = 3;
    viewscene::Mesh outside = levelMesh(PageForm::Tga32);
    // The name points to the parent folder. The expected message blames the mesh, not the page, so
    // the name has to be refused before the page is opened.
    outside.entries[2].name = "..\\LEVEL.LM00002.TGA";
    // The sum is 934 bytes. The case using it captures this vector by reference, so it must stay
    // alive until the loop over the cases has ended.
    std::vector<uint8_t> short1 = cutMesh(24 + 4 + 3 * 258 + 4 + 24 + 4 + 100);

    const std::vector<std::string> plain = {"level"};
    const BadInput cases[] = {
        {"no mesh", [](const TempDir& d) { std::filesystem::remove(d.file("level.3.briq")); }, plain,
         "Error loading file [level.3.briq]."},
        {"mesh cut in its triangles",
         [&](const TempDir& d) { testutil::writeBytes(d.file("level.3.briq"), short1); }, plain,
         "Error loading file [level.3.briq]."},
        {"mesh cut in its header",
         [](const TempDir& d) { testutil::writeBytes(d.file("level.3.briq"), cutMesh(20)); }, plain,
         "Error loading file [level.3.briq]."},
        {"lightmap on a texture entry", writeMesh(wrongKind), plain, "ERROR: file [level.3.briq] is not valid."},
        {"texture past the table", writeMesh(pastTable), plain, "ERROR: file [level.3.briq] is not valid."},
        {"page outside the folder", writeMesh(outside), plain, "ERROR: file [level.3.briq] is not valid."},
        {"missing page", [](const TempDir& d) { std::filesystem::remove(d.file("LEVEL.LM00002.TGA")); }, plain,
         "Error loading file [LEVEL.LM00002.TGA]."},
        {"truncated page",
         [](const TempDir& d) {
             std::vector<uint8_t> bytes = viewscene::tga32(filled(4, 4, kBoxLight));
             bytes.pop_back();
             testutil::writeBytes(d.file("LEVEL.LM00002.TGA"), bytes);
         },
         plain, "Error loading file [LEVEL.LM00002.TGA]."},
        {"page without texels",
         [](const TempDir& d) { testutil::writeBytes(d.file("LEVEL.LM00001.TGA"), viewscene::tga32(ArgbImage{})); },
         plain, "Error loading file [LEVEL.LM00001.TGA]."},
        {"page of another size",
         [](const TempDir& d) {
             // Page 1 is still 4x4, so this page is a sound image that merely disagrees with the
             // other one.
             testutil::writeBytes(d.file("LEVEL.LM00002.TGA"), viewscene::tga32(filled(8, 8, kBoxLight)));
         },
         plain, "ERROR: Page [LEVEL.LM00002.TGA] has the wrong size (8x8, expected 4x4)."},
        {"page not square",
         [](const TempDir& d) {
             // The width agrees with the expected 4 and only the height is off, so a check of the
             // width alone would let this page through.
             testutil::writeBytes(d.file("LEVEL.LM00001.TGA"), viewscene::tga32(filled(4, 2, kBoxLight)));
         },
         plain, "ERROR: Page [LEVEL.LM00001.TGA] has the wrong size (4x2, expected 4x4)."},
        {"unknown option", {}, {"level", "-zoom"}, "ERROR: Unknown option [-zoom]."},
        {"field of view 0", {}, {"level", "-fov", "0"}, "ERROR: Bad value for option [-fov]."},
        {"field of view not a number", {}, {"level", "-fov", "wide"}, "ERROR: Bad value for option [-fov]."},
        {"size 0", {}, {"level", "-size", "0", "10"}, "ERROR: Bad value for option [-size]."},
        {"size too large", {}, {"level", "-size", "8193", "10"}, "ERROR: Bad value for option [-size]."},
        {"eye not finite", {}, {"level", "-eye", "1", "inf", "2"}, "ERROR: Bad value for option [-eye]."},
        {"eye short of values", {}, {"level", "-eye", "1", "2"}, "ERROR: Missing value for option [-eye]."},
        {"eye on the target", {}, {"level", "-eye", "1", "2", "3", "-target", "1", "2", "3"},
         "ERROR: Camera eye and target are the same point."},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeLevel(dir);
        // Calling an empty std::function throws, hence the test first.
        if (c.spoil) c.spoil(dir);
        testutil::RunResult run = briqview(dir, c.args);
        EXPECT_EQ(run.exitCode, 1);
        std::vector<std::string> lines = testutil::splitLines(run.output);
        // back() below needs at least one line, so a run that printed nothing ends the test here.
        ASSERT_FALSE(lines.empty());
        // What is left on screen once a carriage return has gone back over
        // a progress text.
        for (std::string& line : lines) line = line.substr(line.rfind('\r') + 1);
        // A line without a carriage return came through the loop above whole, because rfind() then
        // gives npos and npos + 1 wraps round to 0.
        EXPECT_EQ(lines.back(), c.lastLine);
        EXPECT_EQ(run.output.back(), '\n');
        int errors = 0;
        // Both spellings count, since load failures begin with "Error" and the other messages with
        // "ERROR". The total of one rules out a second message before the last line.
        for (const std::string& line : lines) errors += line.starts_with("Error") || line.starts_with("ERROR");
        EXPECT_EQ(errors, 1);
        // The folder is new for each case, so a picture found here could only come from the failed
        // run.
        EXPECT_FALSE(testutil::fileExists(dir.file("level.preview.png")));
        EXPECT_FALSE(testutil::fileExists(dir.file("level.pages.png")));
    }
}

}  // namespace
