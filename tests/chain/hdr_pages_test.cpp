// HDR pages through the whole chain, read back from the files alone: the
// OpenEXR pages that Pagefold writes beside the 8-bit ones when the bake
// has an HDR database, sampled at texel centres inside each lit triangle:
// a sun at MULTIPLIER 4 reads 4 x its colour, every 8-bit page texel is the
// documented curve of its EXR texel, lightmaps equal in 8 bits but not in
// HDR stay apart, and a bake without HDR takes the EXR pages away again.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <Imath/ImathBox.h>
#include <Imath/half.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/briqbuilder.h"
#include "tests/support/pagecheck.h"
#include "tests/support/testutil.h"

using namespace testutil;

namespace {

struct Rgb {
    float r = 0, g = 0, b = 0;
};

struct ExrPage {
    int width = 0, height = 0;
    std::vector<Rgb> texels;
    bool read = false;
};

ExrPage readExr(const std::string& name) {
    ExrPage page;
    Imf::InputFile file(name.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    page.width = window.max.x - window.min.x + 1;
    page.height = window.max.y - window.min.y + 1;
    std::vector<half> r(size_t(page.width) * page.height), g(r.size()), b(r.size());
    Imf::FrameBuffer frame;
    const size_t stride = sizeof(half) * size_t(page.width);
    frame.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(r.data()), sizeof(half), stride));
    frame.insert("G", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(g.data()), sizeof(half), stride));
    frame.insert("B", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(b.data()), sizeof(half), stride));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    for (size_t i = 0; i < r.size(); ++i) page.texels.push_back(Rgb{float(r[i]), float(g[i]), float(b[i])});
    page.read = file.header().channels().findChannel("R") && file.header().channels().findChannel("A") == nullptr;
    return page;
}

// Bakes base.1.briq with the script, then packs it with the options given.
void bakeAndPack(const TempDir& dir, const TestMesh& mesh, const std::string& script, const std::string& pack = "") {
    writeBytes(dir.file("base.1.briq"), meshBytes(mesh));
    writeText(dir.file("base.scr"), "LIGHTMAP.LUMEL_SIZE = 8\n" + script);
    const RunResult bake = runProgram(BAKELUX_EXE, {"base"}, dir.path.string());
    ASSERT_EQ(bake.exitCode, 0) << bake.output;
    std::vector<std::string> args = {"base"};
    if (!pack.empty()) args.push_back(pack);
    const RunResult packed = runProgram(PAGEFOLD_EXE, args, dir.path.string());
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
}

std::string exrName(const std::string& tga) { return tga.substr(0, tga.size() - 3) + "EXR"; }

// For every lit triangle: the 8-bit page texel and the EXR texel at the
// centre of the texel under the centroid of its page corners.
struct Sample {
    size_t source;
    uint32_t eight;
    Rgb hdr;
};

std::vector<Sample> sampleTriangles(const TempDir& dir) {
    const pagecheck::PackedLevel level = pagecheck::readPackedLevel(dir.path.string(), "base");
    EXPECT_EQ(level.error, "");
    std::vector<ExrPage> exr;
    for (const std::string& name : level.pageNames) exr.push_back(readExr(dir.file(exrName(name))));
    std::vector<Sample> out;
    for (const pagecheck::LitTriangle& t : level.triangles) {
        const int x = int(std::floor((t.pageX[0] + t.pageX[1] + t.pageX[2]) / 3));
        const int y = int(std::floor((t.pageY[0] + t.pageY[1] + t.pageY[2]) / 3));
        const ExrPage& page = exr[t.page];
        EXPECT_TRUE(page.read);
        EXPECT_EQ(page.width, level.pages[t.page].image.width);
        out.push_back(Sample{t.source, level.pages[t.page].image.at(x, y), page.texels[size_t(y) * page.width + x]});
    }
    return out;
}

TestMesh floorOf(int tiles) {
    TestMesh mesh;
    for (int i = 0; i < tiles; ++i) {
        for (int j = 0; j < tiles; ++j) {
            mesh.floorQuad(float(i) * 40, float(j) * 40, float(i) * 40 + 40, float(j) * 40 + 40, 0);
        }
    }
    return mesh;
}

TEST(HdrPages, SunAtMultiplierFourReadsFourTimesItsColourFromTheExrPage) {
    for (const char* pack : {"", "P"}) {
        SCOPED_TRACE(pack);
        TempDir dir;
        bakeAndPack(dir, floorOf(3),
                    "LIGHTMAP.HDR = TRUE\nDIRECTIONAL.MULTIPLIER = 4\nDIRECTIONAL.COLOR = $00FFC080\n"
                    "DIRECTIONAL.ADD\n",
                    pack);
        const std::vector<Sample> samples = sampleTriangles(dir);
        ASSERT_EQ(samples.size(), 18u);
        for (const Sample& s : samples) {
            EXPECT_NEAR(s.hdr.r, 4.0f, 0.04f);
            EXPECT_NEAR(s.hdr.g, 4.0f * 192 / 255, 0.04f * 192 / 255);
            EXPECT_NEAR(s.hdr.b, 4.0f * 128 / 255, 0.04f * 128 / 255);
            EXPECT_EQ(s.eight & 0xFFFFFF, 0xFFFFFFu);  // CLAMP at exposure 0
        }
    }
}

TEST(HdrPages, EightBitPageTexelIsTheCurveOfTheExrTexel) {
    TempDir dir;
    bakeAndPack(dir, floorOf(4),
                "LIGHTMAP.HDR = TRUE\nLIGHTMAP.TONEMAP = FILMIC\nLIGHTMAP.EXPOSURE = 0.5\n"
                "OMNI_POINT.POSITION = 60, 50, 70\nOMNI_POINT.ATTENUATION = 0, 200\nOMNI_POINT.MULTIPLIER = 6\n"
                "OMNI_POINT.COLOR = $00FFB060\nOMNI_POINT.ADD\n",
                "RP");
    const std::vector<Sample> samples = sampleTriangles(dir);
    ASSERT_EQ(samples.size(), 32u);
    int bright = 0;
    for (const Sample& s : samples) {
        const double k = std::sqrt(2.0);
        double e[3] = {s.hdr.r * k, s.hdr.g * k, s.hdr.b * k};
        const double m = std::max({e[0], e[1], e[2]});
        bright += m > 1;
        const double f = m <= 0.5 ? m : 0.5 + 0.5 * (1 - std::exp(-(m - 0.5) / 0.5));
        for (double& x : e) x = m > 0 ? x * f / m : 0;
        EXPECT_NEAR(double((s.eight >> 16) & 0xFF), 255 * e[0], 1.0);
        EXPECT_NEAR(double((s.eight >> 8) & 0xFF), 255 * e[1], 1.0);
        EXPECT_NEAR(double(s.eight & 0xFF), 255 * e[2], 1.0);
    }
    EXPECT_GT(bright, 4);
}

TEST(HdrPages, EqualInEightBitsButNotInHdrStayApartAndNonHdrBakesDropTheExrPages) {
    // Two floors of one size: A in the open, B under a roof. A sun that
    // casts no shadows lights both to 1.5, a second one (with shadows)
    // adds 2 to A alone: both are white in 8 bits, 3.5 and 1.5 in HDR.
    TestMesh mesh;
    mesh.floorQuad(0, 0, 40, 40, 0);
    mesh.floorQuad(200, 0, 240, 40, 0);
    // The roof over B, facing down (lit by nothing); its diagonal runs
    // across the lumel grid, not along B's own diagonal.
    mesh.triangle({177, 30, -23}, {257, 30, -23}, {257, 30, 61});
    mesh.triangle({177, 30, -23}, {257, 30, 61}, {177, 30, 61});
    TempDir dir;
    bakeAndPack(dir, mesh,
                "LIGHTMAP.HDR = TRUE\n"
                "DIRECTIONAL.MULTIPLIER = 1.5\nDIRECTIONAL.CAST_SHADOWS = FALSE\nDIRECTIONAL.ADD\n"
                "DIRECTIONAL.MULTIPLIER = 2\nDIRECTIONAL.CAST_SHADOWS = TRUE\nDIRECTIONAL.ADD\n");
    std::vector<Sample> samples = sampleTriangles(dir);
    ASSERT_EQ(samples.size(), 6u);
    for (const Sample& s : samples) {
        if (s.source >= 4) continue;  // the roof
        EXPECT_EQ(s.eight & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_NEAR(s.hdr.r, s.source < 2 ? 3.5f : 1.5f, 0.01f) << s.source;
    }
    ASSERT_TRUE(std::filesystem::exists(dir.file("BASE.LM00001.EXR")));

    // The same bake without HDR: no HDR database, and the EXR pages go.
    writeText(dir.file("base.scr"), "LIGHTMAP.LUMEL_SIZE = 8\nDIRECTIONAL.ADD\n");
    ASSERT_EQ(runProgram(BAKELUX_EXE, {"base"}, dir.path.string()).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("base.hdr.lmdb")));
    const RunResult packed = runProgram(PAGEFOLD_EXE, {"base"}, dir.path.string());
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    EXPECT_EQ(packed.output.find("HDR"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("BASE.LM00001.EXR")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("BASE.LM00001.TGA")));
}

TEST(HdrPages, AnHdrDatabaseThatDoesNotMatchIsRefused) {
    TempDir dir;
    bakeAndPack(dir, floorOf(2), "LIGHTMAP.HDR = TRUE\nDIRECTIONAL.ADD\n");
    std::vector<uint8_t> bytes = readBytes(dir.file("base.hdr.lmdb"));
    bytes[14 + 8] ^= 1;  // the first record one lumel wider than base.lmdb's
    bytes.resize(bytes.size() + 12);
    writeBytes(dir.file("base.hdr.lmdb"), bytes);
    const RunResult packed = runProgram(PAGEFOLD_EXE, {"base"}, dir.path.string());
    EXPECT_EQ(packed.exitCode, 1);
    EXPECT_NE(packed.output.find("ERROR: file [base.hdr.lmdb] does not match [base.lmdb]."), std::string::npos)
        << packed.output;
}

// A PNG picture as 8-bit RGB (empty when it cannot be read).
std::vector<uint8_t> readRgb(const std::string& name) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, name.c_str())) return {};
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return {};
    return rgb;
}

TEST(HdrPages, BriqviewReadsTheExrPagesAtAnExposure) {
    TempDir dir;
    bakeAndPack(dir, floorOf(4),
                "LIGHTMAP.HDR = TRUE\nLIGHTMAP.TONEMAP = FILMIC\n"
                "OMNI_POINT.POSITION = 60, 50, 70\nOMNI_POINT.ATTENUATION = 0, 200\nOMNI_POINT.MULTIPLIER = 6\n"
                "OMNI_POINT.COLOR = $00FFB060\nOMNI_POINT.ADD\n",
                "P");
    const std::vector<std::string> view = {"base", "-lighting", "-size", "320", "180"};
    auto render = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = view;
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult run = runProgram(BRIQVIEW_EXE, args, dir.path.string());
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return readRgb(dir.file("base.preview.png"));
    };
    const std::vector<uint8_t> eight = render({});
    const std::vector<uint8_t> exposed = render({"-exposure", "0"});
    const std::vector<uint8_t> darker = render({"-exposure", "-2"});
    ASSERT_EQ(eight.size(), 320u * 180 * 3);
    ASSERT_EQ(exposed.size(), eight.size());
    // At the bake's own exposure and curve the EXR pages draw the 8-bit
    // pages' picture (half rounding: at most a level apart).
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < eight.size(); ++i) {
        const int d = std::abs(int(eight[i]) - int(exposed[i]));
        sum += d;
        worst = std::max(worst, d);
    }
    EXPECT_LE(worst, 1);
    EXPECT_LT(sum / double(eight.size()), 0.1);
    // Two stops down: nothing brighter, and much of the floor darker.
    size_t darkened = 0;
    for (size_t i = 0; i < eight.size(); ++i) {
        ASSERT_LE(darker[i], eight[i]) << i;
        darkened += darker[i] + 8 < eight[i];
    }
    EXPECT_GT(darkened, eight.size() / 10);

    // Without EXR pages (a bake without HDR) -exposure has nothing to read.
    writeText(dir.file("base.scr"), "LIGHTMAP.LUMEL_SIZE = 8\nDIRECTIONAL.ADD\n");
    ASSERT_EQ(runProgram(BAKELUX_EXE, {"base"}, dir.path.string()).exitCode, 0);
    ASSERT_EQ(runProgram(PAGEFOLD_EXE, {"base"}, dir.path.string()).exitCode, 0);
    const RunResult missing = runProgram(BRIQVIEW_EXE, {"base", "-exposure", "1"}, dir.path.string());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("Error loading file [BASE.LM00001.EXR]."), std::string::npos) << missing.output;
    const RunResult bad = runProgram(BRIQVIEW_EXE, {"base", "-exposure", "40"}, dir.path.string());
    EXPECT_NE(bad.output.find("ERROR: Bad value for option [-exposure]."), std::string::npos) << bad.output;
}

}  // namespace
