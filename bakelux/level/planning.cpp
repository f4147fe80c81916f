// Lightmap planning and the octree stage, two stages of the generator's main
// sequence. See planning.h.
#include "bakelux/level/planning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "bakelux/math/MathTri.h"
#include "bakelux/math/MathVect.h"
#include "bakelux/script/sse.h"
#include "formats/run.h"

namespace {

// The point of the plane dot(n, p) = d whose other two coordinates are the
// lightmap-plane coordinates (U, V).
Vec3f planePoint(int axis, Vec3f n, float d, float U, float V) {
    // Solves the plane equation for the dominant coordinate, so the divisor is the normal's
    // largest component. The U and V slots must match project(). With n = (0, 0, 1), d = 5, U =
    // 16, V = 8 the point is (16, 8, 5).
    if (axis == 0) return {(d - n.z * U - n.y * V) / n.x, V, U};
    if (axis == 1) return {U, (d - n.x * U - n.z * V) / n.y, V};
    return {U, V, (d - n.x * U - n.y * V) / n.z};
}

// Grid lines at or below m (for a minimum) or at or above it (for a
// maximum); the grid runs through multiples of L.
float snapDown(float m, float L) {
    // trunc rounds toward zero, which lands above a negative m, hence the step back: with L = 8,
    // 13 gives 8, while -3 gives 0 and then -8. A value already on a line stays there.
    const float t = L * std::trunc(m / L);
    return t > m ? t - L : t;
}

float snapUp(float m, float L) {
    // The mirror case: truncation falls short for positive m, so 13 with L = 8 gives 8 and then
    // 16, while -3 gives 0 at once.
    const float t = L * std::trunc(m / L);
    return t < m ? t + L : t;
}

bool finite(float x) { return std::isfinite(x); }

// The octree settings asked for more cells than any build makes (see
// Octree.h); the tree is still right, only coarser there.
void warnOctreeBounds(BakeluxState& state, const OctreeStageResult& result) {
    if (result.depthBounded) {
        logLine(state, "- Warning! octree cells stop at " + std::to_string(kOctreeHardDepth) +
                           " levels whatever octree.max_levels and octree.min_size say.");
    }
    // Tested apart from the depth limit, since one build can report both.
    if (result.budgetBounded) {
        logLine(state, "- Warning! octree stopped at " + std::to_string(result.cellCount) +
                           " cells (the most it makes for this many triangles); raise octree.min_tris or "
                           "lower octree.max_levels.");
    }
}

// The text starts with a line break because planTriangles leaves its progress line open on the
// console. The fixed words and a ten-digit number fit in the 160 characters.
void warnNoLightmap(BakeluxState& state, uint32_t t) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "\n- Warning! cannot create a lightmap for triangle #%u.\n"
                  "  Maybe triangle shape it's a line or a point.",
                  t);
    logLine(state, text);
}

}  // namespace

void project(int axis, Vec3f p, float& u, float& v) {
    // For axis 0, u is z and v is y, the pairing planePoint undoes. Changing it in one place only
    // would put the frame's origin and spans off the triangle.
    if (axis == 0) {
        u = p.z;
        v = p.y;
    } else if (axis == 1) {
        u = p.x;
        v = p.z;
    } else {
        u = p.x;
        v = p.y;
    }
}

std::optional<LightmapFrame> frameLightmap(const Vec3f p[3], Vec3f n, float d, float L) {
    const int axis = dominantAxis(n);
    LightmapFrame f;
    for (int k = 0; k < 3; ++k) project(axis, p[k], f.u[k], f.v[k]);

    float minU = f.u[0], maxU = f.u[0], minV = f.v[0], maxV = f.v[0];
    for (int k = 1; k < 3; ++k) {
        if (f.u[k] < minU) minU = f.u[k];
        if (f.u[k] > maxU) maxU = f.u[k];
        if (f.v[k] < minV) minV = f.v[k];
        if (f.v[k] > maxV) maxV = f.v[k];
    }
    // The extra lumel on each side is the border, and it is added even when a corner lies on a
    // grid line. With L = 8 and corners from 3 to 13 along u, the range becomes -8 to 24: width
    // 32, or four lumels.
    minU = snapDown(minU, L) - L;
    minV = snapDown(minV, L) - L;
    maxU = snapUp(maxU, L) + L;
    maxV = snapUp(maxV, L) + L;
    f.width = maxU - minU;
    f.height = maxV - minV;
    for (int k = 0; k < 3; ++k) {
        // Coordinates become fractions of the bordered rectangle: in a range of -8 to 24, a corner
        // at 3 gets 11 / 32 = 0.34375.
        f.u[k] = (f.u[k] - minU) / f.width;
        f.v[k] = (f.v[k] - minV) / f.height;
    }

    f.origin = planePoint(axis, n, d, minU, minV);
    // Spans are differences of points on the triangle's plane, so on a tilted triangle they are
    // longer than width and height, which are measured in the projection.
    f.uSpan = vecSub(planePoint(axis, n, d, maxU, minV), f.origin);
    f.vSpan = vecSub(planePoint(axis, n, d, minU, maxV), f.origin);

    // A zero lumel size, a zero extent or an overflow shows as a value that
    // is not finite somewhere along the way.
    bool ok = finite(f.width) && finite(f.height) && f.width > 0 && f.height > 0 && vecIsFinite(f.origin) &&
              vecIsFinite(f.uSpan) && vecIsFinite(f.vSpan);
    for (int k = 0; k < 3; ++k) ok = ok && finite(f.u[k]) && finite(f.v[k]);
    // With L = 0 the snapping multiplies zero by an infinity or NaN, so width is NaN and the frame
    // is refused here.
    if (!ok) return std::nullopt;
    return f;
}

// The record is filled as the steps succeed, so a refused triangle may keep its edges, normal and
// plane distance. The mesh is written only after the last check, which leaves a refused triangle's
// vertices as loaded.
bool planTriangle(BriqFile& mesh, uint32_t t, float lumelSize, TriangleData& record) {
    const TriangleVertices corners = triangleVertices(t);
    record.vertex0 = corners.vertex0;
    record.vertex1 = corners.vertex1;
    record.vertex2 = corners.vertex2;
    BriqVertex vertex[3] = {getVertex(mesh, corners.vertex0), getVertex(mesh, corners.vertex1),
                            getVertex(mesh, corners.vertex2)};
    const Vec3f p[3] = {vertex[0].position, vertex[1].position, vertex[2].position};
    const TriangleEdges edges = triangleEdges(p[0], p[1], p[2]);
    record.edge1 = edges.edge1;
    record.edge2 = edges.edge2;

    const std::optional<Vec3f> normal = triangleNormal(edges.edge1, edges.edge2);
    if (!normal) return false;
    record.normal = *normal;
    record.planeDist = vecDot(*normal, p[0]);
    if (!finite(record.planeDist)) return false;

    const std::optional<LightmapFrame> frame = frameLightmap(p, *normal, record.planeDist, lumelSize);
    if (!frame) return false;
    record.origin = frame->origin;
    record.uSpan = frame->uSpan;
    record.vSpan = frame->vSpan;
    record.width = frame->width;
    record.height = frame->height;
    const VertexRef refs[3] = {corners.vertex0, corners.vertex1, corners.vertex2};
    // The whole vertex records read above are written back with only the lightmap coordinates
    // changed, so positions and other fields survive.
    for (int k = 0; k < 3; ++k) {
        vertex[k].lightmapU = frame->u[k];
        vertex[k].lightmapV = frame->v[k];
        setVertex(mesh, refs[k], vertex[k]);
    }
    record.hasLightmap = true;
    return true;
}

// The triangle table must already have a record for each mesh triangle, as it is indexed here
// without being resized.
void planTriangles(BakeluxState& state) {
    std::printf("Calculating some triangle data... (plz wait)");
    std::fflush(stdout);
    BriqFile& mesh = state.sceneMesh;
    TriangleTable& table = state.triangleTable;
    const std::vector<int32_t> subsetOf = triangleSubsets(mesh);
    for (uint32_t t = 0; t < mesh.header.triangleCount; ++t) {
        TriangleData& record = table[t];
        // Resetting first clears hasLightmap and leaves no values from an earlier plan if
        // planTriangle gives up early.
        record = TriangleData{};
        uint16_t texture = kNoIndex, lightmap = kNoIndex;
        subsetIndices(mesh, subsetOf[t], texture, lightmap);
        // A negative subset means the triangle belongs to none; planLightmaps treats kNoIndex as
        // enabled. The indices are set before planning so that refused triangles have them too.
        record.subsetIndex = subsetOf[t] < 0 ? kNoIndex : uint16_t(subsetOf[t]);
        record.textureIndex = texture;
        if (!planTriangle(mesh, t, state.settings.lightmap.LUMEL_SIZE, record)) {
            record.hasLightmap = false;
            warnNoLightmap(state, t);
        }
    }
    // The trailing spaces wipe out the rest of the longer progress text that the carriage return
    // goes back over.
    std::printf("\r* Triangle data calculated.                 \n");
    std::fflush(stdout);
}

void buildOctreeStage(BakeluxState& state) {
    // Cleared before the early return, so a run that traces no rays ends with no tree and a
    // diagonal of 0.
    freeOctree(state.octree);
    state.sceneDiagonal = 0.0f;
    // Indirect light traces the level also without shadows.
    if (!state.shadowsEnabled && !levelNeedsRays(state.settings)) return;
    std::printf("Creating octree... (plz wait)");
    std::fflush(stdout);
    const BriqFile& mesh = state.sceneMesh;
    // Corners are read from the mesh on request instead of being copied into a second array.
    // Planning changes only lightmap coordinates, so the positions are the same before and after
    // it.
    const TriangleFetcher fetch = [&mesh](int32_t t) {
        const TriangleVertices v = triangleVertices(uint32_t(t));
        return TriangleCorners{getVertex(mesh, v.vertex0).position, getVertex(mesh, v.vertex1).position,
                               getVertex(mesh, v.vertex2).position};
    };
    // Triangle counts beyond the signed range cannot be held in memory anyway;
    // the build refuses them as it refuses an empty mesh.
    const int32_t count = mesh.header.triangleCount > 0x7FFFFFFFu ? 0 : int32_t(mesh.header.triangleCount);
    const OctreeSettings& settings = state.settings.octree;
    const OctreeStageResult result =
        buildSceneOctree(state.octree, count, settings.MIN_TRIS, settings.MAX_LEVELS, settings.MIN_SIZE, fetch);
    // The specific causes are tested before the general built flag, so each is reported as itself
    // and not as the plain octree error.
    if (result.outOfMemory) throw std::bad_alloc();
    if (result.referencesBounded)
        failRun("\rERROR: the octree would hold more than %llu triangle references (%d triangles crowd the same "
                "cells); raise OCTREE.MIN_TRIS or lower OCTREE.MAX_LEVELS.",
                (unsigned long long)std::max(kOctreeMinRefBudget, kOctreeRefsPerTriangle * size_t(count)), count);
    if (!result.built) failRun("\rError while creating Octree! ");
    state.sceneDiagonal = result.sceneDiagonal;
    std::printf("\r* Octree successfully created.\n");
    std::fflush(stdout);
    // Reaching a depth or cell limit does not fail the stage: the tree is kept, and the warnings
    // come after the progress line has been closed.
    warnOctreeBounds(state, result);
}
