// The HDR lightmap database: half floats rounded as IEEE 754 rounds them,
// records read back as written, and damaged files refused before anything
// is allocated.
#include "formats/hdr_lmdb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/testutil.h"

namespace {

TEST(HalfFloat, RoundsToNearestEvenAndKeepsTheSpecialValues) {
    struct Case {
        float value;
        uint16_t half;
    };
    const Case cases[] = {
        {0.0f, 0x0000},         {-0.0f, 0x8000},         {1.0f, 0x3C00},
        {-2.0f, 0xC000},        {0.5f, 0x3800},          {65504.0f, 0x7BFF},  // largest half
        {65519.0f, 0x7BFF},     {65520.0f, 0x7C00},      // halfway to the next: ties to even, infinity
        {1.0f + 0x1p-11f, 0x3C00},                       // halfway, tie to even (down)
        {1.0f + 3 * 0x1p-11f, 0x3C02},                   // halfway, tie to even (up)
        {0x1p-24f, 0x0001},     {0x1p-25f, 0x0000},      // smallest subnormal; half of it ties to 0
        {0x1.8p-25f, 0x0001},   {0x1p-14f, 0x0400},      // smallest normal
        {0x1.ffcp-15f, 0x0400}, // halfway above the largest subnormal: up into the normals
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {1e30f, 0x7C00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floatToHalf(c.value), c.half) << c.value;
    }
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
    // Every finite half survives the way back.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        if ((h & 0x7C00) == 0x7C00) continue;
        ASSERT_EQ(floatToHalf(halfToFloat(uint16_t(h))), h) << h;
    }
}

// Stored light never reads as infinity or NaN, whatever the bake summed.
TEST(HalfFloat, StoredLightSaturatesAtTheLargestHalf) {
    EXPECT_EQ(lightToHalf(1.0f), 0x3C00);
    EXPECT_EQ(lightToHalf(65520.0f), 0x7BFF);
    EXPECT_EQ(lightToHalf(std::numeric_limits<float>::infinity()), 0x7BFF);
    EXPECT_EQ(lightToHalf(-std::numeric_limits<float>::infinity()), 0xFBFF);
    EXPECT_EQ(lightToHalf(std::nanf("")), 0x0000);
}

TEST(HdrDatabase, RecordsReadBackAndDamagedOnesAreRefused) {
    testutil::TempDir dir;
    const std::string name = dir.file("base.hdr.lmdb");
    HalfImage lit;
    lit.width = 3;
    lit.height = 2;
    for (int i = 0; i < 18; ++i) lit.halves.push_back(floatToHalf(0.25f * float(i)));
    {
        BinaryFile file;
        ASSERT_TRUE(openFile(name, kOpenWrite, file));
        ASSERT_TRUE(writeHdrLmdbHeader(file, 2, 256));
        ASSERT_TRUE(writeHalfImage(file, HalfImage{}));
        ASSERT_TRUE(writeHalfImage(file, lit));
        ASSERT_TRUE(closeFile(file));
    }
    const std::vector<uint8_t> bytes = testutil::readBytes(name);
    ASSERT_EQ(bytes.size(), 14u + 12 + 12 + 36);
    {
        BinaryFile file;
        ASSERT_TRUE(openFile(name, kOpenRead, file));
        EXPECT_FALSE(readHdrLmdbHeader(file, 3));  // another mesh's count
    }
    BinaryFile file;
    ASSERT_TRUE(openFile(name, kOpenRead, file));
    ASSERT_TRUE(readHdrLmdbHeader(file, 2));
    HalfImage empty, back;
    ASSERT_TRUE(readHalfImage(file, empty));
    EXPECT_EQ(empty.width, 0);
    ASSERT_TRUE(readHalfImage(file, back));
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.halves, lit.halves);
    EXPECT_EQ(halfToFloat(back.halves[17]), 4.25f);

    // A record whose size runs past the end, and a wrong tag.
    struct Damage {
        size_t at;
        std::vector<uint8_t> bytes;
    };
    const Damage damages[] = {{14 + 12 + 8, {0xFF, 0xFF}}, {14 + 12, {'A', 'R', 'G', 'B'}}, {14 + 12 + 4, {1}}};
    for (const Damage& d : damages) {
        std::vector<uint8_t> broken = bytes;
        std::copy(d.bytes.begin(), d.bytes.end(), broken.begin() + std::ptrdiff_t(d.at));
        testutil::writeBytes(name, broken);
        BinaryFile f;
        ASSERT_TRUE(openFile(name, kOpenRead, f));
        ASSERT_TRUE(readHdrLmdbHeader(f, 2));
        HalfImage image;
        ASSERT_TRUE(readHalfImage(f, image));
        EXPECT_FALSE(readHalfImage(f, image)) << d.at;
    }
}

}  // namespace
