// TGA and BMP writing and the pixel-array helpers.
#include <gtest/gtest.h>

#include "formats/bitmap.h"
#include "formats/tga.h"
#include "formats/wbmp.h"
#include "tests/support/testutil.h"

using namespace testutil;

// Saves small images into a temporary folder and reads the raw bytes back, so that sizes and
// header fields are checked at fixed offsets. A TGA needs its header set up, its pixels filled and
// its valid flag raised before saving, while createBmp prepares a BMP in one call. The pixel
// helpers work on arrays in memory, a few pixels long, whose results are spelled out byte by byte.
TEST(WriteTga, WritesHeaderAndPixelsByDepth) {
    struct Case {
        uint8_t depth;
        size_t size;
        bool ok;
    };
    // Depth 24 makes the save fail, yet the 18 header bytes are in the file, so the header checks
    // below hold for that case too.
    for (Case c : {Case{32, 18 + 64, true}, Case{16, 18 + 32, true}, Case{24, 18, false}}) {
        TempDir dir;
        TgaImage image;
        initTgaHeader(4, 4, image.header);
        image.header.pixelDepth = c.depth;
        // 4 x 4 pixels of four bytes, whatever the depth; at depth 16 only 32 bytes reach the
        // file.
        image.pixels.assign(64, 0x5A);
        image.valid = true;
        EXPECT_EQ(saveTga(dir.file("p.tga"), image), c.ok);
        std::vector<uint8_t> bytes = readBytes(dir.file("p.tga"));
        ASSERT_EQ(bytes.size(), c.size) << int(c.depth);
        EXPECT_EQ(bytes[2], 2);
        EXPECT_EQ(getU16(bytes, 12), 4);
        EXPECT_EQ(bytes[16], c.depth);
        EXPECT_EQ(bytes[17], 0x2F);
    }
    TempDir dir;
    TgaImage page;
    initTgaHeader(256, 256, page.header);
    page.pixels.assign(256 * 256 * 4, 0xFF);
    page.valid = true;
    ASSERT_TRUE(saveTga(dir.file("page.tga"), page));
    // 18 header bytes + 256 * 256 * 4.
    EXPECT_EQ(readBytes(dir.file("page.tga")).size(), 262162u);
    page.valid = false;
    // Unlike the refused depth, an image not marked valid leaves no file at all.
    EXPECT_FALSE(saveTga(dir.file("x.tga"), page));
    EXPECT_FALSE(fileExists(dir.file("x.tga")));
}

TEST(CreateBmp, StrideRoundsUpToFour) {
    struct Case {
        int32_t width;
        uint32_t stride;
    };
    // Three bytes a pixel, padded: 3 becomes 4, 12 stays, 15 becomes 16.
    for (Case c : {Case{1, 4}, Case{4, 12}, Case{5, 16}}) {
        BmpImage image;
        createBmp(c.width, 2, image);
        ASSERT_TRUE(image.valid);
        EXPECT_EQ(image.imageSize / 2, c.stride) << c.width;
    }
}

TEST(WriteBmp, FileLayout) {
    TempDir dir;
    BmpImage image;
    createBmp(5, 2, image);
    // Numbering the bytes, padding included, lets the last check show that the buffer is written
    // in its stored order.
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i);
    ASSERT_TRUE(saveBmp(dir.file("p.bmp"), image));
    std::vector<uint8_t> b = readBytes(dir.file("p.bmp"));
    ASSERT_EQ(b.size(), 86u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    struct Field {
        size_t at;
        uint32_t value;
    };
    // Rows of 5 * 3 = 15 bytes pad to 16, so two rows give 32 bytes (offset 34) and the file 54 +
    // 32 = 86 (offset 2).
    for (Field f : {Field{2, 86}, Field{6, 0}, Field{10, 54}, Field{14, 40}, Field{18, 5}, Field{22, 2},
                    Field{30, 0}, Field{34, 32}, Field{38, 0}, Field{46, 0}, Field{50, 0}})
        EXPECT_EQ(getU32(b, f.at), f.value) << f.at;
    EXPECT_EQ(getU16(b, 26), 1);
    EXPECT_EQ(getU16(b, 28), 24);
    EXPECT_EQ(b[54 + 31], 31);
}

TEST(PixelHelpers, FlipsAndTurns) {
    std::vector<uint8_t> rows = {1, 1, 2, 2, 3, 3};
    // Three rows of two bytes; the middle one stays in place.
    ASSERT_TRUE(flipRows(3, 2, rows.data()));
    EXPECT_EQ(rows, (std::vector<uint8_t>{3, 3, 2, 2, 1, 1}));

    std::vector<uint8_t> row = {'a', 'A', 'b', 'B', 'c', 'C'};
    // At 16 bits the two bytes of a pixel move together and keep their order.
    ASSERT_TRUE(flipColumns(3, 1, 16, row.data()));
    EXPECT_EQ(row, (std::vector<uint8_t>{'c', 'C', 'b', 'B', 'a', 'A'}));
    EXPECT_FALSE(flipColumns(3, 1, 12, row.data()));

    // 3 wide, 2 tall: a b c / d e f turns into 2 wide, 3 tall: d a / e b / f c.
    std::vector<uint8_t> source = {'a', 'b', 'c', 'd', 'e', 'f'};
    std::vector<uint8_t> turned(6, 0);
    ASSERT_TRUE(rotateImage90(3, 2, 8, source.data(), turned.data()));
    EXPECT_EQ(std::string(turned.begin(), turned.end()), "daebfc");
    EXPECT_FALSE(rotateImage90(3, 2, 7, source.data(), turned.data()));
}

TEST(PixelHelpers, ConvertsPageForms) {
    std::vector<uint32_t> pixels = {0xFF804020, 0x7FFFFFFF};
    std::vector<uint8_t> sixteen(4);
    convertTo16Bit(pixels.data(), sixteen.data(), 2, 1);
    // Alpha's top bit gives 0x8000, red 0x80 >> 3 = 16 gives 0x4000, green 8 gives 0x100 and blue
    // 4.
    EXPECT_EQ(getU16(sixteen, 0), 0xC104);
    EXPECT_EQ(getU16(sixteen, 2), 0x7FFF);

    std::vector<uint32_t> one = {0x12345678};
    // The 0xEE filler shows that the padding byte is really written as 0.
    std::vector<uint8_t> rgb(4, 0xEE);
    convertTo24Bit(one.data(), rgb.data(), 4, 1, 1);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0}));
}
