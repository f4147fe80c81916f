/*
 * Packs and unpacks the header field by field at offsets 0, 4, 8 and 12, because the struct itself
 * is padded to 16 bytes, and leaves judging the contents to lmdbHeaderValid.
 */
#include "formats/lmdb.h"

#include <cstring>

namespace {

constexpr char kMagic[4] = {'L', 'M', 'D', 'B'};

}  // namespace

bool writeLmdbHeader(BinaryFile& file, uint32_t count, uint16_t maxSize) {
    uint8_t bytes[kLmdbHeaderSize];
    std::memcpy(bytes, kMagic, 4);
    std::memcpy(bytes + 4, &kLmdbVersion, 4);
    std::memcpy(bytes + 8, &count, 4);
    std::memcpy(bytes + 12, &maxSize, 2);
    return writeBlock(file, bytes, sizeof bytes);
}

bool readLmdbHeader(BinaryFile& file, LmdbHeader& header) {
    uint8_t bytes[kLmdbHeaderSize];
    // Cleared first, so a failed read leaves version 0, which lmdbHeaderValid refuses, and no
    // earlier values.
    header = LmdbHeader{};
    if (!readBlock(file, bytes, sizeof bytes)) return false;
    std::memcpy(header.magic, bytes, 4);
    std::memcpy(&header.version, bytes + 4, 4);
    std::memcpy(&header.count, bytes + 8, 4);
    std::memcpy(&header.maxSize, bytes + 12, 2);
    return true;
}

bool lmdbHeaderValid(const LmdbHeader& header, uint32_t triangleCount) {
    return std::memcmp(header.magic, kMagic, 4) == 0 && header.version == kLmdbVersion &&
           header.count == triangleCount;
}
