// Page and texture readers: the three page forms in either row order,
// widening of 16-bit texels, refusal of every other or broken file, and
// texture files read exactly as the TGA reader of formats/tga.h reads them.
#include "formats/image_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "formats/tga.h"
#include "tests/formats/imagebytes.h"

namespace {

using imagebytes::bmp24;
using imagebytes::tga16;
using imagebytes::tga32;

// Four distinct texels per row, three rows: tells rows and columns apart.
ArgbImage sample() {
    // Row y sets bits 16 to 23 and column x bits 8 to 15, so the texel at x 1, y 2 is 0xFFA04011.
    return imagebytes::image(4, 3, [](uint32_t x, uint32_t y) {
        return 0xFF000000u | (y * 0x40u + 0x20u) << 16 | (x * 0x40u) << 8 | 0x11u;
    });
}

// The sizes are compared first because 4 x 3 and 3 x 4 images could hold equal pixel lists. A
// failed ASSERT leaves only this helper and the calling test goes on. The tag is not compared.
void expectSame(const ArgbImage& read, const ArgbImage& wanted) {
    ASSERT_TRUE(read.valid);
    ASSERT_EQ(read.width, wanted.width);
    ASSERT_EQ(read.height, wanted.height);
    EXPECT_EQ(read.pixels, wanted.pixels);
}

TEST(DecodePageImage, ReadsThirtyTwoBitTgaInEitherRowOrder) {
    // The flag picks the stored row order, true for top row first. Both files must decode to the
    // same image.
    expectSame(decodePageImage(tga32(sample(), true)), sample());
    expectSame(decodePageImage(tga32(sample(), false)), sample());
}

TEST(DecodePageImage, MirrorsRowsStoredRightToLeft) {
    std::vector<uint8_t> bytes = tga32(sample(), true);
    // Byte 17 is the TGA descriptor: 0x20 means top row first, 0x10 right to left, and the low
    // bits give 8 alpha bits. Only the flag changes and the stored texels stay, so the decoded
    // rows come out mirrored: column 0 shows the sample's column 3.
    bytes[17] = 0x38;  // top row first, right to left
    ArgbImage read = decodePageImage(bytes);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.pixels[0], sample().pixels[3]);
    EXPECT_EQ(read.pixels[4 + 1], sample().pixels[4 + 2]);
}

TEST(DecodePageImage, SkipsTheIdentificationField) {
    std::vector<uint8_t> bytes = tga32(sample(), true);
    bytes[0] = 11;
    // Byte 0 gives the length of the field, which sits between the 18-byte header and the pixels.
    // A reader that ignored it would take these 11 bytes for texels.
    bytes.insert(bytes.begin() + 18, 11, 0xAB);
    expectSame(decodePageImage(bytes), sample());
}

TEST(DecodePageImage, WidensSixteenBitTexels) {
    // Values whose top five bits are exact, so widening gives them back.
    ArgbImage page = imagebytes::image(2, 2, [](uint32_t x, uint32_t y) {
        const PackedColor colours[4] = {0xFFFFFFFFu, 0xFF000000u, 0xFF0884FFu, 0x00FF0000u};
        return colours[y * 2 + x];
    });
    ArgbImage read = decodePageImage(tga16(page));
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(read.pixels[1], 0xFF000000u);
    // Shifting left by three alone would give 0x80 and 0xF8 for the last two channels, so this
    // texel shows that the full range is reached.
    EXPECT_EQ(read.pixels[2], 0xFF0884FFu);  // 1, 16, 31 of 31 widen to 0x08, 0x84, 0xFF
    EXPECT_EQ(read.pixels[3], 0x00FF0000u);  // alpha bit clear
}

TEST(DecodePageImage, ReadsBottomUpBmpWithPaddedRows) {
    // Width 4 needs no padding, width 5 needs one byte per row.
    expectSame(decodePageImage(bmp24(sample())), sample());
    // BMP rows are filled up to a multiple of 4 bytes: 4 x 3 = 12 stays as it is, while 5 x 3 = 15
    // becomes 16. Without skipping the filler, the second stored row would be read one byte early.
    ArgbImage odd = imagebytes::image(5, 2, [](uint32_t x, uint32_t y) { return 0xFF000000u | x << 4 | y << 20; });
    expectSame(decodePageImage(bmp24(odd)), odd);
}

TEST(DecodePageImage, ReadsTopDownBmp) {
    std::vector<uint8_t> bytes = bmp24(sample());
    // Negative height: the same rows, stored top row first.
    std::vector<uint8_t> flipped = bytes;
    uint32_t stride = 12;
    // The pixels start at 54, after a 14-byte file header and a 40-byte info header. Output row 0
    // is taken from stored row 2 at offset 54 + 24, and so on, which turns the bottom-up rows
    // around.
    for (uint32_t r = 0; r < 3; ++r)
        std::copy_n(bytes.begin() + 54 + (2 - r) * stride, stride, flipped.begin() + 54 + r * stride);
    int32_t height = -3;
    // The height is the signed 32-bit field at offset 22. Its sign alone tells the reader which
    // row comes first.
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
        std::vector<uint8_t> bytes = c.bmp ? bmp24(sample()) : tga32(sample());
        // One byte is enough even for the wider fields: they are little endian and hold values
        // below 256, so replacing the low byte replaces the whole value.
        bytes[c.offset] = c.value;
        EXPECT_FALSE(decodePageImage(bytes).valid) << c.what;
    }
}

TEST(DecodePageImage, RefusesEveryTruncation) {
    const std::vector<uint8_t> files[] = {tga32(sample()), tga16(sample()), bmp24(sample())};
    for (const std::vector<uint8_t>& file : files) {
        // The whole file has to decode first, or the refusals below would prove nothing about the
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
    // 65535 rows of 4 texels at 4 bytes need 1048560 bytes, while 48 bytes of pixels are present.
    tga[14] = 0xFF, tga[15] = 0xFF;  // 65535 rows claimed
    EXPECT_FALSE(decodePageImage(tga).valid);
    std::vector<uint8_t> bmp = bmp24(sample());
    uint32_t huge = 0x7FFFFFFF;
    // Offset 18 is the width. Three bytes per texel make a row of 6442450941 bytes, which
    // overflows 32 bits, so a row size worked out in that width would be wrong.
    std::memcpy(bmp.data() + 18, &huge, 4);
    EXPECT_FALSE(decodePageImage(bmp).valid);
    std::memcpy(bmp.data() + 10, &huge, 4);  // pixel data beyond the end
    EXPECT_FALSE(decodePageImage(bmp).valid);
}

TEST(DecodeTextureImage, TakesOnlyThirtyTwoBitTga) {
    expectSame(decodeTextureImage(tga32(sample(), false)), sample());
    // decodePageImage accepts these same two forms, so the refusal belongs to the texture reader
    // alone.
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
    EXPECT_FALSE(readWholeFile(dir.file("b.tga"), read));
}

// 2 x 3 texels whose every value tells rows and columns apart, with the
// alphas textures use: opaque, half and none.
ArgbImage texture() {
    // The low byte x + 2 * y is the texel's index, 0 to 5. Texels with alpha 0 keep their colour,
    // as in 0x00705705 at x 1, y 2, so a reader that cleared or scaled colours by alpha would be
    // caught.
    return imagebytes::image(2, 3, [](uint32_t x, uint32_t y) {
        const PackedColor alpha[3] = {0xFF000000u, 0x80000000u, 0x00000000u};
        return alpha[y] | (y * 0x30u + 0x10u) << 16 | (x * 0x50u + 0x07u) << 8 | (x + 2 * y);
    });
}

// The texture with its columns in the opposite order.
ArgbImage mirrored() {
    return imagebytes::image(2, 3, [](uint32_t x, uint32_t y) { return texture().pixels[y * 2 + (1 - x)]; });
}

// Takes the file by value and changes the descriptor only. The texels stay as stored, so the
// caller must supply them in the order the descriptor claims.
std::vector<uint8_t> withDescriptor(std::vector<uint8_t> bytes, uint8_t descriptor) {
    bytes[17] = descriptor;
    return bytes;
}

TEST(LoadTextureFile, TurnsEveryOriginTopRowFirst) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // For the two right-hand origins the texels are stored mirrored and flagged right to left. The
    // two cancel out, so all four files must load as texture().
    const Case cases[] = {
        {"top left", tga32(texture(), true)},
        {"bottom left", tga32(texture(), false)},
        {"top right", withDescriptor(tga32(mirrored(), true), 0x38)},
        {"bottom right", withDescriptor(tga32(mirrored(), false), 0x18)},
    };
    testutil::TempDir dir;
    for (const Case& c : cases) {
        testutil::writeBytes(dir.file("t.tga"), c.bytes);
        ArgbImage image;
        ASSERT_TRUE(loadTextureFile(dir.file("t.tga"), image)) << c.what;
        expectSame(image, texture());
        // expectSame leaves the tag out, so it is checked here.
        EXPECT_EQ(image.tag, kArgbTag);
    }
}

TEST(LoadTextureFile, TakesOnlyWholeUncompressedThirtyTwoBitFiles) {
    using Change = std::function<void(std::vector<uint8_t>&)>;
    // The inner function outlives this call, so it has to capture the offset and the value by
    // copy.
    auto set = [](size_t at, uint8_t value) -> Change { return [=](std::vector<uint8_t>& b) { b[at] = value; }; };
    struct Case {
        const char* what;
        Change change;  // made to a top-left 32-bit file of texture()
        bool loads;
        // Only the two loading cases without texels give their own size; the others keep the size
        // of texture().
        uint16_t width = 2, height = 3;  // of the image read; texture()'s pixels when it has any
    };
    // Each change is made to a file of 18 + 2 x 3 x 4 = 42 bytes. Setting byte 0 to 1 without
    // inserting a byte makes the reader need 43, so that case fails. Extra bytes at the end are
    // accepted. With a width of 0 the header alone is a whole file, and the height of 3 is still
    // reported.
    const Case cases[] = {
        {"top left", [](std::vector<uint8_t>&) {}, true},
        {"bottom left", [](std::vector<uint8_t>& b) { b = tga32(texture(), false); }, true},
        {"top right", [](std::vector<uint8_t>& b) { b = withDescriptor(tga32(mirrored(), true), 0x38); }, true},
        {"bottom right", [](std::vector<uint8_t>& b) { b = withDescriptor(tga32(mirrored(), false), 0x18); }, true},
        {"alpha bit count of 0", set(17, 0x20), true},
        {"ID field", [](std::vector<uint8_t>& b) { b[0] = 9, b.insert(b.begin() + 18, 9, 0xAB); }, true},
        {"bytes after the pixels", [](std::vector<uint8_t>& b) { b.insert(b.end(), {1, 2, 3}); }, true},
        {"no texels", [](std::vector<uint8_t>& b) { b = tga32(ArgbImage{}); }, true, 0, 0},
        {"no columns", [](std::vector<uint8_t>& b) { b = tga32(ArgbImage{}), b[14] = 3; }, true, 0, 3},
        {"ID field past the end", [](std::vector<uint8_t>& b) { b = tga32(ArgbImage{}), b[0] = 4, b.resize(20); }, false},
        {"ID field pushing the pixels past the end", set(0, 1), false},
        {"one byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }, false},
        {"header only", [](std::vector<uint8_t>& b) { b.resize(18); }, false},
        {"header cut short", [](std::vector<uint8_t>& b) { b.resize(17); }, false},
        {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }, false},
        {"rows beyond the file", [](std::vector<uint8_t>& b) { b[14] = 0xFF, b[15] = 0xFF; }, false},
        {"24 bits", set(16, 24), false},
        {"16 bits", set(16, 16), false},
        {"colour map", set(1, 1), false},
        {"run-length", set(2, 10), false},
        {"grey", set(2, 3), false},
        {"BMP", [](std::vector<uint8_t>& b) { b = bmp24(texture()); }, false},
    };
    testutil::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = tga32(texture());
        c.change(bytes);
        testutil::writeBytes(dir.file("t.tga"), bytes);
        // The image starts out valid with one white texel, so a failed load has to clear it and a
        // good one has to replace it.
        ArgbImage image = imagebytes::filled(1, 1, 0xFFFFFFFF);
        EXPECT_EQ(loadTextureFile(dir.file("t.tga"), image), c.loads);
        EXPECT_EQ(image.valid, c.loads);
        if (!c.loads) {
            EXPECT_EQ(image.width, 0);
            EXPECT_TRUE(image.pixels.empty());
        } else if (c.width == 0 || c.height == 0) {
            // An image with no texels is valid and keeps its claimed size, so callers cannot take
            // valid to mean that there are pixels.
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.height, c.height);
            EXPECT_TRUE(image.pixels.empty());
        } else {
            expectSame(image, texture());
        }
    }
}

TEST(LoadTextureFile, MissingFileOrFolderClearsTheImage) {
    testutil::TempDir dir;
    // On POSIX systems a folder can be opened for reading and fails only at the read, so checking
    // the open alone would not be enough.
    std::filesystem::create_directory(dir.file("folder.tga"));
    for (const char* name : {"missing.tga", "folder.tga"}) {
        ArgbImage image = imagebytes::filled(1, 1, 0xFFFFFFFF);
        EXPECT_FALSE(loadTextureFile(dir.file(name), image)) << name;
        EXPECT_FALSE(image.valid);
        EXPECT_EQ(image.width, 0);
        EXPECT_TRUE(image.pixels.empty());
    }
}

}  // namespace
