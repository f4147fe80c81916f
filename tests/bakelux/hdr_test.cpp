// HDR light through the real Bakelux, against answers worked out on paper:
// a light's MULTIPLIER above 1 does what it says, lights sum without a
// ceiling, a bounce gathers the unclamped light of a floor, and every
// 8-bit lumel is the documented tone curve of its HDR lumel. Also what the
// settings leave on disk: the HDR database only with LIGHTMAP.HDR, and an
// earlier one removed by a bake without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "formats/hdr_lmdb.h"
#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;
using testutil::TempDir;

constexpr float kLumel = 16;

struct Rgb {
    float r = 0, g = 0, b = 0;
};

struct HdrDatabase {
    std::vector<std::vector<Rgb>> records;
    std::vector<std::pair<int, int>> sizes;
    bool complete = false;
};

HdrDatabase readHdrDatabase(const std::string& name, uint32_t count) {
    HdrDatabase db;
    BinaryFile file;
    if (!openFile(name, kOpenRead, file) || !readHdrLmdbHeader(file, count)) return db;
    for (uint32_t i = 0; i < count; ++i) {
        HalfImage image;
        if (!readHalfImage(file, image)) return db;
        std::vector<Rgb> texels(size_t(image.width) * image.height);
        for (size_t k = 0; k < texels.size(); ++k) {
            texels[k] = Rgb{halfToFloat(image.halves[3 * k]), halfToFloat(image.halves[3 * k + 1]),
                            halfToFloat(image.halves[3 * k + 2])};
        }
        db.records.push_back(std::move(texels));
        db.sizes.emplace_back(image.width, image.height);
    }
    db.complete = remainingBytes(file) == 0;
    return db;
}

// The floor: 1024 x 1024 at y = 0 facing up; a wall in the plane x = 0
// standing on it, 2048 high, facing -x.
std::vector<Tri> wideFloor() { return quad({-512, 0, -512}, {0, 0, 1024}, {1024, 0, 0}); }
std::vector<Tri> tallWall() { return quad({0, 0, -512}, {0, 0, 1024}, {0, 2048, 0}); }

struct Baked {
    testutil::RunResult run;
    Database db;
    HdrDatabase hdr;
    PlannedScene planned;
};

Baked bake(const TempDir& dir, const SceneSpec& layout, const std::string& lines,
           const std::vector<std::string>& args = {"base"}) {
    Baked out;
    out.run = runBakelux(dir, layout, "LIGHTMAP.LUMEL_SIZE = 16\nLIGHTMAP.HDR = TRUE\n" + lines, args);
    out.db = readDatabase(dir.file("base.lmdb"));
    out.hdr = readHdrDatabase(dir.file("base.hdr.lmdb"), triangleCount(layout));
    planScene(out.planned, layout, kLumel);
    return out;
}

SceneSpec openFloor() {
    SceneSpec layout;
    layout.subsets = {{kNoIndex, wideFloor()}};
    return layout;
}

TEST(HdrLight, SunAtMultiplierFourReadsFourTimesItsColour) {
    TempDir dir;
    const Baked baked = bake(dir, openFloor(),
                             "DIRECTIONAL.DIRECTION = 0, -1, 0\nDIRECTIONAL.MULTIPLIER = 4\n"
                             "DIRECTIONAL.COLOR = $00FFC080\nDIRECTIONAL.ADD\n");
    ASSERT_EQ(baked.run.exitCode, 0) << baked.run.output;
    ASSERT_TRUE(baked.hdr.complete);
    ASSERT_TRUE(baked.db.complete);
    ASSERT_EQ(baked.hdr.records.size(), 2u);
    for (size_t t = 0; t < 2; ++t) {
        // The same sizes as the 8-bit records.
        EXPECT_EQ(baked.hdr.sizes[t].first, baked.db.records[t].width);
        EXPECT_EQ(baked.hdr.sizes[t].second, baked.db.records[t].height);
        for (const Rgb& c : baked.hdr.records[t]) {
            ASSERT_NEAR(c.r, 4.0f, 0.04f);
            ASSERT_NEAR(c.g, 4.0f * 192 / 255, 0.04f * 192 / 255);
            ASSERT_NEAR(c.b, 4.0f * 128 / 255, 0.04f * 128 / 255);
        }
        // CLAMP at exposure 0: the 8-bit lumels are white.
        for (uint32_t p : baked.db.records[t].pixels) ASSERT_EQ(p, 0xFFFFFFFFu);
    }
}

TEST(HdrLight, TwoLightsSumWithoutACeiling) {
    const std::string sun = "DIRECTIONAL.DIRECTION = 0.3, -1, 0.2\nDIRECTIONAL.MULTIPLIER = 2.5\n"
                            "DIRECTIONAL.COLOR = $00FF8040\nDIRECTIONAL.ADD\n";
    const std::string lamp = "OMNI_POINT.POSITION = 100, 300, -50\nOMNI_POINT.ATTENUATION = 100, 900\n"
                             "OMNI_POINT.MULTIPLIER = 1.5\nOMNI_POINT.COLOR = $004080FF\nOMNI_POINT.ADD\n";
    TempDir a, b, both;
    const Baked first = bake(a, openFloor(), sun, {"base", "F"});
    const Baked second = bake(b, openFloor(), lamp, {"base", "F"});
    const Baked sum = bake(both, openFloor(), sun + lamp, {"base", "F"});
    ASSERT_EQ(sum.run.exitCode, 0) << sum.run.output;
    ASSERT_TRUE(first.hdr.complete && second.hdr.complete && sum.hdr.complete);
    size_t above = 0;
    for (size_t t = 0; t < 2; ++t) {
        for (size_t k = 0; k < sum.hdr.records[t].size(); ++k) {
            const Rgb x = first.hdr.records[t][k], y = second.hdr.records[t][k], s = sum.hdr.records[t][k];
            // Each value is rounded to half precision once: 2^-11 of it.
            ASSERT_NEAR(s.r, x.r + y.r, (x.r + y.r) * 1e-3f);
            ASSERT_NEAR(s.g, x.g + y.g, (x.g + y.g) * 1e-3f);
            ASSERT_NEAR(s.b, x.b + y.b, (x.b + y.b) * 1e-3f);
            above += s.r > 1.0f && s.b > 1.0f;
        }
    }
    EXPECT_GT(above, 100u);  // where both light a lumel, it is brighter than white
}

TEST(HdrLight, WallGathersHalfOfWhatAFloorLitToFourReflects) {
    // Floor reflectance R = 128 / 255, lit straight from above to 4.0; the
    // 8-bit path would have clamped the floor to 1.0 before the bounce.
    TempDir dir;
    SceneSpec layout;
    layout.textures = {"FLOOR.BMP"};
    layout.subsets = {{0, wideFloor()}, {kNoIndex, tallWall()}};
    testutil::writeBytes(dir.file("floor.tga"), tgaBytes(1, 1, {0xFF808080}));
    const Baked baked = bake(dir, layout,
                             "DIRECTIONAL.DIRECTION = 0, -1, 0\nDIRECTIONAL.MULTIPLIER = 4\nDIRECTIONAL.ADD\n"
                             "BOUNCE.COUNT = 1\nBOUNCE.RAYS = 256\n",
                             {"base", "F"});
    ASSERT_EQ(baked.run.exitCode, 0) << baked.run.output;
    ASSERT_TRUE(baked.hdr.complete);
    const double expected = 128.0 / 255.0 * 4.0 / 2.0;
    const TriangleData& frame = baked.planned.table[2];
    const auto [w, h] = baked.hdr.sizes[2];
    int seen = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Vec3f c = lumelCentre(frame, x, y, w, h);
            if ((c.y == 8 || c.y == 24) && std::fabs(c.z) < 256) {
                EXPECT_NEAR(baked.hdr.records[2][size_t(y) * w + x].r, expected, expected * 0.1) << x << ", " << y;
                ++seen;
            }
        }
    }
    EXPECT_GT(seen, 40);
}

// The documented film curve, written out again from its formula.
double filmic(double m) {
    const double knee = 0.5;
    return m <= knee ? m : knee + (1 - knee) * (1 - std::exp(-(m - knee) / (1 - knee)));
}

TEST(HdrLight, EightBitLumelIsTheCurveOfTheHdrLumel) {
    struct Case {
        const char* tonemap;
        float exposure;
    };
    const Case cases[] = {{"FILMIC", 0}, {"FILMIC", 1.5f}, {"CLAMP", -1}, {"clamp", 0}};
    // A lamp whose fall-off spans dark to several times white, tinted.
    const std::string lamp = "OMNI_POINT.POSITION = 0, 200, 0\nOMNI_POINT.ATTENUATION = 0, 900\n"
                             "OMNI_POINT.MULTIPLIER = 5\nOMNI_POINT.COLOR = $00FFB060\nOMNI_POINT.ADD\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tonemap);
        TempDir dir;
        const Baked baked = bake(dir, openFloor(),
                                 lamp + "LIGHTMAP.TONEMAP = " + c.tonemap + "\nLIGHTMAP.EXPOSURE = " +
                                     std::to_string(c.exposure) + "\n");
        ASSERT_EQ(baked.run.exitCode, 0) << baked.run.output;
        ASSERT_TRUE(baked.hdr.complete && baked.db.complete);
        const bool film = std::string(c.tonemap) == "FILMIC";
        const double scale = std::exp2(double(c.exposure));
        double worst = 0;
        int bright = 0;
        for (size_t t = 0; t < 2; ++t) {
            for (size_t k = 0; k < baked.hdr.records[t].size(); ++k) {
                const Rgb v = baked.hdr.records[t][k];
                double e[3] = {v.r * scale, v.g * scale, v.b * scale};
                const double m = std::max({e[0], e[1], e[2]});
                bright += m > 1.0;
                for (double& x : e) x = film ? (m > 0 ? x * filmic(m) / m : 0) : std::min(x, 1.0);
                const uint32_t p = baked.db.records[t].pixels[k];
                worst = std::max({worst, std::fabs(red(p) - 255 * e[0]), std::fabs(green(p) - 255 * e[1]),
                                  std::fabs(blue(p) - 255 * e[2])});
            }
        }
        // Half a step of rounding, and the half float's own rounding.
        EXPECT_LE(worst, 1.0) << c.tonemap << " " << c.exposure;
        EXPECT_GT(bright, 100);
    }
}

TEST(HdrLight, DatabaseOnlyWithHdrAndAnEarlierOneRemoved) {
    TempDir dir;
    const std::string sun = "DIRECTIONAL.MULTIPLIER = 2\nDIRECTIONAL.ADD\n";
    Baked baked = bake(dir, openFloor(), sun);
    ASSERT_EQ(baked.run.exitCode, 0);
    ASSERT_TRUE(std::filesystem::exists(dir.file("base.hdr.lmdb")));
    // A film curve alone shapes base.lmdb but writes no HDR database; the
    // earlier one would no longer match base.lmdb and goes.
    testutil::writeText(dir.file("base.scr"), "LIGHTMAP.LUMEL_SIZE = 16\nLIGHTMAP.TONEMAP = FILMIC\n" + sun);
    testutil::RunResult run = testutil::runProgram(BAKELUX_EXE, {"base"}, dir.path.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("base.hdr.lmdb")));
    const Database db = readDatabase(dir.file("base.lmdb"));
    ASSERT_TRUE(db.complete);
    // 2.0 through the shoulder: 0.5 + 0.5 (1 - e^-3) = 0.975, 249 of 255.
    EXPECT_EQ(db.records[0].pixels[0], 0xFFF9F9F9u);
}

}  // namespace
