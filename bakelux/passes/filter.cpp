// The box filter. See filter.h.
#include "bakelux/passes/filter.h"

#include <cstddef>

namespace {

// The sign is tested before the cast, since -1 as size_t would be huge and pick the far edge; with
// size 4, -1 gives 0 and 4 gives 3. Size must not be 0.
size_t clampIndex(int64_t i, size_t size) { return i < 0 ? 0 : (size_t(i) >= size ? size - 1 : size_t(i)); }

}  // namespace

void filterLightmap(ArgbImage& image, const ArgbImage& work) {
    const size_t w = image.width, h = image.height, stride = work.width;
    if (w == 0 || h == 0 || w > work.width || h > work.height) return;
    const PackedColor* source = work.pixels.data();
    boxFilter3x3(int64_t(w), int64_t(h), [&](int64_t x, int64_t y) {
        // Rows step by work's width, which may exceed the image's.
        return source[clampIndex(y, h) * stride + clampIndex(x, w)];
    }, image.pixels.data());
}

// in and out must be different images, as later texels still read neighbours already written.
void filterHdrLightmap(const HdrImage& in, HdrImage& out) {
    const size_t w = in.width, h = in.height;
    createHdrImage(in.width, in.height, out);
    if (w == 0 || h == 0) return;
    boxFilter3x3Hdr(int64_t(w), int64_t(h), [&](int64_t x, int64_t y) {
        return in.pixels[clampIndex(y, h) * w + clampIndex(x, w)];
    }, out.pixels.data());
}
