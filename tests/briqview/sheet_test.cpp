// The page sheet's layout and the PNG files: pages side by side with
// separators, rows of at most eight, and pictures that read back exactly.
#include "briqview/sheet.h"

#include <gtest/gtest.h>

#include "briqview/pngout.h"
#include "tests/briqview/viewscene.h"

namespace {

using viewscene::filled;

// Only the low 24 bits count, so an expected colour may be given with or without its alpha byte.
Rgb8 rgb(PackedColor c) { return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}; }

TEST(BuildPageSheet, PutsPagesSideBySideWithSeparators) {
    // Red holds x and green holds y, so a flipped or transposed copy would fail the checks below.
    ArgbImage a = viewscene::image(4, 4, [](uint32_t x, uint32_t y) { return 0x00000000u | x << 16 | y << 8; });
    ArgbImage b = filled(4, 4, 0xFF102030);
    RgbImage sheet = buildPageSheet({&a, &b});
    ASSERT_EQ(sheet.width, 4u + kSeparatorWidth + 4u);
    ASSERT_EQ(sheet.height, 4u);
    EXPECT_EQ(pixelAt(sheet, 3, 2), (Rgb8{3, 2, 0}));  // alpha is not shown
    EXPECT_EQ(pixelAt(sheet, 4, 0), kSeparator);
    EXPECT_EQ(pixelAt(sheet, 5, 3), kSeparator);
    // The second page starts at 4 + 2 = 6: these fixed columns hold only while the separator is
    // two pixels wide.
    EXPECT_EQ(pixelAt(sheet, 6, 0), rgb(0x102030));
    EXPECT_EQ(pixelAt(sheet, 9, 3), rgb(0x102030));
}

TEST(BuildPageSheet, StartsANewRowAfterEightPages) {
    std::vector<ArgbImage> pages;
    // The blue value is the page's index, which lets a single pixel tell which page was drawn
    // there.
    for (uint32_t i = 0; i < 10; ++i) pages.push_back(filled(3, 3, 0xFF000000u | i));
    std::vector<const ArgbImage*> pointers;
    // Pointers are taken only once the vector is full, since growing it could move the images.
    for (const ArgbImage& p : pages) pointers.push_back(&p);
    RgbImage sheet = buildPageSheet(pointers);
    const uint32_t step = 3 + kSeparatorWidth;
    ASSERT_EQ(sheet.width, 8 * step - kSeparatorWidth);
    ASSERT_EQ(sheet.height, 2 * step - kSeparatorWidth);
    EXPECT_EQ(pixelAt(sheet, 7 * step, 0), rgb(7));
    // Index 9 = 8 + 1 falls in the second row, second column; the offset of 2 reaches that page's
    // last pixel.
    EXPECT_EQ(pixelAt(sheet, 1 * step + 2, step + 2), rgb(9));
    EXPECT_EQ(pixelAt(sheet, 2 * step, step), kSeparator);  // no tenth page there
    EXPECT_EQ(buildPageSheet({}).width, 0u);
}

TEST(SheetScale, EnlargesByWholeStepsUpToAbout2048PixelsAcross) {
    struct Case {
        uint32_t width, scale;
    };
    // The scale is 2048 / width rounded down, but at least 1: 2048 / 514 gives 3, while 2050 would
    // give 0 and zero width cannot be divided by.
    const Case cases[] = {
        {514, 3},     // two 256 x 256 pages: 1,542 pixels
        {10, 204},    // two 4 x 4 pages
        {1024, 2},    {1025, 1}, {2048, 1}, {2050, 1}, {4114, 1}, {1, 2048}, {0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(sheetScale(c.width), c.scale) << c.width;
}

TEST(Enlarged, TurnsEveryPixelIntoASquare) {
    RgbImage image{2, 1, {1, 2, 3, 4, 5, 6}};
    RgbImage big = enlarged(image, 3);
    ASSERT_EQ(big.width, 6u);
    ASSERT_EQ(big.height, 3u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(pixelAt(big, x, y), x < 3 ? (Rgb8{1, 2, 3}) : (Rgb8{4, 5, 6}));
    // A scale of 1 must leave the bytes unchanged.
    EXPECT_EQ(enlarged(image, 1).rgb, image.rgb);
}

TEST(WritePng, WritesPicturesThatReadBackExactly) {
    testutil::TempDir dir;
    RgbImage picture;
    picture.width = 5;
    picture.height = 3;
    // The 45 bytes run from 0 to 220 without repeating, so swapped channels or shifted rows would
    // show.
    for (uint32_t i = 0; i < 15 * 3; ++i) picture.rgb.push_back(uint8_t(i * 5));
    ASSERT_TRUE(writePng(dir.file("a.png"), picture));
    viewscene::Png read = viewscene::readPng(dir.file("a.png"));
    ASSERT_TRUE(read.loaded);
    EXPECT_EQ(read.width, 5u);
    EXPECT_EQ(read.height, 3u);
    EXPECT_EQ(read.rgb, picture.rgb);
}

TEST(WritePng, FailsOnAnEmptyPictureOrAnUnwritablePlace) {
    testutil::TempDir dir;
    EXPECT_FALSE(writePng(dir.file("empty.png"), RgbImage{}));
    EXPECT_FALSE(testutil::fileExists(dir.file("empty.png")));
    // This picture is valid, so only the absent directory can make the write fail.
    RgbImage picture{1, 1, {1, 2, 3}};
    EXPECT_FALSE(writePng(dir.file("missing/a.png"), picture));
}

}  // namespace
