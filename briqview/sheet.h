// The page sheet: every lightmap page side by side, in table order, up to
// eight pages to a row, with separator lines between them, so the packing
// can be judged at a glance. Small sheets are enlarged by a whole factor
// (each texel a square of pixels) while they stay within about 2,048
// pixels across, so a pair of 256 x 256 pages is still readable. Page alpha
// is not shown.
#pragma once

#include <vector>

#include "briqview/global.h"
#include "briqview/raster.h"

constexpr uint32_t kSheetColumns = 8;
constexpr uint32_t kSeparatorWidth = 2;
constexpr Rgb8 kSeparator{255, 0, 255};
constexpr uint32_t kSheetTargetWidth = 2048;

// The sheet of the given pages (all valid and of one size) at one pixel
// per texel; empty when there are none.
RgbImage buildPageSheet(const std::vector<const ArgbImage*>& pages);

// The whole enlargement that keeps a sheet this wide within the target
// width; at least 1.
uint32_t sheetScale(uint32_t width);

// Every pixel of the image as a factor x factor square.
RgbImage enlarged(const RgbImage& image, uint32_t factor);

// The stage: builds the sheet of the state's pages and writes it as
// base.pages.png.
void savePageSheet(ViewerState& state);
