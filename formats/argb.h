// ARGB images: 32-bit PackedColor pixels (0xAARRGGBB, blue in the low byte),
// 16-bit width and height, row-major from row 0. The image record on disk is
// a 12-byte header ("ARGB", flags 0, width, height) and the pixels. A valid
// image with zero width or height is the empty image and has no pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/filez.h"

using PackedColor = uint32_t;

constexpr uint32_t kArgbTag = 'A' | ('R' << 8) | ('G' << 16) | (uint32_t('B') << 24);

struct ArgbImage {
    uint32_t tag = 0;    // kArgbTag once created or read
    uint32_t flags = 0;  // always 0
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<PackedColor> pixels;  // width x height once valid
    bool valid = false;
};

void clearImage(ArgbImage& image);
void freeImage(ArgbImage& image);
// Pixels are not set to any particular value.
void createImage(uint16_t width, uint16_t height, ArgbImage& image);
bool writeImage(BinaryFile& file, const ArgbImage& image);
// Rejects a record whose pixels would run past the end of the file before
// allocating anything.
void readImage(BinaryFile& file, ArgbImage& image);
// Copies all of source to destination at (x, y); does nothing unless it
// fits entirely.
void blitImage(const ArgbImage& source, ArgbImage& destination, uint32_t x, uint32_t y);
