// Builds mesh files for tests: subsets of triangles with optional textures,
// written as the bytes of a .briq file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/briq.h"
#include "tests/support/testutil.h"

namespace testutil {

struct TestVertex {
    Vec3f position;
    float u = 0, v = 0;  // texture coordinates
};

struct TestSubset {
    uint16_t textureIndex = 0xFFFF;
    std::vector<TestVertex> vertices;  // three per triangle
};

struct TestMesh {
    std::vector<std::string> textures;
    std::vector<TestSubset> subsets;

    // Appends a triangle to the last subset (creating one if needed).
    void triangle(Vec3f a, Vec3f b, Vec3f c) {
        if (subsets.empty()) subsets.emplace_back();
        subsets.back().vertices.push_back({a});
        subsets.back().vertices.push_back({b});
        subsets.back().vertices.push_back({c});
    }
    // An axis-aligned rectangle as two triangles facing +y (a floor) at
    // height y from (x0, z0) to (x1, z1).
    void floorQuad(float x0, float z0, float x1, float z1, float y) {
        triangle({x0, y, z0}, {x0, y, z1}, {x1, y, z1});
        triangle({x0, y, z0}, {x1, y, z1}, {x1, y, z0});
    }
};

inline std::vector<uint8_t> meshBytes(const TestMesh& mesh) {
    uint32_t triangles = 0;
    for (const TestSubset& s : mesh.subsets) triangles += uint32_t(s.vertices.size() / 3);
    std::vector<uint8_t> out;
    putText(out, "BRIQ");
    putU32(out, 4);
    putU32(out, 24);
    putU16(out, uint16_t(mesh.textures.size()));
    putU16(out, uint16_t(mesh.subsets.size()));
    putU32(out, triangles);
    putU16(out, 12);
    putU16(out, 28);
    putText(out, "TEXT");
    for (std::string name : mesh.textures) {
        name.resize(256, '\0');
        putText(out, name);
        putU16(out, 0);
    }
    putText(out, "SUBS");
    uint32_t first = 0;
    for (const TestSubset& s : mesh.subsets) {
        uint32_t count = uint32_t(s.vertices.size() / 3);
        putU32(out, first);
        putU32(out, count);
        putU16(out, s.textureIndex);
        putU16(out, 0xFFFF);
        first += count;
    }
    putText(out, "TRIS");
    for (const TestSubset& s : mesh.subsets) {
        for (const TestVertex& v : s.vertices) {
            putF32(out, v.position.x);
            putF32(out, v.position.y);
            putF32(out, v.position.z);
            putF32(out, v.u);
            putF32(out, v.v);
            putF32(out, 0);
            putF32(out, 0);
        }
    }
    return out;
}

}  // namespace testutil
