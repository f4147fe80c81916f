// 3DS chunk reader: loads a whole 3DS file into memory and walks its chunk
// tree in place. A chunk is named by the byte position of its 6-byte header
// (16-bit id, 32-bit length counting header, own data and children).
//
// The file is untrusted. Every walk checks that each child is at least 6
// bytes long and lies inside its parent, and every data access checks that
// it stays inside its chunk; a violation throws ChunkError naming the chunk,
// so no walk can loop or read outside the file. Prints nothing.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

struct ChunkFile {
    std::vector<uint8_t> data;  // the whole file, byte for byte
    uint32_t size = 0;          // bytes in data
    bool loaded = false;
};

using ChunkPos = uint32_t;
constexpr ChunkPos kNoChunk = 0xFFFFFFFF;
constexpr ChunkPos kMainChunk = 0;

// Chunk ids of the 3DS format that the converter reads.
enum : uint16_t {
    kChunkMain = 0x4D4D,
    kChunkVersion = 0x0002,
    kChunkEditor = 0x3D3D,
    kChunkMaterial = 0xAFFF,
    kChunkMaterialName = 0xA000,
    kChunkTextureMap = 0xA200,
    kChunkMapName = 0xA300,
    kChunkNamedObject = 0x4000,
    kChunkTriangleMesh = 0x4100,
    kChunkVertexList = 0x4110,
    kChunkFaceList = 0x4120,
    kChunkMaterialGroup = 0x4130,
    kChunkTextureCoords = 0x4140,
    kChunkLight = 0x4600,
    kChunkSpot = 0x4610,
    kChunkAttenuate = 0x4625,
    kChunkInnerRange = 0x4659,
    kChunkOuterRange = 0x465A,
    kChunkMultiplier = 0x465B,
    kChunkAmbient = 0x2100,
    kChunkColorFloat = 0x0010,
};

// A broken chunk structure: the chunk at offset (with its id) and what is
// wrong with it, e.g. "its length 3 is below 6".
struct ChunkError : std::exception {
    uint16_t id = 0;
    uint32_t offset = 0;
    std::string problem;

    ChunkError(uint16_t chunkId, uint32_t chunkOffset, std::string text)
        : id(chunkId), offset(chunkOffset), problem(std::move(text)) {}
    const char* what() const noexcept override { return problem.c_str(); }
};

using ChunkVisitor = std::function<void(ChunkPos chunk, bool& stop)>;
using NamedObjectVisitor =
    std::function<void(ChunkPos object, ChunkPos firstSub, const std::string& name, bool& stop)>;

// Loads the file whole; loaded only when it is at least 6 bytes long, starts
// with the main chunk and that chunk's length equals the file size.
void loadChunkFile(const std::string& name, ChunkFile& file);
void freeChunkFile(ChunkFile& file);

uint16_t chunkId(const ChunkFile& file, ChunkPos chunk);
uint32_t chunkLength(const ChunkFile& file, ChunkPos chunk);
uint32_t chunkEnd(const ChunkFile& file, ChunkPos chunk);  // position just past the chunk

// First child of parent with the id, searching from start (a child position
// or the parent's end), or from the first child when start is kNoChunk. A
// start that has the id is itself returned. kNoChunk when there is none.
ChunkPos findChunk(const ChunkFile& file, ChunkPos parent, ChunkPos start, uint16_t id);

// Visits the children of parent from start (or from the first child) that
// have the id, or all of them when id is 0; the visitor may be empty and may
// set stop to end the walk (that child still counts). Returns the count.
uint32_t forEachChunk(const ChunkFile& file, ChunkPos parent, ChunkPos start, uint16_t id,
                      const ChunkVisitor& visitor = {});

// Visits the named objects of the 3D editor chunk in file order, with the
// position of each object's first sub-chunk (just past its name). Returns the
// count; 0 when there is no editor chunk.
uint32_t forEachNamedObject(const ChunkFile& file, const NamedObjectVisitor& visitor = {});

// Position just past the zero byte ending the string at position, which must
// lie inside chunk and end there.
uint32_t skipString(const ChunkFile& file, ChunkPos chunk, uint32_t position);
std::string readString(const ChunkFile& file, ChunkPos chunk, uint32_t position);

// Checked data access: throws unless the bytes lie inside the chunk.
void requireData(const ChunkFile& file, ChunkPos chunk, uint32_t position, uint64_t bytes,
                 const char* what);
uint16_t readU16(const ChunkFile& file, ChunkPos chunk, uint32_t position);
uint32_t readU32(const ChunkFile& file, ChunkPos chunk, uint32_t position);
float readF32(const ChunkFile& file, ChunkPos chunk, uint32_t position);

// Float colour to 0x00RRGGBB: each component times 255, rounded half to even,
// limited to 0 ... 255 (a NaN gives 0).
uint32_t colorToPacked(float r, float g, float b);
