// Shadow rays: the t bounds and the safe distance, the triangles that never
// block, alpha-tested blockers with their filter colours, texture wrap and
// texel rounding, the octree walk against testing every triangle, and
// triangle numbers beyond 16 bits.
#include "bakelux/rays/shadowc.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bakelux/math/MathTri.h"
#include "bakelux/math/MathVect.h"
#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;

constexpr PackedColor kWhite = 0x00FFFFFF;

// The floor: a 64 x 64 square at y = 0 facing up, triangles 0 and 1.
std::vector<Tri> floorQuad() { return quad({0, 0, 0}, {0, 0, 64}, {64, 0, 0}); }

// A 32 x 32 blocker square at height y over the middle of the floor. A
// segment at x = 24, z = 40 crosses only its first triangle; one at x = z
// runs through the shared diagonal.
std::vector<Tri> blockerQuad(float y, float s = 0) {
    std::vector<Tri> q = quad({16, y, 16}, {0, 0, 32}, {32, 0, 0});
    for (Tri& t : q)
        for (Corner& c : t.c) c.s = s;
    return q;
}

ArgbImage image(uint16_t w, uint16_t h, std::vector<PackedColor> pixels) {
    ArgbImage out;
    createImage(w, h, out);
    out.pixels = std::move(pixels);
    return out;
}

PackedColor texel(unsigned a, unsigned r, unsigned g, unsigned b) { return (a << 24) | (r << 16) | (g << 8) | b; }

struct Shadows {
    PlannedScene planned;
    std::vector<ArgbImage> textures;
    LevelRayScene scene;
    ShadowWorker worker;

    void plan(const SceneSpec& spec, int32_t minTris = 25, uint8_t maxLevels = 6) {
        planScene(planned, spec, 8, minTris, maxLevels);
    }
    void prepare(float safeDistance, bool alpha) {
        ASSERT_TRUE(prepareLevelRayScene(scene, planned.octree, planned.table, planned.mesh, textures, safeDistance, alpha));
        ASSERT_TRUE(prepareShadowWorker(scene, worker));
    }
    void build(const SceneSpec& spec, float safeDistance = 2, bool alpha = false) {
        plan(spec);
        prepare(safeDistance, alpha);
    }
    PackedColor ray(uint32_t own, Vec3f from, Vec3f to) { return castShadowRay(scene, worker, own, from, to); }
    PackedColor down(float fromY, float toY = 0) { return ray(0, {24, fromY, 40}, {24, toY, 40}); }
};

SceneSpec floorWith(const std::vector<Tri>& blocker, uint16_t texture = kNoIndex) {
    SceneSpec spec;
    spec.subsets.push_back({kNoIndex, floorQuad()});
    if (!blocker.empty()) spec.subsets.push_back({texture, blocker});
    return spec;
}

TEST(CastShadowRay, OwnTriangleNeverShadowsItsLumels) {
    Shadows s;
    s.build(floorWith({}));
    for (float x : {4.0f, 24.0f, 60.0f}) EXPECT_EQ(s.ray(0, {x, 50, 40}, {x, 0, 40}), kWhite);
}

TEST(CastShadowRay, SafeDistanceBoundsTheHits) {
    struct Case {
        float blockerY, lightY;
        PackedColor expected;
    };
    // Light end at lightY, lumel at 0, safe distance 2: hits count only for
    // 0 < t < len - 2.
    const Case cases[] = {
        {2.0f, 10.0f, kWhite},   // t = 8 = len - safe distance: too close to the lumel
        {2.5f, 10.0f, 0},        // t = 7.5
        {9.0f, 10.0f, 0},        // near the light
        {10.0f, 10.0f, kWhite},  // the light's end lies on the blocker: t = 0
        {12.0f, 10.0f, kWhite},  // behind the light
        {1.0f, 1.5f, kWhite},    // lumel within the safe distance of the light
    };
    for (const Case& c : cases) {
        Shadows s;
        s.build(floorWith(blockerQuad(c.blockerY)));
        EXPECT_EQ(s.down(c.lightY), c.expected) << "blocker at " << c.blockerY << ", light at " << c.lightY;
    }
}

TEST(CastShadowRay, GrazingAndEdgeSegmentsPass) {
    Shadows s;
    // A wall in the plane x = 24, which holds the segment.
    s.build(floorWith({tri({24, 1, 30}, {24, 9, 30}, {24, 5, 50})}));
    EXPECT_EQ(s.down(10), kWhite);

    Shadows d;
    d.build(floorWith(blockerQuad(5)));
    EXPECT_EQ(d.ray(0, {24, 10, 24}, {24, 0, 24}), kWhite);  // along the shared diagonal
    EXPECT_EQ(d.ray(0, {16, 10, 16}, {16, 0, 16}), kWhite);  // through a corner
    EXPECT_EQ(d.down(10), 0u);
}

TEST(CastShadowRay, TriangleWithoutLightmapNeverBlocks) {
    Shadows s;
    s.plan(floorWith(blockerQuad(5)));
    s.planned.table[2].hasLightmap = false;
    s.prepare(2, false);
    EXPECT_EQ(s.down(10), kWhite);
}

TEST(CastShadowRay, CoincidingEndsLetTheLightThrough) {
    Shadows s;
    s.build(floorWith(blockerQuad(5)));
    EXPECT_EQ(s.ray(0, {24, 5, 40}, {24, 5, 40}), kWhite);
    EXPECT_EQ(s.ray(0, {24, 3, 40}, {24, 3, 40}), kWhite);
}

TEST(TexelFilterColor, FollowsTheAlphaOfTheTexel) {
    struct Case {
        unsigned alpha, r, g, b;
    };
    // Texel colour R = 100, G = 50, B = 0.
    const Case cases[] = {{255, 0, 0, 0},       {200, 43, 21, 0},     {128, 100, 50, 0},
                          {127, 100, 50, 0},    {64, 176, 151, 126}, {0, 255, 255, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(texelFilterColor(texel(c.alpha, 100, 50, 0)), (c.r << 16) | (c.g << 8) | c.b) << "alpha " << c.alpha;
    }
}

TEST(CastShadowRay, AlphaTexturedBlockerFiltersTheLight) {
    Shadows s;
    s.textures.push_back(image(1, 1, {texel(200, 100, 50, 0)}));
    s.build(floorWith(blockerQuad(5), 0), 2, true);
    EXPECT_EQ(s.down(10), (43u << 16) | (21u << 8));

    Shadows opaque;  // a texel of alpha 255 blocks completely
    opaque.textures.push_back(image(1, 1, {texel(255, 100, 50, 0)}));
    opaque.build(floorWith(blockerQuad(5), 0), 2, true);
    EXPECT_EQ(opaque.down(10), 0u);
}

TEST(CastShadowRay, BlockersWithoutUsableTextureAreOpaque) {
    struct Case {
        const char* what;
        uint16_t texture;
        bool alpha;
        bool emptyImage;
    };
    const Case cases[] = {
        {"textured, alpha shadows off", 0, false, false},
        {"untextured, alpha shadows on", kNoIndex, true, false},
        {"texture number past the table", 5, true, false},
        {"texture without texels", 0, true, true},
    };
    for (const Case& c : cases) {
        Shadows s;
        s.textures.push_back(c.emptyImage ? image(0, 0, {}) : image(1, 1, {texel(0, 0, 0, 0)}));
        s.build(floorWith(blockerQuad(5), c.texture), 2, c.alpha);
        EXPECT_EQ(s.down(10), 0u) << c.what;
    }
}

TEST(CastShadowRay, AlphaBlockersCombinePerChannel) {
    // Alpha 128 passes exactly the texel's colour.
    const PackedColor a = texel(128, 255, 128, 0), b = texel(128, 64, 128, 255);
    for (bool swap : {false, true}) {
        Shadows s;
        s.textures.push_back(image(1, 1, {swap ? b : a}));
        s.textures.push_back(image(1, 1, {swap ? a : b}));
        SceneSpec spec = floorWith(blockerQuad(3), 0);
        spec.subsets.push_back({1, blockerQuad(6)});
        s.build(spec, 2, true);
        EXPECT_EQ(s.down(10), (64u << 16) | (128u << 8)) << "swapped " << swap;
    }
}

TEST(TextureLookup, WrapsAndRoundsToTheNearestTexel) {
    EXPECT_EQ(wrapTextureCoord(2.25f), 0.25f);
    EXPECT_EQ(wrapTextureCoord(-0.25f), 0.75f);
    EXPECT_EQ(wrapTextureCoord(1.0f), 0.0f);
    EXPECT_EQ(wrapTextureCoord(-1.0f), 1.0f);
    struct Case {
        float s;
        uint32_t column;
    };
    // Four texels wide: 1.5 rounds to the even 2.
    for (const Case& c : {Case{-1.0f, 3}, Case{1.0f, 0}, Case{2.5f, 2}, Case{0.125f, 0}, Case{0.625f, 2}}) {
        EXPECT_EQ(nearestTexel(wrapTextureCoord(c.s), 4), c.column) << "s = " << c.s;
    }
    EXPECT_EQ(nearestTexel(wrapTextureCoord(std::numeric_limits<float>::quiet_NaN()), 4), 0u);
    EXPECT_EQ(nearestTexel(wrapTextureCoord(std::numeric_limits<float>::infinity()), 4), 0u);
}

TEST(CastShadowRay, ReadsTheTexelUnderTheHit) {
    // Only column 2 of the texture is opaque.
    const PackedColor clear = texel(0, 0, 0, 0), solid = texel(255, 0, 0, 0);
    struct Case {
        float s;
        PackedColor expected;
    };
    for (const Case& c : {Case{2.5f, 0}, Case{-1.5f, 0}, Case{2.375f, kWhite}, Case{-1.0f, kWhite}}) {
        Shadows s;
        s.textures.push_back(image(4, 1, {clear, clear, solid, clear}));
        s.build(floorWith(blockerQuad(5, c.s), 0), 2, true);
        EXPECT_EQ(s.down(10), c.expected) << "s = " << c.s;
    }
}

// The octree walk finds exactly what testing every triangle finds.
TEST(CastShadowRay, AgreesWithTestingEveryTriangle) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-100, 100), step(-12, 12);
    SceneSpec spec;
    Subset all;
    for (int i = 0; i < 400; ++i) {
        const Vec3f a{pos(rng), pos(rng), pos(rng)};
        all.tris.push_back(tri(a, {a.x + step(rng), a.y + step(rng), a.z + step(rng)},
                               {a.x + step(rng), a.y + step(rng), a.z + step(rng)}));
    }
    spec.subsets.push_back(all);
    Shadows s;
    s.plan(spec, 4, 7);
    s.prepare(1.5f, false);
    ASSERT_GT(s.planned.octree.nodes.size(), 50u);

    int blocked = 0;
    for (int i = 0; i < 3000; ++i) {
        const uint32_t own = uint32_t(i % 400);
        const Vec3f from{pos(rng), pos(rng), pos(rng)}, to{pos(rng), pos(rng), pos(rng)};
        const Vec3f dir = *vecNormalize(vecSub(to, from));
        const float limit = vecLength(vecSub(to, from)) - 1.5f;
        PackedColor expected = kWhite;
        for (uint32_t k = 0; k < 400; ++k) {
            const TriangleData& t = s.planned.table[k];
            if (k == own || !t.hasLightmap) continue;
            const auto hit = rayHitsTriangle(from, dir, getVertex(s.planned.mesh, t.vertex0).position, t.edge1, t.edge2);
            if (hit && hit->t > 0 && hit->t < limit) expected = 0;
        }
        blocked += expected == 0;
        ASSERT_EQ(s.ray(own, from, to), expected) << "ray " << i;
    }
    EXPECT_GT(blocked, 300);
    EXPECT_EQ(s.worker.rayCounter, 3000u);
}

// Triangle numbers are 32-bit: triangle 70000's own lumels are blocked by
// triangle 4464, which a 16-bit number would confuse with it.
TEST(CastShadowRay, HandlesMoreThan65536Triangles) {
    SceneSpec spec;
    Subset filler;
    for (uint32_t i = 0; i < 4464; ++i) {
        const float x = 1000.0f + float(i % 300) * 2, z = float(i / 300) * 2;
        filler.tris.push_back(tri({x, 0, z}, {x, 0, z + 1}, {x + 1, 0, z}));
    }
    Subset blocker{kNoIndex, blockerQuad(5)};  // triangles 4464 and 4465
    Subset more;
    for (uint32_t i = 4466; i < 70000; ++i) {
        const float x = 1000.0f + float(i % 300) * 2, z = float(i / 300) * 2;
        more.tris.push_back(tri({x, 0, z}, {x, 0, z + 1}, {x + 1, 0, z}));
    }
    spec.subsets = {filler, blocker, more, {kNoIndex, floorQuad()}};  // floor: 70000, 70001
    Shadows s;
    s.build(spec);
    EXPECT_EQ(s.ray(70000, {24, 10, 40}, {24, 0, 40}), 0u);
    EXPECT_EQ(s.ray(4464, {24, 10, 40}, {24, 0, 40}), kWhite);
}

}  // namespace
