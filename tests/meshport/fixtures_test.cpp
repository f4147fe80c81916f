// 3DS files written by other tools (see fixtures/README.md): the converter
// reads what lib3ds and Assimp write.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/meshport/runscene.h"

namespace {

// The folder is taken from the path of this source file, so the working folder does not matter but
// the source tree must still be in place. A missing or empty fixture fails the EXPECT, yet the
// function still returns the empty bytes and the test goes on.
std::vector<uint8_t> fixture(const std::string& name) {
    auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
    std::vector<uint8_t> bytes = testutil::readBytes(path.string());
    EXPECT_FALSE(bytes.empty()) << path;
    return bytes;
}

// A vertex as expected in the mesh file: y and z already exchanged and v already negated.
struct Corner {
    float x, y, z, u, v;
};

// Triangles do not share vertices, so triangle t owns vertices 3t to 3t + 2. The corners are
// listed in output order, the reverse of the 3DS face, and there must be at least three.
void expectTriangle(const BriqFile& mesh, size_t triangle, const std::vector<Corner>& corners) {
    for (size_t k = 0; k < 3; ++k) {
        BriqVertex v = getVertex(mesh, 3 * triangle + k);
        const Corner& c = corners[k];
        EXPECT_EQ(v.position.x, c.x) << triangle << "/" << k;
        EXPECT_EQ(v.position.y, c.y) << triangle << "/" << k;
        EXPECT_EQ(v.position.z, c.z) << triangle << "/" << k;
        EXPECT_EQ(v.textureU, c.u) << triangle << "/" << k;
        // This comparison treats 0 and -0 as equal, so the -0.0f in the expected corners documents
        // the sign without testing it.
        EXPECT_EQ(v.textureV, c.v) << triangle << "/" << k;
    }
}

// Also checks that the subset has no lightmap, whatever its texture.
void expectSubset(const BriqFile& mesh, size_t subset, uint32_t first, uint32_t count, uint16_t texture) {
    BriqSubset s = getSubset(mesh, subset);
    EXPECT_EQ(s.firstTriangle, first) << subset;
    EXPECT_EQ(s.triangleCount, count) << subset;
    EXPECT_EQ(s.textureIndex, texture) << subset;
    EXPECT_EQ(s.lightmapIndex, kNoIndex) << subset;
}

}  // namespace

TEST(ForeignScene, Lib3dsSceneConvertsWithItsLights) {
    SceneRun r = runBytes(fixture("lib3ds_scene.3ds"), {"map", "-scr"});
    ASSERT_EQ(r.run.exitCode, 0) << r.run.output;
    EXPECT_TRUE(hasLine(r, "* 2 materials found."));
    EXPECT_TRUE(hasLine(r, "* 7 vertices and 3 faces found."));
    // The three are the ambient light, Lamp and Spot, as in the script below.
    EXPECT_TRUE(hasLine(r, "* SCR file saved successfully; 3 lights found."));

    ASSERT_TRUE(r.mesh.loaded);
    // Only materials with a texture map get an entry: BrickWall has one and Glass has none, so the
    // table holds a single name.
    ASSERT_EQ(r.mesh.header.textureCount, 1);
    EXPECT_EQ(textureName(r.mesh, 0), "BRICK.TGA");
    ASSERT_EQ(r.mesh.header.subsetCount, 3);
    ASSERT_EQ(r.mesh.header.triangleCount, 3u);
    // Faces without a material form the first subset, ahead of those of the materials. Each subset
    // starts where the one before ends, here at triangles 0, 1 and 2.
    expectSubset(r.mesh, 0, 0, 1, kNoIndex);  // the roof has no material
    expectSubset(r.mesh, 1, 1, 1, 0);         // BrickWall
    expectSubset(r.mesh, 2, 2, 1, kNoIndex);  // Glass
    // Roof face (0, 1, 2) of points (0, 0, 3), (4, 0, 3), (2, 2, 4.5).
    expectTriangle(r.mesh, 0, {{2, 4.5f, 2, 0, -0.0f}, {4, 3, 0, 0, -0.0f}, {0, 3, 0, 0, -0.0f}});
    // Wall face (0, 1, 2) of points (0, 0, 0), (4, 0, 0), (4, 0, 3).
    expectTriangle(r.mesh, 1, {{4, 3, 0, 2, -1.5f}, {4, 0, 0, 2, -0.0f}, {0, 0, 0, 0, -0.0f}});
    // Wall face (0, 2, 3).
    expectTriangle(r.mesh, 2, {{0, 3, 0, 0, -1.5f}, {4, 3, 0, 2, -1.5f}, {0, 0, 0, 0, -0.0f}});

    // The script is compared byte for byte, including the CRLF endings, the spelling in the header
    // and the blank after "Ambient light". Positions have y and z exchanged like the mesh, so the
    // lamp at 2.00, 2.50, -3.00 stands at (2, -3, 2.5) in the 3DS file. The spot angles are in
    // radians: 0.52 and 0.79 are about 30 and 45 degrees.
    EXPECT_EQ(r.script,
              "; Script created automaticaly by meshport\r\n"
              "; ----------------------------------------\r\n"
              "\r\n"
              "; Ambient light \r\n"
              "AMBIENT_GLOBAL.COLOR = $0033334D\r\n"
              "\r\n"
              "; light name: Lamp\r\n"
              "OMNI_POINT.POSITION = 2.00, 2.50, -3.00\r\n"
              "OMNI_POINT.MULTIPLIER = 1.50\r\n"
              "OMNI_POINT.ATTENUATION = 10.00, 40.00\r\n"
              "OMNI_POINT.COLOR = $00FF8040\r\n"
              "OMNI_POINT.CAST_SHADOWS = true\r\n"
              "OMNI_POINT.ENABLED = true\r\n"
              "OMNI_POINT.ADD\r\n"
              "\r\n"
              "; light name: Spot\r\n"
              "SPOTLIGHT.POSITION = 2.00, 5.00, -6.00\r\n"
              "SPOTLIGHT.TARGET = 2.00, 1.00, 0.00\r\n"
              "SPOTLIGHT.THETA = 0.52\r\n"
              "SPOTLIGHT.PHI = 0.79\r\n"
              "SPOTLIGHT.MULTIPLIER = 1.00\r\n"
              "SPOTLIGHT.ATTENUATION = 0.00, 0.00\r\n"
              "SPOTLIGHT.COLOR = $00FFFFFF\r\n"
              "SPOTLIGHT.CAST_SHADOWS = true\r\n"
              "SPOTLIGHT.ENABLED = true\r\n"
              "SPOTLIGHT.ADD\r\n"
              "\r\n");
}

// Assimp writes no version chunk, so its files are refused as they are.
TEST(ForeignScene, AssimpSceneNeedsAVersionChunk) {
    SceneRun r = runBytes(fixture("assimp_box.3ds"));
    EXPECT_EQ(r.run.exitCode, 1);
    // The refusal is the last line printed, so no later stage ran.
    EXPECT_EQ(r.lines.back(), "Error 3DS file version not found or not supported.");
    EXPECT_FALSE(r.meshWritten);
}

TEST(ForeignScene, AssimpSceneConvertsOnceVersioned) {
    std::vector<uint8_t> original = fixture("assimp_box.3ds");
    // The copy below skips 6 bytes, so a shorter file would put its start past the end.
    ASSERT_GT(original.size(), 6u);
    // Rebuilds the file with a version chunk as the first child: a new main header, the version
    // chunk, then everything after the old header.
    std::vector<uint8_t> file;
    testutil::putU16(file, 0x4D4D);
    // The main length counts its own header. The old 6-byte header is replaced by one of the same
    // size, so the file grows only by the 10 bytes of the version chunk.
    testutil::putU32(file, uint32_t(original.size() + 10));
    testutil::putU16(file, 0x0002);
    // The length 10 is 2 bytes of id, 4 of length and 4 for the version number.
    testutil::putU32(file, 10);
    testutil::putU32(file, 3);
    file.insert(file.end(), original.begin() + 6, original.end());

    SceneRun r = runBytes(file);
    ASSERT_EQ(r.run.exitCode, 0) << r.run.output;
    EXPECT_TRUE(hasLine(r, "* 3 materials found."));
    EXPECT_TRUE(hasLine(r, "* 8 vertices and 4 faces found."));
    ASSERT_EQ(r.mesh.header.textureCount, 1);
    EXPECT_EQ(textureName(r.mesh, 0), "WOOD.TGA");
    // Assimp's default material, then Wood and Stone; every face has one.
    ASSERT_EQ(r.mesh.header.subsetCount, 3);
    // A material that no face uses still gets a subset, with a count of 0. No subset for faces
    // without material comes before it, since every face has one.
    expectSubset(r.mesh, 0, 0, 0, kNoIndex);
    // Starts at 0 as well, because the empty subset before it takes up no triangles.
    expectSubset(r.mesh, 1, 0, 2, 0);
    expectSubset(r.mesh, 2, 2, 2, kNoIndex);
    // The OBJ face "f 1/1 3/3 2/2": Assimp keeps the OBJ axes, so the 3DS
    // points are (0, 0, 0), (4, 0, 4), (4, 0, 0).
    expectTriangle(r.mesh, 0, {{4, 0, 0, 1, -0.0f}, {4, 4, 0, 1, -1}, {0, 0, 0, 0, -0.0f}});
}
