// The real Pagefold run in a temporary folder: console lines, exit codes and
// the files it writes, for every output form and the error paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/pagefold/scene.h"

namespace {

using scene::filled;
using scene::gradient;
using scene::withLightmap;
using testutil::getF32;
using testutil::getU16;
using testutil::getU32;

// Runs the real executable with the temporary folder as its working directory, so tests pass bare
// base names such as "scene" and find the results through dir.file. The result holds the exit code
// and the console text, carriage returns included.
testutil::RunResult pagefold(const testutil::TempDir& dir, const std::vector<std::string>& args) {
    return testutil::runProgram(PAGEFOLD_EXE, args, dir.path.string());
}

using scene::kBanner;
using scene::kThreeTrianglesRun;
using scene::threeTriangles;

TEST(PagefoldProgram, WithoutArgumentsPrintsUsage) {
    testutil::TempDir dir;
    testutil::RunResult run = pagefold(dir, {});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, std::string(kBanner) +
                              "  USAGE: Pagefold.exe base_name [quality settings]\n"
                              "\n"
                              "  Where base_name is the filename without extension of the files\n"
                              "  used as input. Quality settings can be the following (type they together):\n"
                              "\n"
                              "    B - Output 24 bpp Windows BMP files.\n"
                              "    L - Output 16 bpp TGA files.\n"
                              "    R - Disable lightmap rotation.\n"
                              "\n"
                              "  Default output files are 32 bpp Truevision TGA files.\n"
                              "\n"
                              "  Example: Pagefold.exe stage1 lr\n"
                              "\n"
                              "  See Pagefold.txt for details.\n"
                              "\n");
}

TEST(PagefoldProgram, PacksIntoThirtyTwoBitTgaPages) {
    testutil::TempDir dir;
    scene::writeScene(dir, "scene", threeTriangles());
    testutil::RunResult run = pagefold(dir, {"scene"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, std::string(kBanner) + kThreeTrianglesRun);

    // The output mesh has three textures: the two inputs keep indices 0 and 1, and the page is
    // appended as 2. Its kind is 1, where the scene writes its own textures with kind 0. The
    // subset's lightmap index, 0xFFFF in the input, now names that entry.
    BriqFile mesh;
    readBriqFile(dir.file("scene.3.briq"), mesh);
    ASSERT_TRUE(mesh.loaded);
    EXPECT_EQ(mesh.header.textureCount, 3);
    EXPECT_EQ(mesh.header.subsetCount, 1);
    EXPECT_EQ(mesh.header.triangleCount, 3u);
    EXPECT_EQ(textureName(mesh, 1), "floor.tga");
    EXPECT_EQ(textureName(mesh, 2), "SCENE.LM00001.TGA");
    EXPECT_EQ(getTexture(mesh, 2).kind, 1);
    BriqSubset subset = getSubset(mesh, 0);
    EXPECT_EQ(subset.firstTriangle, 0u);
    EXPECT_EQ(subset.triangleCount, 3u);
    EXPECT_EQ(subset.textureIndex, 1);
    EXPECT_EQ(subset.lightmapIndex, 2);
    // Corner coordinates are page texels divided by 64. Triangle 0's corner (1, 0) on a 4 x 2
    // lightmap at (0, 0) gives u = 4 / 64. Triangle 1 became a 3 x 3 block at (0, 2), and its
    // corners share the centre (1.5, 3.5). Triangle 2's corner (0, 1) gives v = (5 + 3) / 64.
    // These fractions are exact in binary, so plain equality holds.
    const float expectedU[9] = {0.0f, 4.0f / 64, 0.0f, 1.5f / 64, 1.5f / 64, 1.5f / 64, 0.0f, 3.0f / 64, 0.0f};
    const float expectedV[9] = {0.0f, 0.0f, 2.0f / 64, 3.5f / 64, 3.5f / 64, 3.5f / 64, 5.0f / 64, 5.0f / 64, 8.0f / 64};
    for (size_t i = 0; i < 9; ++i) {
        BriqVertex v = getVertex(mesh, i);
        EXPECT_EQ(v.lightmapU, expectedU[i]) << i;
        EXPECT_EQ(v.lightmapV, expectedV[i]) << i;
        EXPECT_EQ(v.position.x, float(i / 3));
    }

    std::vector<uint8_t> page = testutil::readBytes(dir.file("SCENE.LM00001.TGA"));
    ASSERT_EQ(page.size(), 18u + 64 * 64 * 4);
    EXPECT_EQ(page[2], 2);
    EXPECT_EQ(page[16], 32);
    // Bit 0x20 of the descriptor says that the top row comes first, which is why texel() below can
    // index y * 64 + x without flipping.
    EXPECT_EQ(page[17], 0x2F);
    auto texel = [&](int x, int y) { return getU32(page, 18 + 4 * size_t(y * 64 + x)); };
    // Texel (3, 1) is the eighth of the gradient that starts at 0xFF000001, hence 0xFF000008. (2,
    // 4) is the last texel of the 3 x 3 block, and (2, 7) the ninth of the gradient from
    // 0xFF000100. (4, 0) lies just right of the first lightmap and shows the white of unused page
    // space.
    EXPECT_EQ(texel(0, 0), 0xFF000001u);
    EXPECT_EQ(texel(3, 1), 0xFF000008u);
    EXPECT_EQ(texel(2, 4), 0xFF102030u);
    EXPECT_EQ(texel(2, 7), 0xFF000108u);
    EXPECT_EQ(texel(4, 0), 0xFFFFFFFFu);
    EXPECT_EQ(texel(63, 63), 0xFFFFFFFFu);
}

TEST(PagefoldProgram, SixteenBitPagesWithoutRotation) {
    testutil::TempDir dir;
    scene::writeScene(dir, "stage1", threeTriangles());
    testutil::RunResult run = pagefold(dir, {"stage1", "lr"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, std::string(kBanner) +
                              ">> Output set to 16 bpp TGA files.\n>> Disabled lightmap rotation.\n\n" +
                              kThreeTrianglesRun);
    std::vector<uint8_t> page = testutil::readBytes(dir.file("STAGE1.LM00001.TGA"));
    ASSERT_EQ(page.size(), 18u + 64 * 64 * 2);
    EXPECT_EQ(page[16], 16);
    auto texel = [&](int x, int y) { return getU16(page, 18 + 2 * size_t(y * 64 + x)); };
    // The page keeps the top five bits of each colour: 0x10, 0x20 and 0x30 become 2, 4 and 6,
    // shifted to bits 10, 5 and 0. With alpha's bit 15 set the texel is 0x8886.
    EXPECT_EQ(texel(2, 4), 0x8000 | (0x10 >> 3) << 10 | (0x20 >> 3) << 5 | (0x30 >> 3));
    EXPECT_EQ(texel(63, 0), 0xFFFF);
}

TEST(PagefoldProgram, TwentyFourBitBmpPages) {
    testutil::TempDir dir;
    scene::writeScene(dir, "scene", threeTriangles());
    testutil::RunResult run = pagefold(dir, {"scene", "B"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output,
              std::string(kBanner) + ">> Output set to 24 bpp Windows BMP files.\n\n" + kThreeTrianglesRun);
    std::vector<uint8_t> page = testutil::readBytes(dir.file("SCENE.LM00001.BMP"));
    // A row is 64 * 3 = 192 bytes, already a multiple of four, so it needs no BMP padding and this
    // is the exact size.
    ASSERT_EQ(page.size(), 54u + 192 * 64);
    // The file's last row is the page's first: texel (0, 0) then (1, 0).
    size_t top = 54 + 63 * 192;
    EXPECT_EQ(std::vector<uint8_t>(page.begin() + long(top), page.begin() + long(top) + 6),
              (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(page[54], 0xFF);
    BriqFile mesh;
    readBriqFile(dir.file("scene.3.briq"), mesh);
    ASSERT_TRUE(mesh.loaded);
    EXPECT_EQ(textureName(mesh, 2), "SCENE.LM00001.BMP");
}

TEST(PagefoldProgram, UnknownOptionLetterIsReportedAndIgnored) {
    testutil::TempDir dir;
    scene::writeScene(dir, "scene", threeTriangles());
    // The letter comes back in upper case, and the run goes on with the default TGA output and
    // exit code 0 despite the ERROR text. The third argument is not read as options: its r would
    // have printed the rotation line.
    testutil::RunResult run = pagefold(dir, {"scene", "x", "ignored"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, std::string(kBanner) + "ERROR: Unkown quality setting: X\n\n" + kThreeTrianglesRun);
    EXPECT_TRUE(testutil::fileExists(dir.file("SCENE.LM00001.TGA")));
}

// Only the file name part of the page's path is upper-cased; the folder stays "maps", which
// matters on case-sensitive file systems. The texture name inside the mesh has no folder.
TEST(PagefoldProgram, BaseNameInAFolderKeepsTheFolderAsGiven) {
    testutil::TempDir dir;
    std::filesystem::create_directory(dir.path / "maps");
    scene::writeScene(dir, "maps/stage1", threeTriangles());
    testutil::RunResult run = pagefold(dir, {"maps/stage1"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(testutil::fileExists(dir.file("maps/STAGE1.LM00001.TGA")));
    BriqFile mesh;
    readBriqFile(dir.file("maps/stage1.3.briq"), mesh);
    ASSERT_TRUE(mesh.loaded);
    EXPECT_EQ(textureName(mesh, 2), "STAGE1.LM00001.TGA");
}

TEST(PagefoldProgram, MeshWithoutTrianglesWritesItsTexturesOnly) {
    testutil::TempDir dir;
    scene::Scene s;
    s.textures = {"a.tga", "b.tga"};
    s.subsets = {{0, 0}};
    scene::writeScene(dir, "empty", s);
    testutil::RunResult run = pagefold(dir, {"empty"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, std::string(kBanner) +
                              "* 3D Data successfully loaded (0 tris in 1 subsets).\n"
                              "\r* Source lightmaps successfully loaded.\n"
                              "* Lightmaps optimized: 0/0 (0.00%).\n"
                              "* Lightmaps shared: 0/0 (0.00%).\n"
                              "* Destination lightmaps created: 0 lightmap(s).\n"
                              "\r* Destination lightmaps successfully saved.\n"
                              "Done! ;)\n\n");
    std::vector<uint8_t> expected = scene::briqBytes(s);
    // The same file with no subsets.
    expected[14] = 0;
    // Byte 14 is the low byte of the header's subset count. subs = 24 + 4 + 516 = 544 is the
    // offset of the SUBS tag; the tag stays, and the 12-byte record behind it goes, because the
    // program drops a subset without triangles.
    size_t subs = 24 + 4 + 2 * 258;
    expected.erase(expected.begin() + long(subs) + 4, expected.begin() + long(subs) + 4 + 12);
    EXPECT_EQ(testutil::readBytes(dir.file("empty.3.briq")), expected);
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.path)) files += entry.is_regular_file();
    EXPECT_EQ(files, 3u);
}

TEST(PagefoldProgram, SubsetsClaimingMoreTrianglesThanThereAreStillPack) {
    testutil::TempDir dir;
    scene::Scene s;
    s.textures = {"a.tga"};
    s.addSubset(0, {withLightmap(gradient(2, 2, 1)), withLightmap(gradient(2, 2, 9))});
    s.addSubset(0, {withLightmap(gradient(2, 2, 20))});
    std::vector<uint8_t> briq = scene::briqBytes(s);
    // 24 header bytes, the TEXT tag, one 258-byte texture, the SUBS tag, the first 12-byte record
    // and the second's first triangle lead to offset 306, the low byte of its triangle count.
    briq[24 + 4 + 258 + 4 + 12 + 4] = 5;  // second subset claims 5 triangles
    testutil::writeBytes(dir.file("base.2.briq"), briq);
    testutil::writeBytes(dir.file("base.lmdb"), scene::lmdbBytes(s));
    testutil::RunResult run = pagefold(dir, {"base"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    BriqFile mesh;
    readBriqFile(dir.file("base.3.briq"), mesh);
    ASSERT_TRUE(mesh.loaded);
    ASSERT_EQ(mesh.header.subsetCount, 2);
    // The claim 2 + 5 = 7 runs past the header's three triangles, so the count is cut to 3 - 2 =
    // 1. Too few is treated differently: the error table below has a subset that covers two of
    // three triangles, and that run fails.
    EXPECT_EQ(getSubset(mesh, 1).firstTriangle, 2u);
    EXPECT_EQ(getSubset(mesh, 1).triangleCount, 1u);
}

// One damaged input and how the run must end. spoil edits the finished file bytes in place, and an
// array left empty stands for a file that is not there. lastLineEnd is the end of the console text
// without its newline, and includes the progress text when loading had begun.
struct ErrorCase {
    const char* what;
    std::function<void(scene::Scene&, std::vector<uint8_t>& briq, std::vector<uint8_t>& lmdb)> spoil;
    const char* lastLineEnd;
};

TEST(PagefoldProgram, ErrorsEndWithOneLineAndCodeOne) {
    // The database offsets follow its 14-byte header: magic at 0, version at 4, record count at 8,
    // page size at 12. The flags case adds 12 + 4 * 2 * 4 = 44 bytes for record 0 and 4 for the
    // next record's tag, so the failure shows at 33%, one record of three done. In the mesh,
    // offset 552 is the subset's triangle count, and lowering it to 2 leaves triangle 2 without a
    // subset.
    const ErrorCase cases[] = {
        {"mesh missing", [](scene::Scene&, auto& briq, auto&) { briq.clear(); },
         "Error loading file [base.2.briq]."},
        {"mesh version 3", [](scene::Scene&, auto& briq, auto&) { briq[4] = 3; },
         "Error loading file [base.2.briq]."},
        {"subsets short of the triangles", [](scene::Scene&, auto& briq, auto&) { briq[24 + 4 + 2 * 258 + 4 + 4] = 2; },
         "Error creating subset list (3D file corrupted?)."},
        {"database missing", [](scene::Scene&, auto&, auto& lmdb) { lmdb.clear(); },
         "Error loading file [base.lmdb]."},
        {"database header cut", [](scene::Scene&, auto&, auto& lmdb) { lmdb.resize(13); },
         "Error loading file [base.lmdb]."},
        {"count one short", [](scene::Scene&, auto&, auto& lmdb) { lmdb[8] = 2; },
         "ERROR: file [base.lmdb] is not valid."},
        {"count one over", [](scene::Scene&, auto&, auto& lmdb) { lmdb[8] = 4; },
         "ERROR: file [base.lmdb] is not valid."},
        {"wrong magic", [](scene::Scene&, auto&, auto& lmdb) { lmdb[3] = 'b'; },
         "ERROR: file [base.lmdb] is not valid."},
        {"version 2", [](scene::Scene&, auto&, auto& lmdb) { lmdb[4] = 2; },
         "ERROR: file [base.lmdb] is not valid."},
        {"record flags 1", [](scene::Scene&, auto&, auto& lmdb) { lmdb[14 + 12 + 4 * 2 * 4 + 4] = 1; },
         "\rLoading lightmaps... 33%   Error loading file [base.lmdb]."},
        {"record tag", [](scene::Scene&, auto&, auto& lmdb) { lmdb[14] = 'X'; },
         "\rLoading lightmaps... 0%   Error loading file [base.lmdb]."},
        {"last record cut", [](scene::Scene&, auto&, auto& lmdb) { lmdb.pop_back(); },
         "\rLoading lightmaps... 66%   Error loading file [base.lmdb]."},
        {"lightmap larger than the page", [](scene::Scene&, auto&, auto& lmdb) { lmdb[12] = 3; },
         "ERROR: Lightmap of triangle 0 (4 x 2) is larger than a page (3 x 3)."},
    };
    for (const ErrorCase& c : cases) {
        testutil::TempDir dir;
        scene::Scene s = threeTriangles();
        std::vector<uint8_t> briq = scene::briqBytes(s), lmdb = scene::lmdbBytes(s);
        c.spoil(s, briq, lmdb);
        if (!briq.empty()) testutil::writeBytes(dir.file("base.2.briq"), briq);
        if (!lmdb.empty()) testutil::writeBytes(dir.file("base.lmdb"), lmdb);
        testutil::RunResult run = pagefold(dir, {"base"});
        EXPECT_EQ(run.exitCode, 1) << c.what;
        std::string ending = std::string(c.lastLineEnd) + "\n";
        // Guards the subtraction below: the sizes are unsigned, and an output shorter than the
        // ending would make it wrap.
        ASSERT_GE(run.output.size(), ending.size()) << c.what;
        EXPECT_EQ(run.output.substr(run.output.size() - ending.size()), ending) << c.what;
        EXPECT_EQ(run.output.find("Done!"), std::string::npos) << c.what;
        EXPECT_FALSE(testutil::fileExists(dir.file("base.3.briq"))) << c.what;
        EXPECT_FALSE(testutil::fileExists(dir.file("BASE.LM00001.TGA"))) << c.what;
    }
}

TEST(PagefoldProgram, UnwritableOutputsAreReported) {
    {
        testutil::TempDir dir;
        scene::writeScene(dir, "base", threeTriangles());
        // A folder that already bears the output's name makes the write fail without depending on
        // the user's access rights.
        std::filesystem::create_directory(dir.path / "base.3.briq");
        testutil::RunResult run = pagefold(dir, {"base"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(testutil::splitLines(run.output).back(), "Error writing file [base.3.briq].");
        EXPECT_FALSE(testutil::fileExists(dir.file("BASE.LM00001.TGA")));
    }
    for (const char* option : {"", "L", "B"}) {
        testutil::TempDir dir;
        scene::writeScene(dir, "base", threeTriangles());
        std::string page = *option == 'B' ? "BASE.LM00001.BMP" : "BASE.LM00001.TGA";
        std::filesystem::create_directory(dir.path / page);
        testutil::RunResult run = pagefold(dir, {"base", option});
        EXPECT_EQ(run.exitCode, 1) << option;
        // The progress text ends without a newline, so the error lands on the same line, and the
        // split line still starts with the carriage return.
        EXPECT_EQ(testutil::splitLines(run.output).back(),
                  "\rSaving lightmaps... 0%   Error writing file [" + page + "].")
            << option;
        // A failed run commits nothing: no mesh naming pages that are not there.
        EXPECT_FALSE(testutil::fileExists(dir.file("base.3.briq"))) << option;
        EXPECT_FALSE(testutil::fileExists(dir.file("base.3.briq.partial"))) << option;
    }
}

TEST(PagefoldProgram, InputsCutAtEveryLengthFailCleanly) {
    scene::Scene s = threeTriangles();
    const std::vector<uint8_t> briq = scene::briqBytes(s), lmdb = scene::lmdbBytes(s);
    testutil::TempDir dir;
    // The mesh is 816 bytes, so steps of 7 give 117 runs with lengths 0 to 812, none of them the
    // whole file. The database stays complete meanwhile, so the mesh alone can cause the error.
    for (size_t length = 0; length < briq.size(); length += 7) {
        testutil::writeBytes(dir.file("base.2.briq"), std::vector<uint8_t>(briq.begin(), briq.begin() + long(length)));
        testutil::writeBytes(dir.file("base.lmdb"), lmdb);
        testutil::RunResult run = pagefold(dir, {"base"});
        EXPECT_EQ(run.exitCode, 1) << length;
        EXPECT_EQ(testutil::splitLines(run.output).back(), "Error loading file [base.2.briq].") << length;
    }
    // The mesh is made whole again, or the run would stop there before it reached the database.
    // The 126 lengths from 0 to 125 then have to fail.
    testutil::writeBytes(dir.file("base.2.briq"), briq);
    for (size_t length = 0; length < lmdb.size(); ++length) {
        testutil::writeBytes(dir.file("base.lmdb"), std::vector<uint8_t>(lmdb.begin(), lmdb.begin() + long(length)));
        testutil::RunResult run = pagefold(dir, {"base"});
        EXPECT_EQ(run.exitCode, 1) << length;
        std::string last = testutil::splitLines(run.output).back();
        // Only the end is compared, because a cut inside the records can leave the loading
        // progress in front of the error on the same line.
        EXPECT_TRUE(last.ends_with("Error loading file [base.lmdb].")) << length << ": " << last;
    }
    EXPECT_FALSE(testutil::fileExists(dir.file("base.3.briq")));
}

}  // namespace
