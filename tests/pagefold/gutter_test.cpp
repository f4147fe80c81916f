// Option P, gutters: cells on the 4-texel grid in process, and on the real
// program's pages the first two mip levels of every lightmap coming from
// that lightmap alone, with its corners still on its own texels.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "pagefold/global.h"
#include "pagefold/packing.h"
#include "pagefold/pageout.h"
#include "tests/pagefold/scene.h"
#include "tests/support/pagecheck.h"

namespace {

using scene::filled;
using scene::gradient;
using scene::withLightmap;

TEST(Gutters, OptionLetterPTurnsThemOnWithItsLine) {
    const char* args[] = {"Pagefold", "stage1", "pR"};
    PackerState state;
    testing::internal::CaptureStdout();
    parseCommandLine(state, 3, args);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              ">> Enabled lightmap gutters.\n>> Disabled lightmap rotation.\n\n");
    EXPECT_TRUE(state.gutters);
    EXPECT_FALSE(state.rotationAllowed);
    PackerState plain;
    EXPECT_FALSE(plain.gutters);
}

TEST(Gutters, CellSidesAndOffsets) {
    PackerState state;
    state.pageSize = 64;
    // Without gutters the cell is the lightmap.
    for (int32_t n : {1, 3, 17, 64}) {
        EXPECT_EQ(cellSide(state, n), n);
        EXPECT_EQ(offsetInCell(n, cellSide(state, n)), 0);
    }
    state.gutters = true;
    const int32_t cells[][2] = {{1, 8}, {3, 8}, {4, 8}, {5, 12}, {8, 12}, {9, 16}, {56, 60}, {57, 64}, {60, 64},
                                {61, 64}, {62, 64}, {63, 64}, {64, 64}};
    for (const auto& c : cells) EXPECT_EQ(cellSide(state, c[0]), c[1]) << c[0];
    EXPECT_EQ(offsetInCell(3, 8), 2);
    EXPECT_EQ(offsetInCell(61, 64), 2);
    EXPECT_EQ(offsetInCell(63, 64), 1);
    EXPECT_EQ(offsetInCell(64, 64), 0);
    // A page side that is no multiple of 4: a cell spanning it is cut to it.
    state.pageSize = 30;
    EXPECT_EQ(cellSide(state, 24), 28);
    EXPECT_EQ(cellSide(state, 25), 30);
    EXPECT_EQ(cellSide(state, 30), 30);
}

// Many lightmaps of random sizes, with and without rotation: every cell
// has its lightmap's cell sides, lies on the 4-texel grid inside its page,
// and no two overlap.
TEST(Gutters, CellsLieOnTheGridWithoutOverlap) {
    for (bool rotation : {true, false})
        for (uint16_t pageSize : {64, 62, 30}) {
            scene::Scene s;
            s.maxSize = pageSize;
            std::mt19937 random(pageSize + rotation);
            std::vector<scene::Triangle> list;
            for (int i = 0; i < 120; ++i) {
                auto side = [&] { return uint16_t(1 + random() % (random() % 4 == 0 ? pageSize : 12)); };
                list.push_back(withLightmap(gradient(side(), side(), uint32_t(i) << 12)));
            }
            s.addSubset(0, list);
            PackerState state;
            scene::loadState(state, s);
            state.gutters = true;
            state.rotationAllowed = rotation;
            testing::internal::CaptureStdout();
            packPages(state);
            testing::internal::GetCapturedStdout();
            size_t placed = 0;
            for (const PageTree& tree : state.pageTrees) {
                std::vector<uint8_t> used(size_t(pageSize) * pageSize, 0);
                for (const PackNode& node : tree.nodes) {
                    if (node.placedLightmap < 0) continue;
                    ++placed;
                    const ArgbImage& image = state.lightmaps[size_t(node.placedLightmap)];
                    EXPECT_EQ(node.width, cellSide(state, image.width));
                    EXPECT_EQ(node.height, cellSide(state, image.height));
                    EXPECT_EQ(node.x % 4, 0);
                    EXPECT_EQ(node.y % 4, 0);
                    EXPECT_TRUE(node.width % 4 == 0 || node.width == pageSize) << node.width;
                    EXPECT_TRUE(node.height % 4 == 0 || node.height == pageSize) << node.height;
                    ASSERT_LE(node.x + node.width, pageSize);
                    ASSERT_LE(node.y + node.height, pageSize);
                    for (int32_t y = node.y; y < node.y + node.height; ++y)
                        for (int32_t x = node.x; x < node.x + node.width; ++x)
                            EXPECT_EQ(used[size_t(y) * pageSize + size_t(x)]++, 0) << x << "," << y;
                }
            }
            EXPECT_EQ(placed, list.size());
        }
}

// A 4 x 2 lightmap in its 8 x 8 cell: rows above and below repeat its
// first and last row, columns to the left and right its first and last
// column; the page coordinates point at the lightmap two texels in.
TEST(Gutters, CellRepeatsTheEdgeTexels) {
    scene::Scene s;
    s.maxSize = 16;
    s.addSubset(0, {withLightmap(gradient(4, 2, 0xFF000001))});
    PackerState state;
    scene::loadState(state, s);
    state.gutters = true;
    testing::internal::CaptureStdout();
    packPages(state);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(state.pageTrees.size(), 1u);
    const uint32_t w = 0xFFFFFFFFu;
    const std::vector<std::vector<uint32_t>> expected = {
        {1, 1, 1, 2, 3, 4, 4, 4, w, w},  // rows 0, 1 and 2: the lightmap's row 0
        {5, 5, 5, 6, 7, 8, 8, 8, w, w},  // rows 3 to 7: its row 1
    };
    for (uint32_t y = 0; y < 10; ++y) {
        std::vector<uint32_t> row = pageRow(state, 0, y);
        ASSERT_EQ(row.size(), 16u);
        for (uint32_t x = 0; x < 10; ++x) {
            uint32_t want = y >= 8 ? w : expected[y < 3 ? 0 : 1][x];
            if (want != w) want |= 0xFF000000u;
            EXPECT_EQ(row[x], want) << x << "," << y;
        }
    }
    float u, v;
    getLightmapCoords(state.sourceMesh, 1, u, v);
    EXPECT_EQ(u, 6.0f / 16);
    EXPECT_EQ(v, 2.0f / 16);
}

testutil::RunResult pagefold(const testutil::TempDir& dir, const std::vector<std::string>& args) {
    return testutil::runProgram(PAGEFOLD_EXE, args, dir.path.string());
}

// Each corner inside a texel of its lightmap, none on a texel edge.
scene::Triangle cornersInside(const scene::Lightmap& m) {
    scene::Triangle t = withLightmap(m);
    const float w = m.width, h = m.height;
    const float u[3] = {0.25f / w, (w - 0.25f) / w, 0.3f / w};
    const float v[3] = {0.25f / h, 0.3f / h, (h - 0.25f) / h};
    for (int i = 0; i < 3; ++i) {
        t.u[i] = u[i];
        t.v[i] = v[i];
    }
    return t;
}

// Texels that stay apart in every page form, 16-bit included: lightmap n
// has red n x 8, its texels green and blue i x 8.
scene::Lightmap varied(uint16_t width, uint16_t height, uint32_t n) {
    scene::Lightmap m{width, height, {}};
    for (uint32_t i = 0; i < uint32_t(width) * height; ++i)
        m.pixels.push_back(0xFF000000u | (n * 8 & 0xFF) << 16 | (i * 8 & 0xFFFF));
    return m;
}

// Lightmaps of many sizes on 32-texel pages, in two subsets: wide and tall
// ones (some of which only fit turned), single-coloured ones (3 x 3
// blocks, one of them so only once reduced to 16 bits), an identical pair
// (shared), a single texel.
scene::Scene mixedScene() {
    scene::Scene s;
    s.maxSize = 32;
    s.textures = {"wall.tga", "floor.tga"};
    s.addSubset(0, {cornersInside(varied(18, 10, 1)), cornersInside(varied(10, 2, 2)),
                    cornersInside(filled(4, 4, 0xFF203040)), cornersInside(varied(2, 9, 3)),
                    cornersInside(varied(7, 7, 4)), cornersInside(varied(5, 3, 5)),
                    cornersInside(varied(5, 3, 5)), cornersInside(filled(1, 6, 0x80FFEEDD)),
                    cornersInside(varied(13, 4, 7)), cornersInside(varied(4, 13, 8)),
                    cornersInside(varied(1, 1, 9))});
    scene::Lightmap nearlyFlat = filled(6, 5, 0xFF808080);
    nearlyFlat.pixels[7] = 0xFF808481;  // the same colour once cut to 16 bits
    s.addSubset(1, {cornersInside(varied(20, 3, 10)), cornersInside(varied(3, 20, 11)),
                    cornersInside(filled(9, 9, 0xFF405060)), cornersInside(varied(6, 5, 12)),
                    cornersInside(nearlyFlat), cornersInside(varied(2, 2, 13)),
                    cornersInside(varied(27, 2, 14)), cornersInside(varied(11, 6, 15))});
    return s;
}

// Lightmaps as large as a page of 30 texels (no multiple of 4) or nearly:
// their cells are cut to the page.
scene::Scene pageSizedScene() {
    scene::Scene s;
    s.maxSize = 30;
    s.addSubset(0, {cornersInside(varied(30, 5, 16)), cornersInside(varied(29, 2, 17)),
                    cornersInside(varied(5, 29, 18)), cornersInside(varied(27, 27, 19)),
                    cornersInside(filled(30, 30, 0xFF334455)), cornersInside(varied(24, 3, 20)),
                    cornersInside(varied(25, 4, 21)), cornersInside(varied(30, 30, 22)),
                    cornersInside(varied(3, 3, 23))});
    return s;
}

struct Checked {
    pagecheck::Findings corners, mips;
    size_t pages = 0;
};

Checked runAndCheck(const scene::Scene& s, const std::string& letters) {
    testutil::TempDir dir;
    scene::writeScene(dir, "base", s);
    std::vector<std::string> args = {"base"};
    if (!letters.empty()) args.push_back(letters);
    testutil::RunResult run = pagefold(dir, args);
    Checked checked;
    EXPECT_EQ(run.exitCode, 0) << letters << "\n" << run.output;
    pagecheck::PackedLevel level = pagecheck::readPackedLevel(dir.path.string(), "base");
    EXPECT_EQ(level.error, "") << letters;
    EXPECT_EQ(level.triangles.size(), s.triangles.size()) << letters;
    checked.pages = level.pages.size();
    checked.corners = pagecheck::checkCorners(level);
    checked.mips = pagecheck::checkMipIsolation(level);
    return checked;
}

bool has(const std::string& letters, char letter) {
    return letters.find(letter) != std::string::npos || letters.find(char(letter - 'A' + 'a')) != std::string::npos;
}

// Of B and L the later letter wins.
bool sixteenBit(const std::string& letters) {
    bool sixteen = false;
    for (char c : letters) {
        if (c == 'L' || c == 'l') sixteen = true;
        if (c == 'B' || c == 'b') sixteen = false;
    }
    return sixteen;
}

// Every other option letter alone and together with P, in any order and
// case: each page's mip levels 1 and 2 keep the lightmaps apart, and each
// corner samples its own texel.
TEST(Gutters, MipLevelsOfEveryPageKeepTheLightmapsApart) {
    for (const char* letters : {"P", "p", "PB", "PL", "PR", "RP", "bp", "PLR", "BRP", "PBL", "LBRP", "PX"}) {
        for (const scene::Scene& s : {mixedScene(), pageSizedScene()}) {
            SCOPED_TRACE(std::string(letters) + " on pages of " + std::to_string(s.maxSize));
            Checked c = runAndCheck(s, letters);
            EXPECT_TRUE(c.mips.failures.empty()) << pagecheck::describe(c.mips);
            EXPECT_TRUE(c.corners.failures.empty()) << pagecheck::describe(c.corners);
            EXPECT_EQ(c.corners.checked, 3 * s.triangles.size());
            EXPECT_GT(c.mips.checked, 0u);
            EXPECT_GE(c.pages, 2u);
            // The scenes do exercise what they are meant to.
            EXPECT_GE(c.mips.blocks, s.maxSize == 32 ? (sixteenBit(letters) ? 4u : 3u) : 1u);
            if (has(letters, 'R'))
                EXPECT_EQ(c.mips.turned, 0u);
            else
                EXPECT_GT(c.mips.turned, 0u);
        }
    }
}

// The check has teeth: without P the lightmaps touch, and the mip levels
// mix them; the corners sample their own texels all the same.
TEST(Gutters, WithoutPTheMipLevelsMixLightmaps) {
    for (const char* letters : {"", "B", "L", "R"}) {
        Checked c = runAndCheck(mixedScene(), letters);
        EXPECT_FALSE(c.mips.failures.empty()) << letters;
        EXPECT_TRUE(c.corners.failures.empty()) << letters << "\n" << pagecheck::describe(c.corners);
    }
}


// The program test's three triangles on a 64-texel page with P: the same
// console lines after P's own, each lightmap two texels into an 8 x 8 cell.
TEST(Gutters, ProgramWritesCellsAndPointsIntoThem) {
    testutil::TempDir dir;
    scene::writeScene(dir, "scene", scene::threeTriangles());
    testutil::RunResult run = pagefold(dir, {"scene", "P"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, std::string(scene::kBanner) + ">> Enabled lightmap gutters.\n\n" +
                              scene::kThreeTrianglesRun);
    BriqFile mesh;
    readBriqFile(dir.file("scene.3.briq"), mesh);
    ASSERT_TRUE(mesh.loaded);
    // Cells at (0, 0), (8, 0) and (16, 0); the lightmaps at (2, 2), (10, 2), (18, 2).
    const float expectedU[9] = {2.0f / 64, 6.0f / 64, 2.0f / 64, 11.5f / 64, 11.5f / 64, 11.5f / 64,
                                18.0f / 64, 21.0f / 64, 18.0f / 64};
    const float expectedV[9] = {2.0f / 64, 2.0f / 64, 4.0f / 64, 3.5f / 64, 3.5f / 64, 3.5f / 64,
                                2.0f / 64, 2.0f / 64, 5.0f / 64};
    for (size_t i = 0; i < 9; ++i) {
        BriqVertex v = getVertex(mesh, i);
        EXPECT_EQ(v.lightmapU, expectedU[i]) << i;
        EXPECT_EQ(v.lightmapV, expectedV[i]) << i;
    }
    std::vector<uint8_t> page = testutil::readBytes(dir.file("SCENE.LM00001.TGA"));
    ASSERT_EQ(page.size(), 18u + 64 * 64 * 4);
    auto texel = [&](int x, int y) { return testutil::getU32(page, 18 + 4 * size_t(y * 64 + x)); };
    EXPECT_EQ(texel(0, 0), 0xFF000001u);
    EXPECT_EQ(texel(2, 2), 0xFF000001u);
    EXPECT_EQ(texel(5, 3), 0xFF000008u);
    EXPECT_EQ(texel(1, 5), 0xFF000005u);
    EXPECT_EQ(texel(7, 7), 0xFF000008u);
    EXPECT_EQ(texel(8, 0), 0xFF102030u);
    EXPECT_EQ(texel(15, 7), 0xFF102030u);
    EXPECT_EQ(texel(16, 0), 0xFF000100u);
    EXPECT_EQ(texel(23, 7), 0xFF000108u);
    EXPECT_EQ(texel(24, 0), 0xFFFFFFFFu);
    EXPECT_EQ(texel(0, 8), 0xFFFFFFFFu);
}

}  // namespace
