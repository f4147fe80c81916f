// The output mesh: page texture entries, triangle order, subsets by page,
// and the written base.3.briq.
#include "pagefold/outmesh.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "pagefold/optimize.h"
#include "pagefold/packing.h"
#include "tests/pagefold/failure.h"
#include "tests/pagefold/scene.h"

namespace {

using scene::filled;
using scene::gradient;
using scene::withLightmap;

// Runs the stages before the output mesh without their console lines.
void packScene(PackerState& state, const scene::Scene& s, bool optimize = false) {
    scene::loadState(state, s);
    testing::internal::CaptureStdout();
    if (optimize) {
        // Uniform blocks are reduced first, so that blocks of one colour but different sizes
        // become equal and shareIdentical can match them.
        optimizeUniform(state);
        shareIdentical(state);
    }
    packPages(state);
    buildOutputMesh(state);
    // Flushed while the capture is still on, so that buffered text goes to it and not to the
    // console; the captured text is then dropped.
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
}

// One decoded output subset. A lightmap of 0xFFFF means that the run's triangles have no lightmap;
// other values index the output texture table, where the pages follow the scene's own textures.
struct SubsetRun {
    uint32_t first, count;
    uint16_t texture, lightmap;
    bool operator==(const SubsetRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SubsetRun& r) {
    return out << "{" << r.first << "," << r.count << "," << r.texture << "," << r.lightmap << "}";
}

std::vector<SubsetRun> outputRuns(const PackerState& state) {
    std::vector<SubsetRun> runs;
    size_t size = state.sourceMesh.header.subsetRecordSize;
    // An EXPECT, because a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(state.outputSubsets.size(), size * size_t(state.outputSubsetCount));
    for (size_t i = 0; i < size_t(state.outputSubsetCount); ++i) {
        BriqSubset s;
        // Records are stepped by the size in the header, which may exceed BriqSubset, and only the
        // known leading part is read. The copy avoids relying on the byte buffer's alignment.
        std::memcpy(&s, state.outputSubsets.data() + i * size, sizeof s);
        runs.push_back({s.firstTriangle, s.triangleCount, s.textureIndex, s.lightmapIndex});
    }
    return runs;
}

// Source triangle numbers in output order, from the vertices' position.x.
std::vector<int> outputOrder(const PackerState& state) {
    std::vector<int> order;
    size_t record = state.sourceMesh.header.vertexRecordSize;
    // Steps one triangle, three vertex records, at a time and reads only the first vertex, whose
    // record starts with position.x. With 32-byte records the reads are at 0, 96, 192 and so on.
    for (size_t at = 0; at < state.outputVertices.size(); at += 3 * record) {
        float x;
        std::memcpy(&x, state.outputVertices.data() + at, 4);
        order.push_back(int(x));
    }
    return order;
}

TEST(BuildOutputMesh, OneSubsetOnOnePage) {
    scene::Scene s;
    s.textures = {"a.tga", "b.tga"};
    s.addSubset(1, {withLightmap(gradient(2, 2, 1)), withLightmap(gradient(3, 1, 9))});
    PackerState state;
    packScene(state, s);
    // The two scene textures take indices 0 and 1, so page 0 is texture 2.
    EXPECT_EQ(outputRuns(state), (std::vector<SubsetRun>{{0, 2, 1, 2}}));
    EXPECT_EQ(outputOrder(state), (std::vector<int>{0, 1}));
}

TEST(BuildOutputMesh, SubsetsMeetingOnAPageGiveOneRunPerSubsetAndPage) {
    // Subset 0 fills page 0 and starts page 1; subset 1 goes on in page 1
    // and opens page 2. Triangle 2 has no lightmap.
    scene::Scene s;
    s.maxSize = 8;
    s.textures = {"a.tga", "b.tga"};
    s.addSubset(0, {withLightmap(gradient(8, 8, 1)), withLightmap(gradient(8, 4, 100)), withLightmap({})});
    s.addSubset(1, {withLightmap(gradient(8, 4, 200)), withLightmap(gradient(8, 8, 300))});
    PackerState state;
    packScene(state, s);
    ASSERT_EQ(state.pageTrees.size(), 3u);
    EXPECT_EQ(outputOrder(state), (std::vector<int>{0, 1, 3, 4, 2}));
    // The lightmap index is 2 scene textures plus the page number. Page 1 is shared, yet gives two
    // runs, since triangle 1 belongs to subset 0 and triangle 3 to subset 1. Triangle 2 moves
    // behind all pages, which leaves subset 0 with three runs.
    EXPECT_EQ(outputRuns(state), (std::vector<SubsetRun>{{0, 1, 0, 2}, {1, 1, 0, 3}, {2, 1, 1, 3}, {3, 1, 1, 4},
                                                   {4, 1, 0, 0xFFFF}}));
}

TEST(BuildOutputMesh, FollowsTheNodeListRatherThanTriangleOrder) {
    // Triangle 0's 2 x 1 lightmap lands in a node created after the 8 x 7
    // leaf that triangle 1's lightmap takes.
    scene::Scene s;
    s.maxSize = 8;
    // The 2 x 1 lightmap cuts the 8 x 8 page into nodes 1 (8 x 1) and 2 (8 x 7), then node 1 into
    // nodes 3 (2 x 1) and 4 (6 x 1). Triangle 1 takes node 2 and triangle 0 holds node 3, so
    // triangle 1 is output first.
    s.addSubset(0, {withLightmap(gradient(2, 1, 1)), withLightmap(gradient(8, 7, 100))});
    PackerState state;
    packScene(state, s);
    ASSERT_EQ(state.pageTrees.size(), 1u);
    EXPECT_EQ(outputOrder(state), (std::vector<int>{1, 0}));
    EXPECT_EQ(outputRuns(state), (std::vector<SubsetRun>{{0, 2, 0, 1}}));
}

TEST(BuildOutputMesh, SharersFollowTheirOwnerAndTrianglesWithoutLightmapComeLast) {
    scene::Scene s;
    s.addSubset(0, {withLightmap({}), withLightmap(gradient(2, 2, 1)), withLightmap(gradient(3, 2, 50))});
    s.addSubset(0, {withLightmap(gradient(2, 2, 1)), withLightmap({})});
    s.addSubset(0, {withLightmap(filled(4, 4, 0xFF123456)), withLightmap(gradient(3, 2, 50)),
                    withLightmap(filled(2, 2, 0xFF123456)), withLightmap(gradient(3, 2, 50)),
                    withLightmap(filled(5, 1, 0xFF123456))});
    PackerState state;
    packScene(state, s, true);
    // Targets are triangle numbers. The three one-colour blocks 5, 7 and 9 match despite their
    // source sizes, while triangle 3 stays -1 although it equals triangle 1, because sharing stays
    // within a subset.
    EXPECT_EQ(state.shareTarget, (std::vector<int32_t>{-1, -1, -1, -1, -1, -1, -1, 5, 6, 5}));
    EXPECT_EQ(outputOrder(state), (std::vector<int>{1, 2, 3, 5, 7, 9, 6, 8, 0, 4}));
    // All three subsets use texture 0, so the runs show that a change of subset ends a run even
    // when texture and page stay the same.
    EXPECT_EQ(outputRuns(state),
              (std::vector<SubsetRun>{{0, 2, 0, 1}, {2, 1, 0, 1}, {3, 5, 0, 1}, {8, 1, 0, 0xFFFF}, {9, 1, 0, 0xFFFF}}));
}

// Triangle 1 has no lightmap and moves to the end, so the last run both starts and ends with the
// mesh's last triangle and must still be written.
TEST(BuildOutputMesh, LastTriangleAloneInItsRunGetsItsOwnSubset) {
    scene::Scene s;
    s.addSubset(0, {withLightmap(gradient(2, 2, 1)), withLightmap({}), withLightmap(gradient(2, 2, 7))});
    PackerState state;
    packScene(state, s);
    EXPECT_EQ(outputRuns(state), (std::vector<SubsetRun>{{0, 2, 0, 1}, {2, 1, 0, 0xFFFF}}));
}

TEST(BuildOutputMesh, SingleTriangleMeshGivesOneSubset) {
    scene::Scene s;
    s.addSubset(0, {withLightmap(gradient(2, 2, 1))});
    PackerState state;
    packScene(state, s);
    EXPECT_EQ(outputRuns(state), (std::vector<SubsetRun>{{0, 1, 0, 1}}));
}

TEST(BuildOutputMesh, AppendsOnePageEntryPerPageWithoutDirectory) {
    scene::Scene s;
    s.maxSize = 4;
    s.textures = {"wall.tga", "floor.tga"};
    s.addSubset(0, {withLightmap(gradient(4, 4, 1)), withLightmap(gradient(4, 4, 100)),
                    withLightmap(gradient(4, 4, 200))});
    PackerState state;
    // Set before the output mesh is built, because the page entries are named after it. The
    // directory is left out and the name upper-cased: maps/stage1 gives STAGE1.LM00001.TGA.
    state.baseName = "maps/stage1";
    packScene(state, s);
    ASSERT_EQ(state.outputTextureCount, 5);
    ASSERT_EQ(state.outputTextures.size(), 5u * 258);
    std::vector<uint8_t> expected = state.sourceMesh.textures;
    for (const char* name : {"STAGE1.LM00001.TGA", "STAGE1.LM00002.TGA", "STAGE1.LM00003.TGA"}) {
        std::vector<uint8_t> entry = scene::textureEntry(name, 1);
        expected.insert(expected.end(), entry.begin(), entry.end());
    }
    EXPECT_EQ(state.outputTextures, expected);
}

TEST(BuildOutputMesh, LargerRecordsKeepVertexBytesAndZeroSubsetBytes) {
    scene::Scene s;
    s.subsetRecordSize = 16;
    s.vertexRecordSize = 32;
    s.addSubset(3, {withLightmap({}), withLightmap(gradient(2, 2, 1))});
    PackerState state;
    packScene(state, s);
    ASSERT_EQ(state.outputSubsets.size(), 2u * 16);
    EXPECT_EQ(outputRuns(state), (std::vector<SubsetRun>{{0, 1, 3, 1}, {1, 1, 3, 0xFFFF}}));
    // The four subset fields take 12 bytes, so bytes 12 to 15 of the first 16-byte record are
    // extra.
    for (size_t i = 12; i < 16; ++i) EXPECT_EQ(state.outputSubsets[i], 0) << i;
    // Output triangle 1 is source triangle 0, extra bytes and coordinates whole.
    std::vector<uint8_t> source(state.sourceMesh.triangles.begin(), state.sourceMesh.triangles.begin() + 96);
    std::vector<uint8_t> moved(state.outputVertices.begin() + 96, state.outputVertices.begin() + 192);
    EXPECT_EQ(moved, source);
}

TEST(BuildOutputMesh, MeshWithoutTrianglesKeepsTheTextureTableAndHasNoSubsets) {
    scene::Scene s;
    s.textures = {"a.tga"};
    s.subsets = {{0, 0}};
    PackerState state;
    packScene(state, s);
    EXPECT_EQ(state.outputTextureCount, 1);
    EXPECT_EQ(state.outputTextures, state.sourceMesh.textures);
    EXPECT_EQ(state.outputSubsetCount, 0);
    EXPECT_TRUE(state.outputVertices.empty());
}

// The scene has one texture, so 0xFFFF and 999 match no table entry; both must pass through
// unchanged. In the texture field 0xFFFF is just a copied value, unlike in the lightmap field.
TEST(BuildOutputMesh, CopiesSubsetTextureIndicesWithoutLookingThemUp) {
    scene::Scene s;
    s.textures = {"a.tga"};
    s.addSubset(0xFFFF, {withLightmap(gradient(2, 2, 1))});
    s.addSubset(999, {withLightmap({})});
    PackerState state;
    packScene(state, s);
    EXPECT_EQ(outputRuns(state), (std::vector<SubsetRun>{{0, 1, 0xFFFF, 1}, {1, 1, 999, 0xFFFF}}));
}

TEST(BuildOutputMesh, MoreTexturesThanTheHeaderCanCountEndTheRun) {
    // 65,535 pages of one texel and one scene texture: 65,536 entries.
    scene::Scene s;
    s.maxSize = 1;
    std::vector<scene::Triangle> list;
    for (uint32_t i = 0; i < 65535; ++i) list.push_back(withLightmap(gradient(1, 1, i)));
    s.addSubset(0, list);
    PackerState state;
    // packScene is not used here because buildOutputMesh has to run inside failure::of.
    scene::loadState(state, s);
    testing::internal::CaptureStdout();
    packPages(state);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(state.pageTrees.size(), 65535u);
    failure::Failure failed = failure::of([&] { buildOutputMesh(state); });
    EXPECT_EQ(failed.printed, "");
    EXPECT_EQ(failed.error.text, "ERROR: Too many textures for the mesh file (65536).\n");
    EXPECT_EQ(failed.error.exitCode, 1);
}

TEST(WriteOutputMesh, WritesSourceHeaderWithNewCountsAndExtraBytes) {
    testutil::TempDir dir;
    scene::Scene s;
    s.extraHeader = {1, 2, 3, 4, 5, 6};
    s.textures = {"a.tga", "b.tga"};
    s.maxSize = 4;
    s.addSubset(0, {withLightmap(gradient(4, 4, 1)), withLightmap(gradient(4, 4, 100))});
    s.addSubset(1, {withLightmap({})});
    PackerState state;
    state.baseName = dir.file("level");
    packScene(state, s);
    writeOutputMesh(state);
    commitOutputs(state.files);

    std::vector<uint8_t> file = testutil::readBytes(dir.file("level.3.briq"));
    std::vector<uint8_t> expected = scene::briqBytes(s);
    // Keeps only the source header with its six extra bytes; the sections after it are rebuilt
    // below in the order TEXT, SUBS, TRIS.
    expected.resize(30);
    expected[12] = 4;  // two textures and two pages
    expected[14] = 3;  // subsets: page 0, page 1, no lightmap
    testutil::putText(expected, "TEXT");
    expected.insert(expected.end(), state.outputTextures.begin(), state.outputTextures.end());
    testutil::putText(expected, "SUBS");
    expected.insert(expected.end(), state.outputSubsets.begin(), state.outputSubsets.end());
    testutil::putText(expected, "TRIS");
    expected.insert(expected.end(), state.outputVertices.begin(), state.outputVertices.end());
    EXPECT_EQ(file, expected);

    BriqFile reread;
    readBriqFile(dir.file("level.3.briq"), reread);
    ASSERT_TRUE(reread.loaded);
    EXPECT_EQ(reread.header.textureCount, 4);
    EXPECT_EQ(reread.header.subsetCount, 3);
    // Indices 0 and 1 are the scene textures, so index 3 is the second page.
    EXPECT_EQ(textureName(reread, 3), "LEVEL.LM00002.TGA");
}

}  // namespace
