// The lightmap database: a 14-byte header ("LMDB", version 1, record count,
// maximum lightmap size) followed by one image record per triangle.
#pragma once

#include <cstdint>

#include "formats/filez.h"

struct LmdbHeader {
    char magic[4] = {};
    uint32_t version = 0;
    uint32_t count = 0;
    uint16_t maxSize = 0;  // low 16 bits of LIGHTMAP.MAX_SIZE
};

constexpr uint32_t kLmdbVersion = 1;
constexpr size_t kLmdbHeaderSize = 14;
constexpr size_t kImageRecordHeaderSize = 12;

bool writeLmdbHeader(BinaryFile& file, uint32_t count, uint16_t maxSize);
// False when 14 bytes cannot be read.
bool readLmdbHeader(BinaryFile& file, LmdbHeader& header);
// Magic "LMDB", version 1 and a count equal to the mesh's triangle count.
bool lmdbHeaderValid(const LmdbHeader& header, uint32_t triangleCount);
