// Lightmap output: sizing and the too-large cut, the box filter, and the
// database as the real program writes it: one record per triangle, empty
// records, reuse of equal frames (also across a disabled subset), option F,
// the progress text and the warning.
#include "bakelux/level/lightmap_plan.h"
#include "bakelux/output/lightmaps.h"
#include "bakelux/passes/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;
using testutil::TempDir;

TEST(LightmapSize, RoundsTheFrameToLumelsHalvesToEven) {
    struct Case {
        float width, height;
        int32_t maxSize;
        uint16_t w, h;
        bool tooLarge;
    };
    const Case cases[] = {
        {32, 48, 256, 4, 6, false},
        {36, 44, 256, 4, 6, false},  // 4.5 -> 4, 5.5 -> 6
        {48, 24, 4, 4, 3, true},     // 6 x 3 lumels with M = 4
        {24, 48, 4, 3, 4, true},
        {32, 32, 4, 4, 4, false},
        {32, 32, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        TriangleData t;
        t.width = c.width;
        t.height = c.height;
        const LightmapSize size = lightmapSize(t, 8, c.maxSize);
        EXPECT_EQ(size.width, c.w) << c.width << " x " << c.height;
        EXPECT_EQ(size.height, c.h) << c.width << " x " << c.height;
        EXPECT_EQ(size.tooLarge, c.tooLarge) << c.width << " x " << c.height;
    }
}

ArgbImage imageOf(uint16_t w, uint16_t h, std::vector<PackedColor> pixels) {
    ArgbImage image;
    createImage(w, h, image);
    image.pixels = std::move(pixels);
    return image;
}

// The filter's source: the pixels copied into a larger work image.
std::vector<PackedColor> filtered(uint16_t w, uint16_t h, const std::vector<PackedColor>& pixels) {
    ArgbImage image = imageOf(w, h, pixels);
    ArgbImage work;
    createImage(64, 64, work);
    std::fill(work.pixels.begin(), work.pixels.end(), 0xFFFFFFFFu);
    blitImage(image, work, 0, 0);
    filterLightmap(image, work);
    return image.pixels;
}

TEST(FilterLightmap, AveragesThreeByThreeWithEdgePixelsStandingIn) {
    EXPECT_EQ(filtered(4, 4, std::vector<PackedColor>(16, 0xFF808080)), std::vector<PackedColor>(16, 0xFF808080));
    EXPECT_EQ(filtered(1, 1, {0x12345678}), std::vector<PackedColor>{0x12345678});
    EXPECT_EQ(filtered(3, 1, {0xFF000000, 0xFF5A0000, 0xFF000000}),
              (std::vector<PackedColor>{0xFF1E0000, 0xFF1E0000, 0xFF1E0000}));
    // Rounded down per channel: a corner sees itself four times, its two
    // neighbours twice each and the diagonal one once.
    EXPECT_EQ(filtered(2, 2, {0x00000009, 0x00000000, 0x00000000, 0x00000000}),
              (std::vector<PackedColor>{0x00000004, 0x00000002, 0x00000002, 0x00000001}));
}

const char* const kScript = "LIGHTMAP.LUMEL_SIZE = 8\n";

std::string omniScript(const std::string& position, const std::string& attenuation) {
    return std::string(kScript) + "OMNI_POINT.POSITION = " + position + "\nOMNI_POINT.ATTENUATION = " + attenuation +
           "\nOMNI_POINT.ADD\n";
}

// The floor's two halves as subsets a and b: triangle 0 covers x <= z,
// triangle 1 x >= z, and they share one frame.
std::vector<Tri> floorHalves() { return quad({0, 0, 0}, {0, 0, 64}, {64, 0, 0}); }

// A light that reaches only the floor's second half (near its corner
// 64, 0, 0).
const std::string kSecondHalfLight = omniScript("69, 3, -5", "5, 20");

bool anyLit(const Record& r) {
    for (uint32_t p : r.pixels)
        if (p != 0xFF000000) return true;
    return false;
}

TEST(WriteLightmaps, EqualFramesFollowingEachOtherShareTheirPixels) {
    TempDir dir;
    const std::vector<Tri> halves = floorHalves();
    SceneSpec spec;
    spec.subsets = {{kNoIndex, halves}};
    const auto run = runBakelux(dir, spec, kSecondHalfLight);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Database db = readDatabase(dir.file("base.lmdb"));
    ASSERT_TRUE(db.complete);
    ASSERT_EQ(db.records.size(), 2u);
    EXPECT_EQ(db.records[0], db.records[1]);
    EXPECT_TRUE(anyLit(db.records[0]));  // the light of triangle 1 is in triangle 0's pixels
}

TEST(WriteLightmaps, ReuseReachesAcrossADisabledSubset) {
    const std::vector<Tri> halves = floorHalves();
    const Tri elsewhere = tri({200, 0, 200}, {200, 0, 210}, {210, 0, 200});
    SceneSpec spec;
    spec.subsets = {{kNoIndex, {halves[0]}}, {kNoIndex, {elsewhere}}, {kNoIndex, {halves[1]}}};

    TempDir dir;
    auto run = runBakelux(dir, spec, kSecondHalfLight + "LIGHTMAP.DISABLE_SUBSET = 1\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    Database db = readDatabase(dir.file("base.lmdb"));
    ASSERT_TRUE(db.complete);
    ASSERT_EQ(db.records.size(), 3u);
    EXPECT_EQ(db.records[1], Record{});  // the disabled triangle: the 12-byte empty record
    // Triangle 2 copies triangle 0, lit without triangle 2's light.
    EXPECT_EQ(db.records[2], db.records[0]);
    EXPECT_FALSE(anyLit(db.records[2]));

    // With the middle triangle enabled, triangle 2 is lit on its own.
    TempDir other;
    run = runBakelux(other, spec, kSecondHalfLight);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    db = readDatabase(other.file("base.lmdb"));
    ASSERT_EQ(db.records.size(), 3u);
    EXPECT_TRUE(anyLit(db.records[2]));
    EXPECT_NE(db.records[2], db.records[0]);
}

TEST(WriteLightmaps, TooLargeLightmapIsCutWithAWarning) {
    TempDir dir;
    SceneSpec spec;
    // Needs 6 x 3 lumels: x 0 ... 32 and z 0 ... 8 plus the border.
    spec.subsets = {{kNoIndex, {tri({0, 0, 0}, {0, 0, 8}, {32, 0, 0}), tri({0, 0, 0}, {0, 0, 8}, {8, 0, 0})}}};
    const auto run = runBakelux(dir, spec, std::string(kScript) + "LIGHTMAP.MAX_SIZE = 4\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\n- Warning! triangle #0 too large.\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("triangle #1 too large"), std::string::npos);
    EXPECT_EQ(testutil::readText(dir.file("base.lm.log")), "\r\n- Warning! triangle #0 too large.\r\n");
    const Database db = readDatabase(dir.file("base.lmdb"));
    ASSERT_TRUE(db.complete);
    EXPECT_EQ(db.maxSize, 4);
    ASSERT_EQ(db.records.size(), 2u);
    EXPECT_EQ(db.records[0].width, 4);
    EXPECT_EQ(db.records[0].height, 3);
    EXPECT_EQ(db.records[1].width, 3);
    EXPECT_EQ(db.records[1].height, 3);
}

TEST(WriteLightmaps, MaxSizeZeroGivesEmptyLightmaps) {
    TempDir dir;
    SceneSpec spec;
    spec.subsets = {{kNoIndex, floorHalves()}};
    const auto run = runBakelux(dir, spec, std::string(kScript) + "LIGHTMAP.MAX_SIZE = 0\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("triangle #0 too large."), std::string::npos);
    EXPECT_NE(run.output.find("triangle #1 too large."), std::string::npos);
    const Database db = readDatabase(dir.file("base.lmdb"));
    ASSERT_TRUE(db.complete);
    EXPECT_EQ(db.records, (std::vector<Record>{Record{}, Record{}}));
}

TEST(WriteLightmaps, OptionFKeepsTheShadedPixels) {
    SceneSpec spec;
    spec.subsets = {{kNoIndex, floorHalves()}, {kNoIndex, quad({16, 5, 16}, {0, 0, 32}, {32, 0, 0})}};
    const std::string script = omniScript("24, 12, 40", "20, 60");
    TempDir plain, unfiltered;
    ASSERT_EQ(runBakelux(plain, spec, script).exitCode, 0);
    const auto run = runBakelux(unfiltered, spec, script, {"base", "f"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find(">> Lightmap filtering DISABLED."), std::string::npos);
    const Database a = readDatabase(plain.file("base.lmdb")), b = readDatabase(unfiltered.file("base.lmdb"));
    ASSERT_EQ(a.records.size(), 4u);
    ASSERT_EQ(b.records.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const Record& raw = b.records[i];
        EXPECT_EQ(a.records[i].pixels, filtered(raw.width, raw.height, raw.pixels)) << "record " << i;
    }
    EXPECT_NE(a.records[0].pixels, b.records[0].pixels);  // the shadow's edge is softened
}

TEST(WriteLightmaps, TrianglesWithoutLightmapGetTheEmptyRecord) {
    TempDir dir;
    SceneSpec spec;
    spec.subsets = {{kNoIndex, {tri({0, 0, 0}, {5, 0, 5}, {10, 0, 10}), tri({0, 0, 0}, {0, 0, 8}, {8, 0, 0})}}};
    const auto run = runBakelux(dir, spec, kScript);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Database db = readDatabase(dir.file("base.lmdb"));
    ASSERT_TRUE(db.complete);
    ASSERT_EQ(db.records.size(), 2u);
    EXPECT_EQ(db.records[0], Record{});
    EXPECT_EQ(db.records[1].width, 3);
    EXPECT_EQ(db.records[1].pixels, std::vector<uint32_t>(9, 0xFF000000));  // no lights: the ambient colour
    // Progress per triangle, then the closing line over it.
    EXPECT_NE(run.output.find("\rCreating lightmaps... 50%   \rCreating lightmaps... 100%   "
                              "\r* Lightmaps created successfully.\n"),
              std::string::npos)
        << run.output;
}

TEST(WriteLightmaps, EmptyMeshWritesTheHeaderAlone) {
    TempDir dir;
    SceneSpec spec;
    const auto run = runBakelux(dir, spec, kScript, {"base", "s"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(testutil::readBytes(dir.file("base.lmdb")),
              (std::vector<uint8_t>{'L', 'M', 'D', 'B', 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(run.output.find("Creating lightmaps"), std::string::npos);
    EXPECT_NE(run.output.find("\r* Lightmaps created successfully.\n"), std::string::npos);
}

TEST(WriteLightmaps, UnwritableDatabaseEndsTheRun) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("base.lmdb"));
    SceneSpec spec;
    spec.subsets = {{kNoIndex, floorHalves()}};
    const auto run = runBakelux(dir, spec, kScript);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("Error writing file [base.lmdb].\n"), std::string::npos) << run.output;
    EXPECT_FALSE(testutil::fileExists(dir.file("base.2.briq")));
}

}  // namespace
