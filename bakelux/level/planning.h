// Lightmap planning: every triangle gets its own rectangle on the world-space
// lumel grid. For each triangle the table record receives its edges, plane,
// unit normal and lightmap frame (origin, uSpan, vSpan, width, height), and
// its three vertices receive lightmap coordinates inside that rectangle.
//
// The rectangle lies in the plane of the two axes other than the normal's
// dominant one, snapped outward to multiples of the lumel size L and widened
// by one lumel on every side. A triangle whose normal or frame cannot be
// formed (a line, a point, a zero lumel size, an overflow) keeps the
// coordinates it was loaded with and gets no lightmap; that is logged as a
// warning and planning goes on.
#pragma once

#include <cstdint>
#include <optional>

#include "bakelux/level/global.h"
#include "bakelux/level/run_state.h"
#include "formats/briq.h"

struct LightmapFrame {
    Vec3f origin, uSpan, vSpan;
    float width = 0, height = 0;
    float u[3], v[3];  // the corners' lightmap coordinates
};

// Projection of p onto the plane of the two axes other than axis (the
// normal's dominant axis): the coordinates the lumel grid is laid on.
void project(int axis, Vec3f p, float& u, float& v);

// The frame of a triangle with corners p and unit normal n (plane distance
// d) on a grid of lumel size L; no value when the arithmetic fails.
std::optional<LightmapFrame> frameLightmap(const Vec3f p[3], Vec3f n, float d, float lumelSize);

// Plans triangle t of mesh into record; false when it gets no lightmap.
bool planTriangle(BriqFile& mesh, uint32_t t, float lumelSize, TriangleData& record);

// The stages: the octree over all triangles when shadows or indirect light
// trace the level (it sets sceneDiagonal), and the planning of every
// triangle of the mesh into the triangle table, with a logged warning for
// each that gets no lightmap.
void buildOctreeStage(BakeluxState& state);
void planTriangles(BakeluxState& state);
