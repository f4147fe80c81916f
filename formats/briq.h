// The mesh file (.briq): header, optional extra header bytes, and three
// tagged sections ("TEXT", "SUBS", "TRIS") kept as raw byte blocks in file
// layout. Records are reached by index times the record size from the
// header, so larger records keep their extra bytes through a load and save.
// Triangle i is vertex records 3i, 3i + 1, 3i + 2. Little-endian host only.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

struct Vec3f {
    float x = 0, y = 0, z = 0;
};

struct BriqHeader {  // 24 bytes on disk, read and written as one block
    char magic[4];   // "BRIQ"
    uint32_t version;     // 4
    uint32_t headerSize;  // offset of the "TEXT" tag, at least 24
    uint16_t textureCount;
    uint16_t subsetCount;
    uint32_t triangleCount;
    uint16_t subsetRecordSize;  // at least 12
    uint16_t vertexRecordSize;  // at least 28
};
static_assert(sizeof(BriqHeader) == 24);

struct BriqTexture {  // 258 bytes on disk
    char name[256];   // zero-terminated, at most 255 characters
    uint16_t kind;    // 0 scene texture, 1 lightmap page
};
static_assert(sizeof(BriqTexture) == 258);

struct BriqSubset {  // first 12 bytes of a subset record
    uint32_t firstTriangle;
    uint32_t triangleCount;
    uint16_t textureIndex;   // 0xFFFF: none
    uint16_t lightmapIndex;  // 0xFFFF: none
};
static_assert(sizeof(BriqSubset) == 12);

struct BriqVertex {  // first 28 bytes of a vertex record
    Vec3f position;
    float textureU, textureV;
    float lightmapU, lightmapV;
};
static_assert(sizeof(BriqVertex) == 28);

static_assert(std::endian::native == std::endian::little, "the file formats are read and written as little-endian blocks");

constexpr uint16_t kNoIndex = 0xFFFF;
constexpr uint32_t kBriqVersion = 4;
constexpr size_t kTextureRecordSize = 258;

struct BriqFile {
    BriqHeader header{};
    uint32_t extraHeaderSize = 0;       // header.headerSize - 24
    std::vector<uint8_t> extraHeader;   // kept unread, written back unchanged
    std::vector<uint8_t> textures;      // textureCount x 258 bytes
    std::vector<uint8_t> subsets;       // subsetCount x subsetRecordSize bytes
    std::vector<uint8_t> triangles;     // triangleCount x 3 x vertexRecordSize bytes
    bool loaded = false;
};

void clearBriqFile(BriqFile& mesh);
void freeBriqFile(BriqFile& mesh);
void readBriqFile(const std::string& name, BriqFile& mesh);
bool writeBriqFile(const std::string& name, const BriqFile& mesh);

// The subset holding each triangle, in triangle order, by the running sum of
// the subsets' triangle counts (subset s holds the triangleCount triangles
// after those of subsets 0 ... s - 1); -1 where no subset covers one. The
// subset records must be there (a loaded mesh). Throws std::bad_alloc when
// memory runs out.
std::vector<int32_t> triangleSubsets(const BriqFile& mesh);
void subsetIndices(const BriqFile& mesh, int32_t subset, uint16_t& texture, uint16_t& lightmap);

// Record access by index; the caller keeps the index in range.
size_t vertexOffset(const BriqFile& mesh, size_t vertex);
BriqVertex getVertex(const BriqFile& mesh, size_t vertex);
void setVertex(BriqFile& mesh, size_t vertex, const BriqVertex& value);
BriqSubset getSubset(const BriqFile& mesh, size_t subset);
void setSubset(BriqFile& mesh, size_t subset, const BriqSubset& value);
BriqTexture getTexture(const BriqFile& mesh, size_t texture);
std::string textureName(const BriqFile& mesh, size_t texture);  // up to the first zero
