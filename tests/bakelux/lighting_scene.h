// Scene building for the lighting tests: meshes as bytes (for the real
// program) and in memory (planned, with an octree, for the units), quads,
// boxes, TGA files, light scripts and reading the lightmap database back.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bakelux/level/Octree.h"
#include "bakelux/level/global.h"
#include "bakelux/level/planning.h"
#include "formats/briq.h"
#include "tests/support/testutil.h"

namespace lighting_test {

struct Corner {
    Vec3f p;
    float s = 0, t = 0;  // texture coordinates
};

struct Tri {
    Corner c[3];
};

struct Subset {
    uint16_t texture = kNoIndex;
    std::vector<Tri> tris;
};

struct SceneSpec {
    std::vector<std::string> textures;  // names as stored in the mesh
    std::vector<Subset> subsets;
};

inline Tri tri(Vec3f a, Vec3f b, Vec3f c) { return Tri{{{a}, {b}, {c}}}; }

// Two triangles of the rectangle p, p + u, p + u + v, p + v, facing along
// u x v, sharing the diagonal p ... p + u + v. Texture s runs along u and t
// along v from sMin/tMin to sMax/tMax.
inline std::vector<Tri> quad(Vec3f p, Vec3f u, Vec3f v, float sMin = 0, float sMax = 1, float tMin = 0,
                             float tMax = 1) {
    auto at = [&](float a, float b) {
        return Vec3f{p.x + u.x * a + v.x * b, p.y + u.y * a + v.y * b, p.z + u.z * a + v.z * b};
    };
    Corner c00{at(0, 0), sMin, tMin}, c10{at(1, 0), sMax, tMin}, c11{at(1, 1), sMax, tMax}, c01{at(0, 1), sMin, tMax};
    return {Tri{{c00, c10, c11}}, Tri{{c00, c11, c01}}};
}

// A closed box without its bottom: four walls and the lid, facing outward.
inline std::vector<Tri> box(Vec3f lo, Vec3f hi) {
    std::vector<Tri> out;
    auto add = [&](const std::vector<Tri>& q) { out.insert(out.end(), q.begin(), q.end()); };
    const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    add(quad({lo.x, hi.y, lo.z}, {0, 0, dz}, {dx, 0, 0}));   // lid, +y
    add(quad({lo.x, lo.y, lo.z}, {0, dy, 0}, {dx, 0, 0}));   // -z
    add(quad({lo.x, lo.y, hi.z}, {dx, 0, 0}, {0, dy, 0}));   // +z
    add(quad({lo.x, lo.y, lo.z}, {0, 0, dz}, {0, dy, 0}));   // -x
    add(quad({hi.x, lo.y, lo.z}, {0, dy, 0}, {0, 0, dz}));   // +x
    return out;
}

inline uint32_t triangleCount(const SceneSpec& spec) {
    uint32_t n = 0;
    for (const Subset& s : spec.subsets) n += uint32_t(s.tris.size());
    return n;
}

// The mesh file's bytes: records of the minimum sizes, lightmap coordinates 0.
inline std::vector<uint8_t> meshBytes(const SceneSpec& spec) {
    using namespace testutil;
    std::vector<uint8_t> out;
    putText(out, "BRIQ");
    putU32(out, 4);
    putU32(out, 24);
    putU16(out, uint16_t(spec.textures.size()));
    putU16(out, uint16_t(spec.subsets.size()));
    putU32(out, triangleCount(spec));
    putU16(out, 12);
    putU16(out, 28);
    putText(out, "TEXT");
    for (const std::string& name : spec.textures) {
        std::string record = name;
        record.resize(256, '\0');
        putText(out, record);
        putU16(out, 0);
    }
    putText(out, "SUBS");
    uint32_t first = 0;
    for (const Subset& s : spec.subsets) {
        putU32(out, first);
        putU32(out, uint32_t(s.tris.size()));
        putU16(out, s.texture);
        putU16(out, kNoIndex);
        first += uint32_t(s.tris.size());
    }
    putText(out, "TRIS");
    for (const Subset& s : spec.subsets) {
        for (const Tri& t : s.tris) {
            for (const Corner& c : t.c) {
                putF32(out, c.p.x);
                putF32(out, c.p.y);
                putF32(out, c.p.z);
                putF32(out, c.s);
                putF32(out, c.t);
                putF32(out, 0);
                putF32(out, 0);
            }
        }
    }
    return out;
}

// The same mesh in memory, as readBriqFile would give it.
inline BriqFile meshFile(const SceneSpec& spec) {
    const std::vector<uint8_t> bytes = meshBytes(spec);
    BriqFile mesh;
    std::memcpy(&mesh.header, bytes.data(), sizeof mesh.header);
    size_t at = 24 + 4;
    const size_t textureBytes = spec.textures.size() * kTextureRecordSize;
    mesh.textures.assign(bytes.begin() + long(at), bytes.begin() + long(at + textureBytes));
    at += textureBytes + 4;
    const size_t subsetBytes = spec.subsets.size() * 12;
    mesh.subsets.assign(bytes.begin() + long(at), bytes.begin() + long(at + subsetBytes));
    at += subsetBytes + 4;
    mesh.triangles.assign(bytes.begin() + long(at), bytes.end());
    mesh.loaded = true;
    return mesh;
}

// A mesh planned as the generator plans it, with its octree.
struct PlannedScene {
    BriqFile mesh;
    TriangleTable table;
    TriangleOctree octree;
    float sceneDiagonal = 0;
};

inline void planScene(PlannedScene& scene, const SceneSpec& spec, float lumelSize = 8, int32_t minTris = 25,
                      uint8_t maxLevels = 6) {
    scene.mesh = meshFile(spec);
    const uint32_t count = scene.mesh.header.triangleCount;
    scene.table.assign(count, TriangleData{});
    const std::vector<int32_t> subsets = triangleSubsets(scene.mesh);
    for (uint32_t t = 0; t < count; ++t) {
        TriangleData& record = scene.table[t];
        const int32_t subset = subsets[t];
        uint16_t texture = kNoIndex, lightmap = kNoIndex;
        subsetIndices(scene.mesh, subset, texture, lightmap);
        record.subsetIndex = subset < 0 ? kNoIndex : uint16_t(subset);
        record.textureIndex = texture;
        record.hasLightmap = planTriangle(scene.mesh, t, lumelSize, record);
    }
    const BriqFile& mesh = scene.mesh;
    TriangleFetcher fetch = [&mesh](int32_t t) {
        const TriangleVertices v = triangleVertices(uint32_t(t));
        return TriangleCorners{getVertex(mesh, v.vertex0).position, getVertex(mesh, v.vertex1).position,
                               getVertex(mesh, v.vertex2).position};
    };
    const OctreeStageResult result = buildSceneOctree(scene.octree, int32_t(count), minTris, maxLevels, 0.0f, fetch);
    scene.sceneDiagonal = result.sceneDiagonal;
}

// An uncompressed 32-bit TGA; pixels given top row first as PackedColor.
inline std::vector<uint8_t> tgaBytes(uint16_t width, uint16_t height, const std::vector<uint32_t>& topFirst,
                                     bool storeBottomFirst = false) {
    using namespace testutil;
    std::vector<uint8_t> out;
    putU8(out, 0);
    putU8(out, 0);
    putU8(out, 2);
    putU16(out, 0);
    putU16(out, 0);
    putU8(out, 0);
    putU16(out, 0);
    putU16(out, 0);
    putU16(out, width);
    putU16(out, height);
    putU8(out, 32);
    putU8(out, storeBottomFirst ? 0x08 : 0x28);
    for (uint16_t r = 0; r < height; ++r) {
        const uint16_t row = storeBottomFirst ? uint16_t(height - 1 - r) : r;
        for (uint16_t c = 0; c < width; ++c) putU32(out, topFirst[size_t(row) * width + c]);
    }
    return out;
}

// One lightmap record of the database.
struct Record {
    uint16_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool operator==(const Record&) const = default;
};

struct Database {
    uint32_t count = 0;
    uint16_t maxSize = 0;
    std::vector<Record> records;
    bool complete = false;  // header and exactly count records, nothing after
};

inline Database readDatabase(const std::string& name) {
    const std::vector<uint8_t> bytes = testutil::readBytes(name);
    Database db;
    if (bytes.size() < 14 || std::memcmp(bytes.data(), "LMDB", 4) != 0) return db;
    db.count = testutil::getU32(bytes, 8);
    db.maxSize = testutil::getU16(bytes, 12);
    size_t at = 14;
    for (uint32_t i = 0; i < db.count; ++i) {
        if (at + 12 > bytes.size() || std::memcmp(bytes.data() + at, "ARGB", 4) != 0) return db;
        Record r;
        r.width = testutil::getU16(bytes, at + 8);
        r.height = testutil::getU16(bytes, at + 10);
        at += 12;
        const size_t n = size_t(r.width) * r.height;
        if (at + n * 4 > bytes.size()) return db;
        for (size_t k = 0; k < n; ++k) r.pixels.push_back(testutil::getU32(bytes, at + k * 4));
        at += n * 4;
        db.records.push_back(std::move(r));
    }
    db.complete = at == bytes.size();
    return db;
}

// The world point of lumel (x, y)'s centre in a planned triangle's frame.
inline Vec3f lumelCentre(const TriangleData& t, int x, int y, int w, int h) {
    const float a = (float(x) + 0.5f) / float(w), b = (float(y) + 0.5f) / float(h);
    return Vec3f{t.origin.x + t.uSpan.x * a + t.vSpan.x * b, t.origin.y + t.uSpan.y * a + t.vSpan.y * b,
                 t.origin.z + t.uSpan.z * a + t.vSpan.z * b};
}

// Writes base.1.briq and base.scr into dir and runs the real Bakelux there.
inline testutil::RunResult runBakelux(const testutil::TempDir& dir, const SceneSpec& spec, const std::string& script,
                                      const std::vector<std::string>& args = {"base"}) {
    testutil::writeBytes(dir.file("base.1.briq"), meshBytes(spec));
    testutil::writeText(dir.file("base.scr"), script);
    return testutil::runProgram(BAKELUX_EXE, args, dir.path.string());
}

inline unsigned red(uint32_t c) { return (c >> 16) & 0xFF; }
inline unsigned green(uint32_t c) { return (c >> 8) & 0xFF; }
inline unsigned blue(uint32_t c) { return c & 0xFF; }

}  // namespace lighting_test
