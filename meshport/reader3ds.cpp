// 3DS chunk reader: whole-file load, checked walks and checked data access.
#include "meshport/reader3ds.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "formats/filez.h"

namespace {

// A 2-byte id followed by a 4-byte length, hence the reads at chunk and chunk + 2 below.
constexpr uint32_t kHeaderBytes = 6;

std::string hexId(uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", id);
    return text;
}

// Does no checking: the caller must already know that the bytes lie inside the file. The copy is
// needed because a chunk may start at an odd position, where a direct 16-bit load is not allowed.
uint16_t rawU16(const ChunkFile& file, uint32_t at) {
    uint16_t v;
    std::memcpy(&v, file.data.data() + at, 2);
    return v;
}

uint32_t rawU32(const ChunkFile& file, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, file.data.data() + at, 4);
    return v;
}

// The parent itself must lie inside the file; positions handed out by the
// walks always do, so this only catches a caller's mistake.
void checkParent(const ChunkFile& file, ChunkPos parent) {
    // The order matters: the first test keeps size - parent from wrapping, the second makes the
    // length field readable, and only then is the length itself examined. An empty file fails at
    // once for any parent, and so does kNoChunk. The error carries id 0 because the header may not
    // be readable.
    if (parent >= file.size || file.size - parent < kHeaderBytes || rawU32(file, parent + 2) < kHeaderBytes ||
        rawU32(file, parent + 2) > file.size - parent)
        throw ChunkError(0, parent, "no chunk lies there");
}

// Checks the child header at position inside parent [.., end) and gives its
// length. Every length is at least 6, so a walk always moves on.
uint32_t checkedChildLength(const ChunkFile& file, ChunkPos parent, uint32_t position, uint32_t end) {
    // Callers pass position < end, so the subtraction can't wrap. The parent is named because the
    // child may be too short to have an id: 3 stray bytes after the last child end up here.
    if (end - position < kHeaderBytes)
        throw ChunkError(rawU16(file, parent), parent,
                         "it ends inside the header of a child at offset " + std::to_string(position));
    uint16_t id = rawU16(file, position);
    uint32_t length = rawU32(file, position + 2);
    if (length < kHeaderBytes)
        throw ChunkError(id, position, "its length " + std::to_string(length) + " is below 6");
    // Compared with the room left, not as position + length, which could wrap: position 100 with
    // length 0xFFFFFFFF would give 99 and pass.
    if (length > end - position)
        throw ChunkError(id, position,
                         "it runs past the end of its parent chunk " + hexId(rawU16(file, parent)) +
                             " at offset " + std::to_string(parent));
    return length;
}

// The first position a walk examines: the first child, or a given start
// that must lie between the parent's header and its end.
uint32_t walkStart(const ChunkFile& file, ChunkPos parent, ChunkPos start) {
    // Has to come first, since chunkEnd below reads the parent's length unchecked.
    checkParent(file, parent);
    if (start == kNoChunk) return parent + kHeaderBytes;
    // A start equal to the end is accepted and gives an empty walk. Only the range is tested, so
    // the caller must pass a real child boundary; a parent with data of its own before its
    // children needs such a start.
    if (start < parent + kHeaderBytes || start > chunkEnd(file, parent))
        throw ChunkError(rawU16(file, parent), parent,
                         "it has no child at offset " + std::to_string(start));
    return start;
}

}  // namespace

// Reports nothing itself: on every failure it returns with loaded false and the data empty, so the
// caller must test file.loaded. Whatever the file held before is dropped first.
void loadChunkFile(const std::string& name, ChunkFile& file) {
    freeChunkFile(file);
    BinaryFile in;
    if (!openFile(name, kOpenRead, in)) return;
    // Positions are 32-bit, and with this limit kNoChunk can never be a position inside the file.
    if (in.size < kHeaderBytes || in.size > 0xFFFFFFFFu) return;
    uint8_t header[kHeaderBytes];
    if (!readBlock(in, header, kHeaderBytes)) return;
    uint16_t id;
    uint32_t length;
    std::memcpy(&id, header, 2);
    std::memcpy(&length, header + 2, 4);
    // Tested on the six header bytes alone, so a file of another kind is refused before memory for
    // all of it is requested.
    if (id != kChunkMain || length != in.size) return;
    try {
        file.data.resize(size_t(in.size));
    } catch (const std::bad_alloc&) {
        freeChunkFile(file);
        return;
    }
    // These bytes have already been consumed from the input, so they are copied in and reading
    // goes on behind them.
    std::memcpy(file.data.data(), header, kHeaderBytes);
    if (!readBlock(in, file.data.data() + kHeaderBytes, file.data.size() - kHeaderBytes)) {
        freeChunkFile(file);
        return;
    }
    file.size = uint32_t(in.size);
    file.loaded = true;
}

void freeChunkFile(ChunkFile& file) {
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(file.data);
    file.size = 0;
    file.loaded = false;
}

// This and the next two read unchecked; chunk must be a position that a walk has handed out.
uint16_t chunkId(const ChunkFile& file, ChunkPos chunk) { return rawU16(file, chunk); }

uint32_t chunkLength(const ChunkFile& file, ChunkPos chunk) { return rawU32(file, chunk + 2); }

uint32_t chunkEnd(const ChunkFile& file, ChunkPos chunk) { return chunk + chunkLength(file, chunk); }

// Stops at the first match, so damage in later siblings goes unnoticed here; when nothing matches,
// every child from start on has been checked.
ChunkPos findChunk(const ChunkFile& file, ChunkPos parent, ChunkPos start, uint16_t id) {
    ChunkPos found = kNoChunk;
    forEachChunk(file, parent, start, id, [&](ChunkPos chunk, bool& stop) {
        found = chunk;
        stop = true;
    });
    return found;
}

uint32_t forEachChunk(const ChunkFile& file, ChunkPos parent, ChunkPos start, uint16_t id,
                      const ChunkVisitor& visitor) {
    uint32_t position = walkStart(file, parent, start);
    uint32_t end = chunkEnd(file, parent);
    uint32_t count = 0;
    while (position < end) {
        // Runs before the visitor sees the child, so a visitor may use chunkEnd on it without
        // further checks.
        uint32_t length = checkedChildLength(file, parent, position, end);
        if (id == 0 || rawU16(file, position) == id) {
            ++count;
            bool stop = false;
            if (visitor) visitor(position, stop);
            if (stop) break;
        }
        position += length;
    }
    return count;
}

uint32_t forEachNamedObject(const ChunkFile& file, const NamedObjectVisitor& visitor) {
    ChunkPos editor = findChunk(file, kMainChunk, kNoChunk, kChunkEditor);
    if (editor == kNoChunk) return 0;
    return forEachChunk(file, editor, kNoChunk, kChunkNamedObject, [&](ChunkPos object, bool& stop) {
        uint32_t nameAt = object + kHeaderBytes;
        std::string name = readString(file, object, nameAt);
        // The sub-chunks begin right behind the name's zero byte, so a walk from the object's
        // header would take the name for a chunk.
        if (visitor) visitor(object, skipString(file, object, nameAt), name, stop);
    });
}

uint32_t skipString(const ChunkFile& file, ChunkPos chunk, uint32_t position) {
    uint32_t end = chunkEnd(file, chunk);
    // The search is bounded by the chunk, so a zero byte in a following chunk can't end the
    // string.
    const void* zero = position < end ? std::memchr(file.data.data() + position, 0, end - position) : nullptr;
    if (!zero)
        throw ChunkError(chunkId(file, chunk), chunk, "its string does not end inside the chunk");
    return uint32_t(static_cast<const uint8_t*>(zero) - file.data.data()) + 1;
}

std::string readString(const ChunkFile& file, ChunkPos chunk, uint32_t position) {
    // With "Box" at 20 the zero is at 23 and after is 24, so the length is 24 - 1 - 20 = 3.
    uint32_t after = skipString(file, chunk, position);
    return std::string(reinterpret_cast<const char*>(file.data.data() + position), after - 1 - position);
}

// The byte count is 64-bit so that a count times a record size need not wrap before the test. With
// a chunk ending at 118 and position 108, 10 bytes pass and 11 throw.
void requireData(const ChunkFile& file, ChunkPos chunk, uint32_t position, uint64_t bytes, const char* what) {
    uint32_t end = chunkEnd(file, chunk);
    if (position > end || bytes > end - position)
        throw ChunkError(chunkId(file, chunk), chunk, std::string(what) + " runs past the end of the chunk");
}

uint16_t readU16(const ChunkFile& file, ChunkPos chunk, uint32_t position) {
    requireData(file, chunk, position, 2, "its data");
    return rawU16(file, position);
}

uint32_t readU32(const ChunkFile& file, ChunkPos chunk, uint32_t position) {
    requireData(file, chunk, position, 4, "its data");
    return rawU32(file, position);
}

float readF32(const ChunkFile& file, ChunkPos chunk, uint32_t position) {
    uint32_t bits = readU32(file, chunk, position);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

namespace {

// The product of a float and 255 is exact in double, so halves are real
// halves and go to the even neighbour.
uint32_t colorByte(float component) {
    // Written as a negated comparison because every comparison with NaN is false; converting a NaN
    // or a negative value to uint32_t would be undefined.
    if (!(component > 0.0f)) return 0;  // negative, zero or NaN
    // nearbyint follows the current rounding mode, by default half to even: 0.5 gives 127.5 and so
    // 128.
    double scaled = std::nearbyint(double(component) * 255.0);
    // Limited before the conversion, so infinity also becomes 255.
    return scaled > 255.0 ? 255u : uint32_t(scaled);
}

}  // namespace

// Red is the highest of the three bytes: (1, 0.5, 0) gives 0xFF8000.
uint32_t colorToPacked(float r, float g, float b) {
    return colorByte(r) << 16 | colorByte(g) << 8 | colorByte(b);
}
