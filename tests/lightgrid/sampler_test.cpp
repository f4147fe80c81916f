// The Lightgrid sampler as users meet it: the program on a grid file, one
// point on the command line or many from standard input, and its errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "formats/lightgrid.h"
#include "formats/run.h"
#include "lightgrid/sampler.h"
#include "tests/support/testutil.h"

namespace {

using testutil::TempDir;

// A 2 x 1 x 1 grid from x = 0 to 10: at x = 0 a sky of 100 over the upper
// half space (irradiance 50 (1 + n.y)), at x = 10 a flat 20.
void writeGrid(const TempDir& dir) {
    ProbeGrid g;
    // Only the x axis has two probes. The y and z axes have one each, so a point off those axes
    // still lands on the same pair.
    g.counts[0] = 2;
    g.counts[1] = g.counts[2] = 1;
    g.spacing[0] = 10;
    ProbeCoefficients sky, flat;
    for (int c = 0; c < 3; ++c) {
        // The constant term is 177.25, and times the basis value 0.282095 it gives 50.
        sky.c[c] = 100 * std::sqrt(float(M_PI));
        // The linear y term is 153.5. Times its basis value 0.4886 and the cosine weight 2/3 it
        // also gives 50, hence 50 (1 + n.y).
        sky.c[3 + c] = 100 * float(M_PI) * std::sqrt(3.0f / (4.0f * float(M_PI)));
        flat.c[c] = 20 / 0.282095f;
    }
    g.probes = {sky, flat};
    g.flags = {0, 0};
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(writeProbeGrid(dir.file("lvl.lightgrid"), g));
}

TEST(LightgridProgram, PrintsTheIrradianceAtAPoint) {
    TempDir dir;
    writeGrid(dir);
    const std::string folder = dir.path.string();
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // At x = 5 with the normal pointing down, the sky gives 50 (1 - 1) = 0 and the flat probe 20,
    // so the output is 10. The point at x = 99 takes the value of the last probe.
    const Case cases[] = {
        {{"lvl", "0", "0", "0", "0", "1", "0"}, "100.000 100.000 100.000\n"},
        {{"lvl", "0", "0", "0", "0", "3", "0"}, "100.000 100.000 100.000\n"},  // normalised
        {{"lvl", "0", "5", "0", "1", "0", "0"}, "50.000 50.000 50.000\n"},
        {{"lvl", "5", "0", "0", "0", "-1", "0"}, "10.000 10.000 10.000\n"},  // half of 0 and 20
        {{"lvl", "99", "0", "0", "0", "1", "0"}, "20.000 20.000 20.000\n"},
    };
    for (const Case& c : cases) {
        const testutil::RunResult run = testutil::runProgram(LIGHTGRID_EXE, c.args, folder);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, c.out) << c.args[1];
    }
    // In order: no arguments, too few numbers, a word that is not a number, a normal of zero
    // length, and a grid that does not exist.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, {"lvl", "0", "0", "0"}, {"lvl", "0", "0", "x", "0", "1", "0"},
          {"lvl", "0", "0", "0", "0", "0", "0"}, {"missing", "0", "0", "0", "0", "1", "0"}}) {
        const testutil::RunResult run = testutil::runProgram(LIGHTGRID_EXE, bad, folder);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, "");  // errors go to standard error
    }
}

// Runs the sampler in process on temporary streams. The error is set only when a RunError is
// thrown, so otherwise the caller's old text stays.
std::string sampleFromInput(const TempDir& dir, const std::string& input, std::string& error) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fputs(input.c_str(), in);
    // The stream was just written, so it must be repositioned before it can be read.
    std::rewind(in);
    const std::string base = dir.file("lvl");
    const char* argv[] = {"Lightgrid", base.c_str(), "-"};
    try {
        runLightgrid(3, argv, in, out);
    } catch (const RunError& e) {
        error = e.text;
    }
    // Reached after an error too, so the lines printed before a failure are returned.
    std::rewind(out);
    std::string text;
    // The character is kept as an int, so that a byte of 255 is not taken for EOF.
    for (int c; (c = std::fgetc(out)) != EOF;) text += char(c);
    std::fclose(in);
    std::fclose(out);
    return text;
}

TEST(LightgridProgram, ReadsPointsFromStandardInput) {
    TempDir dir;
    writeGrid(dir);
    std::string error;
    // Covers a blank line, leading blanks, commas, a CRLF ending and a last line without a
    // newline.
    EXPECT_EQ(sampleFromInput(dir, "0 0 0 0 1 0\n\n  5, 0, 0, 0, -1, 0\r\n99 0 0 0 1 0", error),
              "100.000 100.000 100.000\n10.000 10.000 10.000\n20.000 20.000 20.000\n");
    EXPECT_EQ(error, "");
    // The first point is answered before the second line fails, so its output is kept.
    EXPECT_EQ(sampleFromInput(dir, "0 0 0 0 1 0\n1 2 3\n", error), "100.000 100.000 100.000\n");
    EXPECT_EQ(error, "ERROR: line 2: a point needs six numbers: x y z nx ny nz.\n");
}

}  // namespace
