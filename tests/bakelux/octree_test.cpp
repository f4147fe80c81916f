/*
 * Builds octrees over hand-made and random triangle sets and checks the cell geometry, the rules
 * that stop cutting, the pruning of references and the flat layout of nodes and refs. A scene is a
 * vector of corners; fetcherFor hands its triangles to the builder by index, and build shortens
 * the call to buildOctree. Cells name their parent and children by index into tree.nodes, so the
 * helpers follow those links to measure depth and shape. The larger scenes go through
 * expectSoundTree, which walks the whole tree and then compares each leaf's references with the
 * scene.
 */
#include "bakelux/level/Octree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bakelux/math/MathVect.h"
#include "bakelux/math/aabb_tri.h"

namespace {

using Triangles = std::vector<TriangleCorners>;

// The lambda keeps a reference to tris, so the vector must outlive the fetcher. The index is not
// checked.
TriangleFetcher fetcherFor(const Triangles& tris) {
    return [&tris](int32_t i) { return tris[size_t(i)]; };
}

TriangleOctree build(const Triangles& tris, int32_t minTris, uint8_t maxLevels, float minSize) {
    return buildOctree(int32_t(tris.size()), minTris, maxLevels, minSize, fetcherFor(tris));
}

// Counts the cells on the path up to the root, with the root as 1. This matches the numbering of
// max levels, where 1 means the root alone.
int depthOf(const TriangleOctree& tree, int32_t cell) {
    int depth = 1;
    while (tree.nodes[size_t(cell)].parent != kNoCell) {
        cell = tree.nodes[size_t(cell)].parent;
        ++depth;
    }
    return depth;
}

// Gives 0 for a tree without nodes, which no built tree can return.
int maxDepth(const TriangleOctree& tree) {
    int deepest = 0;
    for (size_t i = 0; i < tree.nodes.size(); ++i) deepest = std::max(deepest, depthOf(tree, int32_t(i)));
    return deepest;
}

// The slots come out in ascending order, so a test can compare them with a literal list.
std::vector<int32_t> presentChildren(const OctreeNode& cell) {
    std::vector<int32_t> slots;
    for (int i = 0; i < 8; ++i)
        if (cell.children[i] != kNoCell) slots.push_back(i);
    return slots;
}

void expectVec(Vec3f actual, Vec3f expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

// Signs of child i's offset from its parent's centre: bit 0 picks x, bit 1 z,
// bit 2 y, a set bit meaning the lower half.
const Vec3f kChildSigns[8] = {{1, 1, 1},   {-1, 1, 1},  {1, 1, -1},  {-1, 1, -1},
                              {1, -1, 1},  {-1, -1, 1}, {1, -1, -1}, {-1, -1, -1}};

// One small triangle in each octant of the cube -4 ... 4, triangle i in the
// octant of child i, each touching its outer cube corner.
Triangles octantScene() {
    // For signs (1, 1, 1) the corners are (4, 4, 4), (3, 4, 4) and (4, 3, 4). They stay at least 3
    // away from the centre planes, so one cut places each triangle wholly inside a single child.
    Triangles tris;
    for (const Vec3f& s : kChildSigns)
        tris.push_back({{4 * s.x, 4 * s.y, 4 * s.z}, {3 * s.x, 4 * s.y, 4 * s.z}, {4 * s.x, 3 * s.y, 4 * s.z}});
    return tris;
}

// n triangles around the origin in the plane z = 0, all sharing the corner
// (0, 0, 0), offset by `at`.
Triangles fanScene(int n, Vec3f at, float radius) {
    Triangles tris;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i) {
        // The angles are worked out in double and narrowed to float only once the corner is known.
        double a0 = 2 * pi * i / n, a1 = 2 * pi * (i + 1) / n;
        Vec3f p1{float(radius * std::cos(a0)), float(radius * std::sin(a0)), 0};
        Vec3f p2{float(radius * std::cos(a1)), float(radius * std::sin(a1)), 0};
        tris.push_back({at, vecAdd(at, p1), vecAdd(at, p2)});
    }
    return tris;
}

Triangles randomScene(int count, unsigned seed) {
    // A fixed seed repeats the scene from run to run. The standard leaves the distribution's
    // algorithm to the library, so positions may differ between platforms, and tests should not
    // depend on particular coordinates.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> place(0.0f, 1000.0f), spread(-6.0f, 6.0f);
    Triangles tris;
    tris.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // Braced initializers are evaluated left to right, so the draws go to x, y and z in that
        // order. Parentheses would leave the order open.
        Vec3f p{place(rng), place(rng), place(rng)};
        tris.push_back({p, {p.x + spread(rng), p.y + spread(rng), p.z + spread(rng)},
                        {p.x + spread(rng), p.y + spread(rng), p.z + spread(rng)}});
    }
    return tris;
}

// Both ends are inclusive, so a point on a face shared by two cells lies inside both. The
// containment check in expectSoundTree relies on this.
bool cornerInside(Vec3f p, const OctreeNode& c) {
    return c.boxMin.x <= p.x && p.x <= c.boxMax.x && c.boxMin.y <= p.y && p.y <= c.boxMax.y &&
           c.boxMin.z <= p.z && p.z <= c.boxMax.z;
}

bool touches(const TriangleCorners& t, const OctreeNode& c) {
    // The overlap test takes half extents. It is needed besides the corner tests because a
    // triangle can cross a cell without having a corner in it.
    float h = c.size / 2.0f;
    return cornerInside(t.p0, c) || cornerInside(t.p1, c) || cornerInside(t.p2, c) ||
           triangleOverlapsBox(c.center, {h, h, h}, t.p0, t.p1, t.p2);
}

bool leafHolds(const TriangleOctree& tree, const OctreeNode& cell, int32_t triangle) {
    for (const TriangleRef& r : cellRefs(tree, cell))
        if (r.triangle == triangle) return true;
    return false;
}

TEST(BuildOctree, OneTriangleStaysARootLeaf) {
    Triangles tris = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
    TriangleOctree tree = build(tris, 25, 6, 0.0f);
    ASSERT_TRUE(tree.built);
    ASSERT_EQ(tree.nodes.size(), 1u);
    const OctreeNode& root = octreeRoot(tree);
    EXPECT_FALSE(root.isInternal);
    EXPECT_EQ(root.parent, kNoCell);
    ASSERT_EQ(root.refCount, 1);
    EXPECT_EQ(cellRefs(tree, root)[0].triangle, 0);
    // The root cube encloses the whole scene, so its reference is a contained one.
    EXPECT_EQ(cellRefs(tree, root)[0].contained, 1);
    EXPECT_TRUE(presentChildren(root).empty());
}

TEST(BuildOctree, RefusesSettingsThatCannotWork) {
    Triangles tris = octantScene();
    struct Case {
        const char* what;
        int32_t count, minTris;
        uint8_t maxLevels;
        float minSize;
        bool withFetcher;
    };
    // Each row spoils one thing. In the last, min tris, max levels and min size are all 0, which
    // switches off all three stop rules.
    const Case cases[] = {
        {"no triangles", 0, 25, 6, 0.0f, true},
        {"negative count", -1, 25, 6, 0.0f, true},
        {"no fetcher", 8, 25, 6, 0.0f, false},
        {"negative min tris", 8, -1, 6, 0.0f, true},
        {"negative min size", 8, 25, 6, -0.5f, true},
        {"no rule stops", 8, 0, 0, 0.0f, true},
    };
    for (const Case& c : cases) {
        TriangleOctree tree = buildOctree(c.count, c.minTris, c.maxLevels, c.minSize,
                                          c.withFetcher ? fetcherFor(tris) : TriangleFetcher());
        // A refusal must leave no partial nodes or references behind, besides the cleared flag.
        EXPECT_FALSE(tree.built) << c.what;
        EXPECT_TRUE(tree.nodes.empty()) << c.what;
        EXPECT_TRUE(tree.refs.empty()) << c.what;
    }
    // Each rule alone is enough.
    EXPECT_TRUE(build(tris, 1, 0, 0.0f).built);
    EXPECT_TRUE(build(tris, 0, 2, 0.0f).built);
    EXPECT_TRUE(build(tris, 0, 0, 1.0f).built);
}

TEST(BuildOctree, RootIsTheBoundingCubeWidenedAboutItsCentre) {
    // The scene spans 4 by 2 by 1 with its centre at (2, 1, 0.5). The longest side sets the edge
    // to 4, so the cube reaches 2 each way from the centre: y runs from -1 to 3 and z from -1.5 to
    // 2.5.
    Triangles tris = {{{0, 0, 0}, {4, 0, 0}, {0, 2, 1}}, {{1, 1, 1}, {2, 1, 1}, {1, 2, 0.5f}}};
    TriangleOctree tree;
    OctreeStageResult stage = buildSceneOctree(tree, 2, 25, 6, 0.0f, fetcherFor(tris));
    ASSERT_TRUE(stage.built);
    const OctreeNode& root = octreeRoot(tree);
    expectVec(root.boxMin, {0, -1, -1.5f});
    expectVec(root.boxMax, {4, 3, 2.5f});
    expectVec(root.center, {2, 1, 0.5f});
    EXPECT_EQ(root.size, 4.0f);
    // The diagonal is that of the widened cube, the square root of 48, not that of the 4 by 2 by 1
    // bounding box.
    EXPECT_EQ(stage.sceneDiagonal, vecLength({4, 4, 4}));
    EXPECT_EQ(stage.cellCount, 1u);
    EXPECT_EQ(stage.refCount, 2u);
}

TEST(BuildOctree, ChildrenAreNumberedXThenZThenY) {
    Triangles tris = octantScene();
    TriangleOctree tree = build(tris, 1, 2, 0.0f);
    ASSERT_TRUE(tree.built);
    const OctreeNode& root = octreeRoot(tree);
    EXPECT_TRUE(root.isInternal);
    EXPECT_EQ(root.refCount, 0);
    ASSERT_EQ(tree.nodes.size(), 9u);
    for (int i = 0; i < 8; ++i) {
        // Stops the test before kNoCell could be used as an index on the next line.
        ASSERT_NE(root.children[i], kNoCell);
        const OctreeNode& child = tree.nodes[size_t(root.children[i])];
        const Vec3f& s = kChildSigns[i];
        // The root has edge 8 around the origin, so each child has edge 4 and its centre lies 2
        // away along each axis.
        expectVec(child.center, {2 * s.x, 2 * s.y, 2 * s.z});
        expectVec(child.boxMin, {2 * s.x - 2, 2 * s.y - 2, 2 * s.z - 2});
        expectVec(child.boxMax, {2 * s.x + 2, 2 * s.y + 2, 2 * s.z + 2});
        EXPECT_EQ(child.size, 4.0f);
        EXPECT_EQ(child.childIndex, i);
        EXPECT_EQ(child.parent, 0);
        ASSERT_EQ(child.refCount, 1);
        EXPECT_EQ(cellRefs(tree, child)[0].triangle, i);
        EXPECT_EQ(cellRefs(tree, child)[0].contained, 1);
    }
}

TEST(BuildOctree, StopRules) {
    Triangles tris = octantScene();  // 8 triangles, root edge 8
    struct Case {
        const char* what;
        int32_t minTris;
        uint8_t maxLevels;
        float minSize;
        bool rootCut;
    };
    // A cell is cut only if it has at least min tris references, lies above max levels and would
    // get children no smaller than min size; 0 turns a rule off. The root has 8 references, so min
    // tris 8 cuts it and 9 does not. Its children would have edge 4, which passes min size 4 but
    // not 4.0001.
    const Case cases[] = {
        {"exactly min tris references", 8, 2, 0.0f, true},
        {"one fewer than min tris", 9, 2, 0.0f, false},
        {"max levels 1", 1, 1, 0.0f, false},
        {"max levels 1, no other rule", 0, 1, 0.0f, false},
        {"children exactly min size", 1, 2, 4.0f, true},
        {"min size above half the scene", 1, 2, 4.0001f, false},
        {"min size alone stops", 0, 0, 2.0f, true},
    };
    for (const Case& c : cases) {
        TriangleOctree tree = build(tris, c.minTris, c.maxLevels, c.minSize);
        ASSERT_TRUE(tree.built) << c.what;
        EXPECT_EQ(octreeRoot(tree).isInternal, c.rootCut) << c.what;
        EXPECT_EQ(tree.nodes.size() > 1, c.rootCut) << c.what;
    }
    // Min size 2 lets the children (edge 4) be cut once more, not twice.
    EXPECT_EQ(maxDepth(build(tris, 0, 0, 2.0f)), 3);
}

TEST(BuildSceneOctree, UsesTheLowEightBitsOfMaxLevels) {
    // These cases call buildSceneOctree directly, because the build helper takes max levels as a
    // uint8_t and would narrow the value before the call.
    Triangles tris = octantScene();
    TriangleOctree tree;
    EXPECT_TRUE(buildSceneOctree(tree, 8, 1, 257, 0.0f, fetcherFor(tris)).built);
    EXPECT_EQ(tree.nodes.size(), 1u);  // 257 acts as 1
    // The tree still holds the previous build here, so the check below also shows that a refused
    // build empties the tree it was given.
    EXPECT_FALSE(buildSceneOctree(tree, 8, 0, 256, 0.0f, fetcherFor(tris)).built);  // 256 acts as 0
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_TRUE(buildSceneOctree(tree, 8, 1, 258, 0.0f, fetcherFor(tris)).built);
    EXPECT_EQ(maxDepth(tree), 2);

    // No depth limit: 25 or more triangles meeting in a point are cut far
    // below the default six levels.
    Triangles fan = fanScene(32, {0, 0, 0}, 10.0f);
    // Only min tris 25 is left to stop the cutting, and cells at the shared corner keep all 32
    // triangles, so the depth passes 6. The same scene with max levels 6 ends exactly there.
    OctreeStageResult stage = buildSceneOctree(tree, 32, 25, 256, 0.0f, fetcherFor(fan));
    ASSERT_TRUE(stage.built);
    EXPECT_GT(maxDepth(tree), 6);
    EXPECT_EQ(stage.cellCount, tree.nodes.size());
    buildSceneOctree(tree, 32, 25, 6, 0.0f, fetcherFor(fan));
    EXPECT_EQ(maxDepth(tree), 6);
}

TEST(BuildOctree, TwoTrianglesInOppositeCorners) {
    // The root cube runs from 0 to 10 with its centre at 5. Triangle 1 is in the upper half on
    // each axis and goes to child 0; triangle 0 is in the lower half on each axis and goes to
    // child 7.
    Triangles tris = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{10, 10, 10}, {9, 10, 10}, {10, 9, 10}}};
    TriangleOctree tree = build(tris, 25, 6, 0.0f);
    ASSERT_TRUE(tree.built);
    EXPECT_EQ(octreeRoot(tree).refCount, 2);
    EXPECT_FALSE(octreeRoot(tree).isInternal);

    tree = build(tris, 1, 2, 0.0f);
    ASSERT_TRUE(tree.built);
    const OctreeNode& root = octreeRoot(tree);
    // Octants that no triangle touches get no cell, so their slots keep kNoCell.
    EXPECT_EQ(presentChildren(root), (std::vector<int32_t>{0, 7}));
    const OctreeNode& upper = tree.nodes[size_t(root.children[0])];
    const OctreeNode& lower = tree.nodes[size_t(root.children[7])];
    ASSERT_EQ(upper.refCount, 1);
    ASSERT_EQ(lower.refCount, 1);
    EXPECT_EQ(cellRefs(tree, upper)[0].triangle, 1);
    EXPECT_EQ(cellRefs(tree, lower)[0].triangle, 0);
    EXPECT_EQ(cellRefs(tree, upper)[0].contained, 1);
    EXPECT_EQ(cellRefs(tree, lower)[0].contained, 1);
}

TEST(BuildOctree, KeepsUncontainedReferencesOfATriangleNoCellHoldsWholly) {
    // Triangle 0 spans the lower half of the scene; triangle 1 sets the far
    // corner.
    Triangles tris = {{{0, 0, 1}, {8, 0, 1}, {0, 8, 1}}, {{8, 8, 8}, {7.5f, 8, 8}, {8, 7.5f, 8}}};
    TriangleOctree tree = build(tris, 1, 3, 0.0f);
    ASSERT_TRUE(tree.built);
    int leavesHolding = 0;
    for (const OctreeNode& cell : tree.nodes) {
        // The subtraction recovers the cell's index, which works only because cell is a reference
        // into tree.nodes. A copy in the loop would break it.
        if (cell.isInternal || depthOf(tree, int32_t(&cell - tree.nodes.data())) != 3) continue;
        if (!touches(tris[0], cell)) continue;
        ASSERT_TRUE(leafHolds(tree, cell, 0)) << cell.center.x << " " << cell.center.y << " " << cell.center.z;
        ++leavesHolding;
    }
    // Makes sure the loop did not pass for want of matching cells. At depth 3 the edge is 2, and
    // the plane z = 1 runs through the lowest layer of cells.
    EXPECT_GT(leavesHolding, 4);
    // The triangle is 8 long and the smallest cells have edge 2, so none can contain it. Dropping
    // its uncontained references would lose it altogether.
    for (const TriangleRef& r : tree.refs)
        if (r.triangle == 0) {
            EXPECT_EQ(r.contained, 0);
        }
}

TEST(BuildOctree, PruningKeepsOnlyTheContainedReference) {
    // Triangle 0 lies wholly in child 7 (x, y, z in 0 ... 4) and touches
    // child 6 (x in 4 ... 8) with its corner on x = 4.
    Triangles tris = {{{4, 1, 1}, {3, 1, 1}, {3, 2, 1}},
                      {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}},
                      {{8, 8, 8}, {7.5f, 8, 8}, {8, 7.5f, 8}}};
    TriangleOctree tree = build(tris, 1, 2, 0.0f);
    ASSERT_TRUE(tree.built);
    const OctreeNode& root = octreeRoot(tree);
    // Child 6 held only triangle 0, uncontained: it is gone.
    EXPECT_EQ(presentChildren(root), (std::vector<int32_t>{0, 7}));
    // The root and children 0 and 7 remain. A pruned child leaves no unused entry in nodes.
    EXPECT_EQ(tree.nodes.size(), 3u);
    const OctreeNode& low = tree.nodes[size_t(root.children[7])];
    ASSERT_EQ(low.refCount, 2);
    EXPECT_EQ(cellRefs(tree, low)[0].triangle, 0);
    EXPECT_EQ(cellRefs(tree, low)[0].contained, 1);
    EXPECT_EQ(cellRefs(tree, low)[1].triangle, 1);

    // One level more: child 6 is cut, and its only child (which held
    // triangle 0 by a corner) is pruned, leaving an internal cell without
    // children.
    tree = build(tris, 1, 3, 0.0f);
    ASSERT_TRUE(tree.built);
    int32_t six = octreeRoot(tree).children[6];
    ASSERT_NE(six, kNoCell);
    // An internal cell may therefore have no children at all, and code that walks the tree must
    // not expect to find one.
    EXPECT_TRUE(tree.nodes[size_t(six)].isInternal);
    EXPECT_EQ(tree.nodes[size_t(six)].refCount, 0);
    EXPECT_TRUE(presentChildren(tree.nodes[size_t(six)]).empty());
    // Inside child 7, the cell with x in 2 ... 4 and y and z in 0 ... 2 holds triangle 0 wholly.
    // Its neighbour above y = 2 touches only the corner (3, 2, 1), so that uncontained reference
    // is pruned too.
    for (const TriangleRef& r : tree.refs)
        if (r.triangle == 0) {
            EXPECT_EQ(r.contained, 1);
        }
}

// Checks that hold for every built tree.
void expectSoundTree(const TriangleOctree& tree, const Triangles& tris) {
    // A failed ASSERT returns from this helper only; the calling test goes on with its next
    // statement.
    ASSERT_TRUE(tree.built);
    // Cells are in depth-first order with children in slot order.
    int32_t expected = 0;
    std::vector<int32_t> stack = {0};
    while (!stack.empty()) {
        int32_t cell = stack.back();
        stack.pop_back();
        // The running count must equal the popped index. A cell reached twice or out of order
        // fails here, which also ends the walk if links form a loop.
        ASSERT_EQ(cell, expected++);
        const OctreeNode& c = tree.nodes[size_t(cell)];
        // Slots are pushed from 7 down to 0 so that the lowest one is popped first.
        for (int i = 7; i >= 0; --i)
            if (c.children[i] != kNoCell) {
                ASSERT_EQ(tree.nodes[size_t(c.children[i])].parent, cell);
                ASSERT_EQ(tree.nodes[size_t(c.children[i])].childIndex, i);
                stack.push_back(c.children[i]);
            }
    }
    // A cell that no parent links to would leave the count short of nodes.size().
    ASSERT_EQ(size_t(expected), tree.nodes.size());

    // seen counts a triangle's references over all leaves, and whole counts just the contained
    // ones.
    std::vector<int> seen(tris.size(), 0), whole(tris.size(), 0);
    uint32_t nextRef = 0;
    for (const OctreeNode& c : tree.nodes) {
        if (c.isInternal) {
            EXPECT_EQ(c.refCount, 0);
            continue;
        }
        // A leaf left without references must have been removed, not kept empty.
        ASSERT_GT(c.refCount, 0);
        EXPECT_EQ(c.firstRef, nextRef);  // leaves' references follow cell order
        nextRef += uint32_t(c.refCount);
        // Starting at -1 lets triangle 0 pass the strict comparison, which also rejects a triangle
        // listed twice in one leaf.
        int32_t previous = -1;
        for (const TriangleRef& r : cellRefs(tree, c)) {
            EXPECT_GT(r.triangle, previous);  // triangle order within a leaf
            previous = r.triangle;
            const TriangleCorners& t = tris[size_t(r.triangle)];
            bool all = cornerInside(t.p0, c) && cornerInside(t.p1, c) && cornerInside(t.p2, c);
            EXPECT_EQ(r.contained, all ? 1 : 0);
            EXPECT_TRUE(touches(t, c));
            seen[size_t(r.triangle)] += 1;
            whole[size_t(r.triangle)] += r.contained;
        }
    }
    // Together with the firstRef check this shows that the leaves' ranges cover refs with no gap,
    // overlap or remainder.
    EXPECT_EQ(size_t(nextRef), tree.refs.size());
    for (size_t t = 0; t < tris.size(); ++t) {
        ASSERT_GT(seen[t], 0) << "triangle " << t << " lost";
        // One contained reference removes the uncontained ones, so the two counts must agree. The
        // count can exceed 1, since a triangle lying in a shared face is contained in the cells on
        // both sides.
        if (whole[t] > 0) {
            EXPECT_EQ(whole[t], seen[t]) << "triangle " << t;
        }
    }
}

TEST(BuildOctree, RandomScenesGiveSoundTrees) {
    // The runs combine the rules differently: min tris with a level limit, min tris with a min
    // size and no level limit, and a level limit alone.
    Triangles tris = randomScene(3000, 7);
    expectSoundTree(build(tris, 25, 6, 0.0f), tris);
    expectSoundTree(build(tris, 4, 5, 0.0f), tris);
    expectSoundTree(build(tris, 10, 0, 20.0f), tris);
    expectSoundTree(build(tris, 0, 4, 0.0f), tris);
}

TEST(BuildOctree, TriangleNumbersBeyondSixteenBits) {
    Triangles tris = randomScene(70000, 11);
    TriangleOctree tree = build(tris, 25, 6, 0.0f);
    expectSoundTree(tree, tris);
    int32_t highest = 0;
    for (const TriangleRef& r : tree.refs) highest = std::max(highest, r.triangle);
    // An index cut to 16 bits could not exceed 65535; 69999 would turn into 4463.
    EXPECT_EQ(highest, 69999);
}

TEST(BuildOctree, FetchesEachTriangleOnceInOrder) {
    Triangles tris = randomScene(500, 3);
    std::vector<int32_t> calls;
    // The lambda records each request, so the fetcher needs to work for just one pass, from 0 up
    // to count - 1.
    TriangleOctree tree = buildOctree(500, 4, 6, 0.0f, [&](int32_t i) {
        calls.push_back(i);
        return tris[size_t(i)];
    });
    ASSERT_TRUE(tree.built);
    ASSERT_EQ(calls.size(), 500u);
    for (int32_t i = 0; i < 500; ++i) EXPECT_EQ(calls[size_t(i)], i);
}

TEST(BuildOctree, WithoutLevelOrSizeRuleTheDepthIsBounded) {
    // 32 triangles meet at the origin: every cell there keeps all of them.
    Triangles fan = fanScene(32, {0, 0, 0}, 10.0f);
    TriangleOctree tree = build(fan, 25, 0, 0.0f);
    ASSERT_TRUE(tree.built);
    // With level and size rules off, and 32 references always above min tris 25, only the
    // builder's own limit ends the cutting. It counts the root as 1, as depthOf does.
    EXPECT_EQ(maxDepth(tree), kOctreeDepthLimit);
    expectSoundTree(tree, fan);
}

TEST(BuildOctree, StopsWhereSinglePrecisionCannotSplitACell) {
    // Far from the origin the cells around the shared corner soon stop
    // shrinking; cutting them further would multiply identical cells.
    Triangles fan = fanScene(32, {1e7f, 1e7f, 1e7f}, 2.0f);
    TriangleOctree tree = build(fan, 25, 0, 0.0f);
    ASSERT_TRUE(tree.built);
    EXPECT_LT(maxDepth(tree), kOctreeDepthLimit);
    EXPECT_LT(tree.nodes.size(), 100u);

    // A scene of one point: the root cannot be split at all.
    Triangles point(30, TriangleCorners{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}});
    tree = build(point, 25, 0, 0.0f);
    ASSERT_TRUE(tree.built);
    EXPECT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(octreeRoot(tree).refCount, 30);
}

TEST(FreeOctree, LeavesAnEmptyUnbuiltTree) {
    Triangles tris = octantScene();
    TriangleOctree tree = build(tris, 1, 3, 0.0f);
    ASSERT_TRUE(tree.built);
    freeOctree(tree);
    EXPECT_FALSE(tree.built);
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_TRUE(tree.refs.empty());
    // Clearing a vector keeps its memory, so a capacity of 0 shows that the storage itself was
    // given back.
    EXPECT_EQ(tree.nodes.capacity(), 0u);
}

}  // namespace
