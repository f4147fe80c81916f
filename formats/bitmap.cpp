/*
 * Rearranges and converts raw pixel arrays for image files. The mirroring functions work in place,
 * while the quarter turn and the conversions write to a buffer the caller has sized. The functions
 * share no state and cannot check buffer lengths, so the given dimensions must match the memory.
 * Functions taking a bit depth return false for an unsupported one before touching a pixel.
 */
#include "formats/bitmap.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Bytes per pixel for the supported depths, 0 for any other.
uint32_t pixelBytes(uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8: return 1;
        case 16: return 2;
        case 24: return 3;
        case 32: return 4;
        default: return 0;
    }
}

}  // namespace

bool flipRows(uint32_t rowCount, size_t rowBytes, uint8_t* buffer) {
    // Rows of no bytes (an image of width 0) have no buffer to move.
    if (rowBytes == 0) return true;
    // One spare row is enough for all the swaps; failing to allocate it is the only way to get
    // false, and the buffer is then unchanged.
    std::vector<uint8_t> row;
    try {
        row.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Swaps from the outside in: of 5 rows, 0 trades with 4 and 1 with 3, and row 2 stays.
    for (uint32_t i = 0; i < rowCount / 2; ++i) {
        uint8_t* a = buffer + size_t(i) * rowBytes;
        uint8_t* b = buffer + size_t(rowCount - 1 - i) * rowBytes;
        std::memcpy(row.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, row.data(), rowBytes);
    }
    return true;
}

bool flipColumns(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint8_t* buffer) {
    uint32_t size = pixelBytes(bitsPerPixel);
    if (size == 0) return false;
    for (uint32_t r = 0; r < height; ++r) {
        uint8_t* row = buffer + size_t(r) * width * size;
        // Whole pixels are swapped, so the bytes within each keep their order; the middle column
        // of an odd width stays.
        for (uint32_t j = 0; j < width / 2; ++j)
            std::swap_ranges(row + size_t(j) * size, row + size_t(j + 1) * size,
                             row + size_t(width - 1 - j) * size);
    }
    return true;
}

// With row 0 at the top this turns clockwise. For a source 3 wide and 2 high, pixel (0, 0) goes to
// index 0 * 2 + 1 = 1 and (2, 1) to 2 * 2 + 0 = 4. The buffers must not overlap, or pixels would
// be overwritten before they are read.
bool rotateImage90(uint32_t width, uint32_t height, uint32_t bitsPerPixel, const uint8_t* source,
                   uint8_t* destination) {
    uint32_t size = pixelBytes(bitsPerPixel);
    if (size == 0) return false;
    // The destination is height pixels wide.
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            std::memcpy(destination + (size_t(c) * height + (height - 1 - r)) * size,
                        source + (size_t(r) * width + c) * size, size);
    return true;
}

void convertTo16Bit(const uint32_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
    size_t count = size_t(width) * height;
    for (size_t i = 0; i < count; ++i) {
        uint32_t p = source[i];
        // Keeps the top five bits of each colour and the top bit of alpha: 0xFFFF8000 becomes
        // 32768 + 31744 + 512 + 0 = 0xFE00, stored as bytes 00, FE.
        uint32_t v = ((p >> 3) & 0x1F) + (((p >> 11) & 0x1F) << 5) + (((p >> 19) & 0x1F) << 10) +
                     ((p >> 31) << 15);
        destination[2 * i] = uint8_t(v);
        destination[2 * i + 1] = uint8_t(v >> 8);
    }
}

void convertTo24Bit(const uint32_t* source, uint8_t* destination, size_t rowStride, uint32_t height,
                    uint32_t width) {
    for (uint32_t r = 0; r < height; ++r) {
        uint8_t* out = destination + size_t(r) * rowStride;
        const uint32_t* in = source + size_t(r) * width;
        for (uint32_t c = 0; c < width; ++c) {
            uint32_t p = in[c];
            *out++ = uint8_t(p & 0xFF);
            *out++ = uint8_t((p >> 8) & 0xFF);
            *out++ = uint8_t((p >> 16) & 0xFF);
        }
        // rowStride must be at least 3 * width, or this unsigned difference wraps. A width of 5
        // with a stride of 16 leaves one byte to clear.
        std::memset(out, 0, rowStride - size_t(3) * width);
    }
}
