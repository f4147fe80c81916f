// Single-colour lightmaps and sharing of identical lightmaps.
#include "pagefold/optimize.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/pagefold/scene.h"

namespace {

using scene::filled;
using scene::gradient;
using scene::withLightmap;

// Ends the running capture and returns its text, flushed first so that nothing printed is left in
// stdio's buffer.
std::string capturedOutput() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Changes the state in place and returns just what this stage printed. To see the effect of both
// stages, call this before runShare, as sharing compares the lightmaps as they stand.
std::string runOptimize(PackerState& state) {
    testing::internal::CaptureStdout();
    optimizeUniform(state);
    return capturedOutput();
}

std::string runShare(PackerState& state) {
    testing::internal::CaptureStdout();
    shareIdentical(state);
    return capturedOutput();
}

// Only the 2 x 1 lightmap is replaced, so the count is 1 of 3: a single texel isn't counted
// although it has one colour.
TEST(OptimizeUniform, ReplacesSingleColouredLightmapsByCentredBlock) {
    scene::Scene s;
    s.addSubset(0, {withLightmap(filled(2, 1, 0xFF102030)), withLightmap(filled(1, 1, 0xFF000000)),
                    withLightmap(gradient(2, 2, 1))});
    PackerState state;
    scene::loadState(state, s);
    EXPECT_EQ(runOptimize(state), "* Lightmaps optimized: 1/3 (33.33%).\n");

    const ArgbImage& block = state.lightmaps[0];
    EXPECT_EQ(block.width, 3);
    EXPECT_EQ(block.height, 3);
    EXPECT_EQ(block.pixels, std::vector<uint32_t>(9, 0xFF102030));
    // Each triangle has three vertices of its own, so 0 to 2 are the first triangle's. All move to
    // 0.5, which on three texels is 1.5, the centre of the middle one, with a texel of the same
    // colour on every side.
    for (size_t vertex = 0; vertex < 3; ++vertex) {
        float u, v;
        getLightmapCoords(state.sourceMesh, vertex, u, v);
        EXPECT_EQ(u, 0.5f);
        EXPECT_EQ(v, 0.5f);
    }
    // A single texel is left as it is, coordinates included.
    EXPECT_EQ(state.lightmaps[1].width, 1);
    // Vertex 4 is the second corner of triangle 1, the single texel.
    float u, v;
    getLightmapCoords(state.sourceMesh, 4, u, v);
    EXPECT_EQ(u, 1.0f);
    EXPECT_EQ(state.lightmaps[2].width, 2);
}

TEST(IsSingleColoured, ComparesAllFourChannels) {
    struct Case {
        scene::Lightmap lightmap;
        bool expected;
    };
    // A lightmap of one texel or of none gives false, even where a width is declared but the
    // height is 0.
    const Case cases[] = {
        {filled(2, 1, 0xFF112233), true},
        {{2, 1, {0xFF112233, 0xFE112233}}, false},  // alpha differs
        {{3, 1, {5, 5, 6}}, false},
        {filled(1, 1, 7), false},
        {{}, false},
        {{5, 0, {}}, false},
    };
    for (const Case& c : cases) {
        ArgbImage image;
        createImage(c.lightmap.width, c.lightmap.height, image);
        image.pixels = c.lightmap.pixels;
        EXPECT_EQ(isSingleColoured(image), c.expected) << c.lightmap.width << "x" << c.lightmap.height;
    }
}

// With no triangles the share would be 0 divided by 0; both stages must print 0.00% instead.
TEST(OptimizeUniform, MeshWithoutTrianglesShowsZeroPercent) {
    scene::Scene s;
    PackerState state;
    scene::loadState(state, s);
    EXPECT_EQ(runOptimize(state), "* Lightmaps optimized: 0/0 (0.00%).\n");
    EXPECT_EQ(runShare(state), "* Lightmaps shared: 0/0 (0.00%).\n");
}

// The three sizes differ, so nothing would match as loaded. Once runOptimize has made each a 3 x 3
// block of the same grey, the last two point to lightmap 0.
TEST(ShareIdentical, UniformLightmapsShareTheLowestNumbered) {
    scene::Scene s;
    s.addSubset(0, {withLightmap(filled(4, 4, 0xFF808080)), withLightmap(filled(2, 1, 0xFF808080)),
                    withLightmap(filled(5, 3, 0xFF808080))});
    PackerState state;
    scene::loadState(state, s);
    runOptimize(state);
    EXPECT_EQ(runShare(state), "* Lightmaps shared: 2/3 (66.67%).\n");
    EXPECT_EQ(state.shareTarget, (std::vector<int32_t>{-1, 0, 0}));
}

TEST(ShareIdentical, KeepsLowestNumberedTargetAmongManyCopies) {
    scene::Scene s;
    s.addSubset(0, {withLightmap(gradient(2, 2, 1)), withLightmap(gradient(2, 2, 50)),
                    withLightmap(gradient(2, 2, 1)), withLightmap(gradient(2, 2, 50)),
                    withLightmap(gradient(2, 2, 1))});
    PackerState state;
    scene::loadState(state, s);
    EXPECT_EQ(runShare(state), "* Lightmaps shared: 3/5 (60.00%).\n");
    // Lightmap 4 points straight to 0 and not to its nearer copy 2, so a target is itself never
    // shared and no chain has to be followed.
    EXPECT_EQ(state.shareTarget, (std::vector<int32_t>{-1, -1, 0, 1, 0}));
}

TEST(ShareIdentical, KeepsApartWhatDiffersInSubsetSizeOrPixels) {
    scene::Scene s;
    // The 2 x 3 and 3 x 2 gradients hold the same texels 1 to 6 in the same order and differ only
    // in shape. The two empty lightmaps are equal but have nothing to share.
    s.addSubset(0, {withLightmap(gradient(2, 3, 1)), withLightmap(gradient(3, 2, 1)),
                    withLightmap(gradient(2, 3, 2)), withLightmap({}), withLightmap({})});
    // Repeats the very first lightmap in a second subset, which alone must keep the two apart.
    s.addSubset(0, {withLightmap(gradient(2, 3, 1)), withLightmap({5, 0, {}})});
    PackerState state;
    scene::loadState(state, s);
    EXPECT_EQ(runShare(state), "* Lightmaps shared: 0/7 (0.00%).\n");
    EXPECT_EQ(state.shareTarget, std::vector<int32_t>(7, -1));
}

// The first texels, 0xFF102030 and 0x81172737, both reduce to 0x80102030, and the second ones both
// to 0x80000000. The reduction therefore has to come before sharing, and the format has to be set
// before the reduction.
TEST(ShareIdentical, SixteenBitReductionMakesNearColoursEqual) {
    scene::Scene s;
    s.addSubset(0, {withLightmap({2, 1, {0xFF102030, 0x80000000}}),
                    withLightmap({2, 1, {0x81172737, 0xFF070707}})});
    PackerState state;
    scene::loadState(state, s);
    state.outputFormat = kOutputTga16;
    quantizeTo16Bit(state);
    runOptimize(state);
    runShare(state);
    EXPECT_EQ(state.shareTarget, (std::vector<int32_t>{-1, 0}));
}

}  // namespace
