/*
 * Checks the ARGB image record, the copying of one image into another and the lightmap database
 * header. Images come from makeImage, whose pixels count upwards so that a moved or lost pixel
 * shows. Expected files are put together field by field, which checks the layout apart from the
 * code that writes it. Records are read back through readRecord and judged by the image's valid
 * flag. A written file is closed, or its scope left, before its bytes are read.
 */
#include "formats/argb.h"

#include <gtest/gtest.h>

#include "formats/lmdb.h"
#include "tests/support/testutil.h"

using namespace testutil;

namespace {

// Pixel i holds first + i. With first 0 each pixel equals its own index, which the blit tests use
// to spot untouched pixels.
ArgbImage makeImage(uint16_t w, uint16_t h, PackedColor first = 0xFF000000) {
    ArgbImage image;
    createImage(w, h, image);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = first + PackedColor(i);
    return image;
}

// The result of readImage is dropped, and a file that does not open leaves the image as
// constructed, so callers must look at valid.
ArgbImage readRecord(const std::string& name) {
    BinaryFile file;
    ArgbImage image;
    if (openFile(name, kOpenRead, file)) readImage(file, image);
    return image;
}

}  // namespace

TEST(ArgbImage, CreateSetsHeader) {
    ArgbImage image = makeImage(3, 2);
    EXPECT_TRUE(image.valid);
    EXPECT_EQ(image.tag, kArgbTag);
    EXPECT_EQ(image.pixels.size(), 6u);
    freeImage(image);
    EXPECT_FALSE(image.valid);
    EXPECT_EQ(image.tag, 0u);
    EXPECT_TRUE(image.pixels.empty());
}

TEST(ArgbImage, RecordRoundTripIsByteExact) {
    TempDir dir;
    ArgbImage image = makeImage(2, 2, 0x12345678);
    {
        BinaryFile file;
        ASSERT_TRUE(openFile(dir.file("r"), kOpenWrite, file));
        ASSERT_TRUE(writeImage(file, image));
    }
    std::vector<uint8_t> bytes = readBytes(dir.file("r"));
    std::vector<uint8_t> expected;
    putText(expected, "ARGB");
    putU32(expected, 0);
    putU16(expected, 2);
    putU16(expected, 2);
    // Four pixels, 0x12345678 to 0x1234567B, follow the 12 header bytes, 28 bytes in all.
    for (uint32_t i = 0; i < 4; ++i) putU32(expected, 0x12345678 + i);
    EXPECT_EQ(bytes, expected);
    ArgbImage back = readRecord(dir.file("r"));
    ASSERT_TRUE(back.valid);
    EXPECT_EQ(back.pixels, image.pixels);
}

TEST(ArgbImage, EmptyRecordsAreValidWithoutPixels) {
    TempDir dir;
    // The height is 0 for both widths, so no pixels follow, yet a width of 5 must still be
    // reported.
    for (uint16_t w : {0, 5}) {
        std::vector<uint8_t> b;
        putText(b, "ARGB");
        putU32(b, 0);
        putU16(b, w);
        putU16(b, 0);
        writeBytes(dir.file("r"), b);
        ArgbImage image = readRecord(dir.file("r"));
        EXPECT_TRUE(image.valid);
        EXPECT_EQ(image.width, w);
        EXPECT_TRUE(image.pixels.empty());
    }
    ArgbImage empty = makeImage(0, 0);
    BinaryFile file;
    ASSERT_TRUE(openFile(dir.file("e"), kOpenWrite, file));
    EXPECT_TRUE(writeImage(file, empty));
    closeFile(file);
    EXPECT_EQ(readBytes(dir.file("e")).size(), 12u);
}

TEST(ArgbImage, InvalidImageWritesNothing) {
    TempDir dir;
    ArgbImage invalid;
    BinaryFile file;
    ASSERT_TRUE(openFile(dir.file("e"), kOpenWrite, file));
    EXPECT_FALSE(writeImage(file, invalid));
    closeFile(file);
    EXPECT_EQ(readBytes(dir.file("e")).size(), 0u);
}

TEST(ArgbImage, RejectsBadRecords) {
    TempDir dir;
    std::vector<uint8_t> b;
    putText(b, "ARGB");
    putU32(b, 1);  // flags must be 0
    putU16(b, 1);
    putU16(b, 1);
    putU32(b, 0);
    writeBytes(dir.file("r"), b);
    ArgbImage flagged = readRecord(dir.file("r"));
    EXPECT_FALSE(flagged.valid);
    EXPECT_EQ(flagged.flags, 1u);  // header values stay for the caller
    EXPECT_TRUE(flagged.pixels.empty());

    // A record claiming 65535 x 65535 pixels in a tiny file fails without allocating.
    b.clear();
    putText(b, "ARGB");
    putU32(b, 0);
    // At 4 bytes a pixel this claims 17179344900 bytes, more than 32 bits can hold, so a size
    // worked out in 32 bits would come out too small.
    putU16(b, 0xFFFF);
    putU16(b, 0xFFFF);
    putU32(b, 0);
    writeBytes(dir.file("r"), b);
    ArgbImage huge = readRecord(dir.file("r"));
    EXPECT_FALSE(huge.valid);
    // Unlike the flagged record above, this one leaves no header values behind.
    EXPECT_EQ(huge.width, 0);

    // Every truncation of a valid record fails.
    ArgbImage image = makeImage(2, 3);
    {
        BinaryFile file;
        ASSERT_TRUE(openFile(dir.file("v"), kOpenWrite, file));
        writeImage(file, image);
    }
    std::vector<uint8_t> full = readBytes(dir.file("v"));
    // The whole record is 12 + 6 x 4 = 36 bytes, so lengths 0 to 35 cut both the header and the
    // pixels.
    for (size_t length = 0; length < full.size(); ++length) {
        writeBytes(dir.file("t"), std::vector<uint8_t>(full.begin(), full.begin() + long(length)));
        EXPECT_FALSE(readRecord(dir.file("t")).valid) << length;
    }
}

TEST(BlitImage, CopiesOnlyWhatFitsEntirely) {
    ArgbImage source = makeImage(4, 4, 0xFF000010);
    ArgbImage target = makeImage(4, 4, 0);
    // Four columns starting at x 1 would end one past the target's width. The copy is dropped
    // whole rather than clipped, so the target keeps 0 to 15.
    blitImage(source, target, 1, 0);
    EXPECT_EQ(target.pixels[0], 0u);
    EXPECT_EQ(target.pixels[15], 15u);
    blitImage(source, target, 0, 0);
    EXPECT_EQ(target.pixels, source.pixels);

    ArgbImage small = makeImage(2, 1, 0xAA000000);
    ArgbImage page = makeImage(4, 3, 0);
    // Columns 2 and 3 of row 2 touch the right and bottom edges exactly, which still counts as
    // fitting.
    blitImage(small, page, 2, 2);
    EXPECT_EQ(page.pixels[2 * 4 + 2], 0xAA000000u);
    EXPECT_EQ(page.pixels[2 * 4 + 3], 0xAA000001u);
    EXPECT_EQ(page.pixels[1 * 4 + 2], 6u);
}

TEST(LightmapDatabase, HeaderRoundTripAndChecks) {
    TempDir dir;
    {
        BinaryFile file;
        ASSERT_TRUE(openFile(dir.file("db"), kOpenWrite, file));
        // A maximum size of 65536 keeps its low 16 bits.
        ASSERT_TRUE(writeLmdbHeader(file, 3, uint16_t(65536)));
    }
    std::vector<uint8_t> bytes = readBytes(dir.file("db"));
    // The tag, version and count take 4 bytes each and the maximum size takes 2.
    ASSERT_EQ(bytes.size(), 14u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "LMDB");
    EXPECT_EQ(getU32(bytes, 4), 1u);
    EXPECT_EQ(getU32(bytes, 8), 3u);
    EXPECT_EQ(getU16(bytes, 12), 0u);

    BinaryFile file;
    ASSERT_TRUE(openFile(dir.file("db"), kOpenRead, file));
    LmdbHeader header;
    ASSERT_TRUE(readLmdbHeader(file, header));
    EXPECT_TRUE(lmdbHeaderValid(header, 3));
    EXPECT_FALSE(lmdbHeaderValid(header, 2));
    header.version = 2;
    EXPECT_FALSE(lmdbHeaderValid(header, 3));
    closeFile(file);

    // 13 bytes cut the last field in half.
    writeBytes(dir.file("short"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 13));
    ASSERT_TRUE(openFile(dir.file("short"), kOpenRead, file));
    EXPECT_FALSE(readLmdbHeader(file, header));
}
