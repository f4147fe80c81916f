// Command line, loading and the 16-bit reduction, run in process.
#include "pagefold/global.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "tests/pagefold/failure.h"
#include "tests/pagefold/scene.h"

namespace {

// Flushes stdio's buffer before ending the capture, so text still held there is part of the
// returned string. Each call ends one capture and needs its own CaptureStdout before it; tests
// that don't compare the text still call this to end theirs.
std::string capturedOutput() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// One command line and the state it must leave. The args stand as in argv, program name first;
// format and rotation are the values after the last letter, and output is the exact console text.
struct OptionCase {
    std::vector<const char*> args;
    uint8_t format;
    bool rotation;
    const char* output;
};

TEST(ParseCommandLine, AppliesOptionLettersInOrder) {
    // Letters count in either case and from left to right, each printing its line, so of L and B
    // the later one sets the format: "bl" ends at 16 bpp, "Lb" at BMP. An unknown letter is
    // reported in upper case and changes nothing. An empty option string still prints the closing
    // blank line, while no option string prints nothing. The "B" after "R" is a fourth argument
    // and has no effect.
    const OptionCase cases[] = {
        {{"Pagefold", "stage1"}, kOutputTga32, true, ""},
        {{"Pagefold", "stage1", "lr"}, kOutputTga16, false,
         ">> Output set to 16 bpp TGA files.\n>> Disabled lightmap rotation.\n\n"},
        {{"Pagefold", "stage1", "bl"}, kOutputTga16, true,
         ">> Output set to 24 bpp Windows BMP files.\n>> Output set to 16 bpp TGA files.\n\n"},
        {{"Pagefold", "stage1", "Lb"}, kOutputBmp24, true,
         ">> Output set to 16 bpp TGA files.\n>> Output set to 24 bpp Windows BMP files.\n\n"},
        {{"Pagefold", "stage1", "x"}, kOutputTga32, true, "ERROR: Unkown quality setting: X\n\n"},
        {{"Pagefold", "stage1", ""}, kOutputTga32, true, "\n"},
        {{"Pagefold", "stage1", "R", "B"}, kOutputTga32, false, ">> Disabled lightmap rotation.\n\n"},
    };
    for (const OptionCase& c : cases) {
        PackerState state;
        testing::internal::CaptureStdout();
        // Unlike a real argv, the vector has no null pointer after its last entry, so the parser
        // must stop by the count alone.
        parseCommandLine(state, int(c.args.size()), c.args.data());
        EXPECT_EQ(capturedOutput(), c.output) << c.args.size();
        EXPECT_EQ(state.baseName, "stage1");
        EXPECT_EQ(state.outputFormat, c.format) << c.output;
        EXPECT_EQ(state.rotationAllowed, c.rotation) << c.output;
    }
}

TEST(ParseCommandLine, WithoutBaseNameFailsWithTheUsageText) {
    const char* args[] = {"Pagefold"};
    PackerState state;
    // The usage text travels in the RunError and isn't printed by the parser, hence the empty
    // console text expected next.
    failure::Failure failed = failure::of([&] { parseCommandLine(state, 1, args); });
    EXPECT_EQ(failed.printed, "");
    EXPECT_EQ(failed.error.exitCode, 1);
    // The whole text is checked on the real program; it is printed as it
    // stands, its own blank line last.
    EXPECT_TRUE(failed.error.text.starts_with("  USAGE: Pagefold.exe base_name [quality settings]\n"));
    EXPECT_TRUE(failed.error.text.ends_with("  See Pagefold.txt for details.\n\n"));
}

// Each way loading fails: the run's line (with the file names as given)
// after what the stages had printed.
TEST(LoadMeshAndLightmaps, FailuresThrowTheirLineAfterTheConsoleSoFar) {
    // One way to spoil a valid pair of files. A file whose bytes are cleared isn't written at all,
    // which stands for a missing one; printed is the console text before the throw, line the error
    // itself.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>& briq, std::vector<uint8_t>& lmdb)> spoil;
        const char* printed;
        const char* line;  // %s: the base name
    };
    const char* loaded = "* 3D Data successfully loaded (2 tris in 1 subsets).\n";
    // The offsets follow the file layouts. In the mesh, 24 + 4 + 258 + 4 + 4 = 294 is the low byte
    // of the first subset's triangle count, lowered from 2 to 1 so that the second triangle
    // belongs to no subset. In the database, records start at byte 14, so 13 bytes cut the header
    // one short, and byte 8 is the low byte of the count, which no longer matches the two
    // triangles. Dropping the last byte spoils only the second record, so 0% and 50% are both
    // printed first.
    const Case cases[] = {
        {"mesh missing", [](auto& briq, auto&) { briq.clear(); }, "", "Error loading file [%s.2.briq].\n"},
        {"mesh cut", [](auto& briq, auto&) { briq.pop_back(); }, "", "Error loading file [%s.2.briq].\n"},
        {"subset short of the triangles", [](auto& briq, auto&) { briq[24 + 4 + 258 + 4 + 4] = 1; }, loaded,
         "Error creating subset list (3D file corrupted?).\n"},
        {"database missing", [](auto&, auto& lmdb) { lmdb.clear(); }, loaded, "Error loading file [%s.lmdb].\n"},
        {"database header cut", [](auto&, auto& lmdb) { lmdb.resize(13); }, loaded,
         "Error loading file [%s.lmdb].\n"},
        {"database count wrong", [](auto&, auto& lmdb) { lmdb[8] = 3; }, loaded,
         "ERROR: file [%s.lmdb] is not valid.\n"},
        {"second record cut", [](auto&, auto& lmdb) { lmdb.pop_back(); },
         "* 3D Data successfully loaded (2 tris in 1 subsets).\n"
         "\rLoading lightmaps... 0%   \rLoading lightmaps... 50%   ",
         "Error loading file [%s.lmdb].\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        scene::Scene s;
        s.addSubset(0, {scene::withLightmap(scene::gradient(2, 2, 1)), scene::withLightmap(scene::gradient(1, 3, 9))});
        std::vector<uint8_t> briq = scene::briqBytes(s), lmdb = scene::lmdbBytes(s);
        c.spoil(briq, lmdb);
        if (!briq.empty()) testutil::writeBytes(dir.file("base.2.briq"), briq);
        if (!lmdb.empty()) testutil::writeBytes(dir.file("base.lmdb"), lmdb);
        PackerState state;
        state.baseName = dir.file("base");
        // Both loaders run under one capture. If loadMesh throws, loadLightmaps is never reached,
        // and the console text stays empty for the two spoiled meshes.
        failure::Failure failed = failure::of([&] {
            loadMesh(state);
            loadLightmaps(state);
        });
        char line[512];
        // The base name includes the temporary directory, so the expected line is built for each
        // case; the error has to show that path as it was given.
        std::snprintf(line, sizeof line, c.line, state.baseName.c_str());
        EXPECT_EQ(failed.printed, c.printed);
        EXPECT_EQ(failed.error.text, line);
        EXPECT_EQ(failed.error.exitCode, 1);
    }
}

// The percentage is taken before a record is read: with four records it runs 0, 25, 50, 75 and
// never shows 100. The empty second lightmap counts as a record like the others.
TEST(LoadLightmaps, ProgressCountsRecordsBeforeTheCurrentOne) {
    testutil::TempDir dir;
    scene::Scene s;
    s.addSubset(0, {scene::withLightmap(scene::gradient(2, 2, 1)), scene::withLightmap({}),
                    scene::withLightmap(scene::gradient(1, 3, 9)), scene::withLightmap(scene::gradient(4, 1, 5))});
    s.maxSize = 256;
    scene::writeScene(dir, "base", s);

    PackerState state;
    state.baseName = dir.file("base");
    testing::internal::CaptureStdout();
    loadMesh(state);
    loadLightmaps(state);
    EXPECT_EQ(capturedOutput(),
              "* 3D Data successfully loaded (4 tris in 1 subsets).\n"
              "\rLoading lightmaps... 0%   \rLoading lightmaps... 25%   "
              "\rLoading lightmaps... 50%   \rLoading lightmaps... 75%   "
              "\r* Source lightmaps successfully loaded.\n");
    EXPECT_EQ(state.pageSize, 256);
    ASSERT_EQ(state.lightmaps.size(), 4u);
    EXPECT_EQ(state.lightmaps[2].width, 1);
    // Texels are kept row by row: the 1 x 3 gradient starting at 9 gives 9, 10, 11.
    EXPECT_EQ(state.lightmaps[2].pixels, (std::vector<uint32_t>{9, 10, 11}));
    EXPECT_EQ(state.lightmaps[1].pixels.size(), 0u);
    // Loading also sizes the per-lightmap lists that later stages fill in: -1 means that a
    // lightmap shares no other, 0 that it isn't turned.
    EXPECT_EQ(state.shareTarget, (std::vector<int32_t>(4, -1)));
    EXPECT_EQ(state.rotated, (std::vector<uint8_t>(4, 0)));
}

// With 250 records the integer division i * 100 / 250 repeats itself: records 0, 1 and 2 all show
// 0%, records 3 and 4 show 1%. Each must still print its text, so a loader that skipped repeated
// percentages would fail here.
TEST(LoadLightmaps, PrintsATextForEveryRecordEvenWhenThePercentRepeats) {
    testutil::TempDir dir;
    scene::Scene s;
    s.addSubset(0, std::vector<scene::Triangle>(250, scene::withLightmap(scene::gradient(1, 1, 5))));
    scene::writeScene(dir, "base", s);
    PackerState state;
    state.baseName = dir.file("base");
    // Runs before the capture starts, which keeps the mesh's own line out of the compared text.
    loadMesh(state);
    testing::internal::CaptureStdout();
    loadLightmaps(state);
    std::string expected;
    for (int i = 0; i < 250; ++i) expected += "\rLoading lightmaps... " + std::to_string(i * 100 / 250) + "%   ";
    EXPECT_EQ(capturedOutput(), expected + "\r* Source lightmaps successfully loaded.\n");
}

// Counts of 2, 0 and 3 give running sums of 2, 2 and 5. Triangle 2 is past the first two sums, so
// it skips the empty subset 1 and lands in subset 2.
TEST(LoadLightmaps, SubsetsFollowTheRunningSumOfCounts) {
    testutil::TempDir dir;
    scene::Scene s;
    s.addSubset(0, {scene::withLightmap({}), scene::withLightmap({})});
    s.addSubset(0, {});
    s.addSubset(0, {scene::withLightmap({}), scene::withLightmap({}), scene::withLightmap({})});
    scene::writeScene(dir, "base", s);
    PackerState state;
    state.baseName = dir.file("base");
    testing::internal::CaptureStdout();
    loadMesh(state);
    loadLightmaps(state);
    capturedOutput();
    EXPECT_EQ(state.triangleSubset, (std::vector<int32_t>{0, 0, 2, 2, 2}));
}

// As a signed 16-bit number 0xFFFF would be -1; the page size must come out as 65535.
TEST(LoadLightmaps, MaximumSizeFieldIsReadWithoutSign) {
    testutil::TempDir dir;
    scene::Scene s;
    s.maxSize = 0xFFFF;
    s.addSubset(0, {scene::withLightmap({})});
    scene::writeScene(dir, "base", s);
    PackerState state;
    state.baseName = dir.file("base");
    testing::internal::CaptureStdout();
    loadMesh(state);
    loadLightmaps(state);
    capturedOutput();
    EXPECT_EQ(state.pageSize, 65535);
}

// Only the 16 bpp format reduces texels, by keeping the top bit of alpha and the top five bits of
// each colour, a mask of 0x80F8F8F8. In 0x7F070707 just the dropped bits are set, so it becomes 0;
// the other two formats must leave both texels untouched.
TEST(QuantizeTo16Bit, KeepsOnlyTheBitsOfA1R5G5B5) {
    for (uint8_t format : {kOutputTga32, kOutputTga16, kOutputBmp24}) {
        PackerState state;
        state.outputFormat = format;
        // The second lightmap stays empty, so the reduction also has to cope with an image that
        // has no texels.
        state.lightmaps.resize(2);
        createImage(2, 1, state.lightmaps[0]);
        state.lightmaps[0].pixels = {0xFFFFFFFFu, 0x7F070707u};
        uint32_t expected[2] = {0xFFFFFFFFu, 0x7F070707u};
        if (format == kOutputTga16) {
            expected[0] = 0x80F8F8F8u;
            expected[1] = 0;
        }
        quantizeTo16Bit(state);
        EXPECT_EQ(state.lightmaps[0].pixels[0], expected[0]);
        EXPECT_EQ(state.lightmaps[0].pixels[1], expected[1]);
    }
}

}  // namespace
