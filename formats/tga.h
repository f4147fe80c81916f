// Truevision TGA, in the narrow forms the tools need: reading uncompressed
// 32-bit true-colour files (any origin, any ID field) and writing
// uncompressed 32- or 16-bit files with a top-left origin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/filez.h"

struct TgaHeader {  // 18 bytes on disk, serialised field by field
    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 0;
    uint16_t colorMapFirst = 0;
    uint16_t colorMapLength = 0;
    uint8_t colorMapEntrySize = 0;
    uint16_t xOrigin = 0;
    uint16_t yOrigin = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelDepth = 0;
    uint8_t descriptor = 0;  // bits 0-3 alpha bits, 4 right-to-left, 5 top row first
};

constexpr size_t kTgaHeaderSize = 18;

struct TgaImage {
    TgaHeader header;
    uint8_t imageId[256] = {};
    std::vector<uint8_t> pixels;  // width x height pixels of pixelDepth bits
    bool valid = false;
};

void clearTga(TgaImage& image);
void freeTga(TgaImage& image);
void readTga(BinaryFile& file, TgaImage& image);
void loadTga(const std::string& name, TgaImage& image);
void orientTga(TgaImage& image, uint8_t wanted);

void initTgaHeader(uint16_t width, uint16_t height, TgaHeader& header);
bool writeTga(BinaryFile& file, const TgaImage& image);
bool saveTga(const std::string& name, const TgaImage& image);
