// The light grid file: written and read back, refused when damaged, and
// its lookup (trilinear, flagged points left out, weights renormalised).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/lightgrid.h"
#include "tests/support/testutil.h"

namespace {

// A probe of constant irradiance v (only the first coefficient).
ProbeCoefficients flat(float v) {
    ProbeCoefficients p;
    for (int c = 0; c < 3; ++c) p.c[c] = v / 0.282095f;
    return p;
}

ProbeGrid grid2x2x2(const std::vector<float>& values, const std::vector<uint32_t>& flags) {
    ProbeGrid g;
    for (int a = 0; a < 3; ++a) {
        g.origin[a] = 10;
        g.spacing[a] = 4;
        g.counts[a] = 2;
    }
    for (float v : values) g.probes.push_back(flat(v));
    g.flags = flags;
    return g;
}

TEST(Lightgrid, WrittenAndReadBack) {
    testutil::TempDir dir;
    ProbeGrid g = grid2x2x2({1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 0, 0, 0, 0, 0, 0});
    g.counts[0] = 4;  // 4 x 2 x 2 now
    g.spacing[1] = 0.5f;
    g.probes.resize(16, flat(9));
    g.probes[13].c[26] = -3.5f;
    g.flags.resize(16, 0);
    ASSERT_TRUE(writeProbeGrid(dir.file("a.lightgrid"), g));
    const std::vector<uint8_t> bytes = testutil::readBytes(dir.file("a.lightgrid"));
    ASSERT_EQ(bytes.size(), 48u + 16 * 112);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "LGRD");
    EXPECT_EQ(testutil::getU32(bytes, 32), 4u);
    EXPECT_EQ(testutil::getF32(bytes, 24), 0.5f);
    EXPECT_EQ(testutil::getU32(bytes, 48 + 112 + 108), 1u);  // point 1's flags
    ProbeGrid back;
    std::string error;
    ASSERT_TRUE(readProbeGrid(dir.file("a.lightgrid"), back, error)) << error;
    EXPECT_EQ(probeGridBytes(back), bytes);
    EXPECT_EQ(back.probes[13].c[26], -3.5f);
}

TEST(Lightgrid, DamagedFilesRefused) {
    const std::vector<uint8_t> good = probeGridBytes(grid2x2x2({1, 2, 3, 4, 5, 6, 7, 8}, std::vector<uint32_t>(8, 0)));
    struct Case {
        const char* what;
        size_t at;        // byte to change (or the new size with resize)
        uint32_t value;   // u32 written there
        bool resize;
        const char* error;
    };
    const float nan = std::nanf("");
    uint32_t nanBits;
    std::memcpy(&nanBits, &nan, 4);
    const Case cases[] = {
        {"short header", 47, 0, true, "the file is shorter than its header"},
        {"tag", 0, 0x44524758, false, "not a light grid file (no LGRD tag)"},
        {"version", 4, 2, false, "unknown light grid version"},
        {"zero spacing", 20, 0, false, "the origin or spacing is not a finite number (spacing above 0)"},
        {"zero count", 36, 0, false, "a point count is 0"},
        {"huge counts", 32, 0xFFFFFFFF, false, "the grid has more points than a light grid may have"},
        {"point size", 44, 100, false, "the point size is not 112 bytes"},
        {"truncated", good.size() - 1, 0, true, "the file's size does not match its point counts"},
        {"NaN coefficient", 48 + 112 * 3 + 8, nanBits, false, "a coefficient is not a finite number"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.resize) {
            bytes.resize(c.at);
        } else {
            for (int i = 0; i < 4; ++i) bytes[c.at + i] = uint8_t(c.value >> (8 * i));
        }
        ProbeGrid g;
        std::string error;
        EXPECT_FALSE(parseProbeGrid(bytes, g, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_TRUE(g.probes.empty()) << c.what;
        testutil::TempDir dir;
        testutil::writeBytes(dir.file("b.lightgrid"), bytes);
        EXPECT_FALSE(readProbeGrid(dir.file("b.lightgrid"), g, error)) << c.what;
    }
}

TEST(Lightgrid, LookupIsTrilinearWithoutFlaggedPoints) {
    // Values 1 ... 8 at the corners of a cube from 10 to 14 (x fastest).
    const std::vector<float> v = {1, 2, 3, 4, 5, 6, 7, 8};
    const Vec3f up{0, 1, 0};
    struct Case {
        Vec3f p;
        std::vector<uint32_t> flags;
        float expected;
    };
    const std::vector<uint32_t> none(8, 0);
    const Case cases[] = {
        {{10, 10, 10}, none, 1},
        {{14, 14, 14}, none, 8},
        {{12, 12, 12}, none, 4.5f},
        {{13, 10, 10}, none, 1.75f},  // three quarters of the way along x
        {{0, -50, 10}, none, 1},      // outside: on the nearest face
        {{20, 10, 10}, none, 2},
        // Point 1 (value 2) flagged: at (13, 10, 10) all weight goes to point 0.
        {{13, 10, 10}, {0, 1, 0, 0, 0, 0, 0, 0}, 1},
        // Half way along x with point 0 flagged: point 1 alone.
        {{12, 10, 10}, {1, 0, 0, 0, 0, 0, 0, 0}, 2},
        // The centre with the lower four flagged: the upper four's mean.
        {{12, 12, 12}, {1, 1, 0, 0, 1, 1, 0, 0}, 5.5f},
        // All flagged: all used.
        {{12, 12, 12}, std::vector<uint32_t>(8, 1), 4.5f},
    };
    for (const Case& c : cases) {
        const Rgb e = sampleProbeGrid(grid2x2x2(v, c.flags), c.p, up);
        EXPECT_NEAR(e.r, c.expected, 1e-4f) << c.p.x << " " << c.p.y << " " << c.p.z;
        EXPECT_NEAR(e.b, c.expected, 1e-4f);
    }
}

TEST(Lightgrid, IrradianceOfAHalfSkyAndADirection) {
    // A sky of 1 over the upper half space projected by hand: L0 = sqrt(pi),
    // L(y) = pi sqrt(3 / (4 pi)); the lookup gives (1 + n.y) / 2.
    ProbeCoefficients sky;
    for (int c = 0; c < 3; ++c) {
        sky.c[c] = std::sqrt(float(M_PI));
        sky.c[3 + c] = float(M_PI) * std::sqrt(3.0f / (4.0f * float(M_PI)));
    }
    EXPECT_NEAR(probeIrradiance(sky, {0, 1, 0}).r, 1.0f, 1e-4f);
    EXPECT_NEAR(probeIrradiance(sky, {1, 0, 0}).g, 0.5f, 1e-4f);
    EXPECT_NEAR(probeIrradiance(sky, {0, -1, 0}).b, 0.0f, 1e-4f);
    // Negative results are cut to 0.
    ProbeCoefficients below;
    below.c[0] = -1;
    EXPECT_EQ(probeIrradiance(below, {0, 1, 0}).r, 0.0f);
}

}  // namespace
