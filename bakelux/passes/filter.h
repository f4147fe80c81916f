// The 3 x 3 box filter that finishes every lightmap unless option F is
// given.
#pragma once

#include <cstdint>

#include "bakelux/math/hdr_color.h"
#include "formats/argb.h"

// The 3 x 3 box filter: each pixel of image becomes the per-channel average
// (rounded down) of the nine pixels around it in work, which holds the
// image's unfiltered pixels from column 0, row 0; at an edge the edge pixel
// stands in for the missing neighbours.
void filterLightmap(ArgbImage& image, const ArgbImage& work);

// The filter's arithmetic for a w x h image: each pixel of out (row after
// row) becomes the per-channel average (rounded down) of lumel(x + dx,
// y + dy) for dx, dy in -1 ... 1; lumel says what stands beyond the edges.
template <typename Lumel>
void boxFilter3x3(int64_t w, int64_t h, Lumel&& lumel, PackedColor* out) {
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int64_t dy = -1; dy <= 1; ++dy) {
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    const PackedColor p = lumel(x + dx, y + dy);
                    for (int channel = 0; channel < 4; ++channel) sum[channel] += (p >> (channel * 8)) & 0xFF;
                }
            }
            PackedColor filtered = 0;
            for (int channel = 0; channel < 4; ++channel) filtered |= (sum[channel] / 9) << (channel * 8);
            *out++ = filtered;
        }
    }
}

// The 3 x 3 box filter on HDR light: each texel of out (created with in's
// size) the plain average of the nine around it in in, the edge texels
// standing in beyond the edges; no rounding.
void filterHdrLightmap(const HdrImage& in, HdrImage& out);

// The filter's arithmetic on floats for a w x h image, as boxFilter3x3.
template <typename Lumel>
void boxFilter3x3Hdr(int64_t w, int64_t h, Lumel&& lumel, LinearColor* out) {
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            float r = 0, g = 0, b = 0;
            for (int64_t dy = -1; dy <= 1; ++dy) {
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    const LinearColor p = lumel(x + dx, y + dy);
                    r += p.r;
                    g += p.g;
                    b += p.b;
                }
            }
            *out++ = LinearColor{r / 9.0f, g / 9.0f, b / 9.0f};
        }
    }
}
