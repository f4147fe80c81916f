// Mesh extraction through the real program: axes, texture coordinates,
// scene-wide vertex numbers, subsets and texture table, errors and warnings.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/meshport/chunkwriter.h"
#include "tests/meshport/runscene.h"

using namespace chunkwriter;

namespace {

// Gives the stored bits of a float, for checks that == cannot make: it takes 0 and -0 as equal,
// and a NaN as different even from itself.
uint32_t bitsOf(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

// Texture coordinates given as raw bit patterns, so NaN payloads survive.
Chunk coordBits(const std::vector<std::array<uint32_t, 2>>& coords) {
    Chunk list{0x4140, words({uint16_t(coords.size())}), {}, {}};
    for (auto& c : coords) {
        testutil::putU32(list.data, c[0]);
        testutil::putU32(list.data, c[1]);
    }
    return list;
}

// One expected subset: its first triangle, how many it has and its entry in the texture table, or
// kNoIndex for none.
struct SubsetRow {
    uint32_t first, count;
    uint16_t texture;
};

// The rows must be given in file order. A wrong subset count ends this helper but not the test
// that called it.
void expectSubsets(const BriqFile& mesh, const std::vector<SubsetRow>& rows) {
    ASSERT_EQ(mesh.header.subsetCount, rows.size());
    for (size_t j = 0; j < rows.size(); ++j) {
        BriqSubset s = getSubset(mesh, j);
        EXPECT_EQ(s.firstTriangle, rows[j].first) << "subset " << j;
        EXPECT_EQ(s.triangleCount, rows[j].count) << "subset " << j;
        EXPECT_EQ(s.textureIndex, rows[j].texture) << "subset " << j;
        EXPECT_EQ(s.lightmapIndex, kNoIndex) << "subset " << j;
    }
}

// The x coordinate of each triangle's first vertex: faces are told apart by
// giving each its own vertices at x = 10 * face number.
std::vector<float> triangleTags(const BriqFile& mesh) {
    // All three vertices of a tagged face have the same x, so the tag does not depend on the order
    // in which the corners were written.
    std::vector<float> tags;
    for (size_t t = 0; t < mesh.header.triangleCount; ++t) tags.push_back(getVertex(mesh, 3 * t).position.x);
    return tags;
}

// A mesh of n faces, face i made of its own three vertices at x = 10 * i.
Chunk taggedFaces(const std::string& name, int n, const std::vector<Group>& groups) {
    std::vector<Point> points;
    std::vector<Face> faces;
    // The indices are 16-bit, so n can be at most 21845, which gives 65535 vertices.
    for (int i = 0; i < n; ++i) {
        float x = 10.0f * float(i);
        points.insert(points.end(), {{x, 0, 0}, {x, 1, 0}, {x, 0, 1}});
        // The corners are listed backwards, because the converter reverses each face: face 0 is
        // given as 2, 1, 0 and comes out as 0, 1, 2.
        faces.push_back({uint16_t(3 * i + 2), uint16_t(3 * i + 1), uint16_t(3 * i)});
    }
    return triMesh(name, points, {}, faces, groups);
}

}  // namespace

TEST(MeshExtraction, ExchangesYAndZReversesFacesAndNegatesV) {
    // All nine coordinates differ, so an exchange of axes or corners cannot go unnoticed.
    Chunk s = scene({triMesh("Quad", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{0.25f, 0.75f}, {0.5f, -2}, {3, 0}},
                             {{0, 1, 2}})});
    SceneRun r = runScene(s);
    ASSERT_EQ(r.run.exitCode, 0) << r.run.output;
    ASSERT_TRUE(r.mesh.loaded);
    const BriqHeader& h = r.mesh.header;
    EXPECT_EQ(std::string(h.magic, 4), "BRIQ");
    EXPECT_EQ(h.version, 4u);
    EXPECT_EQ(h.headerSize, 24u);
    // Two 32-bit numbers and two 16-bit indices make 12 bytes; the seven floats of a vertex make
    // 28.
    EXPECT_EQ(h.subsetRecordSize, 12);
    EXPECT_EQ(h.vertexRecordSize, 28);
    ASSERT_EQ(h.triangleCount, 1u);
    struct Expected {
        float x, y, z, u, v;
    };
    // 3DS face (0, 1, 2) is written as vertices 2, 1, 0.
    const Expected expected[] = {{7, 9, 8, 3, -0.0f}, {4, 6, 5, 0.5f, 2}, {1, 3, 2, 0.25f, -0.75f}};
    for (int k = 0; k < 3; ++k) {
        BriqVertex v = getVertex(r.mesh, k);
        EXPECT_EQ(v.position.x, expected[k].x) << k;
        EXPECT_EQ(v.position.y, expected[k].y) << k;
        EXPECT_EQ(v.position.z, expected[k].z) << k;
        EXPECT_EQ(v.textureU, expected[k].u) << k;
        // V is compared by its bits, because the 0 of the last point must come out as -0, which a
        // plain comparison would accept as 0.
        EXPECT_EQ(bitsOf(v.textureV), bitsOf(expected[k].v)) << k;
        EXPECT_EQ(bitsOf(v.lightmapU), 0u) << k;
        EXPECT_EQ(bitsOf(v.lightmapV), 0u) << k;
    }
}

TEST(MeshExtraction, MeshWithoutTextureCoordinatesGetsNegativeZeroV) {
    // triangleMesh() writes no coordinate chunk at all, which is not the same as one holding
    // zeros.
    SceneRun r = runScene(scene({triangleMesh("Bare")}));
    ASSERT_EQ(r.run.exitCode, 0);
    for (int k = 0; k < 3; ++k) {
        BriqVertex v = getVertex(r.mesh, k);
        EXPECT_EQ(bitsOf(v.textureU), 0u);
        // This is the pattern of -0: a missing coordinate counts as 0 and is then negated like any
        // other v.
        EXPECT_EQ(bitsOf(v.textureV), 0x80000000u);
    }
}

TEST(MeshExtraction, NumbersVerticesAcrossTheScene) {
    std::vector<Point> first, second;
    for (int i = 0; i < 10; ++i) first.push_back({float(i), 0, 0});
    for (int i = 0; i < 3; ++i) second.push_back({100.0f + float(i), 0, 0});
    // The lamp between the meshes has no vertices, so it must not shift the numbers: the second
    // mesh starts at 10, right after the first.
    Chunk s = scene({triMesh("First", first, {}, {{0, 1, 2}}), light("Lamp", {0, 0, 0}),
                     triMesh("Second", second, {}, {{0, 1, 2}})});
    SceneRun r = runScene(s);
    ASSERT_EQ(r.run.exitCode, 0);
    EXPECT_TRUE(hasLine(r, "* 13 vertices and 2 faces found."));
    // The second mesh's face (0, 1, 2) is scene vertices 12, 11, 10.
    EXPECT_EQ(getVertex(r.mesh, 3).position.x, 102.0f);
    EXPECT_EQ(getVertex(r.mesh, 4).position.x, 101.0f);
    EXPECT_EQ(getVertex(r.mesh, 5).position.x, 100.0f);
}

TEST(MeshExtraction, SceneAbove65536VerticesKeepsEveryVertex) {
    // Three meshes of 30000 vertices; each mesh's last face uses its last
    // three vertices, far beyond 16-bit scene-wide numbers in the third.
    std::vector<Chunk> objects;
    for (int m = 0; m < 3; ++m) {
        std::vector<Point> points;
        // The tags reach 229999, well within the whole numbers a float holds exactly. The mesh
        // number goes into y and so comes out as z.
        for (int i = 0; i < 30000; ++i) points.push_back({float(m * 100000 + i), float(m), 0});
        // The face indices are local to the mesh and fit in 16 bits. Only the scene-wide numbers
        // grow beyond that, up to 89999, which cut to 16 bits would be 24463, a vertex of the
        // first mesh.
        objects.push_back(triMesh("Part" + std::to_string(m), points, {}, {{0, 1, 2}, {29997, 29998, 29999}}));
    }
    SceneRun r = runScene(scene(objects));
    ASSERT_EQ(r.run.exitCode, 0) << r.run.output;
    EXPECT_TRUE(hasLine(r, "* 90000 vertices and 6 faces found."));
    ASSERT_EQ(r.mesh.header.triangleCount, 6u);
    // Each mesh has two triangles and so six output vertices, from 6m on. Reversed corners put the
    // face's third vertex first, hence base + 2 at 6m and base + 29999 at 6m + 3.
    for (int m = 0; m < 3; ++m) {
        float base = float(m * 100000);
        EXPECT_EQ(getVertex(r.mesh, 6 * m + 0).position.x, base + 2);
        EXPECT_EQ(getVertex(r.mesh, 6 * m + 2).position.x, base + 0);
        EXPECT_EQ(getVertex(r.mesh, 6 * m + 3).position.x, base + 29999);
        EXPECT_EQ(getVertex(r.mesh, 6 * m + 5).position.x, base + 29997);
        EXPECT_EQ(getVertex(r.mesh, 6 * m + 5).position.z, float(m));
    }
}

TEST(MeshExtraction, BuildsOneSubsetPerMaterial) {
    struct Case {
        const char* name;
        std::vector<Chunk> materials;
        std::vector<Group> groups;  // over faces 0 ... 4
        std::vector<SubsetRow> subsets;
        std::vector<float> triangleOrder;  // tags of the faces in output order
        std::vector<std::string> textures;
    };
    // B has no texture, so it takes no place in the texture table, where A is 0 and C is 1.
    const std::vector<Chunk> abc = {material("A", "a.tga"), material("B"), material("C", "c.tga")};
    // Subsets follow the order of the materials, not of the groups. In the first case A has face
    // 1, B has 2 and 4, and C has 0 and 3, so the tags read 10, 20, 40, 0, 30. A face in no group
    // puts one more subset in front, as face 2 does in the second case. In the Twin case faces 1
    // and 3 move from Other to the first Twin; the second Twin is left with no faces, but its
    // texture is still listed.
    const Case cases[] = {
        {"every face assigned",
         abc,
         {{"C", {0, 3}}, {"A", {1}}, {"B", {2, 4}}},
         {{0, 1, 0}, {1, 2, kNoIndex}, {3, 2, 1}},
         {10, 20, 40, 0, 30},
         {"A.TGA", "C.TGA"}},
        {"one face without material",
         abc,
         {{"C", {0, 3}}, {"A", {1}}, {"B", {4}}},
         {{0, 1, kNoIndex}, {1, 1, 0}, {2, 1, kNoIndex}, {3, 2, 1}},
         {20, 10, 40, 0, 30},
         {"A.TGA", "C.TGA"}},
        {"unused material",
         abc,
         {{"A", {0, 1, 2}}, {"C", {3, 4}}},
         {{0, 3, 0}, {3, 0, kNoIndex}, {3, 2, 1}},
         {0, 10, 20, 30, 40},
         {"A.TGA", "C.TGA"}},
        {"group names matched without case",
         {material("Wood", "Oak.Tga"), material("stone")},
         {{"wood", {0, 1}}, {"STONE", {2, 3}}, {"Stone", {4}}},
         {{0, 2, 0}, {2, 3, kNoIndex}},
         {0, 10, 20, 30, 40},
         {"OAK.TGA"}},
        {"last group wins, first material of a name wins",
         {material("Twin", "one.tga"), material("Twin", "two.tga"), material("Other")},
         {{"Other", {0, 1, 2, 3, 4}}, {"twin", {1, 3}}},
         {{0, 2, 0}, {2, 0, 1}, {2, 3, kNoIndex}},
         {10, 30, 0, 20, 40},
         {"ONE.TGA", "TWO.TGA"}},
        {"no materials at all", {}, {}, {{0, 5, kNoIndex}}, {0, 10, 20, 30, 40}, {}},
    };
    for (const Case& c : cases) {
        std::vector<Chunk> editor = c.materials;
        // The mesh goes after its materials in the editor chunk.
        editor.push_back(taggedFaces("Box", 5, c.groups));
        SceneRun r = runScene(scene(editor));
        ASSERT_EQ(r.run.exitCode, 0) << c.name << "\n" << r.run.output;
        EXPECT_TRUE(hasLine(r, "* " + std::to_string(c.materials.size()) + " materials found.")) << c.name;
        // Names the case in failures reported from inside expectSubsets(), which knows nothing of
        // it.
        SCOPED_TRACE(c.name);
        expectSubsets(r.mesh, c.subsets);
        EXPECT_EQ(triangleTags(r.mesh), c.triangleOrder);
        // Stops here on a wrong count, so that the loop does not read past the end of the table.
        ASSERT_EQ(r.mesh.header.textureCount, c.textures.size());
        for (size_t i = 0; i < c.textures.size(); ++i) {
            EXPECT_EQ(textureName(r.mesh, i), c.textures[i]);
            EXPECT_EQ(getTexture(r.mesh, i).kind, 0);
        }
    }
}

TEST(MeshExtraction, GroupForUnknownMaterialIsSkippedWithWarning) {
    // Face 0 belongs only to the unknown material, face 1 to the known one. Group and material
    // names differ in case as well.
    SceneRun r = runScene(scene({material("Known"), taggedFaces("Box", 2, {{"ghost", {0}}, {"known", {1}}})}));
    ASSERT_EQ(r.run.exitCode, 0);
    EXPECT_TRUE(hasLine(r, "Warning! material face list found for unknown material named [GHOST]."));
    // Face 0 stays without a material and so goes into the leading subset. The second row also has
    // no texture, because Known was made without one.
    expectSubsets(r.mesh, {{0, 1, kNoIndex}, {1, 1, kNoIndex}});
    EXPECT_EQ(triangleTags(r.mesh), (std::vector<float>{0, 10}));
}

TEST(MeshExtraction, LongNamesAreCutAt255Characters) {
    // Longer than the limit by 45 characters. The other name is exactly at the limit and must come
    // through whole.
    std::string longName(300, 'm');
    std::string longMap(300, 't');
    std::string exact(255, 'e');
    SceneRun r = runScene(scene({material(longName, longMap), material(exact, exact),
                                 taggedFaces("Box", 2, {{longName, {0}}, {exact, {1}}})}));
    ASSERT_EQ(r.run.exitCode, 0) << r.run.output;
    ASSERT_EQ(r.mesh.header.textureCount, 2);
    EXPECT_EQ(textureName(r.mesh, 0), std::string(255, 'T'));
    EXPECT_EQ(textureName(r.mesh, 1), std::string(255, 'E'));
    // Group names must be cut like material names: otherwise the long one would find no material,
    // and its face would end up in an extra first subset.
    expectSubsets(r.mesh, {{0, 1, 0}, {1, 1, 1}});
}

TEST(MeshExtraction, SignallingNaNTextureVWarnsEachTimeAndGivesZero) {
    // Both patterns are NaNs. In the quiet one the top bit of the fraction is set; in the
    // signalling one it is clear and a lower bit is set.
    const uint32_t signalling = 0x7FA00000, quiet = 0x7FC00000, one = bitsOf(1.0f);
    // Built by hand, because triMesh() takes its coordinates as floats and these must go in as
    // bits.
    Chunk mesh{0x4100,
               {},
               {vertexList({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}),
                coordBits({{one, signalling}, {one, quiet}, {one, one}, {signalling, one}}),
                faceList({{0, 1, 2}, {0, 2, 3}})},
               {}};
    // The first mesh takes scene vertices 0 to 2 and output triangle 0, so the warning must show
    // the scene-wide number 3 and not the local 0.
    SceneRun r = runScene(scene({triangleMesh("Pad"), namedObject("Bad", {mesh})}));
    ASSERT_EQ(r.run.exitCode, 0);
    // Scene vertex 3 is the first vertex of the second mesh, used by both faces.
    int warnings = 0;
    for (const std::string& line : r.lines) warnings += line == "Warning! Texture coordinates for vertex #3 are invalid!";
    // One warning for each use: both faces, (0, 1, 2) and (0, 2, 3), include the bad vertex.
    EXPECT_EQ(warnings, 2);
    // Triangle 1 is 3DS face (0, 1, 2): vertices 2, 1, 0 of that mesh.
    BriqVertex bad = getVertex(r.mesh, 5);
    // The bad v clears u too, although u was a valid 1. The v is a plain 0 here, not the -0 that
    // negation would give.
    EXPECT_EQ(bitsOf(bad.textureU), 0u);
    EXPECT_EQ(bitsOf(bad.textureV), 0u);
    BriqVertex quietNaN = getVertex(r.mesh, 4);
    EXPECT_EQ(quietNaN.textureU, 1.0f);
    // A quiet NaN gives no warning and is negated like a number, which only sets its sign bit:
    // 0x7FC00000 becomes 0xFFC00000.
    EXPECT_EQ(bitsOf(quietNaN.textureV), quiet | 0x80000000u);
    // A signalling NaN in u alone is copied.
    BriqVertex nanU = getVertex(r.mesh, 6);
    // Output vertex 6 is the fourth point of the second mesh, the last corner of its second face.
    // It is compared by bits, as a NaN never equals itself.
    EXPECT_EQ(bitsOf(nanU.textureU), signalling);
    EXPECT_EQ(nanU.textureV, -1.0f);
}

TEST(MeshExtraction, StopsOnSceneErrors) {
    struct Case {
        const char* name;
        std::vector<Chunk> editor;
        std::string line;
    };
    // The points may coincide, as these cases depend only on the counts. In the first, 8 points
    // meet 6 texture coordinates.
    std::vector<Point> eight(8, Point{0, 0, 0});
    const Case cases[] = {
        {"coordinate count differs",
         {triMesh("Crate", eight, std::vector<Coord>(6, Coord{0, 0}), {{0, 1, 2}})},
         "Vertices and texture coordinates does not match on mesh Crate."},
        {"lights only", {light("Omni01", {1, 2, 3})}, "Error; cannot find enough vertex or faces."},
        {"vertices without faces",
         {triMesh("Cloud", eight, {}, {})},
         "Error; cannot find enough vertex or faces."},
        {"material without name",
         {material("First"), Chunk{0xAFFF, {}, {{0xA200, {}, {}, {}}}, {}}, triangleMesh("Box")},
         "Error; cannot retrieve name for material #1."},
    };
    for (const Case& c : cases) {
        // The script is asked for in each case, so that its absence shows the run stopped early.
        SceneRun r = runScene(scene(c.editor), {"map", "-scr"});
        EXPECT_EQ(r.run.exitCode, 1) << c.name;
        // Materials are numbered from 0 in the message, so the second, which has no name chunk, is
        // #1.
        EXPECT_EQ(r.lines.back(), c.line) << c.name;
        EXPECT_FALSE(r.meshWritten) << c.name;
        EXPECT_FALSE(r.scriptWritten) << c.name;
    }
}

TEST(MeshExtraction, RefusesMoreSubsetsThanTheMeshFileHolds) {
    std::vector<Chunk> editor;
    // The subset count is a 16-bit field, so 65535 is the most it can hold. One material per
    // subset fills it exactly.
    for (int i = 0; i < 65535; ++i) {
        std::string name = "M";
        name += std::to_string(i);
        editor.push_back(material(name));
    }
    // The only face belongs to M0, so no subset for faces without material is added and the scene
    // just fits.
    editor.push_back(taggedFaces("Box", 1, {{"M0", {0}}}));
    SceneRun full = runScene(scene(editor));
    ASSERT_EQ(full.run.exitCode, 0) << full.lines.back();
    EXPECT_EQ(full.mesh.header.subsetCount, 65535);

    // The mesh is the last editor chunk, so only it is replaced; without a group its face has no
    // material.
    editor.back() = taggedFaces("Box", 1, {});  // the extra subset makes 65536
    SceneRun over = runScene(scene(editor));
    EXPECT_EQ(over.run.exitCode, 1);
    // The converter must refuse this count: stored in 16 bits, 65536 would become 0.
    EXPECT_EQ(over.lines.back(), "Error; too many materials: 65536 subsets do not fit the mesh file (at most 65535).");
    EXPECT_FALSE(over.meshWritten);
}
