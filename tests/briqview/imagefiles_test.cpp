// Page and texture readers: the three page forms in either row order,
// widening of 16-bit texels, and refusal of every other or broken file.
#include "briqview/imagefiles.h"

#include <gtest/gtest.h>

#include "tests/briqview/viewscene.h"

namespace {

using viewscene::bmp24;
using viewscene::tga16;
using viewscene::tga32;

// Four distinct texels per row, three rows: tells rows and columns apart.
ArgbImage sample() {
    // Red depends on the row alone (0x20, 0x60, 0xA0) and green on the column alone (0x00 to
    // 0xC0), so a flipped, mirrored or transposed read changes some texel; the one at x 3, y 2 is
    // 0xFFA0C011.
    return viewscene::image(4, 3, [](uint32_t x, uint32_t y) {
        return 0xFF000000u | (y * 0x40u + 0x20u) << 16 | (x * 0x40u) << 8 | 0x11u;
    });
}

// The ASSERT lines leave only this helper, not the test that called it, so a calling test goes on
// after a mismatch. Sizes are compared first because equal pixel lists could still belong to
// differently shaped images.
void expectSame(const ArgbImage& read, const ArgbImage& wanted) {
    ASSERT_TRUE(read.valid);
    ASSERT_EQ(read.width, wanted.width);
    ASSERT_EQ(read.height, wanted.height);
    EXPECT_EQ(read.pixels, wanted.pixels);
}

TEST(DecodePageImage, ReadsThirtyTwoBitTgaInEitherRowOrder) {
    expectSame(decodePageImage(tga32(sample(), true)), sample());
    expectSame(decodePageImage(tga32(sample(), false)), sample());
}

TEST(DecodePageImage, MirrorsRowsStoredRightToLeft) {
    std::vector<uint8_t> bytes = tga32(sample(), true);
    // In the TGA descriptor 0x20 means top row first, 0x10 means right to left, and the low four
    // bits give 8 alpha bits. Only the header changes, so the same stored texels must come out
    // mirrored.
    bytes[17] = 0x38;  // top row first, right to left
    ArgbImage read = decodePageImage(bytes);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.pixels[0], sample().pixels[3]);
    // Row 1, column 1 of a row of 4 comes from column 4 - 1 - 1 = 2.
    EXPECT_EQ(read.pixels[4 + 1], sample().pixels[4 + 2]);
}

TEST(DecodePageImage, SkipsTheIdentificationField) {
    std::vector<uint8_t> bytes = tga32(sample(), true);
    // Byte 0 holds the length of the field that follows the 18-byte header, so the texels now
    // start at 18 + 11 = 29.
    bytes[0] = 11;
    bytes.insert(bytes.begin() + 18, 11, 0xAB);
    expectSame(decodePageImage(bytes), sample());
}

TEST(DecodePageImage, WidensSixteenBitTexels) {
    // Values whose top five bits are exact, so widening gives them back.
    ArgbImage page = viewscene::image(2, 2, [](uint32_t x, uint32_t y) {
        // The middle green value tells bit replication from a plain shift: 16 gives 16 * 8 + 16 /
        // 4 = 0x84, where a shift alone would give 0x80.
        const PackedColor colours[4] = {0xFFFFFFFFu, 0xFF000000u, 0xFF0884FFu, 0x00FF0000u};
        return colours[y * 2 + x];
    });
    ArgbImage read = decodePageImage(tga16(page));
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(read.pixels[1], 0xFF000000u);
    EXPECT_EQ(read.pixels[2], 0xFF0884FFu);  // 1, 16, 31 of 31 widen to 0x08, 0x84, 0xFF
    EXPECT_EQ(read.pixels[3], 0x00FF0000u);  // alpha bit clear
}

TEST(DecodePageImage, ReadsBottomUpBmpWithPaddedRows) {
    // Width 4 needs no padding, width 5 needs one byte per row.
    expectSame(decodePageImage(bmp24(sample())), sample());
    // A row takes 5 * 3 = 15 bytes, padded to 16; a reader that ignored the padding would have row
    // 1 shifted by a byte.
    ArgbImage odd = viewscene::image(5, 2, [](uint32_t x, uint32_t y) { return 0xFF000000u | x << 4 | y << 20; });
    expectSame(decodePageImage(bmp24(odd)), odd);
}

TEST(DecodePageImage, ReadsTopDownBmp) {
    std::vector<uint8_t> bytes = bmp24(sample());
    // Negative height: the same rows, stored top row first.
    std::vector<uint8_t> flipped = bytes;
    // Four texels of 3 bytes, already a multiple of 4; the rows start after the 14-byte file
    // header and the 40-byte info header.
    uint32_t stride = 12;
    for (uint32_t r = 0; r < 3; ++r)
        std::copy_n(bytes.begin() + 54 + (2 - r) * stride, stride, flipped.begin() + 54 + r * stride);
    int32_t height = -3;
    std::memcpy(flipped.data() + 22, &height, 4);
    expectSame(decodePageImage(flipped), sample());
}

TEST(DecodePageImage, RefusesOtherForms) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        bool bmp;
    };
    const Case cases[] = {
        {"24-bit TGA", 16, 24, false},       {"run-length TGA", 2, 10, false},
        {"colour-mapped TGA", 1, 1, false},  {"8-bit TGA", 16, 8, false},
        {"16-bit BMP", 28, 16, true},        {"compressed BMP", 30, 1, true},
        {"BMP with 2 planes", 26, 2, true},  {"BMP with a short info header", 14, 12, true},
    };
    for (const Case& c : cases) {
        // A fresh file for each case keeps the refusal down to the one changed byte.
        std::vector<uint8_t> bytes = c.bmp ? bmp24(sample()) : tga32(sample());
        bytes[c.offset] = c.value;
        EXPECT_FALSE(decodePageImage(bytes).valid) << c.what;
    }
}

TEST(DecodePageImage, RefusesEveryTruncation) {
    const std::vector<uint8_t> files[] = {tga32(sample()), tga16(sample()), bmp24(sample())};
    for (const std::vector<uint8_t>& file : files) {
        // The whole file has to be readable, or the refusals below would prove nothing about the
        // cut.
        ASSERT_TRUE(decodePageImage(file).valid);
        for (size_t n = 0; n < file.size(); ++n) {
            std::vector<uint8_t> cut(file.begin(), file.begin() + long(n));
            EXPECT_FALSE(decodePageImage(cut).valid) << "cut at " << n;
        }
    }
}

TEST(DecodePageImage, RefusesSizesBeyondTheFile) {
    std::vector<uint8_t> tga = tga32(sample());
    // That claims 65535 * 4 * 4 = 1048560 bytes of texels, where the file has 48.
    tga[14] = 0xFF, tga[15] = 0xFF;  // 65535 rows claimed
    EXPECT_FALSE(decodePageImage(tga).valid);
    std::vector<uint8_t> bmp = bmp24(sample());
    // The largest positive signed width, so it can't be refused for being negative; at 3 bytes a
    // texel the row size no longer fits in 32 bits.
    uint32_t huge = 0x7FFFFFFF;
    std::memcpy(bmp.data() + 18, &huge, 4);
    EXPECT_FALSE(decodePageImage(bmp).valid);
    std::memcpy(bmp.data() + 10, &huge, 4);  // pixel data beyond the end
    EXPECT_FALSE(decodePageImage(bmp).valid);
}

TEST(DecodeTextureImage, TakesOnlyThirtyTwoBitTga) {
    expectSame(decodeTextureImage(tga32(sample(), false)), sample());
    // The page reader takes this same file, so the refusal belongs to the texture reader alone.
    EXPECT_FALSE(decodeTextureImage(tga16(sample())).valid);
    EXPECT_FALSE(decodeTextureImage(bmp24(sample())).valid);
}

TEST(ReadWholeFile, ReadsEveryByteAndFailsOnAMissingFile) {
    testutil::TempDir dir;
    std::vector<uint8_t> bytes = tga32(sample());
    testutil::writeBytes(dir.file("a.tga"), bytes);
    std::vector<uint8_t> read;
    EXPECT_TRUE(readWholeFile(dir.file("a.tga"), read));
    EXPECT_EQ(read, bytes);
    // Only the return value is checked here; what a failed read leaves in the buffer is not pinned
    // down.
    EXPECT_FALSE(readWholeFile(dir.file("b.tga"), read));
}

}  // namespace
