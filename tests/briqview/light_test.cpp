// HDR pages and the light grid in the previewer's outputs: the glTF file
// names each material's EXR page and carries the grid, the walk-through
// page for such a file, the probes drawn by -probes, and, in headless
// Chromium, the page's tone-mapped HDR pages against Briqview's picture at
// the same exposure and its grid-lit sphere in a sunlit yard and a closed
// room.
#include <ImfRgbaFile.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "briqview/gltf.h"
#include "briqview/probes.h"
#include "briqview/walkpage.h"
#include "formats/lightgrid.h"
#include "formats/tone_curve.h"
#include "tests/briqview/browsertest.h"
#include "tests/briqview/viewscene.h"
#include "tests/support/briqbuilder.h"

namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

std::string jsonOf(const std::vector<uint8_t>& glb) {
    const uint32_t length = testutil::getU32(glb, 12);
    return std::string(glb.begin() + 20, glb.begin() + 20 + length);
}

// The byteOffset of buffer view `view` (views are listed in order).
size_t viewOffset(const std::string& json, int view) {
    size_t at = json.find("\"bufferViews\":[");
    for (int i = 0; i <= view; ++i) at = json.find("{\"buffer\":0,\"byteOffset\":", at + 1);
    return size_t(std::stoull(json.substr(at + 25)));
}

TEST(BuildGlb, NamesEachPagesExrBytesOnceAndCarriesTheGridInTheScenesExtras) {
    // Two subsets on page 1, one on page 2.
    viewscene::Mesh mesh;
    mesh.entries = {{"LEVEL.LM00001.TGA", 1}, {"LEVEL.LM00002.TGA", 1}};
    mesh.subsets.resize(3);
    mesh.subsets[0].lightmapIndex = 0;
    mesh.subsets[1].lightmapIndex = 1;
    mesh.subsets[2].lightmapIndex = 0;
    for (viewscene::Subset& s : mesh.subsets) viewscene::addFloor(s, 1, 0);
    TempDir dir;
    testutil::writeBytes(dir.file("level.3.briq"), viewscene::meshBytes(mesh));
    BriqFile briq;
    readBriqFile(dir.file("level.3.briq"), briq);
    ASSERT_TRUE(briq.loaded);
    const std::vector<ArgbImage> pages = {viewscene::filled(4, 4, 0xFF808080), viewscene::filled(4, 4, 0xFF404040)};

    const std::vector<uint8_t> plain = buildGlb(briq, pages, false);
    GltfExtras extras;
    extras.hdrPages = {{'E', 'X', 'R', '1', 'x'}, {'E', 'X', 'R', '2'}};
    extras.lightGrid = {'L', 'G', 'R', 'D', 1, 2, 3};
    const std::vector<uint8_t> glb = buildGlb(briq, pages, false, extras);
    const std::string json = jsonOf(glb), plainJson = jsonOf(plain);

    // Without them nothing of either, with them the rest unchanged.
    EXPECT_EQ(plainJson.find("hdrLightmap"), std::string::npos);
    EXPECT_EQ(plainJson.find("lightGrid"), std::string::npos);
    EXPECT_NE(json.find("\"scenes\":[{\"nodes\":[0],\"extras\":{\"lightGrid\":{\"bufferView\":13}}}]"),
              std::string::npos)
        << json;
    // Views 0 ... 8 the vertex data, 9 and 10 the PNG pages, 11 and 12 the
    // EXR pages in the order of first use, 13 the grid.
    const std::pair<int, std::string> named[] = {{0, "\"extras\":{\"lightmap\":{\"index\":0,\"texCoord\":1},"
                                                     "\"hdrLightmap\":{\"bufferView\":11,\"mimeType\":\"image/x-exr\","
                                                     "\"texCoord\":1}}"},
                                                 {1, "\"hdrLightmap\":{\"bufferView\":12,"},
                                                 {2, "\"hdrLightmap\":{\"bufferView\":11,"}};
    for (const auto& [subset, extra] : named) {
        const size_t at = json.find("\"name\":\"subset " + std::to_string(subset) + "\"");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(json.substr(at, json.find("}}}", at) + 3 - at).find(extra), std::string::npos) << subset;
    }
    EXPECT_EQ(json.find("\"bufferView\":14"), std::string::npos);
    // The bytes as they are, each view on 4 bytes.
    const size_t bin = 20 + testutil::getU32(glb, 12) + 8;
    const std::pair<int, std::vector<uint8_t>> blobs[] = {
        {11, extras.hdrPages[0]}, {12, extras.hdrPages[1]}, {13, extras.lightGrid}};
    for (const auto& [view, bytes] : blobs) {
        const size_t offset = viewOffset(json, view);
        EXPECT_EQ(offset % 4, 0u);
        EXPECT_EQ(std::vector<uint8_t>(glb.begin() + bin + offset, glb.begin() + bin + offset + bytes.size()), bytes);
    }
}

TEST(WalkPageText, OnlyAPageForHdrPagesOrAGridGetsTheirLines) {
    const Camera camera{{1, 2, 3}, {4, 5, 6}, 40};
    const std::string plain = walkPageText("l.glb", camera);
    const std::string grid = walkPageText("l.glb", camera, WalkPageLight{false, true, 0});
    const std::string hdr = walkPageText("l.glb", camera, WalkPageLight{true, false, -1.5});
    for (const std::string* page : {&plain, &grid, &hdr}) {
        EXPECT_EQ(page->find("//#"), std::string::npos);
        EXPECT_NE(page->find("</html>"), std::string::npos);
    }
    EXPECT_EQ(plain.find("toneMapped"), std::string::npos);
    EXPECT_NE(plain.find("fov: 40 };"), std::string::npos);
    EXPECT_NE(hdr.find("const START = { eye: [1, 2, 3], target: [4, 5, 6], fov: 40, exposure: -1.5 };"),
              std::string::npos);
    EXPECT_NE(grid.find("if (hasLight && hdrLight) light = toneMapped(light);"), std::string::npos);
}

// A level of one lit floor on a 4 x 4 page with its EXR twin, exported:
// the page is named in the .glb, the page gets the EXR loader beside it,
// and a link where the loader's folder goes is never written through.
TEST(GltfExport, AnExrPageBesideThePageGoesIntoTheGlbAndTheLoaderBesideThePage) {
    TempDir dir, elsewhere;
    viewscene::Mesh mesh;
    mesh.entries = {{"LEVEL.LM00001.TGA", 1}};
    mesh.subsets.resize(1);
    mesh.subsets[0].lightmapIndex = 0;
    viewscene::addFloor(mesh.subsets[0], 1, 0);
    testutil::writeBytes(dir.file("level.3.briq"), viewscene::meshBytes(mesh));
    testutil::writeBytes(dir.file("LEVEL.LM00001.TGA"), viewscene::tga32(viewscene::filled(4, 4, 0xFF808080)));
    {
        std::vector<Imf::Rgba> texels(16, Imf::Rgba(2.0f, 1.0f, 0.5f, 1.0f));
        Imf::RgbaOutputFile exr(dir.file("LEVEL.LM00001.EXR").c_str(), 4, 4, Imf::WRITE_RGB);
        exr.setFrameBuffer(texels.data(), 1, 4);
        exr.writePixels(4);
    }
    const std::vector<uint8_t> exrBytes = testutil::readBytes(dir.file("LEVEL.LM00001.EXR"));
    const testutil::RunResult run = testutil::runProgram(BRIQVIEW_EXE, {"level", "-gltf"}, dir.path.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("* HDR pages added to the glTF file.\n"), std::string::npos) << run.output;
    const std::vector<uint8_t> glb = testutil::readBytes(dir.file("level.glb"));
    const std::string json = jsonOf(glb);
    ASSERT_NE(json.find("\"hdrLightmap\":{\"bufferView\":4,"), std::string::npos) << json;
    const size_t at = 20 + testutil::getU32(glb, 12) + 8 + viewOffset(json, 4);
    EXPECT_EQ(std::vector<uint8_t>(glb.begin() + at, glb.begin() + at + exrBytes.size()), exrBytes);
    EXPECT_TRUE(fs::exists(dir.path / "three" / "addons" / "libs" / "fflate.module.js"));
    EXPECT_NE(testutil::readText(dir.file("level.html")).find("EXRLoader"), std::string::npos);

    fs::remove_all(dir.path / "three" / "addons");
    fs::create_directory_symlink(elsewhere.path, dir.path / "three" / "addons");
    const testutil::RunResult linked = testutil::runProgram(BRIQVIEW_EXE, {"level", "-gltf"}, dir.path.string());
    ASSERT_EQ(linked.exitCode, 0) << linked.output;
    EXPECT_NE(linked.output.find("- Warning! [three/addons] is not a folder; [level.html] needs three/ beside it.\n"),
              std::string::npos)
        << linked.output;
    EXPECT_TRUE(fs::is_empty(elsewhere.path));
}

// --- -probes: spheres lit by their own harmonics.

// A 2 x 1 x 1 grid at x = 0 and 10, spacing 10: the first probe under a
// uniform light of 128 (L0 alone: 128 for every normal), the second
// flagged inside geometry.
ProbeGrid twoProbes() {
    ProbeGrid grid;
    grid.origin[0] = 0;
    grid.spacing[0] = grid.spacing[1] = grid.spacing[2] = 10;
    grid.counts[0] = 2, grid.counts[1] = grid.counts[2] = 1;
    grid.probes.resize(2);
    for (ProbeCoefficients& p : grid.probes)
        for (int c = 0; c < 3; ++c) p.c[size_t(c)] = 128.0f / 0.282095f;
    grid.flags = {0, kProbeInside};
    return grid;
}

TEST(ProbeSpheres, EachProbeShowsItsIrradianceAndTheLevelHidesWhatIsBehindIt) {
    const Camera camera{{5, 0, -20}, {5, 0, 0}, 60};
    const CameraView view = viewOf(camera, 1.0);
    Framebuffer frame = makeFramebuffer(64, 64);
    EXPECT_EQ(drawProbeSpheres(frame, view, twoProbes(), false, 1), 1u);
    // The first probe (left of the centre, radius 2) is grey all over; the
    // flagged one is not drawn.
    int grey = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const Rgb8 c = pixelAt(frame.color, x, y);
            if (c == Rgb8{128, 128, 128}) ++grey;
            else EXPECT_EQ(c, backgroundAt(x, y)) << x << " " << y;
            if (x >= 32) EXPECT_EQ(c, backgroundAt(x, y)) << x << " " << y;
        }
    EXPECT_GT(grey, 30);
    // With -exposure: one stop up through the film curve.
    Framebuffer hdr = makeFramebuffer(64, 64);
    drawProbeSpheres(hdr, view, twoProbes(), true, 2.0f);
    const uint32_t expected = toneMapRgb(256 / 255.0f, 256 / 255.0f, 256 / 255.0f, 1, kToneFilmic);
    EXPECT_EQ(pixelAt(hdr.color, 22, 32).r, uint8_t(expected >> 16));
    // Something nearer hides it.
    Framebuffer hidden = makeFramebuffer(64, 64);
    for (float& d : hidden.inverseDepth) d = 1.0f / 15;
    EXPECT_EQ(drawProbeSpheres(hidden, view, twoProbes(), false, 1), 0u);
}

TEST(ProbeSpheres, BriqviewDrawsThemFromTheLevelsGridAndNeedsOne) {
    TempDir dir;
    viewscene::Mesh mesh;
    mesh.entries = {{"LEVEL.LM00001.TGA", 1}};
    mesh.subsets.resize(1);
    mesh.subsets[0].lightmapIndex = 0;
    viewscene::addFloor(mesh.subsets[0], 20, -5);
    testutil::writeBytes(dir.file("level.3.briq"), viewscene::meshBytes(mesh));
    testutil::writeBytes(dir.file("LEVEL.LM00001.TGA"), viewscene::tga32(viewscene::filled(4, 4, 0xFF102030)));
    const std::vector<std::string> args = {"level", "-probes", "-eye", "5", "10", "-30", "-target", "5", "0", "0"};
    const testutil::RunResult missing = testutil::runProgram(BRIQVIEW_EXE, args, dir.path.string());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("Error loading file [level.lightgrid]."), std::string::npos) << missing.output;

    ASSERT_TRUE(writeProbeGrid(dir.file("level.lightgrid"), twoProbes()));
    const testutil::RunResult run = testutil::runProgram(BRIQVIEW_EXE, args, dir.path.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(">> Light grid probes ENABLED.\n"), std::string::npos);
    EXPECT_NE(run.output.find("* Probes drawn (1 visible; 1 inside geometry left out).\n"), std::string::npos)
        << run.output;

    std::vector<uint8_t> bytes = testutil::readBytes(dir.file("level.lightgrid"));
    bytes.resize(bytes.size() - 1);
    testutil::writeBytes(dir.file("level.lightgrid"), bytes);
    const testutil::RunResult bad = testutil::runProgram(BRIQVIEW_EXE, args, dir.path.string());
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.output.find("ERROR: file [level.lightgrid] is not valid ("), std::string::npos) << bad.output;
}

// --- The walk-through page in headless Chromium.

void run(const char* exe, const std::vector<std::string>& args, const TempDir& dir) {
    const testutil::RunResult result = testutil::runProgram(exe, args, dir.path.string());
    ASSERT_EQ(result.exitCode, 0) << exe << "\n" << result.output;
}

// The sample level with HDR light and the film curve: the page, drawing
// the EXR pages through the curve at one stop up, against Briqview's
// picture from the EXR pages at the same exposure (the 8-bit pages would
// be a stop darker).
TEST(WalkPage, HdrPagesAtAnExposureLookAsBriqviewDrawsThem) {
    SKIP_WITHOUT_WEB_TOOLS();
    TempDir dir;
    const std::string d = dir.path.string();
    run(LEVELGEN_EXE, {d, "level"}, dir);
    run(MESHPORT_EXE, {"level", "-scr"}, dir);
    testutil::writeText(dir.file("level.scr"), testutil::readText(dir.file("level.scr")) +
                                                   "\nLIGHTMAP.HDR = TRUE\nLIGHTMAP.TONEMAP = FILMIC\n");
    run(BAKELUX_EXE, {"level", "AH"}, dir);
    run(PAGEFOLD_EXE, {"level"}, dir);
    const testutil::RunResult view =
        testutil::runProgram(BRIQVIEW_EXE,
                             {"level", "-gltf", "-exposure", "1", "-eye", "650", "330", "560", "-target", "300", "0",
                              "830", "-fov", "60", "-size", "640", "360"},
                             d);
    ASSERT_EQ(view.exitCode, 0) << view.output;
    EXPECT_NE(view.output.find("* HDR pages added to the glTF file.\n* glTF file saved as [level.glb].\n"),
              std::string::npos)
        << view.output;
    EXPECT_TRUE(fs::exists(dir.path / "three" / "addons" / "loaders" / "EXRLoader.js"));
    const browsertest::Shell check =
        browsertest::shell("cd '" + browsertest::kWebview.string() + "' && node validate.mjs '" + dir.file("level.glb") + "'");
    EXPECT_NE(check.output.find("level.glb: 0 errors, 0 warnings"), std::string::npos) << check.output;

    const browsertest::Shell shot = browsertest::screenshots(
        d, 640, 360, " 'level.html?hud=0&eye=650,330,560&target=300,0,830&fov=60' '" + dir.file("shot.png") + "'");
    ASSERT_EQ(shot.exitCode, 0) << shot.output;
    const viewscene::Png preview = viewscene::readPng(dir.file("level.preview.png"));
    const viewscene::Png browser = viewscene::readPng(dir.file("shot.png"));
    ASSERT_TRUE(preview.loaded && browser.loaded);
    const browsertest::Regions regions = browsertest::compareRegions(preview, browser);
    std::printf("lit: %d pixels, mean difference %.2f\n", regions.lit.pixels, regions.lit.mean());
    EXPECT_GT(regions.lit.pixels, 20000);
    EXPECT_LT(regions.lit.mean(), 2.0);
}

// A sunlit yard (x 0 ... 200) with a solid crate in it (faces outwards
// only: grid points inside it are flagged) beside a closed room (x 200 ...
// 400, 80 high; walls and roof front faces on both sides), z 0 ... 200.
testutil::TestMesh yardAndRoom() {
    testutil::TestMesh mesh;
    mesh.floorQuad(0, 0, 400, 200, 0);
    // A quad facing away from `inside` (a point), or both ways.
    auto quad = [&](Vec3f a, Vec3f b, Vec3f c, Vec3f e, Vec3f inside, bool twoSided) {
        const Vec3f u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
        const Vec3f n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        const bool outwards = n.x * (a.x - inside.x) + n.y * (a.y - inside.y) + n.z * (a.z - inside.z) > 0;
        if (outwards || twoSided) mesh.triangle(a, b, c), mesh.triangle(a, c, e);
        if (!outwards || twoSided) mesh.triangle(a, c, b), mesh.triangle(a, e, c);
    };
    // The box from lo to hi without its floor.
    auto box = [&](Vec3f lo, Vec3f hi, bool twoSided) {
        const Vec3f m{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
        quad({lo.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {lo.x, hi.y, hi.z}, {lo.x, lo.y, hi.z}, m, twoSided);
        quad({hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}, m, twoSided);
        quad({lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z}, m, twoSided);
        quad({lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}, m, twoSided);
        quad({lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}, m, twoSided);
    };
    box({130, 0, 120}, {170, 40, 160}, false);
    box({200, 0, 0}, {400, 80, 200}, true);
    return mesh;
}

// The sphere, radius 14 (0.35 of the spacing), seen from in front and a
// little above: the pixel at its centre shows the grid's irradiance for
// the normal towards the eye, by the grid's lookup (which leaves the
// crate's flagged point out), through the page's start curve (the film
// curve, since the pages are HDR) at the exposure asked for.
TEST(WalkPage, TheGridLightsTheSphereBrightInTheYardAndDarkInTheRoom) {
    SKIP_WITHOUT_WEB_TOOLS();
    TempDir dir;
    testutil::writeBytes(dir.file("level.1.briq"), testutil::meshBytes(yardAndRoom()));
    testutil::writeText(dir.file("level.scr"),
                        "LIGHTMAP.LUMEL_SIZE = 8\nLIGHTMAP.HDR = TRUE\nLIGHTMAP.TONEMAP = FILMIC\n"
                        "AMBIENT_GLOBAL.COLOR = $00202020\nSKYLIGHT.COLOR = $00A0B8E0\nSKYLIGHT.MULTIPLIER = 0.5\n"
                        "DIRECTIONAL.DIRECTION = 0.3, -1, 0.7\nDIRECTIONAL.COLOR = $00FFE0C0\n"
                        "DIRECTIONAL.MULTIPLIER = 1.5\nDIRECTIONAL.ADD\nLIGHTGRID.SPACING = 40, 40, 40\n");
    run(BAKELUX_EXE, {"level"}, dir);
    run(PAGEFOLD_EXE, {"level"}, dir);
    const testutil::RunResult view =
        testutil::runProgram(BRIQVIEW_EXE, {"level", "-gltf", "-size", "64", "36"}, dir.path.string());
    ASSERT_EQ(view.exitCode, 0) << view.output;
    EXPECT_NE(view.output.find("* Light grid added to the glTF file.\n"), std::string::npos) << view.output;
    const browsertest::Shell check = browsertest::shell("cd '" + browsertest::kWebview.string() +
                                                        "' && node validate.mjs '" + dir.file("level.glb") + "'");
    EXPECT_NE(check.output.find("level.glb: 0 errors, 0 warnings"), std::string::npos) << check.output;
    ProbeGrid grid;
    std::string why;
    ASSERT_TRUE(readProbeGrid(dir.file("level.lightgrid"), grid, why)) << why;

    struct Place {
        const char* name;
        Vec3d centre;
    };
    // Points lie at 20 + 40 i, 20 + 40 j, 20 + 40 k; the one at (140, 20,
    // 140), in the crate, is a corner of the yard's cell.
    EXPECT_EQ(grid.flags[(3 * 2 + 0) * 10 + 3], kProbeInside);
    const Place places[] = {{"yard", {115, 30, 115}}, {"room", {310, 30, 90}}};
    const Vec3d offset{0, 15, -70};  // from the sphere to the eye
    std::string shots;
    for (const Place& p : places) {
        const Vec3d eye = p.centre + offset;
        char query[256];
        std::snprintf(query, sizeof query, "level.html?hud=0&exposure=-1&eye=%g,%g,%g&target=%g,%g,%g&fov=40&sphere=%g,%g,%g",
                      eye.x, eye.y, eye.z, p.centre.x, p.centre.y, p.centre.z, p.centre.x, p.centre.y, p.centre.z);
        shots += std::string(" '") + query + "' '" + dir.file(std::string(p.name) + ".png") + "'";
    }
    const browsertest::Shell shot = browsertest::screenshots(dir.path.string(), 160, 120, shots);
    ASSERT_EQ(shot.exitCode, 0) << shot.output;

    const Vec3d n = normalized(offset);
    uint32_t centre[2];
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(places[i].name);
        const viewscene::Png picture = viewscene::readPng(dir.file(std::string(places[i].name) + ".png"));
        ASSERT_TRUE(picture.loaded);
        centre[i] = picture.at(80, 60);
        const Vec3d c = places[i].centre;
        const Rgb light = sampleProbeGrid(grid, Vec3f{float(c.x), float(c.y), float(c.z)},
                                          Vec3f{float(n.x), float(n.y), float(n.z)});
        const uint32_t expected = toneMapRgb(light.r / 255, light.g / 255, light.b / 255, 0.5f, kToneFilmic);
        std::printf("%s: sphere %06X, grid %06X\n", places[i].name, centre[i] & 0xFFFFFF, expected & 0xFFFFFF);
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(int((centre[i] >> shift) & 0xFF), int((expected >> shift) & 0xFF), 3) << shift;
    }
    // In the sun the sphere is far brighter than in the closed room.
    for (int shift : {16, 8, 0}) EXPECT_GT(int((centre[0] >> shift) & 0xFF), int((centre[1] >> shift) & 0xFF) + 50);
}

}  // namespace
