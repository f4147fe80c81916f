// Page file names and the three page file forms.
#include "pagefold/pageout.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/pagefold/scene.h"

namespace {

using testutil::getU16;
using testutil::getU32;

TEST(PageFileName, UpperCasesTheFileNameAndKeepsTheDirectory) {
    // Page numbers in names start at 1 and take at least five digits, so page 99998 gives LM99999
    // and page 99999 gives LM100000. The dot in ./Maps.v2 is part of the directory and must not be
    // taken for an extension.
    struct Case {
        const char* base;
        uint8_t format;
        size_t page;
        const char* expected;
    };
    const Case cases[] = {
        {"stage1", kOutputTga32, 0, "STAGE1.LM00001.TGA"},
        {"stage1", kOutputTga32, 1, "STAGE1.LM00002.TGA"},
        {"level", kOutputTga16, 41, "LEVEL.LM00042.TGA"},
        {"level", kOutputBmp24, 0, "LEVEL.LM00001.BMP"},
        {"maps/stage1", kOutputTga32, 2, "maps/STAGE1.LM00003.TGA"},
        {"./Maps.v2/e1m1", kOutputBmp24, 0, "./Maps.v2/E1M1.LM00001.BMP"},
        {"big", kOutputTga32, 99998, "BIG.LM99999.TGA"},
        {"big", kOutputTga32, 99999, "BIG.LM100000.TGA"},
        {"big", kOutputTga32, 1234567, "BIG.LM1234568.TGA"},
    };
    for (const Case& c : cases) {
        PackerState state;
        state.baseName = c.base;
        state.outputFormat = c.format;
        EXPECT_EQ(pageFileName(state, c.page), c.expected);
    }
}

// Pages of size x size texels, each one lightmap as large as the page
// (lightmap i on page i); page i has pixel value i * 0x01010101 + pixel
// index everywhere but the few set below.
void makePages(PackerState& state, uint16_t size, size_t count) {
    // Fills the state by hand, so that writing pages is tested without the packer. With size 2,
    // for example, lightmap 1 has pixel 3 at 0x01010101 + 3 = 0x01010104, so pages and positions
    // can be told apart.
    state.pageSize = size;
    state.lightmaps.resize(count);
    state.pageTrees.resize(count);
    for (size_t i = 0; i < count; ++i) {
        createImage(size, size, state.lightmaps[i]);
        for (size_t p = 0; p < state.lightmaps[i].pixels.size(); ++p)
            state.lightmaps[i].pixels[p] = uint32_t(i * 0x01010101u + p);
        // A tree of one node that is root and taken leaf at once, as the packer leaves it for a
        // lightmap of page size.
        PackNode whole;
        whole.placedLightmap = int32_t(i);
        whole.width = size;
        whole.height = size;
        state.pageTrees[i].nodes = {whole};
    }
}

std::string save(PackerState& state) {
    testing::internal::CaptureStdout();
    savePages(state);
    commitOutputs(state.files);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::vector<uint8_t> tgaHeader(uint16_t size, uint8_t depth) {
    // Twelve fixed bytes, then width and height of two bytes each, depth and 0x2F: 18 bytes, the
    // offset at which the tests look for the first pixel.
    std::vector<uint8_t> h = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    testutil::putU16(h, size);
    testutil::putU16(h, size);
    h.push_back(depth);
    h.push_back(0x2F);
    return h;
}

TEST(SavePages, WritesThirtyTwoBitTgaPerPage) {
    testutil::TempDir dir;
    PackerState state;
    state.baseName = dir.file("level");
    makePages(state, 4, 2);
    // Progress is printed before each page as finished pages out of the total: 0 of 2, then 1 of
    // 2. The carriage returns let each line overwrite the one before.
    EXPECT_EQ(save(state),
              "\rSaving lightmaps... 0%   \rSaving lightmaps... 50%   \r* Destination lightmaps successfully saved.\n");
    for (size_t i = 0; i < 2; ++i) {
        std::vector<uint8_t> file = testutil::readBytes(dir.file(i == 0 ? "LEVEL.LM00001.TGA" : "LEVEL.LM00002.TGA"));
        ASSERT_EQ(file.size(), 18u + 64);
        EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 18), tgaHeader(4, 32));
        for (size_t p = 0; p < 16; ++p) EXPECT_EQ(getU32(file, 18 + 4 * p), state.lightmaps[i].pixels[p]);
    }
}

TEST(SavePages, FullPageTgaHasTheStandardSize) {
    testutil::TempDir dir;
    PackerState state;
    state.baseName = dir.file("big");
    makePages(state, 256, 1);
    save(state);
    // The header's 18 bytes and 256 * 256 * 4 = 262144 bytes of texels.
    EXPECT_EQ(testutil::readBytes(dir.file("BIG.LM00001.TGA")).size(), 262162u);
}

TEST(SavePages, SixteenBitTgaHoldsA1R5G5B5) {
    testutil::TempDir dir;
    PackerState state;
    state.baseName = dir.file("level");
    state.outputFormat = kOutputTga16;
    makePages(state, 2, 1);
    // The top five bits of each colour are kept. 0xFF804020 gives alpha 1, red 16, green 8 and
    // blue 4, packed as 0x8000 + 0x4000 + 0x100 + 4 = 0xC104. The second and fourth texels bracket
    // the alpha limit: 0x7F gives 0 and 0x80 gives 1.
    state.lightmaps[0].pixels = {0xFF804020u, 0x7FFFFFFFu, 0x00000000u, 0x80F8F8F8u};
    save(state);
    std::vector<uint8_t> file = testutil::readBytes(dir.file("LEVEL.LM00001.TGA"));
    ASSERT_EQ(file.size(), 18u + 8);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 18), tgaHeader(2, 16));
    EXPECT_EQ(getU16(file, 18), 0xC104);
    EXPECT_EQ(getU16(file, 20), 0x7FFF);
    EXPECT_EQ(getU16(file, 22), 0x0000);
    EXPECT_EQ(getU16(file, 24), 0xFFFF);
}

TEST(SavePages, BmpStoresBottomRowFirstWithPaddedRows) {
    testutil::TempDir dir;
    PackerState state;
    state.baseName = dir.file("level");
    state.outputFormat = kOutputBmp24;
    // Width 5 makes rows of 15 bytes, which need a padding byte; a width divisible by 4 would need
    // none.
    makePages(state, 5, 1);
    // Four different bytes show the order on disk: 0x78, 0x56, 0x34, while the top byte 0x12 is
    // not stored.
    state.lightmaps[0].pixels[0] = 0x12345678u;  // row 0, column 0
    save(state);
    std::vector<uint8_t> file = testutil::readBytes(dir.file("LEVEL.LM00001.BMP"));
    const size_t stride = 16;  // 15 bytes of pixels rounded up
    ASSERT_EQ(file.size(), 54u + stride * 5);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(getU32(file, 2), 54u + stride * 5);
    EXPECT_EQ(getU32(file, 10), 54u);
    EXPECT_EQ(getU32(file, 18), 5u);
    EXPECT_EQ(getU32(file, 22), 5u);
    EXPECT_EQ(getU16(file, 28), 24);
    EXPECT_EQ(getU32(file, 34), stride * 5);
    for (size_t fileRow = 0; fileRow < 5; ++fileRow) {
        size_t pageRow = 4 - fileRow;
        const uint8_t* row = file.data() + 54 + fileRow * stride;
        for (size_t c = 0; c < 5; ++c) {
            uint32_t p = state.lightmaps[0].pixels[pageRow * 5 + c];
            EXPECT_EQ(row[3 * c], uint8_t(p)) << fileRow << "," << c;
            EXPECT_EQ(row[3 * c + 1], uint8_t(p >> 8));
            EXPECT_EQ(row[3 * c + 2], uint8_t(p >> 16));
        }
        EXPECT_EQ(row[15], 0) << "padding of file row " << fileRow;
    }
    // The page's first texel ends the file's last row.
    EXPECT_EQ(file[54 + 4 * stride], 0x78);
    EXPECT_EQ(file[54 + 4 * stride + 1], 0x56);
    EXPECT_EQ(file[54 + 4 * stride + 2], 0x34);
}

TEST(SavePages, NoPagesWritesNothing) {
    testutil::TempDir dir;
    PackerState state;
    state.baseName = dir.file("level");
    // No percentage is printed, since progress lines are written per page; only the closing line
    // appears.
    EXPECT_EQ(save(state), "\r* Destination lightmaps successfully saved.\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

}  // namespace
