// Windows BMP, written only: uncompressed 24 bits per pixel, bottom row
// first, rows padded to a multiple of four bytes. The caller fills the pixel
// rows (order and padding included); the writer writes them as they stand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/filez.h"

struct BmpImage {
    // File header (14 bytes on disk).
    char signature[2] = {};  // "BM"
    uint32_t fileSize = 0;
    uint32_t reserved = 0;
    uint32_t dataOffset = 0;
    // Info header (40 bytes on disk).
    uint32_t infoSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitsPerPixel = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;  // row stride x height
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    uint32_t coloursUsed = 0;
    uint32_t importantColours = 0;

    std::vector<uint8_t> pixels;  // imageSize bytes
    bool valid = false;
};

constexpr size_t kBmpHeadersSize = 54;

void clearBmp(BmpImage& image);
void freeBmp(BmpImage& image);
void createBmp(int32_t width, int32_t height, BmpImage& image);
// The headers of a width x height image without its pixels (valid stays
// false); false when the file would not fit the format's 32-bit sizes.
bool initBmpHeaders(int32_t width, int32_t height, BmpImage& image);
// The 54 header bytes alone, for writers that stream the rows after them.
bool writeBmpHeaders(BinaryFile& file, const BmpImage& image);
bool writeBmp(BinaryFile& file, const BmpImage& image);
bool saveBmp(const std::string& name, const BmpImage& image);
