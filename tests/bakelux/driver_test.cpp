// The generator's driver: the real Bakelux run in a temporary folder (command
// line, console lines, exit codes, which files exist afterwards), plus the
// driver steps that are easier to reach directly: the settling of the lumel
// size and safe distance, the log and fatalExit, the LIGHTMAP.MAX_SIZE check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bakelux/driver/bakelux.h"
#include "bakelux/script/sse.h"
#include "formats/run.h"
#include "tests/support/testutil.h"

namespace {

using testutil::fileExists;
using testutil::putF32;
using testutil::putText;
using testutil::putU16;
using testutil::putU32;
using testutil::putU8;
using testutil::RunResult;
using testutil::splitLines;
using testutil::TempDir;

// One vertex position. buildMesh derives the texture coordinates from x and y, so a test states
// positions alone.
struct Corner {
    float x, y, z;
};

// What varies between the test meshes. The defaults describe the smallest layout buildMesh can
// write: no extra header bytes, and records that end right after their interpreted fields.
struct MeshSpec {
    uint32_t extraHeader = 0;          // bytes between the header and "TEXT"
    // Must be at least 12, the bytes buildMesh writes for the two 32-bit and two 16-bit subset
    // fields. A smaller number would be declared in the header while 12 bytes still follow.
    uint16_t subsetRecordSize = 12;
    // Must be at least 28, the size of the seven floats written per vertex. A larger value is made
    // up with filler bytes.
    uint16_t vertexRecordSize = 28;
    // Keep the length a multiple of three: the triangle count is size / 3 rounded down, yet a
    // leftover corner would still be written as a vertex.
    std::vector<Corner> corners;       // three per triangle
    // Written unchanged into the lightmap coordinates of each vertex, so a nonzero pair shows
    // whether the generator rewrote them.
    float lightmapU = 0, lightmapV = 0;
};

// A mesh file with one texture and one subset holding every triangle. Bytes
// beyond the interpreted fields of each record are filled with a running
// pattern so that a rewrite which loses or moves them shows.
std::vector<uint8_t> buildMesh(const MeshSpec& spec) {
    const uint32_t triangles = static_cast<uint32_t>(spec.corners.size() / 3);
    std::vector<uint8_t> out;
    // Counts up through header, subset and vertex padding alike, so neighbouring filler bytes
    // differ and a swapped or shifted one shows. It wraps after 0xFF; pointTrianglesMesh uses 6 +
    // 4 + 6 * 4 = 34 bytes, 0xA0 to 0xC1, with no value repeated.
    uint8_t filler = 0xA0;
    putText(out, "BRIQ");
    putU32(out, 4);
    // Header size counted from the first byte of the file: 4 bytes of tag, three times 4, and four
    // times 2 make 24. It has to grow with the extra bytes, since "TEXT" starts right behind them.
    putU32(out, 24 + spec.extraHeader);
    putU16(out, 1);  // textures
    putU16(out, 1);  // subsets
    putU32(out, triangles);
    putU16(out, spec.subsetRecordSize);
    putU16(out, spec.vertexRecordSize);
    for (uint32_t i = 0; i < spec.extraHeader; ++i) putU8(out, filler++);
    putText(out, "TEXT");
    std::string name = "wall.bmp";
    // The name sits in a fixed field of 256 bytes, so the 8 characters are followed by 248 zero
    // bytes.
    name.resize(256, '\0');
    putText(out, name);
    putU16(out, 0);
    putText(out, "SUBS");
    putU32(out, 0);
    putU32(out, triangles);
    putU16(out, 0);       // texture 0
    putU16(out, 0xFFFF);  // no lightmap page yet
    // Pads the record from the 12 bytes just written up to the declared size; with 16 that is four
    // filler bytes, with 12 none.
    for (int i = 12; i < spec.subsetRecordSize; ++i) putU8(out, filler++);
    putText(out, "TRIS");
    for (const Corner& c : spec.corners) {
        putF32(out, c.x);
        putF32(out, c.y);
        putF32(out, c.z);
        // Dividing by 10 maps the 10 x 10 square onto texture coordinates from 0 to 1.
        putF32(out, c.x / 10);  // texture u, v
        putF32(out, c.y / 10);
        putF32(out, spec.lightmapU);
        putF32(out, spec.lightmapV);
        // Seven floats fill 28 bytes, so a 32-byte record gets four filler bytes after each
        // vertex.
        for (int i = 28; i < spec.vertexRecordSize; ++i) putU8(out, filler++);
    }
    return out;
}

// Two triangles of a 10 x 10 square in the plane z = 0.
std::vector<uint8_t> squareMesh() {
    MeshSpec spec;
    // Both triangles share the diagonal from (0, 0) to (10, 10) and run the same way round, so
    // they face the same side.
    spec.corners = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    return buildMesh(spec);
}

// Triangles that are single points: no lightmap can be planned for them, so
// their vertices leave the generator as they came in, whatever the stages
// do. Extra header bytes and long records must survive too.
std::vector<uint8_t> pointTrianglesMesh() {
    MeshSpec spec;
    spec.extraHeader = 6;
    spec.subsetRecordSize = 16;
    spec.vertexRecordSize = 32;
    spec.corners = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {-4, 5, 6}, {-4, 5, 6}, {-4, 5, 6}};
    // Values other than the default 0, so that resetting the lightmap coordinates would change the
    // file and fail the byte comparison.
    spec.lightmapU = 0.25f;
    spec.lightmapV = 0.75f;
    return buildMesh(spec);
}

// Compared with the console line by line, spelling and blanks included, so a change to the
// program's usage text has to be made here too. The last entry is a printed empty line: splitLines
// adds no entry of its own for the end of the output.
const char* const kUsageLines[] = {
    "  USAGE: Bakelux.exe base_name [quality settings]",
    "",
    "  Where base_name is the filename without extension of the files",
    "  used as input. Quality settings can be the following (type they together):",
    "",
    "    A - Enable alpha channel.",
    "    F - Disable lightmap filtering.",
    "    H - Enable hight quality shadows (oversample).",
    "    S - Disable shadows.",
    "",
    "  Example: Bakelux.exe stage1 saf",
    "",
    "  See Bakelux.txt for details.",
    "",
};

// The same seven lines are expected on the console and at the head of the log. Tests also use the
// first and last entries alone to mark where the warning begins and ends.
const std::vector<std::string> kLumelWarning = {
    "- Warning! Lumel size (lightmap.lumel_size) not specified in the script file.",
    "  A default value of 8 will be used. However, each map needs a specific",
    "  value based on map's dimensions. You should provide a lumel size, please",
    "  read bakelux.txt for details about how to calculate an appropriate lumel",
    "  size value for your map.",
    "  Using a non appropriate value may cause the generation of too many",
    "  or too few lightmaps.",
};

// Runs the real program in a folder of its own. A test puts the input files in place, calls run,
// then looks at lines and at the folder. The folder lasts for the whole test, so files from one
// run are still there for the next run of the same test.
class BakeluxRun : public ::testing::Test {
protected:
    // Replaces both inputs, so a loop over cases can call it again before each run. Tests that
    // need another mesh, or one input missing, write the files themselves.
    void writeScene(const std::string& script) {
        testutil::writeBytes(dir.file("level.1.briq"), squareMesh());
        testutil::writeText(dir.file("level.scr"), script);
    }
    // The temporary folder is the working directory, which is why a plain "level" finds the inputs
    // and messages name the files without a path. The lines of an earlier run are replaced here,
    // so checks on them must come before the next call.
    RunResult run(const std::vector<std::string>& args) {
        RunResult result = testutil::runProgram(BAKELUX_EXE, args, dir.path.string());
        lines = splitLines(result.output);
        return result;
    }
    bool has(const std::string& name) const { return fileExists(dir.file(name)); }
    // Index of the first console line equal to text at or after from; -1
    // when there is none.
    long find(const std::string& text, long from = 0) const {
        for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
            if (lines[i] == text) return static_cast<long>(i);
        }
        return -1;
    }
    size_t count(const std::string& text) const {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }
    // The lines appear in this order (others may lie between them).
    void expectInOrder(const std::vector<std::string>& expected) const {
        long at = 0;
        for (const std::string& text : expected) {
            const long found = find(text, at);
            ASSERT_GE(found, 0) << "missing or out of order: \"" << text << "\"\n" << joined();
            at = found + 1;
        }
    }
    // The console text put together again for failure messages, since a missing line is hard to
    // judge without its surroundings.
    std::string joined() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }

    TempDir dir;
    // Empty until run is called, so find gives -1 and count gives 0 before that.
    std::vector<std::string> lines;
};

TEST_F(BakeluxRun, WithoutArgumentsPrintsTheUsageAndTouchesNoFile) {
    const RunResult result = run({});
    EXPECT_EQ(result.exitCode, 1);
    // The banner and an empty line come before the 14 usage lines, 16 in all. The count is
    // asserted first because the lines are indexed below.
    ASSERT_EQ(lines.size(), 2 + std::size(kUsageLines)) << result.output;
    EXPECT_EQ(lines[0].rfind("Bakelux v0.2b", 0), 0u);
    EXPECT_EQ(lines[1], "");
    for (size_t i = 0; i < std::size(kUsageLines); ++i) EXPECT_EQ(lines[2 + i], kUsageLines[i]);
    // The program ran with this folder as its working directory and the test put nothing in it, so
    // a file created beside it would show here.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// Options are reported in the order typed, whatever their case, and a repeated letter is reported
// again. An unknown letter prints an error but does not end the run, and arguments after the
// second have no effect. The empty line that closes the block is absent when no letters are given.
TEST_F(BakeluxRun, OptionLettersPrintTheirLinesInOrderAndTheRunGoesOn) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> optionLines;  // between the banner and the first stage
    };
    const std::vector<Case> cases = {
        {{"level"}, {}},
        {{"level", "sAf"},
         {">> Shadows DISABLED.", ">> Alpha channel ENABLED.", ">> Lightmap filtering DISABLED.", ""}},
        {{"level", "x"}, {"ERROR: Unkown quality setting: X", ""}},
        {{"level", "sS"}, {">> Shadows DISABLED.", ">> Shadows DISABLED.", ""}},
        {{"level", "Hq"}, {">> Hight quality shadows ENABLED.", "ERROR: Unkown quality setting: Q", ""}},
        {{"level", "f", "ignored", "too"}, {">> Lightmap filtering DISABLED.", ""}},
    };
    writeScene("LIGHTMAP.LUMEL_SIZE = 8\n");
    for (const Case& c : cases) {
        const RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        ASSERT_GE(lines.size(), 3 + c.optionLines.size()) << result.output;
        EXPECT_EQ(lines[0].rfind("Bakelux v0.2b", 0), 0u);
        EXPECT_EQ(lines[1], "");
        const std::vector<std::string> options(lines.begin() + 2,
                                               lines.begin() + 2 + long(c.optionLines.size()));
        EXPECT_EQ(options, c.optionLines) << result.output;
        EXPECT_EQ(lines[2 + c.optionLines.size()], "* Script language initialized.") << result.output;
        EXPECT_GE(find("Done! ;)"), 0) << result.output;
    }
}

TEST_F(BakeluxRun, ACompleteRunReportsEachStepAndSavesTheMesh) {
    writeScene("; lights\nLIGHTMAP.LUMEL_SIZE = 8\nOMNI_POINT.ADD\n");
    const RunResult result = run({"level"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    expectInOrder({"", "* Script language initialized.", "* 3D Data successfully loaded (2 tris in 1 subsets).",
                   "* Script file successfully processed.", "Done! ;)"});
    ASSERT_GE(lines.size(), 2u);
    // "Done! ;)" is followed by an empty line.
    EXPECT_EQ(lines[lines.size() - 2], "Done! ;)");
    EXPECT_EQ(lines.back(), "");
    // The last ten characters are the eight of "Done! ;)" and two newlines, checked on the raw
    // output because splitting hides how the final line ends.
    EXPECT_EQ(result.output.substr(result.output.size() - 10), "Done! ;)\n\n");
    EXPECT_TRUE(has("level.2.briq"));
    // The script sets a lumel size, and leaving the safe distance unset gives no warning, so
    // nothing opens a log.
    EXPECT_FALSE(has("level.lm.log"));
}

TEST_F(BakeluxRun, SavesTheMeshItCouldNotPlanByteForByte) {
    const std::vector<uint8_t> mesh = pointTrianglesMesh();
    testutil::writeBytes(dir.file("level.1.briq"), mesh);
    testutil::writeText(dir.file("level.scr"), "LIGHTMAP.LUMEL_SIZE = 4\n");
    const RunResult result = run({"level", "s"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    ASSERT_TRUE(has("level.2.briq"));
    // Covers the extra header bytes, the filler in the long records and the 0.25 and 0.75 lightmap
    // coordinates in one comparison.
    EXPECT_EQ(testutil::readBytes(dir.file("level.2.briq")), mesh);
}

// The script is valid and present, so the failure can come from the mesh alone. The mesh is read
// before the script, and its error is the last line printed.
TEST_F(BakeluxRun, AMissingMeshEndsTheRunBeforeAnyOutput) {
    testutil::writeText(dir.file("level.scr"), "LIGHTMAP.LUMEL_SIZE = 8\n");
    const RunResult result = run({"level"});
    EXPECT_EQ(result.exitCode, 1);
    expectInOrder({"* Script language initialized.", "Error loading file [level.1.briq]."});
    EXPECT_EQ(lines.back(), "Error loading file [level.1.briq].");
    EXPECT_FALSE(has("level.2.briq"));
    EXPECT_FALSE(has("level.lmdb"));
    EXPECT_FALSE(has("level.lm.log"));
}

TEST_F(BakeluxRun, AnInvalidMeshIsReportedLikeAMissingOne) {
    std::vector<uint8_t> mesh = squareMesh();
    // Cuts one byte from the last vertex record, so the file is shorter than its header and
    // triangle count call for: 473 bytes instead of 474.
    mesh.pop_back();
    testutil::writeBytes(dir.file("level.1.briq"), mesh);
    testutil::writeText(dir.file("level.scr"), "LIGHTMAP.LUMEL_SIZE = 8\n");
    const RunResult result = run({"level"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_GE(find("Error loading file [level.1.briq]."), 0) << result.output;
    EXPECT_FALSE(has("level.2.briq"));
}

TEST_F(BakeluxRun, AMissingScriptEndsTheRun) {
    testutil::writeBytes(dir.file("level.1.briq"), squareMesh());
    const RunResult result = run({"level"});
    EXPECT_EQ(result.exitCode, 1);
    // The loaded mesh is reported first, as the script is opened after it. Two error lines follow,
    // one naming the file and one for the stage.
    expectInOrder({"* 3D Data successfully loaded (2 tris in 1 subsets).", "File [level.scr] not found!",
                   "Error running script file."});
    EXPECT_EQ(find("Done! ;)"), -1);
    EXPECT_FALSE(has("level.2.briq"));
    EXPECT_FALSE(has("level.lmdb"));
    EXPECT_FALSE(has("level.lm.log"));
}

TEST_F(BakeluxRun, AFailingLineIsReportedWithItsNumber) {
    struct Case {
        std::string script;
        std::string lineText;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"; scene\n\nFOO.BAR = 1\nOMNI_POINT.ADD\n", "Error processing script on line 3.",
         "Description: Object does not exists: FOO"},
        {"; scene\r\n\r\nFOO.BAR = 1\r\nOMNI_POINT.ADD\r\n", "Error processing script on line 3.",
         "Description: Object does not exists: FOO"},
        {"LIGHTMAP.LUMEL_SIZE = 8\nlightmap.size = 5", "Error processing script on line 2.",
         "Description: Property|Method does not exists: SIZE "},
        {"LIGHTMAP.LUMEL_SIZE = 8\r\nDIRECTIONAL.DIRECTION = 0, 0, 0\r\nDIRECTIONAL.ADD\r\n",
         "Error processing script on line 3.",
         "Description: Directional light has a zero direction (0, 0, 0): set "
         "DIRECTIONAL.DIRECTION to a nonzero vector before DIRECTIONAL.ADD."},
    };
    for (const Case& c : cases) {
        writeScene(c.script);
        const RunResult result = run({"level"});
        EXPECT_EQ(result.exitCode, 1) << c.script;
        expectInOrder({c.lineText, c.description, "Error running script file."});
        EXPECT_EQ(find("* Script file successfully processed."), -1);
        // The cases share one folder, so this also relies on no earlier case having saved a mesh.
        EXPECT_FALSE(has("level.2.briq"));
        EXPECT_FALSE(has("level.lmdb"));
    }
}

TEST_F(BakeluxRun, AnUnsetLumelSizeIsTheLogsFirstWarning) {
    // Sets the safe distance and leaves the lumel size unset, so the lumel size is what brings the
    // warning.
    writeScene("COLLISION.SAFE_DISTANCE = 1\n");
    const RunResult result = run({"level"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    expectInOrder(kLumelWarning);
    // Places the warning between the script stage and the end of the run, which the check of its
    // seven lines alone would not do.
    expectInOrder({"* Script file successfully processed.", kLumelWarning[0], "Done! ;)"});
    ASSERT_TRUE(has("level.lm.log"));
    const std::string log = testutil::readText(dir.file("level.lm.log"));
    const std::vector<std::string> logLines = splitLines(log);
    // Keeps the range copied below inside logLines when the log is too short.
    ASSERT_GE(logLines.size(), kLumelWarning.size());
    EXPECT_EQ(std::vector<std::string>(logLines.begin(), logLines.begin() + long(kLumelWarning.size())),
              kLumelWarning);
    // The log is a CR LF text file throughout.
    EXPECT_EQ(log.rfind(kLumelWarning[0] + "\r\n" + kLumelWarning[1] + "\r\n", 0), 0u);
}

TEST_F(BakeluxRun, ANegativeLumelSizeCountsAsUnset) {
    writeScene("LIGHTMAP.LUMEL_SIZE = -5\n");
    const RunResult result = run({"level"});
    EXPECT_EQ(result.exitCode, 0);
    // The warning must come once; find would also accept a second copy.
    EXPECT_EQ(count(kLumelWarning[0]), 1u) << result.output;
    EXPECT_TRUE(has("level.lm.log"));
}

// The log belongs to the run that wrote it: a run without warnings writes
// none and removes an earlier run's, which would otherwise pass for its own.
TEST_F(BakeluxRun, WithoutWarningsNoLogIsWrittenAndAnOldOneGoes) {
    writeScene("LIGHTMAP.LUMEL_SIZE = 16\n");
    const RunResult fresh = run({"level"});
    EXPECT_EQ(fresh.exitCode, 0);
    EXPECT_FALSE(has("level.lm.log"));

    // Stands in for the log of an earlier run. The second run has no warning to write, so the file
    // can go only if the program removes it.
    testutil::writeText(dir.file("level.lm.log"), "earlier run\r\n");
    const RunResult again = run({"level"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_FALSE(has("level.lm.log"));
}

TEST_F(BakeluxRun, ALogThatCannotBeCreatedLeavesWarningsOnTheConsole) {
    writeScene("OCTREE.MIN_TRIS = 25\n");
    // A folder under the log's final name keeps the log from being made, whatever rights the test
    // runs with.
    std::filesystem::create_directory(dir.file("level.lm.log"));
    const RunResult result = run({"level"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The whole warning still reaches the console before the log error, and the run goes on to its
    // end with exit code 0.
    expectInOrder({kLumelWarning[0], kLumelWarning.back(), "ERROR: cannot open/create log file.", "Done! ;)"});
    EXPECT_EQ(count("ERROR: cannot open/create log file."), 1u);
}

TEST_F(BakeluxRun, AnUnwritableResultMeshStillFinishesWithExitCode1) {
    writeScene("LIGHTMAP.LUMEL_SIZE = 8\n");
    // A folder in the way cannot be opened as a file, whoever runs the test.
    std::filesystem::create_directory(dir.file("level.2.briq"));
    const RunResult result = run({"level"});
    EXPECT_EQ(result.exitCode, 1);
    // The failed write does not cut the run short: the closing line still appears, and the exit
    // code alone carries the failure to a calling script.
    expectInOrder({"* Script file successfully processed.", "Error writing file [level.2.briq].", "Done! ;)"});
    EXPECT_EQ(lines[lines.size() - 2], "Done! ;)");
}

TEST_F(BakeluxRun, ALightmapSizeOutside16BitsEndsTheRunAfterTheScript) {
    for (const char* value : {"-1", "65536", "$FFFFFFFF"}) {
        // The lumel size stays unset here, so a size check made after the lumel size is settled
        // would leave a warning and a log behind.
        writeScene(std::string("LIGHTMAP.MAX_SIZE = ") + value + "\n");
        const RunResult result = run({"level"});
        EXPECT_EQ(result.exitCode, 1) << value;
        const long processed = find("* Script file successfully processed.");
        ASSERT_GE(processed, 0) << result.output;
        // The script accepts these values as integers, so the error is the line right after the
        // success message and carries no script line number. The full wording is checked in
        // LightmapMaxSizeMustFit16Bits.
        EXPECT_EQ(lines[size_t(processed) + 1].rfind("ERROR: lightmap.max_size is ", 0), 0u) << result.output;
        EXPECT_EQ(find("Done! ;)"), -1);
        EXPECT_FALSE(has("level.2.briq"));
        EXPECT_FALSE(has("level.lmdb"));
        // The check comes before the lumel size warning could open a log.
        EXPECT_FALSE(has("level.lm.log"));
    }
}

// Driver steps called directly, each test on a fresh state.
class DriverStep : public ::testing::Test {
protected:
    // Points the state at the temporary folder, so the files the steps name after it, such as the
    // log, land there.
    void SetUp() override { state.baseName = dir.file("level"); }
    TempDir dir;
    // Declared after dir and therefore destroyed before it, while the folder object its baseName
    // came from still exists.
    BakeluxState state;
};

TEST_F(DriverStep, SettlingFillsOnlyUnsetValues) {
    struct Case {
        float lumel, safe;
        float settledLumel, settledSafe;
    };
    // A negative value counts as unset, while 0 is a set value and stays. The lumel size is
    // settled first, to 8, and an unset safe distance then becomes a quarter of it: 10 gives 2.5,
    // an unset size gives 8 / 4 = 2, and 0 gives 0.
    const Case cases[] = {
        {-1, -1, 8, 2},  {-5, -1, 8, 2},  {16, -1, 16, 4},       {16, 0, 16, 0},
        {-1, 0, 8, 0},   {0, -1, 0, 0},   {10, -0.5f, 10, 2.5f}, {-1, 3, 8, 3},
    };
    for (const Case& c : cases) {
        // Starts the case without an open log. The second case warns and opens one; left open, it
        // would make the third, which must stay silent, fail the check on state.log.file.
        closeLog(state);
        std::filesystem::remove(dir.file("level.lm.log"));
        state.log.enabled = true;
        state.settings.lightmap.LUMEL_SIZE = c.lumel;
        state.settings.collision.SAFE_DISTANCE = c.safe;
        testing::internal::CaptureStdout();
        settleLumelSize(state);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(state.settings.lightmap.LUMEL_SIZE, c.settledLumel) << c.lumel << " " << c.safe;
        EXPECT_EQ(state.settings.collision.SAFE_DISTANCE, c.settledSafe) << c.lumel << " " << c.safe;
        // Only the lumel size warns, and its warning opens the log.
        const bool warned = c.lumel < 0;
        EXPECT_EQ(state.log.file != nullptr, warned) << c.lumel << " " << c.safe;
        EXPECT_EQ(console.rfind("- Warning! Lumel size", 0) == 0, warned) << console;
    }
}

TEST_F(DriverStep, FatalExitClosesTheLogBeforeEnding) {
    // The log of a run is staged beside its final name until the run succeeds.
    const std::string logName = dir.file("level.lm.log.partial");
    // The block runs in a child process, as fatalExit ends the process it is called in. The state
    // here keeps no log open; the file read afterwards was written by the child.
    EXPECT_EXIT(
        {
            logLine(state, "first\nsecond");
            logLine(state, "third");
            fatalExit(state, 3);
        },
        ::testing::ExitedWithCode(3), "");
    // A newline inside one logged text becomes CR LF just like the one at its end. The file keeps
    // its staged name because the run ended before its outputs were committed.
    EXPECT_EQ(testutil::readText(logName), "first\r\nsecond\r\nthird\r\n");
}

TEST_F(DriverStep, TheLogIsCreatedByTheFirstLine) {
    const std::string logName = dir.file("level.lm.log");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fileExists(logName));
    logLine(state, "- Warning! one");
    EXPECT_NE(state.log.file, nullptr);
    EXPECT_TRUE(fileExists(logName + ".partial"));
    logLine(state, "- Warning! two");
    // The log is closed before commitOutputs gives the staged file its final name, the order the
    // driver steps need to be called in here.
    closeLog(state);
    commitOutputs(state.files);
    // The console gets plain newlines where the log gets CR LF, so the two texts are compared
    // separately.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "- Warning! one\n- Warning! two\n");
    EXPECT_EQ(state.log.file, nullptr);
    EXPECT_EQ(testutil::readText(logName), "- Warning! one\r\n- Warning! two\r\n");
}

TEST_F(DriverStep, LightmapMaxSizeMustFit16Bits) {
    // Both ends of the range are included: 0 and 65535 pass. An exception from the call would fail
    // the test.
    for (int32_t size : {0, 1, 256, 65535}) {
        state.settings.lightmap.MAX_SIZE = size;
        checkLightmapMaxSize(state);  // returns
    }
    // The low 16 bits of these are 65535, 0 and 0, which would all be in range, so the check has
    // to look at the full 32-bit value.
    for (int32_t size : {-1, 65536, std::numeric_limits<int32_t>::min()}) {
        state.settings.lightmap.MAX_SIZE = size;
        try {
            checkLightmapMaxSize(state);
            // Reached only when no exception was thrown; without it an accepted size would pass
            // unnoticed.
            ADD_FAILURE() << size << " was accepted";
        } catch (const RunError& error) {
            EXPECT_EQ(error.exitCode, 1);
            EXPECT_EQ(error.text, "ERROR: lightmap.max_size is " + std::to_string(size) +
                                      "; it must lie between 0 and 65535.\n");
        }
    }
}

// The driver in process: a stage's failure reaches the caller as one
// RunError, with the console text before it as the program prints it,
// and a second run on a fresh state starts from the script's defaults.
TEST_F(DriverStep, RunsInProcessAndReportsAFailingStageAsOneError) {
    testutil::writeBytes(dir.file("level.1.briq"), squareMesh());
    testutil::writeText(dir.file("level.scr"), "LIGHTMAP.LUMEL_SIZE = 4\nLIGHTMAP.DISABLE_SUBSET = 0\nOMNI_POINT.ADD\n");
    const std::string base = dir.file("level");
    // Laid out like a real command line: program name, base name with its full path, since the
    // test does not change the working directory, and the quality letters.
    const char* argv[] = {"Bakelux", base.c_str(), "s"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(runBakelux(state, 3, argv), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(state.settings.lightmap.LUMEL_SIZE, 4.0f);
    EXPECT_EQ(state.lights.omni.size(), 1u);
    // One entry per subset of the mesh, set to 1 for a disabled one. The braces make a vector
    // holding the single value 1, not one of length 1.
    EXPECT_EQ(state.disabledSubsets, std::vector<uint8_t>{1});
    EXPECT_TRUE(fileExists(dir.file("level.2.briq")));

    // Subset numbers beyond the mesh's are not kept.
    testutil::writeText(dir.file("level.scr"), "LIGHTMAP.DISABLE_SUBSET = 1\nLIGHTMAP.MAX_SIZE = 70000\n");
    BakeluxState second;
    testing::internal::CaptureStdout();
    try {
        runBakelux(second, 3, argv);
        ADD_FAILURE() << "the run did not fail";
    } catch (const RunError& error) {
        EXPECT_EQ(error.text, "ERROR: lightmap.max_size is 70000; it must lie between 0 and 65535.\n");
    }
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("* Script file successfully processed.\n"), std::string::npos) << console;
    // Still the unset value: neither the 4 of the first run nor the 8 that settling would have
    // filled in, as the size check fails before that step.
    EXPECT_EQ(second.settings.lightmap.LUMEL_SIZE, -1.0f);
    EXPECT_TRUE(second.lights.omni.empty());
    // Again a single entry, with value 0: the out-of-range number neither lengthened the vector
    // nor marked subset 0.
    EXPECT_EQ(second.disabledSubsets, std::vector<uint8_t>{0});
}

}  // namespace
