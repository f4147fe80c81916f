// The page sheet: every lightmap page side by side, at one picture pixel
// per texel, in table order, up to eight pages to a row, with separator
// lines between them, so the packing can be judged at a glance. Page alpha
// is not shown.
#pragma once

#include <vector>

#include "briqview/global.h"
#include "briqview/raster.h"

constexpr uint32_t kSheetColumns = 8;
constexpr uint32_t kSeparatorWidth = 2;
constexpr Rgb8 kSeparator{255, 0, 255};

// The sheet of the given pages (all valid and of one size); empty when
// there are none.
RgbImage buildPageSheet(const std::vector<const ArgbImage*>& pages);

// The stage: builds the sheet of the state's pages and writes it as
// base.pages.png.
void savePageSheet(ViewerState& state);
