// Small packer inputs built in the tests: a mesh (base.2.briq bytes) and its
// lightmap database (base.lmdb bytes), or the same scene loaded straight
// into a PackerState. Vertex records carry their triangle number in
// position.x and the vertex number in position.y, so an output triangle
// array shows where every triangle came from.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pagefold/global.h"
#include "tests/support/testutil.h"

namespace scene {

// pixels holds the rows top to bottom, width values each, as 0xAARRGGBB. Its size must equal width
// * height: putRecord writes the sizes and the pixels as they stand, and a mismatch would shift
// the records that follow.
struct Lightmap {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint32_t> pixels;
};

inline Lightmap filled(uint16_t width, uint16_t height, uint32_t colour) {
    // The cast comes first because two uint16_t factors are promoted to int, which 65535 * 65535
    // overflows.
    return {width, height, std::vector<uint32_t>(size_t(width) * height, colour)};
}

// Pixels seed, seed + 1, ... so no two texels are equal.
inline Lightmap gradient(uint16_t width, uint16_t height, uint32_t seed) {
    Lightmap m{width, height, {}};
    for (size_t i = 0; i < size_t(width) * height; ++i) m.pixels.push_back(seed + uint32_t(i));
    return m;
}

// The default coordinates are three corners of the lightmap, (0, 0), (1, 0) and (0, 1), so after
// packing they show its origin, width and height on the page.
struct Triangle {
    Lightmap lightmap;
    float u[3] = {0.0f, 1.0f, 0.0f};
    float v[3] = {0.0f, 0.0f, 1.0f};
};

// No first triangle is kept here: briqBytes adds up the counts, so subsets of 2 and 1 triangles
// start at 0 and 2.
struct Subset {
    uint32_t triangleCount = 0;
    uint16_t textureIndex = 0;
};

struct Scene {
    std::vector<std::string> textures{"wall.tga"};
    std::vector<Subset> subsets;
    std::vector<Triangle> triangles;
    uint16_t maxSize = 256;
    // Record sizes above 12 and 28 make briqBytes append filler to each record; smaller values
    // would change the header but not the bytes written.
    uint16_t subsetRecordSize = 12;
    uint16_t vertexRecordSize = 28;
    std::vector<uint8_t> extraHeader;

    // Appends a subset holding the given triangles.
    void addSubset(uint16_t textureIndex, const std::vector<Triangle>& list) {
        subsets.push_back({uint32_t(list.size()), textureIndex});
        triangles.insert(triangles.end(), list.begin(), list.end());
    }
};

inline Triangle withLightmap(const Lightmap& m) {
    Triangle t;
    t.lightmap = m;
    return t;
}

// Gives 258 bytes: the name padded with zeros to 256, then kind, which putU16 appends. The name
// must not be longer than 256 bytes, since memcpy copies its full length into the fixed block.
inline std::vector<uint8_t> textureEntry(const std::string& name, uint16_t kind) {
    std::vector<uint8_t> bytes(256, 0);
    std::memcpy(bytes.data(), name.data(), name.size());
    testutil::putU16(bytes, kind);
    return bytes;
}

inline std::vector<uint8_t> briqBytes(const Scene& s) {
    using namespace testutil;
    std::vector<uint8_t> out;
    putText(out, "BRIQ");
    putU32(out, 4);
    // The header size counts the optional extra bytes, so the TEXT tag is found at 24 +
    // extraHeader.size().
    putU32(out, uint32_t(24 + s.extraHeader.size()));
    putU16(out, uint16_t(s.textures.size()));
    putU16(out, uint16_t(s.subsets.size()));
    putU32(out, uint32_t(s.triangles.size()));
    putU16(out, s.subsetRecordSize);
    putU16(out, s.vertexRecordSize);
    out.insert(out.end(), s.extraHeader.begin(), s.extraHeader.end());
    putText(out, "TEXT");
    for (const std::string& name : s.textures) {
        std::vector<uint8_t> entry = textureEntry(name, 0);
        out.insert(out.end(), entry.begin(), entry.end());
    }
    putText(out, "SUBS");
    uint32_t first = 0;
    for (const Subset& subset : s.subsets) {
        putU32(out, first);
        putU32(out, subset.triangleCount);
        putU16(out, subset.textureIndex);
        putU16(out, 0xFFFF);
        // The filler starts at 0xAC for i = 12, a pattern that lets a test see whether longer
        // records are carried through unchanged.
        for (size_t i = 12; i < s.subsetRecordSize; ++i) putU8(out, uint8_t(0xA0 + i));
        first += subset.triangleCount;
    }
    putText(out, "TRIS");
    for (size_t t = 0; t < s.triangles.size(); ++t)
        for (int v = 0; v < 3; ++v) {
            putF32(out, float(t));
            putF32(out, float(v));
            putF32(out, 7.0f);
            putF32(out, 0.25f);
            putF32(out, 0.75f);
            // The lightmap coordinates take bytes 20 to 27 of each vertex; these are the values
            // the packer rewrites as page coordinates.
            putF32(out, s.triangles[t].u[v]);
            putF32(out, s.triangles[t].v[v]);
            for (size_t i = 28; i < s.vertexRecordSize; ++i) putU8(out, uint8_t(t * 3 + v + i));
        }
    return out;
}

inline void putRecord(std::vector<uint8_t>& out, const Lightmap& m) {
    using namespace testutil;
    putText(out, "ARGB");
    putU32(out, 0);
    putU16(out, m.width);
    putU16(out, m.height);
    for (uint32_t p : m.pixels) putU32(out, p);
}

// Records carry no triangle number; order alone ties record n to triangle n. The three-triangle
// scene takes 14 + 44 + 20 + 48 = 126 bytes.
inline std::vector<uint8_t> lmdbBytes(const Scene& s) {
    using namespace testutil;
    std::vector<uint8_t> out;
    putText(out, "LMDB");
    putU32(out, 1);
    putU32(out, uint32_t(s.triangles.size()));
    putU16(out, s.maxSize);
    for (const Triangle& t : s.triangles) putRecord(out, t.lightmap);
    return out;
}

// Writes base.2.briq and base.lmdb into a folder.
inline void writeScene(const testutil::TempDir& dir, const std::string& base, const Scene& s) {
    testutil::writeBytes(dir.file(base + ".2.briq"), briqBytes(s));
    testutil::writeBytes(dir.file(base + ".lmdb"), lmdbBytes(s));
}

// The state loadMesh and loadLightmaps would leave, built without files.
inline void loadState(PackerState& state, const Scene& s) {
    std::vector<uint8_t> bytes = briqBytes(s);
    BriqFile& mesh = state.sourceMesh;
    // A plain copy works because the header struct has the layout of the file's first 24 bytes.
    // From here on, at walks the sections, and each + 4 skips a section tag.
    std::memcpy(&mesh.header, bytes.data(), 24);
    size_t at = 24;
    mesh.extraHeaderSize = uint32_t(s.extraHeader.size());
    mesh.extraHeader.assign(bytes.begin() + at, bytes.begin() + at + s.extraHeader.size());
    at += s.extraHeader.size() + 4;
    mesh.textures.assign(bytes.begin() + at, bytes.begin() + at + s.textures.size() * 258);
    at += s.textures.size() * 258 + 4;
    mesh.subsets.assign(bytes.begin() + at, bytes.begin() + at + s.subsets.size() * s.subsetRecordSize);
    at += s.subsets.size() * s.subsetRecordSize + 4;
    mesh.triangles.assign(bytes.begin() + at, bytes.end());
    mesh.loaded = true;

    size_t count = s.triangles.size();
    state.lightmaps.assign(count, ArgbImage{});
    state.shareTarget.assign(count, -1);
    state.rotated.assign(count, 0);
    // Worked out from the mesh, so its header and subset records have to be filled in first.
    state.triangleSubset = triangleSubsets(mesh);
    for (size_t t = 0; t < count; ++t) {
        const Lightmap& m = s.triangles[t].lightmap;
        createImage(m.width, m.height, state.lightmaps[t]);
        state.lightmaps[t].pixels = m.pixels;
    }
    state.pageSize = s.maxSize;
}

// The program tests' banner and a small scene with the console text of
// its run.
inline const char* kBanner = "Pagefold v0.2b - lightmap page packer\n\n";

// Page 64: triangle 0's 4 x 2 lightmap at (0, 0), triangle 1's single
// colour as a 3 x 3 block at (0, 2), triangle 2's 3 x 3 lightmap at (0, 5).
inline Scene threeTriangles() {
    Scene s;
    s.maxSize = 64;
    s.textures = {"wall.tga", "floor.tga"};
    // Triangle 1's two equal texels make it the one optimized lightmap in the run text below, and
    // the gradients' values do not overlap, so nothing is shared.
    s.addSubset(1, {withLightmap(gradient(4, 2, 0xFF000001)), withLightmap(filled(2, 1, 0xFF102030)),
                    withLightmap(gradient(3, 3, 0xFF000100))});
    return s;
}

// The loading percentage is the number of records done times 100 over 3 with the fraction dropped:
// 0, 33, 66.
inline const char* kThreeTrianglesRun =
    "* 3D Data successfully loaded (3 tris in 1 subsets).\n"
    "\rLoading lightmaps... 0%   \rLoading lightmaps... 33%   \rLoading lightmaps... 66%   "
    "\r* Source lightmaps successfully loaded.\n"
    "* Lightmaps optimized: 1/3 (33.33%).\n"
    "* Lightmaps shared: 0/3 (0.00%).\n"
    "* Destination lightmaps created: 1 lightmap(s).\n"
    "\rSaving lightmaps... 0%   \r* Destination lightmaps successfully saved.\n"
    "Done! ;)\n\n";

}  // namespace scene
