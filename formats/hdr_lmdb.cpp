// The HDR lightmap database. See hdr_lmdb.h.
#include "formats/hdr_lmdb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr char kMagic[4] = {'L', 'M', 'D', 'H'};
constexpr char kRecordTag[4] = {'R', 'G', 'B', 'H'};

uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace

// Moves the exponent from bias 127 to bias 15 and rounds the 23-bit mantissa to 10 bits. 1.0f has
// exponent 127, so e is 15 and the result is 0x3C00.
uint16_t floatToHalf(float f) {
    const uint32_t bits = bitsOf(f);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    uint32_t mantissa = bits & 0x7FFFFFu;
    // Infinity has a zero mantissa. A NaN gets bit 0x200 set, so that dropping its payload can't
    // turn it into infinity.
    if (exponent == 0xFF) return uint16_t(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
    const int32_t e = int32_t(exponent) - 127 + 15;
    if (e >= 31) return uint16_t(sign | 0x7C00u);
    if (e <= 0) {
        // A subnormal half (or zero): the significand shifted down with its
        // hidden bit, rounded to nearest even.
        if (e < -10) return sign;
        mantissa |= 0x800000u;
        // e runs from 0 down to -10 here, which gives shifts of 14 to 24. For 2^-25 the shift is
        // 24, half is 0 and the rest is exactly halfway, so the tie goes to the even value, zero.
        const uint32_t shift = uint32_t(14 - e);
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1u);
        const uint32_t halfway = 1u << (shift - 1);
        // Rounding up from 0x3FF gives 0x400, which is already the encoding of the smallest normal
        // half.
        if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
        return uint16_t(sign | half);
    }
    // Exponent and mantissa sit side by side so that a carry can pass between them: 65520 gives
    // 0x7BFF with a rest of 0x1000, a tie on an odd value, and becomes 0x7C00, infinity.
    uint32_t half = (uint32_t(e) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFFu;
    // A carry out of the significand steps the exponent, up to infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return uint16_t(sign | half);
}

uint16_t lightToHalf(float light) {
    constexpr float kLargestHalf = 65504.0f;
    // Must come before the clamp: NaN compares false with both limits and would pass through it.
    if (std::isnan(light)) return 0;
    return floatToHalf(std::clamp(light, -kLargestHalf, kLargestHalf));
}

float halfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    const uint32_t mantissa = h & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
    } else {
        // Zero or subnormal: exact in single precision.
        const float magnitude = float(mantissa) * 0x1p-24f;
        // Negating the magnitude keeps the sign of zero: 0x8000 gives -0.0f.
        return sign ? -magnitude : magnitude;
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

bool writeHdrLmdbHeader(BinaryFile& file, uint32_t count, uint16_t maxSize) {
    // The fields are packed by hand at offsets 0, 4, 8 and 12, because a struct of them would be
    // padded from 14 to 16 bytes.
    uint8_t bytes[kHdrLmdbHeaderSize];
    std::memcpy(bytes, kMagic, 4);
    std::memcpy(bytes + 4, &kHdrLmdbVersion, 4);
    std::memcpy(bytes + 8, &count, 4);
    std::memcpy(bytes + 12, &maxSize, 2);
    return writeBlock(file, bytes, sizeof bytes);
}

// On success the file stands at the first record, ready for readHalfImage.
bool readHdrLmdbHeader(BinaryFile& file, uint32_t count) {
    uint8_t bytes[kHdrLmdbHeaderSize];
    if (!readBlock(file, bytes, sizeof bytes)) return false;
    uint32_t version = 0, records = 0;
    std::memcpy(&version, bytes + 4, 4);
    std::memcpy(&records, bytes + 8, 4);
    return std::memcmp(bytes, kMagic, 4) == 0 && version == kHdrLmdbVersion && records == count;
}

bool writeHalfImage(BinaryFile& file, const HalfImage& image) {
    const size_t values = size_t(image.width) * image.height * 3;
    // Too few halves refuse the record before a byte of it is written; surplus ones are ignored.
    if (image.halves.size() < values) return false;
    // The zero fill supplies the flags at offset 4, which readHalfImage requires to be 0.
    uint8_t header[kHdrRecordHeaderSize] = {};
    std::memcpy(header, kRecordTag, 4);
    std::memcpy(header + 8, &image.width, 2);
    std::memcpy(header + 10, &image.height, 2);
    return writeBlock(file, header, sizeof header) &&
           (values == 0 || writeBlock(file, image.halves.data(), values * sizeof(uint16_t)));
}

bool readHalfImage(BinaryFile& file, HalfImage& image) {
    image = HalfImage{};
    uint8_t header[kHdrRecordHeaderSize];
    if (!readBlock(file, header, sizeof header)) return false;
    uint32_t flags = 0;
    std::memcpy(&flags, header + 4, 4);
    if (std::memcmp(header, kRecordTag, 4) != 0 || flags != 0) return false;
    uint16_t width = 0, height = 0;
    std::memcpy(&width, header + 8, 2);
    std::memcpy(&height, header + 10, 2);
    // Needs 64 bits: 65535 x 65535 lumels take about 25.8 billion bytes.
    const uint64_t values = uint64_t(width) * height * 3;
    if (values * sizeof(uint16_t) > remainingBytes(file)) return false;
    try {
        image.halves.resize(size_t(values));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (values > 0 && !readBlock(file, image.halves.data(), size_t(values) * sizeof(uint16_t))) return false;
    // The dimensions are set last, so a failed read leaves both at 0.
    image.width = width;
    image.height = height;
    return true;
}
