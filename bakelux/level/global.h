// Generator-wide records that sit between the driver's state and the
// stages: the per-triangle record of lightmap planning (TriangleData and its
// table) and the triangle vertex accessor. (The run-wide state itself is
// BakeluxState, in unit bakelux.)
//
// Vertex records live in the mesh's raw triangle array with the stride from
// its header, so a vertex is referred to by its number in that array and
// read or written through getVertex / setVertex (formats/briq.h), never
// through a pointer cast into the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/briq.h"

// Number of a vertex record in sceneMesh's vertex array.
using VertexRef = size_t;

struct TriangleVertices {
    VertexRef vertex0, vertex1, vertex2;
};

// One per mesh triangle, in triangle order; filled by lightmap planning.
struct TriangleData {
    VertexRef vertex0 = 0, vertex1 = 0, vertex2 = 0;  // corners P0, P1, P2
    Vec3f edge1;            // P1 - P0
    Vec3f edge2;            // P2 - P0
    float planeDist = 0;    // dot(normal, P0)
    Vec3f normal;           // unit, along edge1 x edge2
    Vec3f origin;           // world point of lightmap coordinate (0, 0)
    Vec3f uSpan;            // origin to lightmap coordinate (1, 0)
    Vec3f vSpan;            // origin to lightmap coordinate (0, 1)
    float width = 0;        // world extent along u, border included
    float height = 0;       // world extent along v, border included
    uint16_t subsetIndex = kNoIndex;
    uint16_t textureIndex = kNoIndex;
    bool hasLightmap = false;
};

using TriangleTable = std::vector<TriangleData>;

// The three vertex records of triangle i: vertices 3i, 3i + 1, 3i + 2. The
// caller keeps i below the mesh's triangle count.
TriangleVertices triangleVertices(uint32_t triangle);

// Whether two planned triangles have exactly the same lightmap frame
// (origin, uSpan and vSpan, compared without tolerance).
bool equalFrames(const TriangleData& a, const TriangleData& b);
