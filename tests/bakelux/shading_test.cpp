// Lumel shading: the colour operations, the intensity rule and the three
// light evaluations, light selection (including the next triangle with an
// equal frame), and the shading loop with ambient colour, the white stop,
// shadows off (option S) and oversampled shadows (option H).
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "bakelux/math/MathVect.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/lighting/light_selection.h"
#include "bakelux/lighting/shading.h"
#include "bakelux/script/lights.h"
#include "bakelux/rays/shadowc.h"
#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;

constexpr Vec3f kUp{0, 1, 0};

PackedColor grey(unsigned k) { return colorRgb(k, k, k); }

TEST(ColorOps, WorkPerChannelAndDropAlpha) {
    EXPECT_EQ(colorAdd(0xFFF01020, 0x80200020), 0x00FF1040u);
    EXPECT_EQ(colorMin(0xFF10FF30, 0x00200020), 0x00100020u);
    EXPECT_EQ(colorAverage5(0xFF0A0004, 0x00140001, 0x001E0001, 0x00280001, 0x00320000), 0x001E0001u);
    EXPECT_EQ(colorCap(128, 0xFF4080FF), 0x00408080u);
    EXPECT_EQ(colorCap(255, 0x00123456), 0x00123456u);
}

TEST(LightIntensity, RoundsHalvesToEvenAndCapsTheColour) {
    struct Case {
        float d, multiplier;
        PackedColor color, expected;
    };
    const Case cases[] = {
        {1.0f, 0.5f, 0x00FFFFFF, grey(128)},                  // 127.5 -> 128
        {1.0f, 0.5039215683937073f, 0x00FFFFFF, grey(128)},   // 128.5 -> 128
        {1.0f, 0.4f / 255.0f, 0x00FFFFFF, 0},                 // 0.4 -> 0: nothing
        {1.0f, 3.0f, 0x00FFFFFF, grey(255)},                  // capped at 255
        {0.5f, 1.0f, 0x004080FF, 0x00408080},                 // the colour limits each channel
        {0.25f, 1.0f, 0x00404040, 0x00404040},                // k = 64
        {1.0f, 1.0f, 0x00404040, 0x00404040},
        {1.0f, -1.0f, 0x00FFFFFF, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lightIntensity(c.d, c.multiplier, c.color), c.expected) << c.d << " x " << c.multiplier;
    }
    // The same through a directional light shining straight down.
    TDirectLight light;
    light.direction = {0, -1, 0};
    light.multiplier = 0.5039215683937073f;
    EXPECT_EQ(evaluateDirectional(kUp, light), grey(128));
    light.direction = kUp;  // from below
    EXPECT_EQ(evaluateDirectional(kUp, light), 0u);
}

TOmni_Point omni(Vec3f position, float start, float end, float multiplier = 1) {
    TOmni_Point light;
    light.position = position;
    light.attenuationStart = start;
    light.attenuationEnd = end;
    light.attenuationRange = end - start;
    light.multiplier = multiplier;
    return light;
}

TEST(EvaluateOmni, FallsOffBetweenStartAndEnd) {
    const Vec3f p{5, 0, 7};
    EXPECT_EQ(evaluateOmni(p, kUp, omni({5, 384, 7}, 256, 512)), grey(128));  // d = 0.5: 127.5 -> 128
    EXPECT_EQ(evaluateOmni(p, kUp, omni({5, 200, 7}, 256, 512)), grey(255));  // before the start
    EXPECT_EQ(evaluateOmni(p, kUp, omni({5, 513, 7}, 256, 512)), 0u);         // beyond the end
    EXPECT_EQ(evaluateOmni(p, kUp, omni({5, 100000, 7}, 256, 0)), grey(255)); // end 0: no attenuation
    EXPECT_EQ(evaluateOmni(p, kUp, omni({5, -10, 7}, 256, 512)), 0u);         // behind the surface
    EXPECT_EQ(evaluateOmni(p, kUp, omni(p, 256, 512)), 0u);                   // on the point itself
}

TSpotLight spot(Vec3f position, Vec3f target, float theta, float phi) {
    TSpotLight light;
    light.position = position;
    light.target = target;
    light.theta = theta;
    light.phi = phi;
    light.coneRange = phi - theta;
    return light;
}

TEST(EvaluateSpot, FullInsideThetaFallingOffToPhi) {
    const Vec3f p{0, 0, 0};
    EXPECT_EQ(evaluateSpot(p, kUp, spot({0, 100, 0}, p, 0.5f, 1.0f)), grey(255));  // on the axis
    EXPECT_EQ(evaluateSpot(p, kUp, spot({0, 100, 0}, {0, 100, 0}, 0.5f, 1.0f)), 0u);  // no axis

    // 45 degrees off the axis, the surface facing the light: half-way
    // between theta and phi gives half the strength.
    const Vec3f q{100, 0, 0};
    const Vec3f facing = *vecNormalize(vecSub(Vec3f{0, 100, 0}, q));
    const float angle = 0.78539816f;
    const PackedColor half = evaluateSpot(q, facing, spot({0, 100, 0}, p, angle - 0.25f, angle + 0.25f));
    EXPECT_EQ(colorRed(half), colorBlue(half));
    EXPECT_GE(colorRed(half), 127u);
    EXPECT_LE(colorRed(half), 128u);
    EXPECT_EQ(evaluateSpot(q, facing, spot({0, 100, 0}, p, 0.2f, 0.7f)), 0u);  // outside phi
    EXPECT_EQ(evaluateSpot(q, facing, spot({0, 100, 0}, p, 0.8f, 1.2f)), grey(255));  // inside theta
}

// A planned scene and the lighting state around it.
struct Rig {
    PlannedScene planned;
    std::vector<ArgbImage> textures;
    LevelRayScene scene;
    LightLists lights;
    LightingSetup setup;
    LightingWorker worker;

    void build(const SceneSpec& spec, bool shadows = true, bool highQuality = false) {
        planScene(planned, spec);
        ASSERT_TRUE(prepareLevelRayScene(scene, planned.octree, planned.table, planned.mesh, textures, 2, false));
        setup.triangles = &planned.table;
        setup.mesh = &planned.mesh;
        setup.lights = &lights;
        setup.shadows = shadows ? &scene : nullptr;
        setup.shadowsEnabled = shadows;
        setup.highQualityShadows = highQuality;
        setup.sceneDiagonal = planned.sceneDiagonal;
        ASSERT_TRUE(prepareLightingWorker(setup, worker));
    }

    // Triangle t's lightmap at its planned size (lumel size 8).
    ArgbImage shade(uint32_t t) {
        const TriangleData& tri = planned.table[t];
        ArgbImage image;
        createImage(uint16_t(std::nearbyint(tri.width / 8)), uint16_t(std::nearbyint(tri.height / 8)), image);
        EXPECT_TRUE(selectLights(setup, worker, t));
        shadeLightmap(setup, worker, t, image, tri.origin, tri.uSpan, tri.vSpan, tri.normal);
        return image;
    }
};

// Every test starts with no lights.
struct Lighting : ::testing::Test, Rig {};

SceneSpec floorScene(const std::vector<Tri>& extra = {}) {
    SceneSpec spec;
    spec.subsets.push_back({kNoIndex, quad({0, 0, 0}, {0, 0, 64}, {64, 0, 0})});
    if (!extra.empty()) spec.subsets.push_back({kNoIndex, extra});
    return spec;
}

TEST_F(Lighting, NoLightsGiveTheAmbientColour) {
    build(floorScene());
    for (PackedColor ambient : {0x00000000u, 0x00123456u, 0x80123456u}) {
        setup.ambient = ambient;
        const ArgbImage image = shade(0);
        ASSERT_EQ(image.pixels.size(), 100u);  // 10 x 10 lumels
        for (PackedColor p : image.pixels) ASSERT_EQ(p, (ambient & 0x00FFFFFF) | 0xFF000000) << std::hex << ambient;
    }
}

TEST_F(Lighting, WhiteLumelLooksAtNoFurtherLight) {
    TDirectLight down;
    down.direction = {0, -1, 0};
    down.toLight = kUp;
    down.castShadows = false;
    lights.directional.push_back(down);
    TDirectLight along = down;  // same direction as the normal: never selected
    along.direction = kUp;
    along.toLight = {0, -1, 0};
    lights.directional.push_back(along);
    lights.omni.push_back(omni({32, 10, 32}, 256, 512));
    build(floorScene(quad({16, 5, 16}, {0, 0, 32}, {32, 0, 0})));

    const ArgbImage image = shade(0);
    EXPECT_EQ(worker.affectsTriangle, (std::vector<uint8_t>{1, 0, 1}));
    for (PackedColor p : image.pixels) ASSERT_EQ(p, 0xFFFFFFFFu);
    EXPECT_EQ(worker.rays.rayCounter, 0u);  // the omni light's rays were never needed
}

TEST_F(Lighting, OptionSCastsNoRay) {
    lights.omni.push_back(omni({32, 10, 40}, 256, 512));
    build(floorScene(quad({16, 5, 16}, {0, 0, 32}, {32, 0, 0})), false, true);
    const ArgbImage image = shade(0);
    EXPECT_EQ(worker.rays.rayCounter, 0u);
    EXPECT_TRUE(worker.shadowSamples.empty());
    // The lumel under the blocker is lit as if nothing were there.
    for (PackedColor p : image.pixels) ASSERT_GT(colorRed(p), 0u);
}

TEST_F(Lighting, ShadowsDarkenTheLumelsBehindABlocker) {
    lights.omni.push_back(omni({32, 10, 40}, 256, 512));
    build(floorScene(quad({16, 5, 16}, {0, 0, 32}, {32, 0, 0})));
    const ArgbImage image = shade(0);
    int dark = 0, lit = 0;
    for (PackedColor p : image.pixels) (p == 0xFF000000 ? dark : lit)++;
    EXPECT_GT(dark, 10);
    EXPECT_GT(lit, 10);
}

TEST_F(Lighting, OversamplingAveragesCornerAndCentreRays) {
    TDirectLight down;
    down.direction = {0, -1, 0};
    down.toLight = kUp;
    lights.directional.push_back(down);
    // A blocker whose edges cut through lumels.
    const std::vector<Tri> blocker = quad({13, 5, 13}, {0, 0, 30}, {30, 0, 0});

    build(floorScene(blocker), true, false);
    std::set<unsigned> plain;
    for (PackedColor p : shade(0).pixels) plain.insert(colorRed(p));
    EXPECT_EQ(plain, (std::set<unsigned>{0, 255}));

    Rig hq;
    hq.lights = lights;
    hq.build(floorScene(blocker), true, true);
    const ArgbImage image = hq.shade(0);
    std::set<unsigned> levels;
    for (PackedColor p : image.pixels) levels.insert(colorRed(p));
    for (unsigned v : levels) EXPECT_EQ(v % 51, 0u) << v;  // five samples of 0 or 255
    EXPECT_GT(levels.size(), 2u);
    // One ray per corner, then one per lumel.
    EXPECT_EQ(hq.worker.rays.rayCounter, 11u * 11u + 100u);
}

// Triangles 0 and 1 of the floor share their frame; the omni light reaches
// only triangle 1 but must be in the pixels lit for triangle 0, which
// triangle 1 will reuse.
TEST_F(Lighting, SelectionIncludesTheNextTriangleWithAnEqualFrame) {
    lights.omni.push_back(omni({69, 3, -5}, 5, 20));
    build(floorScene());
    ASSERT_TRUE(vecEqual(planned.table[0].origin, planned.table[1].origin));

    ASSERT_TRUE(selectLights(setup, worker, 1));
    EXPECT_EQ(worker.affectsTriangle[0], 1);
    ASSERT_TRUE(selectLights(setup, worker, 0));
    EXPECT_EQ(worker.affectsTriangle[0], 1);
    unsigned brightest = 0;
    for (PackedColor p : shade(0).pixels) brightest = std::max(brightest, colorRed(p));
    EXPECT_GT(brightest, 0u);

    planned.table[1].hasLightmap = false;  // no longer a copy of triangle 0
    ASSERT_TRUE(selectLights(setup, worker, 0));
    EXPECT_EQ(worker.affectsTriangle[0], 0);
    EXPECT_FALSE(selectLights(setup, worker, 1));
    EXPECT_FALSE(selectLights(setup, worker, 2));  // no such triangle
}

TEST_F(Lighting, SelectionSkipsLightsBehindOrOutOfRange) {
    lights.omni.push_back(omni({32, -10, 32}, 256, 512));  // below the floor
    lights.omni.push_back(omni({32, 600, 32}, 256, 512));  // above, out of range
    lights.omni.push_back(omni({32, 600, 32}, 256, 0));    // no range limit
    lights.omni.push_back(omni({32, 10, 32}, 256, -1));    // negative end
    lights.spot.push_back(spot({200, 10, 32}, {300, 10, 32}, 0.1f, 0.2f));  // cone ignored here
    build(floorScene());
    ASSERT_TRUE(selectLights(setup, worker, 0));
    EXPECT_EQ(worker.affectsTriangle, (std::vector<uint8_t>{0, 0, 1, 0, 1}));
}

}  // namespace
