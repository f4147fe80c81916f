// Image files for tests, built from an ArgbImage: uncompressed TGA of 32
// bits (either row order) or 16 bits (A1R5G5B5, top row first, as the
// packer writes pages) and uncompressed 24-bit BMP, bottom row first.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/argb.h"
#include "tests/support/testutil.h"

namespace imagebytes {

using testutil::putText;
using testutil::putU16;
using testutil::putU32;
using testutil::putU8;

// An image of w x h pixels from a function of column and row.
template <typename Fn>
ArgbImage image(uint16_t w, uint16_t h, Fn pixel) {
    ArgbImage out;
    createImage(w, h, out);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) out.pixels[y * w + x] = pixel(x, y);
    return out;
}

inline ArgbImage filled(uint16_t w, uint16_t h, PackedColor colour) {
    return image(w, h, [&](uint32_t, uint32_t) { return colour; });
}

inline void putTgaHeader(std::vector<uint8_t>& out, uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor) {
    putU8(out, 0);
    putU8(out, 0);
    putU8(out, 2);
    for (int i = 0; i < 5; ++i) putU8(out, 0);
    putU16(out, 0);
    putU16(out, 0);
    putU16(out, w);
    putU16(out, h);
    putU8(out, depth);
    putU8(out, descriptor);
}

// Uncompressed 32-bit TGA, top row first (descriptor 0x28) or bottom row
// first (0x08).
inline std::vector<uint8_t> tga32(const ArgbImage& img, bool topFirst = true) {
    std::vector<uint8_t> out;
    putTgaHeader(out, img.width, img.height, 32, topFirst ? 0x28 : 0x08);
    for (uint32_t r = 0; r < img.height; ++r) {
        uint32_t row = topFirst ? r : img.height - 1 - r;
        for (uint32_t x = 0; x < img.width; ++x) putU32(out, img.pixels[row * img.width + x]);
    }
    return out;
}

// Uncompressed 16-bit A1R5G5B5 TGA, top row first, as the packer writes it.
inline std::vector<uint8_t> tga16(const ArgbImage& img) {
    std::vector<uint8_t> out;
    putTgaHeader(out, img.width, img.height, 16, 0x2F);
    for (PackedColor p : img.pixels)
        putU16(out, uint16_t(((p >> 3) & 0x1F) | (((p >> 11) & 0x1F) << 5) | (((p >> 19) & 0x1F) << 10) |
                             ((p >> 31) << 15)));
    return out;
}

// Uncompressed 24-bit BMP, bottom row first, rows padded to four bytes.
inline std::vector<uint8_t> bmp24(const ArgbImage& img) {
    uint32_t stride = (uint32_t(img.width) * 3 + 3) & ~3u;
    uint32_t size = stride * img.height;
    std::vector<uint8_t> out;
    putText(out, "BM");
    putU32(out, 54 + size);
    putU32(out, 0);
    putU32(out, 54);
    putU32(out, 40);
    putU32(out, img.width);
    putU32(out, img.height);
    putU16(out, 1);
    putU16(out, 24);
    for (int i = 0; i < 6; ++i) putU32(out, i == 1 ? size : 0);
    for (uint32_t r = img.height; r-- > 0;) {
        for (uint32_t x = 0; x < img.width; ++x) {
            PackedColor p = img.pixels[r * img.width + x];
            putU8(out, uint8_t(p));
            putU8(out, uint8_t(p >> 8));
            putU8(out, uint8_t(p >> 16));
        }
        for (uint32_t i = uint32_t(img.width) * 3; i < stride; ++i) putU8(out, 0);
    }
    return out;
}

}  // namespace imagebytes
