/*
 * Loads and saves a mesh file and gives access to its records. The header comes first and its
 * counts and record sizes fix the length of the tables after it, which are kept as raw bytes.
 * Accessors copy single records out of or into those bytes, stepping by the header's record sizes,
 * so the header and tables must stay in agreement. Most of them check no index; that is left to
 * the caller. A mesh counts as usable once loaded is set, which reading does last.
 */
#include "formats/briq.h"

#include <cstring>
#include <new>

#include "formats/filez.h"

namespace {

constexpr char kMagic[4] = {'B', 'R', 'I', 'Q'};

// Consumes four bytes even when they do not match; the tag in the file has no terminating zero.
bool readTag(BinaryFile& file, const char* tag) {
    char got[4];
    return readBlock(file, got, 4) && std::memcmp(got, tag, 4) == 0;
}

// Reads a section of the declared size, refusing sizes the file cannot hold
// before allocating.
bool readSection(BinaryFile& file, uint64_t bytes, std::vector<uint8_t>& out) {
    if (bytes > remainingBytes(file)) return false;
    out.resize(size_t(bytes));
    return readBlock(file, out.data(), out.size());
}

// The version must match exactly, but the sizes are minimums: longer headers and records are
// accepted and their extra bytes kept. The lower bound of 24 also keeps the subtraction in
// readSections from wrapping.
bool headerAcceptable(const BriqHeader& h) {
    return std::memcmp(h.magic, kMagic, 4) == 0 && h.version == kBriqVersion && h.headerSize >= 24 &&
           h.subsetRecordSize >= 12 && h.vertexRecordSize >= 28;
}

// Sections are read strictly in file order, and the header must be accepted before its sizes are
// used. A failure leaves the mesh partly filled, which readBriqFile clears.
bool readSections(BinaryFile& file, BriqFile& mesh) {
    BriqHeader& h = mesh.header;
    if (!readBlock(file, &h, sizeof h) || !headerAcceptable(h)) return false;
    mesh.extraHeaderSize = h.headerSize - 24;
    if (!readSection(file, mesh.extraHeaderSize, mesh.extraHeader)) return false;
    if (!readTag(file, "TEXT") || !readSection(file, uint64_t(h.textureCount) * kTextureRecordSize, mesh.textures))
        return false;
    if (!readTag(file, "SUBS") ||
        !readSection(file, uint64_t(h.subsetCount) * h.subsetRecordSize, mesh.subsets))
        return false;
    // Each triangle has three full vertex records: 100 triangles of 28-byte vertices take 8400
    // bytes.
    return readTag(file, "TRIS") &&
           readSection(file, uint64_t(h.triangleCount) * 3 * h.vertexRecordSize, mesh.triangles);
}

}  // namespace

void clearBriqFile(BriqFile& mesh) { mesh = BriqFile{}; }

void freeBriqFile(BriqFile& mesh) { clearBriqFile(mesh); }

void readBriqFile(const std::string& name, BriqFile& mesh) {
    clearBriqFile(mesh);
    BinaryFile file;
    if (!openFile(name, kOpenRead, file)) return;
    bool ok = false;
    try {
        ok = readSections(file, mesh);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Closed before the result is looked at, so success and failure both release the file.
    closeFile(file);
    if (!ok) {
        freeBriqFile(mesh);
        return;
    }
    mesh.loaded = true;
}

bool writeBriqFile(const std::string& name, const BriqFile& mesh) {
    if (!mesh.loaded) return false;
    BinaryFile file;
    if (!openFile(name, kOpenWrite, file)) return false;
    const BriqHeader& h = mesh.header;
    size_t subsetBytes = size_t(h.subsetCount) * h.subsetRecordSize;
    size_t vertexBytes = size_t(h.triangleCount) * 3 * h.vertexRecordSize;
    size_t textureBytes = size_t(h.textureCount) * kTextureRecordSize;
    // A mesh whose tables are shorter than its header claims is not written
    // rather than written from outside its buffers.
    if (mesh.extraHeader.size() < mesh.extraHeaderSize || mesh.textures.size() < textureBytes ||
        mesh.subsets.size() < subsetBytes || mesh.triangles.size() < vertexBytes)
        return false;
    // The chain stops at the first failed write, and its order must match readSections.
    bool ok = writeBlock(file, &h, sizeof h) && writeBlock(file, mesh.extraHeader.data(), mesh.extraHeaderSize) &&
              writeBlock(file, "TEXT", 4) && writeBlock(file, mesh.textures.data(), textureBytes) &&
              writeBlock(file, "SUBS", 4) && writeBlock(file, mesh.subsets.data(), subsetBytes) &&
              writeBlock(file, "TRIS", 4) && writeBlock(file, mesh.triangles.data(), vertexBytes);
    // closeFile stands first so that it runs even after a failed write; a failed close also makes
    // the result false.
    return closeFile(file) && ok;
}

// Expands the subsets' consecutive runs into one subset number per triangle. Counts of 2 and 3 in
// a mesh of 6 triangles give 0, 0, 1, 1, 1, -1; the -1 marks a triangle no subset claims.
std::vector<int32_t> triangleSubsets(const BriqFile& mesh) {
    std::vector<int32_t> subsetOf(mesh.header.triangleCount, -1);
    const uint64_t total = subsetOf.size();
    uint64_t sum = 0;
    for (size_t s = 0; s < mesh.header.subsetCount && sum < total; ++s) {
        const uint64_t end = sum + getSubset(mesh, s).triangleCount;
        // Stops at total too, so counts adding up to more than the mesh holds cannot write past
        // the end.
        for (uint64_t t = sum; t < end && t < total; ++t) subsetOf[size_t(t)] = int32_t(s);
        sum = end;
    }
    return subsetOf;
}

void subsetIndices(const BriqFile& mesh, int32_t subset, uint16_t& texture, uint16_t& lightmap) {
    // Set first, so that each early return below reports no texture and no lightmap.
    texture = kNoIndex;
    lightmap = kNoIndex;
    if (subset < 0 || subset >= int32_t(mesh.header.subsetCount)) return;
    // getSubset does not check its index, so the whole record is first shown to lie inside the
    // table.
    if ((size_t(subset) + 1) * mesh.header.subsetRecordSize > mesh.subsets.size()) return;
    BriqSubset record = getSubset(mesh, size_t(subset));
    texture = record.textureIndex;
    lightmap = record.lightmapIndex;
}

// Steps by the file's record size, not the struct's: with 32-byte records vertex 10 starts at byte
// 320.
size_t vertexOffset(const BriqFile& mesh, size_t vertex) { return vertex * mesh.header.vertexRecordSize; }

BriqVertex getVertex(const BriqFile& mesh, size_t vertex) {
    BriqVertex v;
    // Copied rather than cast, since a record in a byte buffer need not be aligned for the struct.
    // The vertex must exist; nothing is checked here.
    std::memcpy(&v, mesh.triangles.data() + vertexOffset(mesh, vertex), sizeof v);
    return v;
}

void setVertex(BriqFile& mesh, size_t vertex, const BriqVertex& value) {
    // Overwrites only the known fields; extra bytes of a longer record stay as they were read.
    std::memcpy(mesh.triangles.data() + vertexOffset(mesh, vertex), &value, sizeof value);
}

BriqSubset getSubset(const BriqFile& mesh, size_t subset) {
    BriqSubset s;
    std::memcpy(&s, mesh.subsets.data() + subset * mesh.header.subsetRecordSize, sizeof s);
    return s;
}

void setSubset(BriqFile& mesh, size_t subset, const BriqSubset& value) {
    // As with setVertex, the tail of a longer record is kept.
    std::memcpy(mesh.subsets.data() + subset * mesh.header.subsetRecordSize, &value, sizeof value);
}

BriqTexture getTexture(const BriqFile& mesh, size_t texture) {
    BriqTexture t;
    std::memcpy(&t, mesh.textures.data() + texture * kTextureRecordSize, sizeof t);
    return t;
}

// The name sits at the start of the record. It ends at the first zero or after 256 bytes, so an
// unterminated name is returned at full length without reading on.
std::string textureName(const BriqFile& mesh, size_t texture) {
    const char* name = reinterpret_cast<const char*>(mesh.textures.data() + texture * kTextureRecordSize);
    size_t length = 0;
    while (length < 256 && name[length] != 0) ++length;
    return std::string(name, length);
}
