// Page sheet; see sheet.h.
#include "briqview/sheet.h"

#include <algorithm>
#include <cstdio>

#include "briqview/pngout.h"
#include "formats/run.h"

namespace {

// The bound i + 2 admits whole pixels only and lets an empty buffer pass without a write.
void fill(RgbImage& image, Rgb8 colour) {
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
        image.rgb[i] = colour.r;
        image.rgb[i + 1] = colour.g;
        image.rgb[i + 2] = colour.b;
    }
}

// Checks no bounds: the caller must place the page wholly inside the sheet. The row offset is
// computed in size_t, and the alpha byte is dropped.
void copyPage(RgbImage& sheet, const ArgbImage& page, uint32_t left, uint32_t top) {
    for (uint32_t y = 0; y < page.height; ++y) {
        uint8_t* out = sheet.rgb.data() + ((size_t(top) + y) * sheet.width + left) * 3;
        const PackedColor* in = page.pixels.data() + size_t(y) * page.width;
        for (uint32_t x = 0; x < page.width; ++x, out += 3) {
            out[0] = uint8_t(in[x] >> 16);
            out[1] = uint8_t(in[x] >> 8);
            out[2] = uint8_t(in[x]);
        }
    }
}

}  // namespace

RgbImage buildPageSheet(const std::vector<const ArgbImage*>& pages) {
    RgbImage sheet;
    if (pages.empty()) return sheet;
    // The first page's width serves as both width and height of a cell, so no page may be wider or
    // taller than that.
    uint32_t side = pages[0]->width;
    uint32_t count = uint32_t(pages.size());
    uint32_t columns = std::min(count, kSheetColumns);
    // Rounds up: 10 pages make 8 columns and (10 + 7) / 8 = 2 rows. With 256-pixel pages the sheet
    // is 8 * 256 + 7 * 2 = 2062 wide and 514 high, and page 9 lands at (258, 258).
    uint32_t rows = (count + columns - 1) / columns;
    sheet.width = columns * side + (columns - 1) * kSeparatorWidth;
    sheet.height = rows * side + (rows - 1) * kSeparatorWidth;
    sheet.rgb.resize(size_t(sheet.width) * sheet.height * 3);
    // Filled before the pages are copied, so what they leave uncovered, the gaps and the unused
    // cells of the last row, keeps the separator colour.
    fill(sheet, kSeparator);
    for (uint32_t i = 0; i < count; ++i)
        copyPage(sheet, *pages[i], (i % columns) * (side + kSeparatorWidth), (i / columns) * (side + kSeparatorWidth));
    return sheet;
}

// Rounds down: a width of 514 gives 3, hence 1542 pixels, while 2062 gives 0 and is raised to 1.
uint32_t sheetScale(uint32_t width) { return width == 0 ? 1 : std::max(1u, kSheetTargetWidth / width); }

RgbImage enlarged(const RgbImage& image, uint32_t factor) {
    // Also keeps a factor of 0 away from the divisions below.
    if (factor <= 1) return image;
    RgbImage out;
    out.width = image.width * factor;
    out.height = image.height * factor;
    out.rgb.resize(size_t(out.width) * out.height * 3);
    for (uint32_t y = 0; y < out.height; ++y) {
        // Integer division repeats rows and, below, columns: with factor 3, output rows 0 to 2 all
        // read source row 0.
        const uint8_t* in = image.rgb.data() + size_t(y / factor) * image.width * 3;
        uint8_t* row = out.rgb.data() + size_t(y) * out.width * 3;
        for (uint32_t x = 0; x < out.width; ++x)
            std::copy_n(in + size_t(x / factor) * 3, 3, row + size_t(x) * 3);
    }
    return out;
}

void savePageSheet(ViewerState& state) {
    std::vector<const ArgbImage*> pages;
    // Table record i and image i describe the same entry. The collected pointers stay good because
    // state.images is not changed here.
    for (size_t i = 0; i < state.images.size(); ++i)
        if (getTexture(state.mesh, i).kind == 1) pages.push_back(&state.images[i]);
    std::string name = pageSheetFileName(state);
    if (pages.empty()) {
        std::printf("- Warning! The level has no lightmap pages, [%s] not written.\n", name.c_str());
        return;
    }
    RgbImage sheet = buildPageSheet(pages);
    uint32_t scale = sheetScale(sheet.width);
    sheet = enlarged(sheet, scale);
    if (!writePng(stageOutput(state.files, name), sheet)) failRun("Error writing file [%s].", name.c_str());
    std::printf("* Page sheet saved as [%s] (%u pixels per texel).\n", name.c_str(), unsigned(scale));
}
