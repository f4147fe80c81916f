/*
 * Checks reading, writing and querying of BRIQ mesh files. A MeshSpec describes a file, buildMesh
 * turns it into bytes, and loadBytes puts those on disk and reads them into a BriqFile. Bad input
 * is made either through the spec or by patching the finished bytes, and must leave a mesh that
 * passes isCleared. Good input must be written back byte for byte, including the parts of the
 * records that lie beyond the known fields.
 */
#include "formats/briq.h"

#include <gtest/gtest.h>

#include "formats/filez.h"
#include "tests/support/testutil.h"

using namespace testutil;

namespace {

// The defaults describe the smallest ordinary mesh: one texture, one subset and one triangle, with
// no bytes beyond the known fields. Built, it is 390 bytes long. A test changes just the fields it
// is about.
struct MeshSpec {
    uint32_t version = 4;
    uint32_t extraHeader = 0;
    uint16_t subsetRecordSize = 12;
    uint16_t vertexRecordSize = 28;
    std::vector<uint32_t> subsetCounts = {1};
    uint16_t textureCount = 1;
    std::string textTag = "TEXT";
};

uint32_t triangleTotal(const MeshSpec& s) {
    uint32_t n = 0;
    for (uint32_t c : s.subsetCounts) n += c;
    return n;
}

// Builds a mesh file whose every byte is predictable: extra record bytes
// count up so a lost or moved byte shows.
std::vector<uint8_t> buildMesh(const MeshSpec& s) {
    std::vector<uint8_t> b;
    putText(b, "BRIQ");
    putU32(b, s.version);
    // The fixed header is 24 bytes, with headerSize at offset 8, the triangle count at 16 and the
    // two record sizes at 20 and 22. Tests that patch bytes depend on these offsets.
    putU32(b, 24 + s.extraHeader);
    putU16(b, s.textureCount);
    putU16(b, uint16_t(s.subsetCounts.size()));
    putU32(b, triangleTotal(s));
    putU16(b, s.subsetRecordSize);
    putU16(b, s.vertexRecordSize);
    for (uint32_t i = 0; i < s.extraHeader; ++i) putU8(b, uint8_t(0xA0 + i));
    putText(b, s.textTag);
    for (uint16_t t = 0; t < s.textureCount; ++t) {
        std::string name = "WALL" + std::to_string(t) + ".BMP";
        // Names take 256 bytes, filled up with zeros, and a 2-byte value follows, so a texture
        // record is 258 bytes.
        name.resize(256, '\0');
        putText(b, name);
        putU16(b, 0);
    }
    putText(b, "SUBS");
    uint32_t first = 0;
    for (uint32_t c : s.subsetCounts) {
        putU32(b, first);
        putU32(b, c);
        putU16(b, 0);
        putU16(b, 0xFFFF);
        // The known subset fields fill 12 bytes. With a record size of 11 this loop adds nothing
        // and the 12 bytes are still written, so only the header tells of the smaller size.
        for (uint32_t k = 12; k < s.subsetRecordSize; ++k) putU8(b, uint8_t(k));
        first += c;
    }
    putText(b, "TRIS");
    for (uint32_t v = 0; v < triangleTotal(s) * 3; ++v) {
        // Float k of vertex v is v + k / 4, so vertex 5 starts with 5.0 and its fifth float is
        // 6.0. The two floats after these are 0, which makes a later change to them easy to see.
        for (int k = 0; k < 5; ++k) putF32(b, float(v) + 0.25f * float(k));
        putF32(b, 0);
        putF32(b, 0);
        for (uint32_t k = 28; k < s.vertexRecordSize; ++k) putU8(b, uint8_t(v + k));
    }
    return b;
}

// The mesh itself carries the outcome: callers look at loaded or isCleared, as nothing else
// reports a failed read.
BriqFile loadBytes(const TempDir& dir, const std::vector<uint8_t>& bytes) {
    writeBytes(dir.file("m.briq"), bytes);
    BriqFile mesh;
    readBriqFile(dir.file("m.briq"), mesh);
    return mesh;
}

// A failed read must not leave counts in the header that no longer match the empty containers, so
// both are checked.
bool isCleared(const BriqFile& m) {
    return !m.loaded && m.header.triangleCount == 0 && m.header.textureCount == 0 && m.textures.empty() &&
           m.subsets.empty() && m.triangles.empty() && m.extraHeader.empty() && m.extraHeaderSize == 0;
}

}  // namespace

TEST(ReadBriqFile, RoundTripKeepsEveryByte) {
    struct Case {
        const char* what;
        MeshSpec spec;
    };
    MeshSpec extra;
    extra.extraHeader = 6;
    MeshSpec wide;
    // Both record sizes are 4 bytes above their minimum, so the extra bytes must survive reading
    // and writing too.
    wide.subsetRecordSize = 16;
    wide.vertexRecordSize = 32;
    wide.subsetCounts = {2, 1};
    MeshSpec noTextures;
    noTextures.textureCount = 0;
    MeshSpec empty;
    empty.subsetCounts = {};
    for (const Case& c : {Case{"plain", MeshSpec{}}, Case{"extra header", extra}, Case{"wide records", wide},
                          Case{"no textures", noTextures}, Case{"no triangles", empty}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<uint8_t> bytes = buildMesh(c.spec);
        BriqFile mesh = loadBytes(dir, bytes);
        ASSERT_TRUE(mesh.loaded);
        EXPECT_EQ(mesh.extraHeaderSize, c.spec.extraHeader);
        ASSERT_TRUE(writeBriqFile(dir.file("out.briq"), mesh));
        EXPECT_EQ(readBytes(dir.file("out.briq")), bytes);
    }
}

TEST(ReadBriqFile, RecordsAreReachedByHeaderSizes) {
    TempDir dir;
    MeshSpec wide;
    wide.subsetRecordSize = 16;
    wide.vertexRecordSize = 32;
    wide.subsetCounts = {2, 1};
    BriqFile mesh = loadBytes(dir, buildMesh(wide));
    ASSERT_TRUE(mesh.loaded);
    // Subset 0 holds triangles 0 and 1, so subset 1 starts at 2.
    EXPECT_EQ(getSubset(mesh, 1).firstTriangle, 2u);
    EXPECT_EQ(getSubset(mesh, 1).triangleCount, 1u);
    // Vertex 5 is the last corner of triangle 1. A reader stepping by 28 bytes instead of the
    // header's 32 would land 20 bytes too early.
    BriqVertex v = getVertex(mesh, 5);
    EXPECT_EQ(v.position.x, 5.0f);
    EXPECT_EQ(v.textureV, 6.0f);
    EXPECT_EQ(textureName(mesh, 0), "WALL0.BMP");
    v.lightmapU = 0.5f;
    setVertex(mesh, 5, v);
    EXPECT_EQ(getVertex(mesh, 5).lightmapU, 0.5f);
    EXPECT_EQ(getVertex(mesh, 4).lightmapU, 0.0f);
    // The extra bytes of the record after it are untouched.
    EXPECT_EQ(mesh.triangles[vertexOffset(mesh, 5) + 28], uint8_t(5 + 28));
}

TEST(ReadBriqFile, RejectsBadHeaders) {
    struct Case {
        const char* what;
        MeshSpec spec;
    };
    std::vector<Case> cases;
    MeshSpec s;
    s.vertexRecordSize = 27;
    cases.push_back({"vertex record 27", s});
    // Starting again from the defaults keeps each case down to a single wrong value.
    s = {};
    s.subsetRecordSize = 11;
    cases.push_back({"subset record 11", s});
    s = {};
    s.version = 3;
    cases.push_back({"version 3", s});
    s = {};
    s.version = 5;
    cases.push_back({"version 5", s});
    s = {};
    s.textTag = "TExT";
    cases.push_back({"tag case", s});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        EXPECT_TRUE(isCleared(loadBytes(dir, buildMesh(c.spec))));
    }
    TempDir dir;
    std::vector<uint8_t> bytes = buildMesh(MeshSpec{});
    bytes[8] = 23;  // headerSize below 24
    EXPECT_TRUE(isCleared(loadBytes(dir, bytes)));
    bytes = buildMesh(MeshSpec{});
    bytes[0] = 'X';
    EXPECT_TRUE(isCleared(loadBytes(dir, bytes)));
}

TEST(ReadBriqFile, EveryTruncationFailsCleanly) {
    TempDir dir;
    MeshSpec s;
    s.extraHeader = 3;
    s.subsetCounts = {1, 1};
    std::vector<uint8_t> bytes = buildMesh(s);
    // Lengths 0 to 488 put a cut into each section: header, extra header, textures, subsets and
    // triangles.
    for (size_t length = 0; length < bytes.size(); ++length) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(length));
        BriqFile mesh = loadBytes(dir, cut);
        ASSERT_TRUE(isCleared(mesh)) << "length " << length;
    }
    bytes.push_back(0x55);  // trailing bytes are ignored
    EXPECT_TRUE(loadBytes(dir, bytes).loaded);
}

TEST(ReadBriqFile, HugeCountsDoNotAllocate) {
    TempDir dir;
    std::vector<uint8_t> bytes = buildMesh(MeshSpec{});
    bytes[16] = bytes[17] = bytes[18] = bytes[19] = 0xFF;  // triangleCount 4G
    bytes[22] = bytes[23] = 0xFF;                          // vertex records of 64 KiB
    // The header now claims 4294967295 x 3 vertices of 65535 bytes, over 800 terabytes, in a file
    // of 390 bytes. The size has to be compared with the file in arithmetic wider than 32 bits.
    EXPECT_TRUE(isCleared(loadBytes(dir, bytes)));
    EXPECT_TRUE(isCleared(loadBytes(dir, {})));
    BriqFile missing;
    readBriqFile(dir.file("none.briq"), missing);
    EXPECT_TRUE(isCleared(missing));
}

TEST(WriteBriqFile, RefusesUnloadedMeshWithoutCreatingFile) {
    TempDir dir;
    BriqFile mesh;
    EXPECT_FALSE(writeBriqFile(dir.file("x.briq"), mesh));
    EXPECT_FALSE(fileExists(dir.file("x.briq")));
}

TEST(WriteBriqFile, ReportsUnwritableFile) {
    TempDir dir;
    BriqFile mesh = loadBytes(dir, buildMesh(MeshSpec{}));
    ASSERT_TRUE(mesh.loaded);
    EXPECT_FALSE(writeBriqFile(dir.file("no/such/folder.briq"), mesh));
    // On Linux this device opens normally but fails writes as if the disk were full, so the error
    // shows up after the open. Systems without it skip the check.
    if (fileExists("/dev/full")) {
        EXPECT_FALSE(writeBriqFile("/dev/full", mesh));
    }
}

TEST(TriangleSubsets, FindsSubsetByRunningSum) {
    TempDir dir;
    MeshSpec s;
    s.subsetCounts = {2, 0, 3};
    BriqFile mesh = loadBytes(dir, buildMesh(s));
    ASSERT_TRUE(mesh.loaded);
    // The counts 2, 0 and 3 add up to 2, 2 and 5: triangles 0 and 1 fall to subset 0, the empty
    // subset 1 gets none, and 2 to 4 go to subset 2.
    EXPECT_EQ(triangleSubsets(mesh), (std::vector<int32_t>{0, 0, 2, 2, 2}));
    // Subset counts adding up to less than the triangle count leave the rest
    // uncovered; adding up to more, they stop at its end.
    mesh.header.triangleCount = 7;
    EXPECT_EQ(triangleSubsets(mesh), (std::vector<int32_t>{0, 0, 2, 2, 2, -1, -1}));
    mesh.header.triangleCount = 3;
    EXPECT_EQ(triangleSubsets(mesh), (std::vector<int32_t>{0, 0, 2}));
}

TEST(SubsetIndices, OutOfRangeGivesNone) {
    TempDir dir;
    BriqFile mesh = loadBytes(dir, buildMesh(MeshSpec{}));
    uint16_t texture = 1, lightmap = 1;
    subsetIndices(mesh, 0, texture, lightmap);
    EXPECT_EQ(texture, 0);
    EXPECT_EQ(lightmap, 0xFFFF);
    // -1 is what triangleSubsets gives for an uncovered triangle, and 1 is one past the only
    // subset. Both outputs start at 7, so leaving them unset would show.
    for (int32_t s : {-1, 1}) {
        texture = lightmap = 7;
        subsetIndices(mesh, s, texture, lightmap);
        EXPECT_EQ(texture, 0xFFFF);
        EXPECT_EQ(lightmap, 0xFFFF);
    }
}

TEST(OpenFile, EmptyNameAndMissingFileFail) {
    BinaryFile file;
    EXPECT_FALSE(openFile("", kOpenRead, file));
    EXPECT_FALSE(openFile("", kOpenWrite, file));
    EXPECT_FALSE(openFile("/no/such/file", kOpenRead, file));
    EXPECT_EQ(file.handle, nullptr);
}
