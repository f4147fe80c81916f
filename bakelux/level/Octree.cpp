// Octree build, pruning and release; see Octree.h.
//
// The build keeps the references of the cells on the current path in one
// stack array: a cell's own references are a run of it, a child being filled
// appends its run behind the parent's, and the run is dropped when the
// child's subtree is done. Leaves copy their run into the tree's reference
// array when they are found to stay leaves, so the leaves' references end up
// in cell order. The corners are fetched once into a table indexed by
// triangle number.
#include "bakelux/level/Octree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "bakelux/math/MathVect.h"
#include "bakelux/math/aabb_tri.h"

namespace {

struct BuildRules {
    int32_t minTris;
    uint8_t maxLevels;
    float minSize;
};

struct Build {
    TriangleOctree& tree;
    BuildRules rules;
    std::vector<TriangleCorners> corners;  // by triangle number
    std::vector<TriangleRef> path;         // references of the cells being cut
    size_t cellBudget = 0;
    size_t refBudget = 0;
};

// The bounds every build keeps whatever its rules (see Octree.h); true,
// with the tree told why, when one keeps this cell from being cut.
bool atHardBound(Build& b, int depth) {
    if (depth >= kOctreeHardDepth) {
        b.tree.depthBounded = true;
        return true;
    }
    if (b.tree.nodes.size() + 8 > b.cellBudget) {
        b.tree.budgetBounded = true;
        return true;
    }
    return false;
}

bool insideBox(Vec3f p, Vec3f lo, Vec3f hi) {
    return lo.x <= p.x && p.x <= hi.x && lo.y <= p.y && p.y <= hi.y && lo.z <= p.z && p.z <= hi.z;
}

// Whether every axis of a cell still splits in single precision: both child
// centres differ from the cell's centre.
bool splitsInSinglePrecision(Vec3f c, float q) {
    return c.x - q < c.x && c.x < c.x + q && c.y - q < c.y && c.y < c.y + q && c.z - q < c.z &&
           c.z < c.z + q;
}

bool staysLeaf(const BuildRules& rules, const OctreeNode& cell, int32_t refCount, int depth) {
    if (rules.minTris > 0 && refCount < rules.minTris) return true;
    if (rules.minSize > 0.0f && cell.size / 2.0f < rules.minSize) return true;
    if (rules.maxLevels > 0) return depth >= rules.maxLevels;
    // No level rule. Where single precision cannot split the cell, its
    // children would repeat it (eight times over at each level); and where
    // only OCTREE.MIN_TRIS is left, cells around a point shared by that many
    // triangles would be cut forever.
    if (!splitsInSinglePrecision(cell.center, cell.size / 4.0f)) return true;
    return !(rules.minSize > 0.0f) && depth >= kOctreeDepthLimit;
}

OctreeNode emptyCell() {
    OctreeNode cell{};
    for (int32_t& child : cell.children) child = kNoCell;
    cell.parent = kNoCell;
    return cell;
}

// Child i: bit 0 of i picks the half along x, bit 1 along z, bit 2 along y;
// a clear bit means the half toward larger coordinates.
OctreeNode childCell(const OctreeNode& parent, int32_t parentIndex, int i) {
    OctreeNode child = emptyCell();
    child.parent = parentIndex;
    child.childIndex = uint8_t(i);
    float q = parent.size / 4.0f;
    Vec3f c = parent.center;
    child.center.x = (i & 1) ? c.x - q : c.x + q;
    child.center.y = (i & 4) ? c.y - q : c.y + q;
    child.center.z = (i & 2) ? c.z - q : c.z + q;
    child.boxMin = vecSub(child.center, Vec3f{q, q, q});
    child.boxMax = vecAdd(child.center, Vec3f{q, q, q});
    child.size = parent.size / 2.0f;
    return child;
}

// Appends to the path the references of the parent's run that touch the
// child: contained when all three corners lie in the child's box.
void fillChild(Build& b, const OctreeNode& child, size_t first, size_t count) {
    float h = child.size / 2.0f;
    Vec3f half{h, h, h};
    for (size_t j = first; j < first + count; ++j) {
        int32_t triangle = b.path[j].triangle;
        const TriangleCorners& t = b.corners[size_t(triangle)];
        int k = int(insideBox(t.p0, child.boxMin, child.boxMax)) + int(insideBox(t.p1, child.boxMin, child.boxMax)) +
                int(insideBox(t.p2, child.boxMin, child.boxMax));
        // Most triangles of the parent miss a given child along a box axis;
        // that test alone is cheap and gives the full test's answer.
        if (k == 0 && !triangleBoxAxesSeparate(child.center, half, t.p0, t.p1, t.p2) &&
            triangleOverlapsBox(child.center, half, t.p0, t.p1, t.p2))
            k = 4;
        if (k > 0) b.path.push_back(TriangleRef{triangle, uint16_t(k == 3 ? 1 : 0)});
    }
}

void keepAsLeaf(Build& b, int32_t cellIndex, size_t first, size_t count) {
    std::vector<TriangleRef>& refs = b.tree.refs;
    if (refs.size() + count > std::numeric_limits<uint32_t>::max() || refs.size() + count > b.refBudget) {
        b.tree.referencesBounded = true;
        throw std::length_error("octree references");
    }
    OctreeNode& cell = b.tree.nodes[size_t(cellIndex)];
    cell.firstRef = uint32_t(refs.size());
    cell.refCount = int32_t(count);
    refs.insert(refs.end(), b.path.begin() + std::ptrdiff_t(first), b.path.begin() + std::ptrdiff_t(first + count));
}

// The cell's references are path[first .. first + count). Cells are appended
// to the node array as they receive their triangles, so indices stay valid
// across the recursion while references into the array would not.
void subdivide(Build& b, int32_t cellIndex, size_t first, size_t count, int depth) {
    if (staysLeaf(b.rules, b.tree.nodes[size_t(cellIndex)], int32_t(count), depth) || atHardBound(b, depth)) {
        keepAsLeaf(b, cellIndex, first, count);
        return;
    }
    for (int i = 0; i < 8; ++i) {
        OctreeNode child = childCell(b.tree.nodes[size_t(cellIndex)], cellIndex, i);
        size_t childFirst = b.path.size();
        fillChild(b, child, first, count);
        size_t childCount = b.path.size() - childFirst;
        if (childCount == 0) continue;

        if (b.tree.nodes.size() >= size_t(std::numeric_limits<int32_t>::max())) throw std::length_error("octree cells");
        int32_t childIndex = int32_t(b.tree.nodes.size());
        b.tree.nodes.push_back(child);
        b.tree.nodes[size_t(cellIndex)].children[i] = childIndex;
        subdivide(b, childIndex, childFirst, childCount, depth + 1);
        b.path.resize(childFirst);
    }
    OctreeNode& cell = b.tree.nodes[size_t(cellIndex)];
    cell.isInternal = true;
    cell.firstRef = 0;
    cell.refCount = 0;
}

// The smallest cube around the bounding box of all corners: the largest
// extent is kept, the other axes are widened about the box's centre.
OctreeNode rootCell(const std::vector<TriangleCorners>& corners) {
    Vec3f lo = corners[0].p0, hi = lo;
    auto extend = [&](Vec3f p) {
        if (p.x < lo.x) lo.x = p.x;
        if (p.x > hi.x) hi.x = p.x;
        if (p.y < lo.y) lo.y = p.y;
        if (p.y > hi.y) hi.y = p.y;
        if (p.z < lo.z) lo.z = p.z;
        if (p.z > hi.z) hi.z = p.z;
    };
    for (const TriangleCorners& t : corners) {
        extend(t.p0);
        extend(t.p1);
        extend(t.p2);
    }
    Vec3f extent = vecSub(hi, lo);
    float s = extent.x;
    if (extent.y > s) s = extent.y;
    if (extent.z > s) s = extent.z;

    OctreeNode root = emptyCell();
    root.size = s;
    float halfS = s / 2.0f;
    auto fit = [&](float low, float high, float ext, float& center, float& boxMin, float& boxMax) {
        center = low * 0.5f + high * 0.5f;  // halves first: no overflow
        boxMin = ext < s ? center - halfS : low;
        boxMax = ext < s ? center + halfS : high;
    };
    fit(lo.x, hi.x, extent.x, root.center.x, root.boxMin.x, root.boxMax.x);
    fit(lo.y, hi.y, extent.y, root.center.y, root.boxMin.y, root.boxMax.y);
    fit(lo.z, hi.z, extent.z, root.center.z, root.boxMin.z, root.boxMax.z);
    return root;
}

// Drops each uncontained reference to a triangle that some cell holds
// wholly, removes leaves left without references, and closes the gaps in
// the node and reference arrays.
void pruneReferences(TriangleOctree& tree, int32_t triangleCount) {
    std::vector<uint8_t> heldWholly(size_t(triangleCount), 0);
    for (const TriangleRef& r : tree.refs)
        if (r.contained) heldWholly[size_t(r.triangle)] = 1;

    std::vector<TriangleRef> kept;
    kept.reserve(tree.refs.size());
    std::vector<int32_t> newIndex(tree.nodes.size(), kNoCell);
    int32_t nextIndex = 0;
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        OctreeNode& cell = tree.nodes[i];
        if (cell.refCount > 0) {
            size_t start = kept.size();
            for (const TriangleRef& r : cellRefs(tree, cell))
                if (r.contained || !heldWholly[size_t(r.triangle)]) kept.push_back(r);
            if (kept.size() == start) {
                tree.nodes[size_t(cell.parent)].children[cell.childIndex] = kNoCell;
                continue;
            }
            cell.firstRef = uint32_t(start);
            cell.refCount = int32_t(kept.size() - start);
        }
        newIndex[i] = nextIndex++;
    }

    size_t out = 0;
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        if (newIndex[i] == kNoCell) continue;
        OctreeNode cell = tree.nodes[i];
        if (cell.parent != kNoCell) cell.parent = newIndex[size_t(cell.parent)];
        for (int32_t& child : cell.children)
            if (child != kNoCell) child = newIndex[size_t(child)];
        tree.nodes[out++] = cell;
    }
    tree.nodes.resize(out);
    tree.refs = std::move(kept);
}

}  // namespace

TriangleOctree buildOctree(int32_t triangleCount, int32_t minTris, uint8_t maxLevels, float minSize,
                           const TriangleFetcher& fetchTriangle) {
    TriangleOctree tree;
    if (triangleCount < 1 || !fetchTriangle || minTris < 0 || minSize < 0.0f) return tree;
    if (minTris == 0 && minSize == 0.0f && maxLevels == 0) return tree;  // nothing would stop the cuts

    try {
        {
            Build b{tree, BuildRules{minTris, maxLevels, minSize}, {}, {},
                    std::max(kOctreeMinCellBudget, kOctreeCellsPerTriangle * size_t(triangleCount)),
                    std::max(kOctreeMinRefBudget, kOctreeRefsPerTriangle * size_t(triangleCount))};
            b.corners.reserve(size_t(triangleCount));
            for (int32_t i = 0; i < triangleCount; ++i) b.corners.push_back(fetchTriangle(i));

            tree.nodes.push_back(rootCell(b.corners));
            b.path.reserve(2 * size_t(triangleCount));
            for (int32_t i = 0; i < triangleCount; ++i) b.path.push_back(TriangleRef{i, 1});

            subdivide(b, 0, 0, size_t(triangleCount), 1);
        }  // the corner table and the path go here
        pruneReferences(tree, triangleCount);
    } catch (const std::bad_alloc&) {
        freeOctree(tree);
        tree.outOfMemory = true;
        return tree;
    } catch (const std::length_error&) {
        freeOctree(tree);
        return tree;
    }
    tree.built = true;
    return tree;
}

void freeOctree(TriangleOctree& tree) {
    std::vector<OctreeNode>().swap(tree.nodes);
    std::vector<TriangleRef>().swap(tree.refs);
    tree.built = false;
}

OctreeStageResult buildSceneOctree(TriangleOctree& tree, int32_t triangleCount, int32_t minTris,
                                   int32_t maxLevelsSetting, float minSize, const TriangleFetcher& fetchTriangle) {
    freeOctree(tree);
    OctreeStageResult result;
    uint8_t maxLevels = uint8_t(uint32_t(maxLevelsSetting) & 0xFFu);
    tree = buildOctree(triangleCount, minTris, maxLevels, minSize, fetchTriangle);
    result.referencesBounded = tree.referencesBounded;
    result.outOfMemory = tree.outOfMemory;
    if (!tree.built) return result;

    const OctreeNode& root = octreeRoot(tree);
    result.built = true;
    result.sceneDiagonal = vecLength(vecSub(root.boxMax, root.boxMin));
    result.cellCount = tree.nodes.size();
    result.refCount = tree.refs.size();
    result.depthBounded = tree.depthBounded;
    result.budgetBounded = tree.budgetBounded;
    return result;
}
