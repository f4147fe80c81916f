// Page packing: free-space trees, turning, page coordinates and the order in
// which pages are searched.
#include "pagefold/packing.h"
#include "pagefold/pageout.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "pagefold/optimize.h"
#include "tests/pagefold/failure.h"
#include "tests/pagefold/scene.h"

namespace {

using scene::filled;
using scene::gradient;
using scene::withLightmap;

struct Rect {
    int32_t x, y, width, height, placed;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.x << "," << r.y << "," << r.width << "," << r.height << " -> " << r.placed << ")";
}

// Nodes come in creation order, which the tests compare as well as the rectangles: a split appends
// its two children at the end of the list.
std::vector<Rect> nodeList(const PackerState& state, size_t page) {
    std::vector<Rect> list;
    for (const PackNode& n : state.pageTrees.at(page).nodes)
        list.push_back({n.x, n.y, n.width, n.height, n.placedLightmap});
    return list;
}

// Page and rectangle of a placed lightmap.
bool findPlaced(const PackerState& state, int32_t k, size_t& page, Rect& rect) {
    // The output parameter page is itself the loop counter, so on a match it stays at the page
    // found. On failure it holds the page count and rect is unchanged.
    for (page = 0; page < state.pageTrees.size(); ++page)
        for (const PackNode& n : state.pageTrees[page].nodes)
            if (n.placedLightmap == k) {
                rect = {n.x, n.y, n.width, n.height, k};
                return true;
            }
    return false;
}

std::string pack(PackerState& state) {
    testing::internal::CaptureStdout();
    packPages(state);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

void expectCoords(const PackerState& state, size_t triangle, const float (&u)[3], const float (&v)[3]) {
    for (size_t i = 0; i < 3; ++i) {
        float gotU, gotV;
        getLightmapCoords(state.sourceMesh, 3 * triangle + i, gotU, gotV);
        EXPECT_EQ(gotU, u[i]) << "triangle " << triangle << " vertex " << i;
        EXPECT_EQ(gotV, v[i]) << "triangle " << triangle << " vertex " << i;
    }
}

// A texel of a page as it is written.
uint32_t pagePixel(const PackerState& state, size_t page, int32_t x, int32_t y) {
    return pageRow(state, page, uint32_t(y)).at(size_t(x));
}

TEST(PackPages, SplitsAcrossThenDownForAWideLightmap) {
    scene::Scene s;
    s.maxSize = 256;
    // The page has 224 rows and 192 columns to spare. A cut side by side is made only when fewer
    // rows than columns are spare, so the page is first cut at row 32; the 256 x 32 strip has no
    // spare rows and is then cut at column 64.
    s.addSubset(0, {withLightmap(gradient(64, 32, 1))});
    PackerState state;
    scene::loadState(state, s);
    EXPECT_EQ(pack(state), "* Destination lightmaps created: 1 lightmap(s).\n");
    EXPECT_EQ(nodeList(state, 0), (std::vector<Rect>{{0, 0, 256, 256, -1},
                                                     {0, 0, 256, 32, -1},
                                                     {0, 32, 256, 224, -1},
                                                     {0, 0, 64, 32, 0},
                                                     {64, 0, 192, 32, -1}}));
    // The source coordinates are (0, 0), (1, 0) and (0, 1), so the corners land at 64 / 256 = 0.25
    // and 32 / 256 = 0.125.
    expectCoords(state, 0, {0.0f, 0.25f, 0.0f}, {0.0f, 0.0f, 0.125f});
    EXPECT_EQ(pagePixel(state, 0, 0, 0), 1u);
    EXPECT_EQ(pagePixel(state, 0, 63, 31), 1u + 64 * 32 - 1);
    EXPECT_EQ(pagePixel(state, 0, 64, 0), 0xFFFFFFFFu);
    EXPECT_EQ(pagePixel(state, 0, 255, 255), 0xFFFFFFFFu);
}

TEST(PackPages, SquareLightmapInLargerSquareLeafSplitsOneAboveTheOther) {
    scene::Scene s;
    s.maxSize = 8;
    // Spare width and spare height are both 4. The tie goes to the cut one above the other, which
    // fixes where later free leaves appear.
    s.addSubset(0, {withLightmap(gradient(4, 4, 1))});
    PackerState state;
    scene::loadState(state, s);
    pack(state);
    EXPECT_EQ(nodeList(state, 0),
              (std::vector<Rect>{{0, 0, 8, 8, -1}, {0, 0, 8, 4, -1}, {0, 4, 8, 4, -1}, {0, 0, 4, 4, 0},
                                 {4, 0, 4, 4, -1}}));
}

TEST(PackPages, PageSizedLightmapTakesAWholePageWithoutSplit) {
    scene::Scene s;
    s.maxSize = 16;
    // The first lightmap matches the root exactly, so the root itself holds it and gets no
    // children. That leaves no free leaf for the 2 x 2 one, which opens page 1.
    s.addSubset(0, {withLightmap(gradient(16, 16, 1)), withLightmap(gradient(2, 2, 900))});
    PackerState state;
    scene::loadState(state, s);
    EXPECT_EQ(pack(state), "* Destination lightmaps created: 2 lightmap(s).\n");
    EXPECT_EQ(nodeList(state, 0), (std::vector<Rect>{{0, 0, 16, 16, 0}}));
    size_t page;
    Rect rect;
    ASSERT_TRUE(findPlaced(state, 1, page, rect));
    EXPECT_EQ(page, 1u);
    expectCoords(state, 0, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
}

// A 48 x 64 lightmap leaves a free leaf 16 wide and 64 tall; the next one is
// 64 wide and 16 tall.
scene::Scene tallLeafScene() {
    scene::Scene s;
    s.maxSize = 64;
    // The first lightmap leaves no spare rows and 16 spare columns, so the cut is side by side and
    // the free leaf is (48, 0, 16, 64). The second lightmap fits it only with its sides swapped.
    s.addSubset(0, {withLightmap(gradient(48, 64, 1)), withLightmap(gradient(64, 16, 10000))});
    return s;
}

TEST(PackPages, TurnsALightmapThatOnlyFitsTurned) {
    PackerState state;
    scene::loadState(state, tallLeafScene());
    EXPECT_EQ(pack(state), "* Destination lightmaps created: 1 lightmap(s).\n");
    size_t page;
    Rect rect;
    ASSERT_TRUE(findPlaced(state, 1, page, rect));
    EXPECT_EQ(page, 0u);
    EXPECT_EQ(rect, (Rect{48, 0, 16, 64, 1}));
    EXPECT_EQ(state.rotated[1], 1);
    EXPECT_EQ(state.lightmaps[1].width, 16);
    EXPECT_EQ(state.lightmaps[1].height, 64);
    // Texel (c, r) of the unturned lightmap lands at (15 - r, c).
    for (int32_t r : {0, 5, 15})
        for (int32_t c : {0, 1, 63})
            EXPECT_EQ(pagePixel(state, 0, 48 + 15 - r, c), 10000u + uint32_t(r * 64 + c)) << c << "," << r;
    // (u, v) (0, 0), (1, 0), (0, 1) turned: du = (1 - v) * 16, dv = u * 64.
    expectCoords(state, 1, {1.0f, 1.0f, 0.75f}, {0.0f, 1.0f, 0.0f});
}

TEST(PackPages, WithoutRotationSkipsTheLeafThatOnlyFitsTurned) {
    PackerState state;
    scene::loadState(state, tallLeafScene());
    state.rotationAllowed = false;
    EXPECT_EQ(pack(state), "* Destination lightmaps created: 2 lightmap(s).\n");
    size_t page;
    Rect rect;
    ASSERT_TRUE(findPlaced(state, 1, page, rect));
    EXPECT_EQ(page, 1u);
    EXPECT_EQ(rect, (Rect{0, 0, 64, 16, 1}));
    EXPECT_EQ(state.rotated[1], 0);
    expectCoords(state, 1, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.25f});
}

TEST(PackPages, TurnsAtTheFirstLeafEvenWhenALaterOneFitsUnturned) {
    // Page 64: a 60 x 40 lightmap leaves (60,0,4,40) first and (0,40,64,24)
    // after it; a 40 x 4 lightmap fits the first only turned.
    scene::Scene s;
    s.maxSize = 64;
    // The search goes depth first into the first child, so it meets (60, 0, 4, 40) inside the
    // upper strip before the lower strip. Turning is tried at each leaf in turn, not only after
    // every unturned fit has failed.
    s.addSubset(0, {withLightmap(gradient(60, 40, 1)), withLightmap(gradient(40, 4, 5000))});
    PackerState state;
    scene::loadState(state, s);
    pack(state);
    size_t page;
    Rect rect;
    ASSERT_TRUE(findPlaced(state, 1, page, rect));
    EXPECT_EQ(rect, (Rect{60, 0, 4, 40, 1}));
    EXPECT_EQ(state.rotated[1], 1);
}

TEST(PackPages, UniformBlockPointsAtItsCentreTexel) {
    scene::Scene s;
    s.maxSize = 64;
    s.addSubset(0, {withLightmap(gradient(4, 2, 1)), withLightmap(filled(2, 1, 0xFF00FF00)),
                    withLightmap(gradient(3, 3, 100))});
    PackerState state;
    scene::loadState(state, s);
    testing::internal::CaptureStdout();
    optimizeUniform(state);
    shareIdentical(state);
    testing::internal::GetCapturedStdout();
    pack(state);
    size_t page;
    Rect rect;
    ASSERT_TRUE(findPlaced(state, 1, page, rect));
    EXPECT_EQ(rect, (Rect{0, 2, 3, 3, 1}));
    // The block sits at (0, 2) and its centre is 1.5 texels in. All three vertices go there, in
    // the middle of a texel with the same colour on every side.
    const float u = (0.0f + 1.5f) / 64.0f, v = (2.0f + 1.5f) / 64.0f;
    expectCoords(state, 1, {u, u, u}, {v, v, v});
    EXPECT_EQ(pagePixel(state, 0, 2, 4), 0xFF00FF00u);
    ASSERT_TRUE(findPlaced(state, 2, page, rect));
    EXPECT_EQ(rect, (Rect{0, 5, 3, 3, 2}));
}

TEST(PackPages, SharersFollowTheKeptLightmapsPlace) {
    scene::Scene s;
    s.maxSize = 32;
    scene::Triangle sharer = withLightmap(gradient(4, 8, 1));
    sharer.u[0] = 0.5f;
    sharer.v[0] = 0.25f;
    s.addSubset(0, {withLightmap(gradient(8, 8, 700)), withLightmap(gradient(4, 8, 1)), sharer});
    PackerState state;
    scene::loadState(state, s);
    // Set by hand so that the test does not depend on shareIdentical: triangle 2 uses the lightmap
    // of triangle 1 and gets no rectangle of its own.
    state.shareTarget = {-1, -1, 1};
    pack(state);
    size_t page;
    Rect rect;
    ASSERT_TRUE(findPlaced(state, 1, page, rect));
    EXPECT_EQ(rect, (Rect{8, 0, 4, 8, 1}));
    EXPECT_FALSE(findPlaced(state, 2, page, rect));
    expectCoords(state, 1, {0.25f, 0.375f, 0.25f}, {0.0f, 0.0f, 0.25f});
    // The sharer keeps its own u and v but uses the owner's rectangle: 0.5 * 4 = 2 texels past x =
    // 8, and 0.25 * 8 = 2 texels down.
    expectCoords(state, 2, {(8.0f + 2.0f) / 32.0f, 0.375f, 0.25f}, {2.0f / 32.0f, 0.0f, 0.25f});
}

TEST(PackPages, CoordinatesAreRoundedToFloatAtEachStep) {
    scene::Scene s;
    // A page size that is no power of two makes the final division inexact, so rounding
    // differences show up.
    s.maxSize = 7;
    scene::Triangle t = withLightmap(gradient(3, 3, 1));
    t.u[0] = 0.1f;
    t.v[0] = 0.7f;
    s.addSubset(0, {withLightmap(gradient(4, 7, 50)), t});
    PackerState state;
    scene::loadState(state, s);
    pack(state);
    size_t page;
    Rect rect;
    ASSERT_TRUE(findPlaced(state, 1, page, rect));
    ASSERT_EQ(rect, (Rect{4, 0, 3, 3, 1}));
    // Volatile forces each product and sum to be stored as a float, so the expected value cannot
    // keep extra precision between steps.
    volatile float du = 3.0f * 0.1f, dv = 3.0f * 0.7f;
    volatile float x = 4.0f + du, y = 0.0f + dv;
    float u0, v0;
    getLightmapCoords(state.sourceMesh, 3, u0, v0);
    EXPECT_EQ(u0, x / 7.0f);
    EXPECT_EQ(v0, y / 7.0f);
    // The same sum in double, rounded once at the end, gives another float, which proves that the
    // inputs tell the two ways apart.
    EXPECT_NE(u0, float((4.0 + 3.0 * double(0.1f)) / 7.0));
}

TEST(PackPages, SubsetSearchStartsOnTheLastExistingPage) {
    // Subset 0: 8 x 4 on page 0, then 8 x 8 twice (pages 1 and 2). Subset 1's
    // 8 x 4 would fit page 0 but starts at page 2, so it opens page 3.
    scene::Scene s;
    s.maxSize = 8;
    s.addSubset(0, {withLightmap(gradient(8, 4, 1)), withLightmap(gradient(8, 8, 100)),
                    withLightmap(gradient(8, 8, 200))});
    s.addSubset(0, {withLightmap(gradient(8, 4, 300))});
    s.addSubset(0, {withLightmap({})});
    s.addSubset(0, {withLightmap(gradient(4, 4, 400))});
    PackerState state;
    scene::loadState(state, s);
    EXPECT_EQ(pack(state), "* Destination lightmaps created: 4 lightmap(s).\n");
    // Indexed by triangle. Triangle 4 has no lightmap, so its 0 is a filler and the loop leaves it
    // out.
    const size_t expectedPage[] = {0, 1, 2, 3, 0, 3};
    for (int32_t k : {0, 1, 2, 3, 5}) {
        size_t page;
        Rect rect;
        ASSERT_TRUE(findPlaced(state, k, page, rect)) << k;
        EXPECT_EQ(page, expectedPage[k]) << k;
    }
    // The subset without lightmaps leaves the search on page 3 for subset 3.
    size_t page;
    Rect rect;
    findPlaced(state, 5, page, rect);
    EXPECT_EQ(rect, (Rect{0, 4, 4, 4, 5}));
}

TEST(PackPages, SubsetsShareTheLastPageAndEmptySubsetsStartAtPageZero) {
    scene::Scene s;
    s.maxSize = 8;
    // The first subset comes while no page exists and creates none, so the search for the next
    // subset has no last page to start on and begins at page 0.
    s.addSubset(0, {withLightmap({})});
    s.addSubset(0, {withLightmap(gradient(8, 4, 1))});
    s.addSubset(0, {withLightmap(gradient(8, 4, 100))});
    PackerState state;
    scene::loadState(state, s);
    EXPECT_EQ(pack(state), "* Destination lightmaps created: 1 lightmap(s).\n");
    size_t page;
    Rect rect;
    ASSERT_TRUE(findPlaced(state, 2, page, rect));
    EXPECT_EQ(page, 0u);
    EXPECT_EQ(rect, (Rect{0, 4, 8, 4, 2}));
    // The empty lightmap keeps its coordinates.
    expectCoords(state, 0, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
}

TEST(PackPages, CountsEveryPageInTheSummary) {
    scene::Scene s;
    s.maxSize = 1;
    std::vector<scene::Triangle> list;
    for (uint32_t i = 0; i < 40; ++i) list.push_back(withLightmap(gradient(1, 1, i)));
    s.addSubset(0, list);
    PackerState state;
    scene::loadState(state, s);
    EXPECT_EQ(pack(state), "* Destination lightmaps created: 40 lightmap(s).\n");
    EXPECT_EQ(state.pageTrees.size(), 40u);
    EXPECT_EQ(state.pageTrees.size(), 40u);
}

TEST(PackPages, LightmapLargerThanAPageEndsTheRun) {
    scene::Scene s;
    s.maxSize = 16;
    // 17 exceeds the page in either direction, so turning cannot help. The message gives the
    // unturned size and the triangle's number, and no summary is printed before it.
    s.addSubset(0, {withLightmap(gradient(4, 4, 1)), withLightmap(gradient(4, 17, 100))});
    PackerState state;
    scene::loadState(state, s);
    failure::Failure failed = failure::of([&] { packPages(state); });
    EXPECT_EQ(failed.printed, "");
    EXPECT_EQ(failed.error.text, "ERROR: Lightmap of triangle 1 (4 x 17) is larger than a page (16 x 16).\n");
    EXPECT_EQ(failed.error.exitCode, 1);
}

TEST(PackPages, EveryKeptLightmapSitsInExactlyOneLeafOfItsSize) {
    // Many sizes with turning: every placed rectangle lies inside its page,
    // has the lightmap's size and overlaps no other.
    scene::Scene s;
    s.maxSize = 40;
    std::vector<scene::Triangle> list;
    // A fixed seed and wrapping unsigned arithmetic give the same sizes on each run: widths 1 to
    // 24 and heights 1 to 13, all of which fit the page.
    uint32_t seed = 1;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        uint16_t w = uint16_t(1 + (seed >> 16) % 24), h = uint16_t(1 + (seed >> 8) % 13);
        list.push_back(withLightmap(gradient(w, h, seed)));
    }
    s.addSubset(0, list);
    PackerState state;
    scene::loadState(state, s);
    pack(state);
    std::vector<std::vector<int>> cover(state.pageTrees.size(), std::vector<int>(40 * 40, 0));
    for (int32_t k = 0; k < 300; ++k) {
        size_t page;
        Rect r;
        ASSERT_TRUE(findPlaced(state, k, page, r));
        EXPECT_EQ(r.width, state.lightmaps[size_t(k)].width);
        EXPECT_EQ(r.height, state.lightmaps[size_t(k)].height);
        ASSERT_LE(r.x + r.width, 40);
        ASSERT_LE(r.y + r.height, 40);
        // The post-increment returns the earlier count, so a texel claimed by a second lightmap
        // gives 1 and fails.
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) EXPECT_EQ(cover[page][size_t(y * 40 + x)]++, 0);
    }
}


// The packer as a plain recursive search over every node, without the
// free-space maxima that let packPages skip subtrees and pages.
struct ReferencePacker {
    // The children of a cut node are at first and first + 1; -1 marks a leaf. A leaf with placed
    // >= 0 is taken.
    struct Node {
        int32_t x, y, width, height, placed = -1, first = -1;
    };
    int32_t pageSize;
    bool rotation;
    std::vector<std::vector<Node>> pages;
    // Size of the lightmap being placed. insert swaps the two when it turns the lightmap, so place
    // sets them anew for each one.
    int32_t w = 0, h = 0;
    bool turned = false;

    bool insert(std::vector<Node>& page, size_t index, int32_t k) {
        if (page[index].first >= 0)
            return insert(page, size_t(page[index].first), k) || insert(page, size_t(page[index].first + 1), k);
        // A copy, because push_back below may move the vector's storage and leave a reference
        // dangling; page[index] is looked up again after it for the same reason.
        Node n = page[index];
        if (n.placed >= 0) return false;
        if (w > n.width || h > n.height) {
            if (!rotation || w > n.height || h > n.width) return false;
            // The swap is made only when the turned size fits this leaf. From here the insert is
            // bound to succeed, so the swapped size is not carried on to another leaf.
            std::swap(w, h);
            turned = true;
        }
        if (w == n.width && h == n.height) {
            page[index].placed = k;
            return true;
        }
        int32_t first = int32_t(page.size());
        // Strictly less, so a tie cuts one above the other. Since an exact fit has returned
        // already, the chosen cut leaves a second child that is not empty, and the first child
        // needs at most one more cut.
        if (n.height - h < n.width - w) {
            page.push_back({n.x, n.y, w, n.height});
            page.push_back({n.x + w, n.y, n.width - w, n.height});
        } else {
            page.push_back({n.x, n.y, n.width, h});
            page.push_back({n.x, n.y + h, n.width, n.height - h});
        }
        page[index].first = first;
        return insert(page, size_t(first), k);
    }

    // Places one lightmap; true when it was turned.
    bool place(int32_t k, int32_t width, int32_t height, size_t firstPage) {
        w = width;
        h = height;
        turned = false;
        // No end condition is needed: a new page is appended when the others have no room, and the
        // caller's lightmaps are no larger than an empty page.
        for (size_t p = firstPage;; ++p) {
            if (p >= pages.size()) pages.push_back({{0, 0, pageSize, pageSize}});
            if (insert(pages[p], 0, k)) return turned;
        }
    }
};

TEST(PackPages, MatchesAnExhaustiveSearchOfEveryNode) {
    struct Config {
        uint16_t pageSize;
        int subsets, perSubset, maxWide, maxNarrow;
        bool rotation;
    };
    // Large pages shared by subsets, and many small pages in one subset.
    const Config configs[] = {{64, 4, 400, 40, 12, true},
                              {64, 4, 400, 40, 12, false},
                              {16, 1, 1500, 16, 9, true},
                              {16, 3, 500, 16, 9, false}};
    for (const Config& config : configs) {
        scene::Scene s;
        s.maxSize = config.pageSize;
        uint32_t seed = config.rotation ? 7u : 99u;
        for (int subset = 0; subset < config.subsets; ++subset) {
            std::vector<scene::Triangle> list;
            for (int i = 0; i < config.perSubset; ++i) {
                seed = seed * 1103515245u + 12345u;
                uint16_t w = uint16_t(1 + (seed >> 16) % config.maxWide), h = uint16_t(1 + (seed >> 7) % config.maxNarrow);
                if ((seed >> 28) & 1) std::swap(w, h);
                list.push_back(withLightmap(gradient(w, h, seed)));
            }
            s.addSubset(0, list);
        }
        PackerState state;
        scene::loadState(state, s);
        state.rotationAllowed = config.rotation;
        pack(state);

        ReferencePacker reference{config.pageSize, config.rotation, {}};
        size_t firstPage = 0, k = 0;
        for (int subset = 0; subset < config.subsets; ++subset) {
            for (int i = 0; i < config.perSubset; ++i, ++k) {
                // The size comes from the scene, because packing has swapped the sizes in
                // state.lightmaps for turned lightmaps.
                const scene::Lightmap& m = s.triangles[k].lightmap;
                EXPECT_EQ(reference.place(int32_t(k), m.width, m.height, firstPage), state.rotated[k] != 0) << k;
            }
            // The next subset starts on the last page, as packPages does.
            firstPage = reference.pages.size() - 1;
        }
        size_t turned = 0;
        for (uint8_t r : state.rotated) turned += r;
        // Shows that the configurations with rotation did turn something and that the others
        // turned nothing.
        EXPECT_EQ(turned > 0, config.rotation);
        EXPECT_GT(reference.pages.size(), 10u);
        ASSERT_EQ(state.pageTrees.size(), reference.pages.size()) << config.pageSize;
        for (size_t p = 0; p < reference.pages.size(); ++p) {
            std::vector<Rect> expected;
            for (const ReferencePacker::Node& n : reference.pages[p])
                expected.push_back({n.x, n.y, n.width, n.height, n.placed});
            // Compares the cut nodes and free leaves as well as the placed ones, in creation
            // order, so a different cut is caught even where the pages would hold the same
            // lightmaps.
            ASSERT_EQ(nodeList(state, p), expected) << "page " << p << " of " << config.pageSize;
        }
    }
}

}  // namespace
