// The HDR lightmap database (base.hdr.lmdb), written beside base.lmdb when
// the bake keeps its light in floats (LIGHTMAP.HDR): the same records in
// the same order and of the same sizes, each lumel three half floats.
//
// Layout (little-endian): a 14-byte header ("LMDH", version 1, record
// count, maximum lightmap size, as base.lmdb's), then one record per
// triangle: a 12-byte header ("RGBH", flags 0, width and height as 16-bit
// numbers) and width x height lumels, row after row from row 0, each red,
// green and blue as IEEE 754 binary16 (half) floats. A value is linear
// light: 1.0 is what a white light at MULTIPLIER 1 gives a surface it
// falls on straight, the 255 of the 8-bit records.
//
// Why half floats and not RGB9E5: the pages made from the database are
// OpenEXR half-float images, so its values go to the pages unchanged (no
// second rounding), and sharing decided on them is sharing of the page's
// texels; each channel keeps its own 11-bit significand, where RGB9E5's
// shared exponent costs a dim channel of a saturated colour its low bits.
// The price: 6 bytes a lumel against 4.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/filez.h"

constexpr uint32_t kHdrLmdbVersion = 1;
constexpr size_t kHdrLmdbHeaderSize = 14;
constexpr size_t kHdrRecordHeaderSize = 12;

// One record: width x height lumels of three halves (red, green, blue).
struct HalfImage {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint16_t> halves;  // 3 x width x height
};

// The binary16 nearest to f (ties to even); beyond the largest half,
// infinity; NaN stays NaN.
uint16_t floatToHalf(float f);
float halfToFloat(uint16_t h);

// A light value as the database stores it: the nearest half, but light
// beyond the largest half (from a light of absurd MULTIPLIER) is held at
// 65504, so that no engine reads infinity from a page, and NaN is no light.
uint16_t lightToHalf(float light);

// The database's name for a base name.
inline std::string hdrDatabaseName(const std::string& baseName) { return baseName + ".hdr.lmdb"; }

bool writeHdrLmdbHeader(BinaryFile& file, uint32_t count, uint16_t maxSize);
// False unless 14 bytes can be read and they hold magic "LMDH", version 1
// and count records.
bool readHdrLmdbHeader(BinaryFile& file, uint32_t count);

bool writeHalfImage(BinaryFile& file, const HalfImage& image);
// False for a record that is not "RGBH" with flags 0 or whose lumels run
// past the end of the file (checked before anything is allocated).
bool readHalfImage(BinaryFile& file, HalfImage& image);
