// Octree of the scene's triangles. No ray walks it (the ray engine has its
// own hierarchy): it is built for its settings (OCTREE.*), its messages and
// warnings and the scene's diagonal, which directional lights' rays start
// from, and its built flag says whether the level is traced. Every cell is a cube;
// a triangle is referenced by each leaf it touches, faces included, and after
// pruning only by leaves that hold it wholly whenever such a leaf exists.
//
// The tree stores 32-bit triangle numbers only; the build fetches each
// triangle's corners once through the caller's fetcher and reads nothing of
// the generator's run-wide state. Cells live in one array in the order in
// which they received their triangles (root first, then depth first, children
// in slot order), which is also the order a depth-first walk in slot order
// visits them; children are array indices, and a leaf's references are one
// run of the tree's reference array.
//
// Limits: at most OCTREE.MAX_LEVELS levels (low 8 bits, root = level 1).
// With that rule off (0), a cell also stays a leaf when single precision can
// no longer split it (a child would not be smaller than the cell along some
// axis), and, when OCTREE.MIN_SIZE is off too, at kOctreeDepthLimit levels,
// so the build always ends. Allocation failure leaves the tree unbuilt and
// empty.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "formats/briq.h"

// Depth at which subdivision stops when neither OCTREE.MAX_LEVELS nor
// OCTREE.MIN_SIZE is set. It bounds the work where OCTREE.MIN_TRIS alone
// would cut for ever: around a point shared by that many triangles the cost
// grows with the depth, and with OCTREE.MIN_TRIS 1 every surface is cut into
// about 4^(depth - 1) cells per face area of the root.
constexpr int kOctreeDepthLimit = 10;

// Bounds that hold whatever the settings, so that no setting can make the
// build take all the memory there is: no cell deeper than kOctreeHardDepth
// levels (the root is level 1), and no more cells than kOctreeCellsPerTriangle
// per triangle or kOctreeMinCellBudget, whichever is more. The default
// settings (6 levels at most, 299,593 cells) never reach either. A cell that
// a bound stops stays a leaf; the tree says which bound stopped one.
constexpr int kOctreeHardDepth = 16;
constexpr size_t kOctreeCellsPerTriangle = 64;
constexpr size_t kOctreeMinCellBudget = size_t(1) << 19;
// The leaves' references are bounded the same way (8 bytes each): many
// triangles crowded into the same cells (copies of one triangle, say) are
// held by every leaf they touch. A build that would pass the bound is
// refused before it allocates (TriangleOctree::referencesBounded).
constexpr size_t kOctreeRefsPerTriangle = 256;
constexpr size_t kOctreeMinRefBudget = size_t(1) << 22;

constexpr int32_t kNoCell = -1;

struct TriangleRef {
    int32_t triangle;    // triangle number
    uint16_t contained;  // 1 when all three corners lie in the cell, faces included
};

struct OctreeNode {
    // Read by the shadow rays.
    Vec3f boxMin;
    Vec3f boxMax;
    int32_t children[8];  // cell indices; kNoCell where a sub-cell is absent
    uint32_t firstRef;    // a leaf's references: refs[firstRef .. firstRef + refCount)
    int32_t refCount;     // 0 for a subdivided cell
    bool isInternal;      // subdivided; only children count then
    // Build geometry and bookkeeping.
    uint8_t childIndex;   // slot in the parent's children
    int32_t parent;       // kNoCell for the root
    Vec3f center;
    float size;           // edge length
};

struct TriangleOctree {
    std::vector<OctreeNode> nodes;  // nodes[0] is the root once built
    std::vector<TriangleRef> refs;
    bool built = false;
    bool depthBounded = false;   // kOctreeHardDepth kept a cell from being cut
    bool budgetBounded = false;  // the cell budget kept a cell from being cut
    bool referencesBounded = false;  // not built: the leaves would pass the reference budget
    bool outOfMemory = false;        // not built: memory ran out
};

struct TriangleCorners {
    Vec3f p0, p1, p2;
};

using TriangleFetcher = std::function<TriangleCorners(int32_t triangle)>;

// Builds the tree; its built flag tells whether that succeeded. Refused
// (unbuilt) for triangleCount < 1, no fetcher, minTris < 0, minSize < 0, and
// for minTris, minSize and maxLevels all 0. The fetcher is called once per
// triangle, in number order.
TriangleOctree buildOctree(int32_t triangleCount, int32_t minTris, uint8_t maxLevels, float minSize,
                           const TriangleFetcher& fetchTriangle);

// Releases every cell and array; the tree is empty and unbuilt afterwards.
void freeOctree(TriangleOctree& tree);

inline const OctreeNode& octreeRoot(const TriangleOctree& tree) { return tree.nodes[0]; }

inline std::span<const TriangleRef> cellRefs(const TriangleOctree& tree, const OctreeNode& cell) {
    return std::span<const TriangleRef>(tree.refs.data() + cell.firstRef, size_t(cell.refCount));
}

// What the generator's octree stage needs: the build's outcome, the scene
// diagonal (root boxMax - root boxMin, its length) and the tree's size.
struct OctreeStageResult {
    bool built = false;
    float sceneDiagonal = 0.0f;  // 0 unless built
    size_t cellCount = 0;
    size_t refCount = 0;
    bool depthBounded = false;   // as in TriangleOctree
    bool budgetBounded = false;
    bool referencesBounded = false;  // why it was not built, as in TriangleOctree
    bool outOfMemory = false;
};

// The octree stage's work with the settings as the script holds them: only
// the low 8 bits of maxLevelsSetting reach the build (256 acts as 0, 257 as
// 1). Clears tree first; leaves it built or empty.
OctreeStageResult buildSceneOctree(TriangleOctree& tree, int32_t triangleCount, int32_t minTris,
                                   int32_t maxLevelsSetting, float minSize, const TriangleFetcher& fetchTriangle);
