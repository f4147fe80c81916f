// Lightmap planning and the octree stage: frames on the lumel grid, the
// triangle table, warnings for triangles without a lightmap, and what the
// real Bakelux prints and saves.
#include "bakelux/level/planning.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bakelux/driver/bakelux.h"
#include "bakelux/script/sse.h"
#include "tests/support/briqbuilder.h"

using namespace testutil;

namespace {

// Derives the plane distance from the first corner as n · a. The normal is passed on as given, so
// the caller must supply a unit normal that fits the corners.
std::optional<LightmapFrame> frameOf(Vec3f a, Vec3f b, Vec3f c, Vec3f n, float L) {
    const Vec3f p[3] = {a, b, c};
    const float d = n.x * a.x + n.y * a.y + n.z * a.z;
    return frameLightmap(p, n, d, L);
}

void expectVec(Vec3f got, Vec3f want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
}

// Goes through a real file, so the tests plan a mesh as the reader delivers it. The result is
// returned unchecked; callers look at loaded.
BriqFile loadMesh(const TempDir& dir, const TestMesh& mesh) {
    writeBytes(dir.file("m.1.briq"), meshBytes(mesh));
    BriqFile loaded;
    readBriqFile(dir.file("m.1.briq"), loaded);
    return loaded;
}

// Runs the planning stage on mesh with the state's base in a temporary folder.
void planInProcess(BakeluxState& state, const TempDir& dir, const TestMesh& mesh, float lumelSize) {
    // The base name must be set before planning, because the warnings are expected in m.lm.log
    // beside the mesh.
    state.baseName = dir.file("m");
    state.sceneMesh = loadMesh(dir, mesh);
    // On failure this leaves the helper only, and the calling test continues with an unplanned
    // state.
    ASSERT_TRUE(state.sceneMesh.loaded);
    // The table needs one row per triangle before planTriangles runs.
    state.triangleTable.resize(state.sceneMesh.header.triangleCount);
    state.settings.lightmap.LUMEL_SIZE = lumelSize;
    planTriangles(state);
    // The log is closed before the outputs are committed, so tests read it only after this helper
    // has returned.
    closeLog(state);
    commitOutputs(state.files);
}

}  // namespace

TEST(FrameLightmap, SmallTriangleGetsFourByFourLumels) {
    auto f = frameOf({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 1}, 8);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 32.0f);
    EXPECT_EQ(f->height, 32.0f);
    EXPECT_EQ(f->u[0], 0.25f);
    EXPECT_EQ(f->v[0], 0.25f);
    EXPECT_EQ(f->u[1], 0.5625f);
    EXPECT_EQ(f->v[1], 0.25f);
    EXPECT_EQ(f->u[2], 0.25f);
    EXPECT_EQ(f->v[2], 0.5625f);
    expectVec(f->origin, {-8, -8, 0});
    expectVec(f->uSpan, {32, 0, 0});
    expectVec(f->vSpan, {0, 32, 0});
}

TEST(FrameLightmap, SnapsOutwardToTheGrid) {
    struct Case {
        const char* what;
        float lo, hi;          // corner range along x and y
        float origin, extent;  // expected origin.x and width
    };
    // Negative values must round down, not towards zero: -3 goes to -8, and the border lumel makes
    // the origin -16. A maximum of -3 rounds up to 0 and ends at 8. A range already on grid lines
    // gains nothing but the border.
    for (const Case& c : {Case{"on grid lines", 0, 16, -8, 32}, Case{"negative min -3", -3, 5, -16, 32},
                          Case{"negative max -3", -13, -3, -24, 32}, Case{"inside one cell", 1, 7, -8, 24}}) {
        SCOPED_TRACE(c.what);
        auto f = frameOf({c.lo, c.lo, 0}, {c.hi, c.lo, 0}, {c.lo, c.hi, 0}, {0, 0, 1}, 8);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->origin.x, c.origin);
        EXPECT_EQ(f->width, c.extent);
        EXPECT_EQ(f->height, c.extent);
    }
}

TEST(FrameLightmap, ProjectionAxisFollowsTheNormalWithTiesToTheFirstAxis) {
    // Both components use the same float, so the magnitudes tie exactly and the choice of axis
    // does not hang on rounding.
    const float h = std::sqrt(0.5f);
    // |x| = |y| > |z|: projected along x, so u runs along z and v along y.
    auto alongX = frameOf({0, 0, 0}, {-10, 10, 0}, {0, 0, 10}, {h, h, 0}, 8);
    ASSERT_TRUE(alongX);
    EXPECT_EQ(alongX->uSpan.z, alongX->width);
    EXPECT_EQ(alongX->vSpan.y, alongX->height);
    // |x| < |y| = |z|: projected along y, so u runs along x and v along z.
    auto alongY = frameOf({0, 0, 0}, {10, 0, 0}, {0, -10, 10}, {0, h, h}, 8);
    ASSERT_TRUE(alongY);
    EXPECT_EQ(alongY->uSpan.x, alongY->width);
    EXPECT_EQ(alongY->vSpan.z, alongY->height);
}

TEST(FrameLightmap, ZeroLumelSizeFails) {
    // With a lumel size of 0 there is no grid to snap to, so the result is an empty optional
    // rather than a frame with non-finite values.
    EXPECT_FALSE(frameOf({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 1}, 0));
}

TEST(PlanTriangles, SquareHalvesShareOneFrame) {
    TempDir dir;
    TestMesh mesh;
    // Each half of the rectangle spans its full 40 by 24, so both halves snap to the same grid
    // lines and can share one lightmap frame.
    mesh.floorQuad(0, 0, 40, 24, 5);
    BakeluxState state;
    planInProcess(state, dir, mesh, 8);
    const TriangleData& a = state.triangleTable[0];
    const TriangleData& b = state.triangleTable[1];
    ASSERT_TRUE(a.hasLightmap && b.hasLightmap);
    expectVec(a.origin, b.origin);
    expectVec(a.uSpan, b.uSpan);
    expectVec(a.vSpan, b.vSpan);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    expectVec(a.normal, {0, 1, 0});
    EXPECT_EQ(a.planeDist, 5.0f);
    // The log file appears only when there is something to warn about.
    EXPECT_FALSE(fileExists(dir.file("m.lm.log")));
}

TEST(PlanTriangles, DegenerateTrianglesAreLoggedAndKeepTheirCoordinates) {
    TempDir dir;
    TestMesh mesh;
    mesh.triangle({0, 0, 0}, {10, 0, 0}, {0, 10, 0});
    mesh.triangle({1, 1, 1}, {1, 1, 1}, {1, 1, 1});  // a point
    mesh.triangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2});  // a line
    mesh.triangle({0, 0, 0}, {0, 10, 0}, {0, 0, 10});
    BakeluxState state;
    planInProcess(state, dir, mesh, 8);
    const TriangleTable& table = state.triangleTable;
    EXPECT_TRUE(table[0].hasLightmap);
    EXPECT_FALSE(table[1].hasLightmap);
    EXPECT_FALSE(table[2].hasLightmap);
    EXPECT_TRUE(table[3].hasLightmap);
    // Vertices 3 to 8 belong to the two degenerate triangles, three each. Vertex 0 below shows
    // that planning does write coordinates where a frame exists.
    for (size_t v = 3; v < 9; ++v) {
        EXPECT_EQ(getVertex(state.sceneMesh, v).lightmapU, 0.0f);
        EXPECT_EQ(getVertex(state.sceneMesh, v).lightmapV, 0.0f);
    }
    EXPECT_EQ(getVertex(state.sceneMesh, 0).lightmapU, 0.25f);
    // Compared in full, so the wording, the numbering from 0 and the \r\n line ends are all fixed.
    // The console prints the same warning with plain \n.
    const std::string log = readText(dir.file("m.lm.log"));
    EXPECT_EQ(log,
              "\r\n- Warning! cannot create a lightmap for triangle #1.\r\n"
              "  Maybe triangle shape it's a line or a point.\r\n"
              "\r\n- Warning! cannot create a lightmap for triangle #2.\r\n"
              "  Maybe triangle shape it's a line or a point.\r\n");
}

TEST(PlanTriangles, SubsetAndTextureOfEachTriangle) {
    TempDir dir;
    TestMesh mesh;
    mesh.textures = {"a.bmp"};
    // The triangle is added once three subsets exist and is expected in the last, index 2. The
    // empty subsets before it must be passed over.
    mesh.subsets.resize(3);
    mesh.subsets[0].textureIndex = 0;
    mesh.subsets[2].textureIndex = 7;  // names no texture; copied as it stands
    mesh.triangle({0, 0, 0}, {10, 0, 0}, {0, 10, 0});
    BakeluxState state;
    planInProcess(state, dir, mesh, 8);
    EXPECT_EQ(state.triangleTable[0].subsetIndex, 2);
    EXPECT_EQ(state.triangleTable[0].textureIndex, 7);

    // A triangle beyond the subsets' range has neither, and is planned.
    TestMesh loose;
    loose.triangle({0, 0, 0}, {10, 0, 0}, {0, 10, 0});
    loose.triangle({0, 0, 0}, {10, 0, 0}, {0, 10, 0});
    std::vector<uint8_t> bytes = meshBytes(loose);
    // The offset depends on the layout that meshBytes writes, so a change to the format has to be
    // followed here.
    bytes[24 + 4 + 4 + 4] = 1;  // the only subset now holds triangle 0 alone
    writeBytes(dir.file("m.1.briq"), bytes);
    // planInProcess is not used because it would write the mesh afresh and undo the patched byte,
    // so its steps are repeated by hand.
    BakeluxState second;
    second.baseName = dir.file("m");
    second.settings.lightmap.LUMEL_SIZE = 8;
    readBriqFile(dir.file("m.1.briq"), second.sceneMesh);
    ASSERT_TRUE(second.sceneMesh.loaded);
    second.triangleTable.resize(2);
    planTriangles(second);
    closeLog(second);
    // 0xFFFF in these fields means that no subset or texture applies.
    EXPECT_EQ(second.triangleTable[1].subsetIndex, 0xFFFF);
    EXPECT_EQ(second.triangleTable[1].textureIndex, 0xFFFF);
    EXPECT_TRUE(second.triangleTable[1].hasLightmap);
}

TEST(PlanTriangles, MoreThan65536TrianglesDoNotWrap) {
    TempDir dir;
    TestMesh mesh;
    const uint32_t count = 70000;
    for (uint32_t i = 0; i < count; ++i) {
        // Lays the triangles out in rows of 1000, 32 apart. The last, number 69999, is at x = 999
        // * 32 and z = 69 * 32, and its frame starts one lumel of 8 before that. An index wrapped
        // at 65536 would pick triangle 4463 instead.
        const float x = float(i % 1000) * 32, z = float(i / 1000) * 32;
        mesh.triangle({x, 0, z}, {x, 0, z + 10}, {x + 10, 0, z});
    }
    BakeluxState state;
    planInProcess(state, dir, mesh, 8);
    const TriangleData& last = state.triangleTable[count - 1];
    ASSERT_TRUE(last.hasLightmap);
    EXPECT_EQ(last.origin.x, 999.0f * 32 - 8);
    EXPECT_EQ(last.origin.z, 69.0f * 32 - 8);
    EXPECT_EQ(last.vertex0, size_t(count - 1) * 3);
}

TEST(BakeluxPlanning, RunPrintsStagesInOrderAndSavesCoordinates) {
    TempDir dir;
    TestMesh mesh;
    mesh.triangle({0, 0, 0}, {0, 0, 10}, {10, 0, 0});  // facing +y, L = 8: 4 x 4 lumels
    mesh.triangle({3, 3, 3}, {3, 3, 3}, {3, 3, 3});
    writeBytes(dir.file("level.1.briq"), meshBytes(mesh));
    writeText(dir.file("level.scr"), "LIGHTMAP.LUMEL_SIZE = 8\n");
    RunResult run = runProgram(BAKELUX_EXE, {"level"}, dir.path.string());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string& out = run.output;
    // The \r sends the cursor back to the start of the line, so on a console the result overwrites
    // the progress text. In captured output both remain and are matched as one string.
    const size_t octree = out.find("Creating octree... (plz wait)\r* Octree successfully created.\n");
    const size_t planning =
        out.find("Calculating some triangle data... (plz wait)\n- Warning! cannot create a lightmap for "
                 "triangle #1.\n  Maybe triangle shape it's a line or a point.\n\r* Triangle data calculated."
                 "                 \n");
    // Both positions must be found before they are compared, since npos is the largest size_t and
    // would distort the order check.
    ASSERT_NE(octree, std::string::npos) << out;
    ASSERT_NE(planning, std::string::npos) << out;
    EXPECT_LT(octree, planning);
    EXPECT_NE(readText(dir.file("level.lm.log")).find("triangle #1."), std::string::npos);

    BriqFile saved;
    // The program reads level.1.briq and saves its result as level.2.briq.
    readBriqFile(dir.file("level.2.briq"), saved);
    ASSERT_TRUE(saved.loaded);
    // Projected along y: u = x, v = z.
    EXPECT_EQ(getVertex(saved, 0).lightmapU, 0.25f);
    // Vertex 1 has z = 10 and vertex 2 has x = 10, and both become (10 + 8) / 32. Vertex 3 starts
    // the point-shaped triangle and keeps 0.
    EXPECT_EQ(getVertex(saved, 1).lightmapV, 0.5625f);
    EXPECT_EQ(getVertex(saved, 2).lightmapU, 0.5625f);
    EXPECT_EQ(getVertex(saved, 3).lightmapU, 0.0f);
}

TEST(BakeluxPlanning, OctreeRefusedAndSkipped) {
    TempDir dir;
    TestMesh mesh;
    mesh.triangle({0, 0, 0}, {0, 0, 10}, {10, 0, 0});
    writeBytes(dir.file("level.1.briq"), meshBytes(mesh));
    // 256 keeps only its low eight bits and acts as 0. With min tris also 0, no rule is left to
    // stop the cutting and the build is refused.
    writeText(dir.file("level.scr"),
              "LIGHTMAP.LUMEL_SIZE = 8\nOCTREE.MIN_TRIS = 0\nOCTREE.MAX_LEVELS = 256\n");
    RunResult refused = runProgram(BAKELUX_EXE, {"level"}, dir.path.string());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("Creating octree... (plz wait)\rError while creating Octree! \n"),
              std::string::npos)
        << refused.output;
    // A refused octree ends the run before a result is saved.
    EXPECT_FALSE(fileExists(dir.file("level.2.briq")));

    // The script is the one just refused, so exit code 0 shows that the argument s skips the
    // octree stage instead of ignoring its error.
    RunResult skipped = runProgram(BAKELUX_EXE, {"level", "s"}, dir.path.string());
    EXPECT_EQ(skipped.exitCode, 0);
    EXPECT_EQ(skipped.output.find("octree"), std::string::npos);
}
