// The rasteriser on small scenes whose pictures are known: the lightmap
// mapping on a floor seen from above, depth order, the views, perspective
// correction, clipping at the eye, alpha-tested holes and sampling.
#include "briqview/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/briqview/viewscene.h"

namespace {

using viewscene::filled;

struct Picture {
    Framebuffer frame;
    std::vector<ArgbImage> images;
};

void render(Picture& picture, const std::vector<ViewTriangle>& triangles, const Camera& camera, uint32_t w,
            uint32_t h, ShadeSettings settings = {}) {
    picture.frame = makeFramebuffer(w, h);
    RasterContext context;
    context.view = viewOf(camera, double(w) / h);
    context.nearPlane = 1e-3;
    context.images = &picture.images;
    context.settings = settings;
    for (const ViewTriangle& t : triangles) drawTriangle(picture.frame, context, t);
}

ViewVertex vertex(double x, double y, double z, float s, float t) { return {{x, y, z}, s, t, s, t}; }

// The square from (-h, y, -h) to (h, y, h), coordinates as in viewscene::addFloor.
std::vector<ViewTriangle> floorSquare(double h, double y, int32_t texture, int32_t lightmap) {
    ViewVertex a = vertex(-h, y, h, 0, 0), b = vertex(h, y, h, 1, 0);
    ViewVertex c = vertex(h, y, -h, 1, 1), d = vertex(-h, y, -h, 0, 1);
    return {{{a, b, c}, texture, lightmap}, {{a, c, d}, texture, lightmap}};
}

// Seen from 1 above with a 90 degree lens, the floor square of half size 1
// fills a square picture exactly: +x to the right, +z up.
const Camera kFromAbove{{0, 1, 0}, {0, 0, 0}, 90};

// A 256 x 256 page whose red is the column and green the row, so that a
// bilinear sample shows the texel position it was taken at.
ArgbImage rampPage() {
    return viewscene::image(256, 256, [](uint32_t x, uint32_t y) { return 0xFF000000u | x << 16 | y << 8 | 0x40; });
}

double clampTexel(double v, double size) { return std::clamp(v, 0.0, size - 1); }

// Where the ray through a pixel centre meets the plane y = 0, in front of
// the eye; false when it doesn't.
bool floorPointOfPixel(const Camera& camera, uint32_t w, uint32_t h, uint32_t x, uint32_t y, Vec3d& hit) {
    CameraView view = viewOf(camera, double(w) / h);
    double nx = ((x + 0.5) / w * 2 - 1) / view.scaleX, ny = (1 - (y + 0.5) / h * 2) / view.scaleY;
    Vec3d direction = view.forward + view.right * nx + view.up * ny;
    if (direction.y >= 0) return false;
    hit = camera.eye + direction * (-camera.eye.y / direction.y);
    return true;
}

TEST(DrawTriangle, LitFloorShowsItsLightmapTexelForTexel) {
    // 4 x 4 page: red grows with the column, green with the row.
    Picture picture;
    picture.images.push_back(viewscene::image(4, 4, [](uint32_t x, uint32_t y) {
        return 0xFF000000u | (40 * x + 20) << 16 | (40 * y + 20) << 8 | 7;
    }));
    render(picture, floorSquare(1, 0, -1, 0), kFromAbove, 64, 64);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            // Texel centres: coordinate s of a 4-texel page is texel s * 4 - 0.5.
            double s = (x + 0.5) / 64, t = (y + 0.5) / 64;
            Rgb8 p = pixelAt(picture.frame.color, x, y);
            ASSERT_NEAR(p.r, 20 + 40 * clampTexel(s * 4 - 0.5, 4), 0.51) << x << "," << y;
            ASSERT_NEAR(p.g, 20 + 40 * clampTexel(t * 4 - 0.5, 4), 0.51) << x << "," << y;
            ASSERT_EQ(p.b, 7);
        }
    // The centre falls between texels 1 and 2 on both axes.
    EXPECT_EQ(pixelAt(picture.frame.color, 32, 32), (Rgb8{81, 81, 7}));
}

TEST(DrawTriangle, NearerSurfaceWinsInEitherDrawingOrder) {
    Picture picture;
    picture.images = {filled(3, 3, 0xFFFF0000), filled(3, 3, 0xFF00FF00)};
    std::vector<ViewTriangle> far = floorSquare(1, 0, -1, 0), near = floorSquare(0.25, 0.5, -1, 1);
    for (bool nearFirst : {false, true}) {
        std::vector<ViewTriangle> scene = nearFirst ? near : far;
        for (const ViewTriangle& t : nearFirst ? far : near) scene.push_back(t);
        render(picture, scene, kFromAbove, 64, 64);
        EXPECT_EQ(pixelAt(picture.frame.color, 32, 32), (Rgb8{0, 255, 0})) << nearFirst;
        EXPECT_EQ(pixelAt(picture.frame.color, 2, 2), (Rgb8{255, 0, 0})) << nearFirst;
    }
}

TEST(DrawTriangle, ColoursTextureTimesLightmapAndLightingAloneOnRequest) {
    Picture picture;
    picture.images = {filled(2, 2, 0xFFC86432), filled(3, 3, 0xFF80FF40)};  // texture, page
    struct Case {
        int32_t texture, lightmap;
        bool lightingOnly;
        Rgb8 expected;
    };
    const Case cases[] = {
        {0, 1, false, {100, 100, 13}},   // (200, 100, 50) x (128, 255, 64) / 255
        {0, 1, true, {128, 255, 64}},    // the lightmap alone
        {-1, 1, false, {128, 255, 64}},  // no texture: the lightmap
        {0, -1, false, {200, 100, 50}},  // no lightmap: the texture
        {0, -1, true, kNoLightmapGrey},
        {-1, -1, false, kNoLightmapGrey},
    };
    for (const Case& c : cases) {
        render(picture, floorSquare(1, 0, c.texture, c.lightmap), kFromAbove, 16, 16, {.lightingOnly = c.lightingOnly});
        EXPECT_EQ(pixelAt(picture.frame.color, 8, 8), c.expected)
            << c.texture << " " << c.lightmap << " " << c.lightingOnly;
    }
}

TEST(DrawTriangle, LeavesTheBackgroundWhereNothingIsDrawn) {
    Picture picture;
    picture.images = {filled(3, 3, 0xFFFFFFFF)};
    render(picture, floorSquare(0.5, 0, -1, 0), kFromAbove, 64, 64);
    EXPECT_EQ(pixelAt(picture.frame.color, 0, 0), backgroundAt(0, 0));
    EXPECT_EQ(pixelAt(picture.frame.color, 63, 40), backgroundAt(63, 40));
    EXPECT_EQ(picture.frame.inverseDepth[0], 0.0f);
    EXPECT_EQ(pixelAt(picture.frame.color, 32, 32), (Rgb8{255, 255, 255}));
}

TEST(MakeFramebuffer, BackgroundIsACheckerNoSurfaceColourMatches) {
    // Squares alternate along both axes.
    EXPECT_EQ(backgroundAt(0, 0), kBackgroundDark);
    EXPECT_EQ(backgroundAt(kBackgroundSquare, 0), kBackgroundLight);
    EXPECT_EQ(backgroundAt(kBackgroundSquare, kBackgroundSquare), kBackgroundDark);
    // Blue well above red and green: an ambient-lit wall (26, 26, 31) or any
    // grey keeps its outline against it.
    for (Rgb8 c : {kBackgroundDark, kBackgroundLight}) EXPECT_GT(int(c.b) - int(c.r), 50);
}

TEST(DrawTriangle, CullsBackFacesUnlessTwoSided) {
    // Two panels back to back at the same place, as fence panels are: the
    // lit one faces the eye, the unlit one faces away and must not win the
    // depth tie, whichever is drawn first.
    Picture picture;
    picture.images = {filled(3, 3, 0xFFF0F0F0), filled(3, 3, 0xFF000000)};  // lit, unlit
    std::vector<ViewTriangle> lit = floorSquare(1, 0, -1, 0), unlit;
    for (ViewTriangle t : floorSquare(1, 0, -1, 1)) {
        std::swap(t.vertex[1], t.vertex[2]);
        unlit.push_back(t);
    }
    for (bool unlitFirst : {false, true}) {
        std::vector<ViewTriangle> scene = unlitFirst ? unlit : lit;
        for (const ViewTriangle& t : unlitFirst ? lit : unlit) scene.push_back(t);
        render(picture, scene, kFromAbove, 16, 16);
        EXPECT_EQ(pixelAt(picture.frame.color, 8, 8), (Rgb8{240, 240, 240})) << unlitFirst;
        // Two-sided, the first drawn wins the tie: the old z-fight.
        render(picture, scene, kFromAbove, 16, 16, {.twoSided = true});
        EXPECT_EQ(pixelAt(picture.frame.color, 8, 8), unlitFirst ? (Rgb8{0, 0, 0}) : (Rgb8{240, 240, 240}));
    }
    // A floor seen from below shows nothing, or its lightmap when two-sided.
    const Camera fromBelow{{0, -1, 0}, {0, 0, 0}, 90};
    render(picture, lit, fromBelow, 16, 16);
    EXPECT_EQ(pixelAt(picture.frame.color, 8, 8), backgroundAt(8, 8));
    render(picture, lit, fromBelow, 16, 16, {.twoSided = true});
    EXPECT_EQ(pixelAt(picture.frame.color, 8, 8), (Rgb8{240, 240, 240}));
}

TEST(DrawTriangle, DensityViewShowsTheLumelGridAndMissingLightmaps) {
    Picture picture;
    picture.images = {filled(2, 2, 0x00FFFFFF), filled(4, 4, 0xFF808080)};  // a transparent texture, a page
    render(picture, floorSquare(1, 0, 0, 1), kFromAbove, 64, 64, {.density = true});
    // 4 x 4 lumels over the picture, 16 pixels each, the top left one dark;
    // the transparent texture is not drawn in this view.
    for (uint32_t y = 0; y < 64; y += 4)
        for (uint32_t x = 0; x < 64; x += 4)
            ASSERT_EQ(pixelAt(picture.frame.color, x + 1, y + 1),
                      ((x / 16 + y / 16) & 1) ? kLumelLight : kLumelDark)
                << x << "," << y;
    render(picture, floorSquare(1, 0, 0, -1), kFromAbove, 16, 16, {.density = true});
    EXPECT_EQ(pixelAt(picture.frame.color, 8, 8), kMissingLightmap);
}

// Checks every pixel whose ray meets the floor well inside the square of
// half size h against the ramp page's texel position there.
void expectRampAlongFloor(const Picture& picture, const Camera& camera, uint32_t w, uint32_t h, double half,
                          int& checked) {
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            Vec3d hit;
            Rgb8 p = pixelAt(picture.frame.color, x, y);
            if (!floorPointOfPixel(camera, w, h, x, y, hit) || std::fabs(hit.x) > half * 0.97 ||
                std::fabs(hit.z) > half * 0.97) {
                continue;
            }
            double s = (hit.x + half) / (2 * half), t = (half - hit.z) / (2 * half);
            ASSERT_NEAR(p.r, clampTexel(s * 256 - 0.5, 256), 1.01) << x << "," << y;
            ASSERT_NEAR(p.g, clampTexel(t * 256 - 0.5, 256), 1.01) << x << "," << y;
            ++checked;
        }
}

TEST(DrawTriangle, InterpolatesAlongTheSurfaceNotTheScreen) {
    // A floor seen at a slant: screen-linear interpolation would put the
    // far half of the square on far fewer rows than it has.
    Picture picture;
    picture.images = {rampPage()};
    Camera camera{{0, 1, -2}, {0, 0, 0.5}, 60};
    render(picture, floorSquare(1, 0, -1, 0), camera, 64, 64);
    int checked = 0;
    expectRampAlongFloor(picture, camera, 64, 64, 1, checked);
    EXPECT_GT(checked, 500);
}

TEST(DrawTriangle, CutsAwayWhatLiesBehindTheEye) {
    // Standing on a large floor: its triangles reach behind the eye.
    Picture picture;
    picture.images = {rampPage()};
    Camera camera{{1, 1, -2}, {1, 0.2, 3}, 90};
    render(picture, floorSquare(50, 0, -1, 0), camera, 64, 48);
    int checked = 0;
    expectRampAlongFloor(picture, camera, 64, 48, 50, checked);
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(pixelAt(picture.frame.color, 32, 0), backgroundAt(32, 0));  // the sky
}

TEST(DrawTriangle, AlphaTestedTexelsShowWhatLiesBehind) {
    Picture picture;
    // Texture: left texel transparent, right texel opaque blue.
    picture.images = {viewscene::image(2, 1, [](uint32_t x, uint32_t) { return x ? 0xFF0000FFu : 0x00FF00FFu; }),
                      filled(3, 3, 0xFFFF0000)};
    std::vector<ViewTriangle> scene = floorSquare(1, 0, -1, 1);
    for (const ViewTriangle& t : floorSquare(1, 0.5, 0, -1)) scene.push_back(t);
    render(picture, scene, kFromAbove, 64, 64);
    EXPECT_EQ(pixelAt(picture.frame.color, 10, 32), (Rgb8{255, 0, 0}));  // the floor through the hole
    EXPECT_EQ(pixelAt(picture.frame.color, 54, 32), (Rgb8{0, 0, 255}));
    // The lighting-only view draws the textured square whole.
    render(picture, scene, kFromAbove, 64, 64, {.lightingOnly = true});
    EXPECT_EQ(pixelAt(picture.frame.color, 10, 32), kNoLightmapGrey);
}

TEST(DrawTriangle, SkipsDegenerateAndBrokenTriangles) {
    Picture picture;
    picture.images = {filled(3, 3, 0xFFFFFFFF)};
    render(picture, {}, kFromAbove, 16, 16);
    RasterContext context;
    context.view = viewOf(kFromAbove, 1);
    context.images = &picture.images;
    const double nan = std::nan("");
    const ViewTriangle broken[] = {
        {{vertex(0, 0, 0, 0, 0), vertex(0.5, 0, 0, 0, 0), vertex(1, 0, 0, 0, 0)}, -1, 0},  // a line
        {{vertex(nan, 0, 0, 0, 0), vertex(0.5, 0, 0, 0, 0), vertex(0, 0, 0.5, 0, 0)}, -1, 0},
        {{vertex(-1, 0, 1e300, 0, 0), vertex(1, 0, -1e300, 0, 0), vertex(1e300, 0, 0, 0, 0)}, -1, 0},
        {{vertex(-1, 2, -1, 0, 0), vertex(1, 2, -1, 0, 0), vertex(0, 3, 1, 0, 0)}, -1, 0},  // behind the eye
        {{vertex(-1, 0, -1, nan, 1e30f), vertex(0, 0, 1, 0, 0), vertex(1, 0, -1, 0, 0)}, 7, 0},
    };
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(drawTriangle(picture.frame, context, broken[i])) << i;
    // Bad coordinates and an image index past the table still draw safely.
    EXPECT_TRUE(drawTriangle(picture.frame, context, broken[4]));
}

TEST(SampleTexture, RepeatsAndPicksTheNearestTexel) {
    ArgbImage texture =
        viewscene::image(4, 2, [](uint32_t x, uint32_t y) { return 0xFF000000u | (x * 50) << 16 | y * 100; });
    struct Case {
        float s, t;
        float red, blue;
    };
    const Case nearest[] = {
        {0.1f, 0.1f, 0, 0}, {1.3f, 0.6f, 50, 100}, {-0.1f, -0.1f, 150, 100}, {2.99f, 7.4f, 150, 0}};
    for (const Case& c : nearest) {
        ColorF p = sampleTexture(texture, c.s, c.t, false);
        EXPECT_EQ(p.r, c.red) << c.s;
        EXPECT_EQ(p.b, c.blue) << c.t;
    }
    // Bilinear: exact at a texel centre, and across the seam the first and
    // last columns meet.
    EXPECT_FLOAT_EQ(sampleTexture(texture, 0.375f, 0.25f, true).r, 50);
    EXPECT_FLOAT_EQ(sampleTexture(texture, 0.0f, 0.25f, true).r, 75);
    EXPECT_FLOAT_EQ(sampleTexture(texture, 0.125f, 0.0f, true).b, 50);
}

TEST(SampleLightmap, ClampsAtThePageEdges) {
    ArgbImage page = viewscene::image(4, 4, [](uint32_t x, uint32_t) { return 0xFF000000u | (x * 60) << 16; });
    EXPECT_FLOAT_EQ(sampleLightmap(page, 0.125f, 0.5f).r, 0);
    EXPECT_FLOAT_EQ(sampleLightmap(page, 0.25f, 0.5f).r, 30);
    EXPECT_FLOAT_EQ(sampleLightmap(page, 0.0f, 0.5f).r, 0);
    EXPECT_FLOAT_EQ(sampleLightmap(page, 1.0f, 0.5f).r, 180);
    EXPECT_FLOAT_EQ(sampleLightmap(page, -5e30f, 0.5f).r, 0);
    EXPECT_FLOAT_EQ(sampleLightmap(page, 5e30f, 0.5f).r, 180);
    EXPECT_FLOAT_EQ(sampleLightmap(page, std::nanf(""), 0.5f).r, 0);
}

}  // namespace
