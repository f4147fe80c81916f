// The box filter. See filter.h.
#include "bakelux/passes/filter.h"

#include <cstddef>

namespace {

size_t clampIndex(int64_t i, size_t size) { return i < 0 ? 0 : (size_t(i) >= size ? size - 1 : size_t(i)); }

}  // namespace

void filterLightmap(ArgbImage& image, const ArgbImage& work) {
    const size_t w = image.width, h = image.height, stride = work.width;
    if (w == 0 || h == 0 || w > work.width || h > work.height) return;
    const PackedColor* source = work.pixels.data();
    boxFilter3x3(int64_t(w), int64_t(h), [&](int64_t x, int64_t y) {
        return source[clampIndex(y, h) * stride + clampIndex(x, w)];
    }, image.pixels.data());
}
