// Pixel-array helpers for the image files: row and column mirroring, a
// quarter turn, and the conversions of 32-bit pixels to 16-bit A1R5G5B5 and
// 24-bit rows. Pixel arrays have no padding between rows unless stated.
#pragma once

#include <cstddef>
#include <cstdint>

// Reverses the row order in place.
bool flipRows(uint32_t rowCount, size_t rowBytes, uint8_t* buffer);
// Mirrors every row; false for a pixel size other than 8, 16, 24 or 32 bits.
bool flipColumns(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint8_t* buffer);
// Source column c, row r goes to destination column height - 1 - r, row c;
// the destination is height pixels wide and width pixels tall.
bool rotateImage90(uint32_t width, uint32_t height, uint32_t bitsPerPixel, const uint8_t* source,
                   uint8_t* destination);
// width x height little-endian 16-bit A1R5G5B5 values.
void convertTo16Bit(const uint32_t* source, uint8_t* destination, uint32_t width, uint32_t height);
// height rows of rowStride bytes: blue, green, red per pixel, then zeros.
void convertTo24Bit(const uint32_t* source, uint8_t* destination, size_t rowStride, uint32_t height,
                    uint32_t width);
