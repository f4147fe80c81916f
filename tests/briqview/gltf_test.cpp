// The glTF export and the walk-through page: the .glb's layout on a small
// level (mirrored z, the lit side in front, both coordinate sets, the
// lightmap named in the material's extras), the page's filled-in text, and
// the sample level as a user meets it: the whole chain, then the Khronos
// validator on the .glb and a headless Chromium screenshot of the page
// compared with Briqview's own picture from the same camera.
#include "briqview/gltf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "briqview/raster.h"
#include "briqview/walkpage.h"
#include "tests/briqview/browsertest.h"
#include "tests/briqview/viewscene.h"

namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using browsertest::kWebview;
using browsertest::shell;
using browsertest::Shell;

// A textured floor square lit from page 1 and a square with no images.
viewscene::Mesh smallLevel() {
    viewscene::Mesh mesh;
    mesh.entries = {{"floor\"x.bmp", 0}, {"LEVEL.LM00001.TGA", 1}};
    mesh.subsets.resize(3);
    mesh.subsets[0].textureIndex = 0;
    mesh.subsets[0].lightmapIndex = 1;
    viewscene::addFloor(mesh.subsets[0], 1, 0);
    viewscene::addFloor(mesh.subsets[2], 0.25f, 0.5f);  // subset 1 stays empty
    return mesh;
}

struct Glb {
    std::vector<uint8_t> bytes;
    std::string json;
    size_t binStart = 0;
};

Glb buildSmallGlb(const TempDir& dir) {
    testutil::writeBytes(dir.file("small.3.briq"), viewscene::meshBytes(smallLevel()));
    BriqFile mesh;
    readBriqFile(dir.file("small.3.briq"), mesh);
    EXPECT_TRUE(mesh.loaded);
    std::vector<ArgbImage> images = {viewscene::filled(2, 2, 0x80FFFFFF), viewscene::filled(4, 4, 0xFF808080)};
    Glb glb;
    glb.bytes = buildGlb(mesh, images, false);
    uint32_t jsonLength = testutil::getU32(glb.bytes, 12);
    glb.json.assign(glb.bytes.begin() + 20, glb.bytes.begin() + 20 + jsonLength);
    glb.binStart = 20 + jsonLength + 8;
    return glb;
}

TEST(BuildGlb, WritesOneBinaryGltfWithJsonAndBinaryChunks) {
    TempDir dir;
    Glb glb = buildSmallGlb(dir);
    ASSERT_GT(glb.bytes.size(), 28u);
    EXPECT_EQ(testutil::getU32(glb.bytes, 0), 0x46546C67u);  // "glTF"
    EXPECT_EQ(testutil::getU32(glb.bytes, 4), 2u);
    EXPECT_EQ(testutil::getU32(glb.bytes, 8), glb.bytes.size());
    EXPECT_EQ(testutil::getU32(glb.bytes, 16), 0x4E4F534Au);  // "JSON"
    EXPECT_EQ(glb.json.size() % 4, 0u);
    EXPECT_EQ(testutil::getU32(glb.bytes, glb.binStart - 4), 0x004E4942u);  // "BIN"
    EXPECT_EQ(testutil::getU32(glb.bytes, glb.binStart - 8), glb.bytes.size() - glb.binStart);
}

TEST(BuildGlb, OnePrimitivePerSubsetWithTheLightmapInTheExtras) {
    TempDir dir;
    std::string json = buildSmallGlb(dir).json;
    // Two primitives (the empty subset has none), each with both sets.
    EXPECT_NE(json.find("\"TEXCOORD_1\":5},\"material\":1}]"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"material\":2"), std::string::npos);
    // Subset 0: texture as base colour, alpha-tested, page in the extras.
    EXPECT_NE(json.find("{\"name\":\"subset 0\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},"
                        "\"metallicFactor\":0,\"roughnessFactor\":1},\"alphaMode\":\"MASK\",\"alphaCutoff\":0.5,"
                        "\"extensions\":{\"KHR_materials_unlit\":{}},\"extras\":{\"lightmap\":{\"index\":1,"
                        "\"texCoord\":1}}}"),
              std::string::npos);
    // Subset 2 has neither image: the preview's mid-grey.
    EXPECT_NE(json.find("\"name\":\"subset 2\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.2158605"),
              std::string::npos);
    // The texture repeats at the nearest texel, the page is clamped and linear.
    EXPECT_NE(json.find("\"samplers\":[{\"magFilter\":9729,\"minFilter\":9729,\"wrapS\":33071,\"wrapT\":33071},"
                        "{\"magFilter\":9728,\"minFilter\":9728,\"wrapS\":10497,\"wrapT\":10497}]"),
              std::string::npos);
    EXPECT_NE(json.find("\"name\":\"floor\\\"x.bmp\""), std::string::npos);  // the quote escaped
}

TEST(BuildGlb, MirrorsZAndListsCornersSoTheLitSideIsInFront) {
    TempDir dir;
    Glb glb = buildSmallGlb(dir);
    // The first triangle of the floor is a, b, c = (-1, 0, 1), (1, 0, 1),
    // (1, 0, -1), with (s, t) = (0, 0), (1, 0), (1, 1); written as a, c, b
    // with z negated.
    const float positions[] = {-1, 0, -1, 1, 0, 1, 1, 0, -1};
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(testutil::getF32(glb.bytes, glb.binStart + i * 4), positions[i]) << i;
    // glTF's front face is counter-clockwise seen from it in a right-handed
    // frame: the normal (p1 - p0) x (p2 - p0) must point up.
    Vec3d p0{positions[0], positions[1], positions[2]}, p1{positions[3], positions[4], positions[5]},
        p2{positions[6], positions[7], positions[8]};
    EXPECT_GT(cross(p1 - p0, p2 - p0).y, 0);
    // Bounds of the positions, as glTF asks for.
    EXPECT_NE(glb.json.find("\"min\":[-1,0,-1],\"max\":[1,0,1]"), std::string::npos);
    const size_t uv0 = glb.binStart + 2 * 9 * 4;  // after two triangles' positions
    const float coordinates[] = {0, 0, 1, 1, 1, 0};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(testutil::getF32(glb.bytes, uv0 + i * 4), coordinates[i]) << i;
}

TEST(WalkPageText, FillsInTheFileNameAndTheStartCamera) {
    Camera camera{{1, 2, 3}, {4, 5, 6.5}, 40};
    std::string page = walkPageText("level_2.glb", camera);
    EXPECT_NE(page.find("const GLB_FILE = 'level_2.glb';"), std::string::npos);
    EXPECT_NE(page.find("const START = { eye: [1, 2, 3], target: [4, 5, 6.5], fov: 40 };"), std::string::npos);
    EXPECT_EQ(page.find("__GLB_FILE__"), std::string::npos);
}

// The file name is a relative URL in a script string: bytes that end a
// string or mean something in a URL are percent-encoded.
TEST(WalkPageText, EncodesTheFileNameAsAURL) {
    const std::pair<const char*, const char*> cases[] = {{"it's.glb", "it%27s.glb"},
                                                         {"50%.glb", "50%25.glb"},
                                                         {"a#b?c.glb", "a%23b%3Fc.glb"},
                                                         {"two\nlines <x>.glb", "two%0Alines%20%3Cx%3E.glb"},
                                                         {"\xC3\xA9t\xC3\xA9.glb", "%C3%A9t%C3%A9.glb"}};
    for (const auto& [name, url] : cases) {
        const std::string page = walkPageText(name, Camera{{0, 0, 0}, {0, 0, 1}, 60});
        EXPECT_NE(page.find(std::string("const GLB_FILE = '") + url + "';"), std::string::npos) << url;
    }
}

// --- The sample level through the real programs, the validator and Chromium.

// The sample level baked and packed in dir, then shown by Briqview with
// the extra arguments and -gltf.
void bakeSampleLevel(const TempDir& dir, const std::vector<std::string>& briqviewArgs) {
    std::string d = dir.path.string();
    ASSERT_EQ(testutil::runProgram(LEVELGEN_EXE, {d, "level"}, d).exitCode, 0);
    ASSERT_EQ(testutil::runProgram(MESHPORT_EXE, {"level", "-scr"}, d).exitCode, 0);
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"level", "AH"}, d).exitCode, 0);
    ASSERT_EQ(testutil::runProgram(PAGEFOLD_EXE, {"level"}, d).exitCode, 0);
    std::vector<std::string> args = {"level", "-gltf"};
    args.insert(args.end(), briqviewArgs.begin(), briqviewArgs.end());
    testutil::RunResult run = testutil::runProgram(BRIQVIEW_EXE, args, d);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("* glTF file saved as [level.glb].\n* Walk-through page saved as [level.html].\n"),
              std::string::npos)
        << run.output;
    ASSERT_TRUE(fs::exists(dir.path / "three" / "three.module.js"));
}

TEST(GltfExport, SampleLevelPassesTheKhronosValidator) {
    SKIP_WITHOUT_WEB_TOOLS();
    TempDir dir;
    bakeSampleLevel(dir, {"-size", "64", "36"});
    TempDir empty;  // a level whose subsets have no triangles
    viewscene::Mesh mesh;
    mesh.entries = {{"LEVEL.LM00001.TGA", 1}};
    mesh.subsets.resize(1);
    testutil::writeBytes(empty.file("level.3.briq"), viewscene::meshBytes(mesh));
    testutil::writeBytes(empty.file("LEVEL.LM00001.TGA"), viewscene::tga32(viewscene::filled(4, 4, 0xFF102030)));
    ASSERT_EQ(testutil::runProgram(BRIQVIEW_EXE, {"level", "-gltf"}, empty.path.string()).exitCode, 0);

    Shell check = shell("cd '" + kWebview.string() + "' && node validate.mjs '" + dir.file("level.glb") + "' '" +
                        empty.file("level.glb") + "'");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // Infos (a page referenced only from the extras counts as unused) are fine.
    EXPECT_NE(check.output.find("level.glb: 0 errors, 0 warnings"), std::string::npos) << check.output;
}

// Compares Briqview's picture with the browser's, region by region: lit
// surfaces, shadowed surfaces (the ambient level and a little above) and
// the background, by the preview's brightness.
void expectSamePicture(const viewscene::Png& preview, const viewscene::Png& browser, bool hasShadows) {
    ASSERT_EQ(browser.width, preview.width);
    ASSERT_EQ(browser.height, preview.height);
    const browsertest::Regions regions = browsertest::compareRegions(preview, browser);
    const browsertest::Difference &lit = regions.lit, &shadowed = regions.shadowed, &background = regions.background;
    // Edges of triangles and of nearest texels may fall on the other side
    // of a pixel centre in the GPU's rasteriser, and its bilinear weights
    // are rounded; everywhere else the two agree to a level of rounding.
    // Measured on the sample level: a mean difference below 0.2 levels and
    // over 99% of pixels within 8 levels in each region.
    EXPECT_GT(lit.pixels, 20000);
    if (hasShadows) {
        EXPECT_GT(shadowed.pixels, 20000);
    }
    const std::pair<const char*, const browsertest::Difference*> named[] = {
        {"lit", &lit}, {"shadowed", &shadowed}, {"background", &background}};
    for (const auto& [name, region] : named) {
        std::printf("%s: %d pixels, mean difference %.2f, %.1f%% within 8 levels\n", name, region->pixels,
                    region->mean(), 100 * region->fractionWithin8());
        if (region->pixels == 0) continue;
        EXPECT_LT(region->mean(), 1.0) << name;
        EXPECT_GT(region->fractionWithin8(), 0.98) << name;
    }
}

TEST(WalkPage, ChromiumShowsWhatBriqviewShowsFromTheSameCamera) {
    SKIP_WITHOUT_WEB_TOOLS();
    TempDir dir;
    // Inside the first room, looking across the lit floor into shadow.
    const std::vector<std::string> camera = {"-eye", "650", "330", "560", "-target", "300", "0", "830",
                                             "-fov", "60",  "-size", "640", "360"};
    bakeSampleLevel(dir, camera);
    struct View {
        const char* option;  // Briqview's
        const char* query;   // the page's
        bool hasShadows;     // the density view has none
    };
    // The textured view, and the page's two toggles as start views: each
    // preview kept under its own name, then one browser session for all.
    const View views[] = {{nullptr, "", true}, {"-lighting", "&view=lighting", true}, {"-density", "&view=density", false}};
    std::string shots;
    for (size_t i = 0; i < 3; ++i) {
        if (views[i].option) {
            std::vector<std::string> args = {"level", views[i].option};
            args.insert(args.end(), camera.begin(), camera.end());
            ASSERT_EQ(testutil::runProgram(BRIQVIEW_EXE, args, dir.path.string()).exitCode, 0);
        }
        fs::rename(dir.path / "level.preview.png", dir.path / ("preview" + std::to_string(i) + ".png"));
        shots += " 'level.html?hud=0&eye=650,330,560&target=300,0,830&fov=60" + std::string(views[i].query) + "' '" +
                 dir.file("shot" + std::to_string(i) + ".png") + "'";
    }
    Shell shot = browsertest::screenshots(dir.path.string(), 640, 360, shots);
    ASSERT_EQ(shot.exitCode, 0) << shot.output;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(views[i].query);
        viewscene::Png browser = viewscene::readPng(dir.file("shot" + std::to_string(i) + ".png"));
        viewscene::Png preview = viewscene::readPng(dir.file("preview" + std::to_string(i) + ".png"));
        ASSERT_TRUE(browser.loaded && preview.loaded);
        expectSamePicture(preview, browser, views[i].hasShadows);
    }
}

}  // namespace
