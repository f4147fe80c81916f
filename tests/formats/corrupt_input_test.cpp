// Images without pixels from corrupt or odd files: inputs the fuzz targets
// found, reduced to their minimum. An image of width 0 and some height
// reads as valid with no pixel buffer; nothing may then touch that buffer.
#include <gtest/gtest.h>

#include "formats/argb.h"
#include "formats/bitmap.h"
#include "formats/tga.h"
#include "tests/support/testutil.h"

using namespace testutil;

TEST(PixelHelpers, RowsOfNoBytesFlipWithoutABuffer) {
    EXPECT_TRUE(flipRows(5, 0, nullptr));
    EXPECT_TRUE(flipColumns(0, 5, 32, nullptr));
}

// A 0 x 5 record is a valid empty image (no buffer); blitting it anywhere
// copies nothing.
TEST(BlitImage, EmptySourceCopiesNothing) {
    ArgbImage empty;
    createImage(0, 5, empty);
    ASSERT_TRUE(empty.valid);
    ArgbImage page;
    createImage(4, 8, page);
    for (size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = PackedColor(i);
    const std::vector<PackedColor> before = page.pixels;
    blitImage(empty, page, 0, 0);
    blitImage(empty, page, 4, 3);
    EXPECT_EQ(page.pixels, before);
}
