// A tiny 3DS writer for the tests: a chunk is an id, its own data and its
// children; bytes() lays it out with computed lengths (or a forced length,
// for broken files). Builders for the chunks the converter reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace chunkwriter {

struct Chunk {
    uint16_t id = 0;
    std::vector<uint8_t> data;
    std::vector<Chunk> children;
    std::optional<uint32_t> length;  // written instead of the real length when set
};

inline void append(std::vector<uint8_t>& out, const Chunk& chunk) {
    size_t start = out.size();
    testutil::putU16(out, chunk.id);
    testutil::putU32(out, 0);
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    for (const Chunk& child : chunk.children) append(out, child);
    uint32_t length = chunk.length ? *chunk.length : uint32_t(out.size() - start);
    for (int i = 0; i < 4; ++i) out[start + 2 + i] = uint8_t(length >> (8 * i));
}

inline std::vector<uint8_t> bytes(const Chunk& chunk) {
    std::vector<uint8_t> out;
    append(out, chunk);
    return out;
}

// Own-data builders.
inline std::vector<uint8_t> text(const std::string& s) {  // zero-terminated
    std::vector<uint8_t> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}
inline std::vector<uint8_t> floats(std::initializer_list<float> values) {
    std::vector<uint8_t> out;
    for (float v : values) testutil::putF32(out, v);
    return out;
}
inline std::vector<uint8_t> words(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> out;
    for (uint16_t v : values) testutil::putU16(out, v);
    return out;
}
inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The main chunk with a version chunk (unless version is negative) and a 3D
// editor chunk holding the given children.
inline Chunk scene(std::vector<Chunk> editorChildren, int64_t version = 3) {
    Chunk main{0x4D4D, {}, {}, {}};
    if (version >= 0) {
        std::vector<uint8_t> v;
        testutil::putU32(v, uint32_t(version));
        main.children.push_back({0x0002, v, {}, {}});
    }
    main.children.push_back({0x3D3D, {}, std::move(editorChildren), {}});
    return main;
}

inline Chunk material(const std::string& name, const std::string& texture = "") {
    Chunk m{0xAFFF, {}, {{0xA000, text(name), {}, {}}}, {}};
    if (!texture.empty()) m.children.push_back({0xA200, {}, {{0xA300, text(texture), {}, {}}}, {}});
    return m;
}

inline Chunk colorF(float r, float g, float b) { return {0x0010, floats({r, g, b}), {}, {}}; }
inline Chunk floatChunk(uint16_t id, float v) { return {id, floats({v}), {}, {}}; }

struct Face {
    uint16_t a, b, c;
};
struct Group {
    std::string material;
    std::vector<uint16_t> faces;
};
using Point = std::array<float, 3>;
using Coord = std::array<float, 2>;

inline Chunk vertexList(const std::vector<Point>& points) {
    Chunk list{0x4110, words({uint16_t(points.size())}), {}, {}};
    for (const Point& p : points)
        for (float v : p) testutil::putF32(list.data, v);
    return list;
}

inline Chunk coordList(const std::vector<Coord>& coords) {
    Chunk list{0x4140, words({uint16_t(coords.size())}), {}, {}};
    for (const Coord& c : coords)
        for (float v : c) testutil::putF32(list.data, v);
    return list;
}

inline Chunk groupChunk(const Group& g) {
    std::vector<uint8_t> data = text(g.material) + words({uint16_t(g.faces.size())});
    for (uint16_t f : g.faces) testutil::putU16(data, f);
    return {0x4130, data, {}, {}};
}

inline Chunk faceList(const std::vector<Face>& faces, const std::vector<Group>& groups = {}) {
    Chunk list{0x4120, words({uint16_t(faces.size())}), {}, {}};
    for (const Face& f : faces)
        for (uint16_t v : {f.a, f.b, f.c, uint16_t(0)}) testutil::putU16(list.data, v);
    for (const Group& g : groups) list.children.push_back(groupChunk(g));
    return list;
}

inline Chunk namedObject(const std::string& name, std::vector<Chunk> children) {
    return {0x4000, text(name), std::move(children), {}};
}

// A named triangle mesh; texture coordinates only when coords is not empty.
inline Chunk triMesh(const std::string& name, const std::vector<Point>& points,
                     const std::vector<Coord>& coords, const std::vector<Face>& faces,
                     const std::vector<Group>& groups = {}) {
    Chunk mesh{0x4100, {}, {vertexList(points)}, {}};
    if (!coords.empty()) mesh.children.push_back(coordList(coords));
    mesh.children.push_back(faceList(faces, groups));
    return namedObject(name, {mesh});
}

// One triangle (0, 1, 2) at distinct points, with the given groups.
inline Chunk triangleMesh(const std::string& name, const std::vector<Group>& groups = {}) {
    return triMesh(name, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}}, groups);
}

// A light object: position chunk with the given children.
inline Chunk light(const std::string& name, Point position, std::vector<Chunk> children = {}) {
    return namedObject(name, {{0x4600, floats({position[0], position[1], position[2]}), std::move(children), {}}});
}

inline Chunk spotData(Point target, float hotspot, float falloff) {
    return {0x4610, floats({target[0], target[1], target[2], hotspot, falloff}), {}, {}};
}

inline Chunk ambient(std::vector<Chunk> children) { return {0x2100, {}, std::move(children), {}}; }

}  // namespace chunkwriter
