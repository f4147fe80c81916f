// Truevision TGA files as the packer writes its pages: uncompressed 32- or
// 16-bit true colour with a top-left origin. (Textures and pages are read
// by formats/image_decode.)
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

void initTgaHeader(uint16_t width, uint16_t height, TgaHeader& header);
bool writeTga(BinaryFile& file, const TgaImage& image);
// The 18-byte header alone, for writers that stream the pixels after it.
bool writeTgaHeader(BinaryFile& file, const TgaHeader& header);
bool saveTga(const std::string& name, const TgaImage& image);
