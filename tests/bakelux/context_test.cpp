// The lighting context's public entries: lighting one point with a normal,
// with no lightmap and no triangle of its own, gives what a lumel of a
// lightmap at that point holds, with the sky, the ambient occlusion and a
// sun with its shadow all on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bakelux/driver/bakelux.h"
#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;
using testutil::TempDir;

// The stages up to the context, in process, on base.1.briq and base.scr
// written into dir.
struct Prepared {
    BakeluxState state;
    LightmapPlan plan;
    LightingContext context;
};

void prepare(const TempDir& dir, const SceneSpec& spec, const std::string& script, Prepared& out) {
    testutil::writeBytes(dir.file("base.1.briq"), meshBytes(spec));
    testutil::writeText(dir.file("base.scr"), script);
    BakeluxState& state = out.state;
    state.baseName = dir.file("base");
    testing::internal::CaptureStdout();
    applyLightScript(state);
    settleLumelSize(state);
    loadTextures(state);
    buildOctreeStage(state);
    planTriangles(state);
    LightmapFormat format;
    format.lumelSize = state.settings.lightmap.LUMEL_SIZE;
    format.maxSize = state.settings.lightmap.MAX_SIZE;
    ASSERT_TRUE(planLightmaps(state.triangleTable, state.disabledSubsets, format, out.plan));
    buildLightingContext(out.context, state, out.plan);
    testing::internal::GetCapturedStdout();
}

// Every lumel of triangle t's lightmap against lightPoint at its centre;
// gives how many lumels were compared.
int expectPointsMatchLumels(Prepared& p, uint32_t t) {
    LightingWorker& worker = p.context.workers.front();
    ArgbImage image;
    EXPECT_TRUE(lightLightmap(p.context, worker, t, image));
    const TriangleData& tri = p.state.triangleTable[t];
    int compared = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Vec3f centre = lumelCentre(tri, x, y, image.width, image.height);
            EXPECT_EQ(lightPoint(p.context, worker, centre, tri.normal), image.pixels[size_t(y) * image.width + x])
                << "lumel " << x << ", " << y << " of triangle " << t;
            ++compared;
        }
    }
    return compared;
}

const char* const kLights =
    "LIGHTMAP.LUMEL_SIZE = 16\n"
    "AMBIENT_GLOBAL.COLOR = $00101820\n"
    "SKYLIGHT.COLOR = $00405060\n"
    "SKYLIGHT.RAYS = 16\n"
    "AMBIENT_OCCLUSION.DISTANCE = 32\n"
    "AMBIENT_OCCLUSION.RAYS = 16\n"
    "DIRECTIONAL.DIRECTION = 0.4, -1, 0.3\n"
    "DIRECTIONAL.MULTIPLIER = 0.6\n"
    "DIRECTIONAL.COLOR = $00FFE0C0\n"
    "DIRECTIONAL.ADD\n";

TEST(LightingContext, PointOnAnOpenFloorUnderSkyAndSunEqualsItsLumel) {
    TempDir dir;
    Prepared p;
    prepare(dir, SceneSpec{{}, {Subset{kNoIndex, quad({-256, 0, -256}, {0, 0, 512}, {512, 0, 0})}}}, kLights, p);
    EXPECT_EQ(expectPointsMatchLumels(p, 0) + expectPointsMatchLumels(p, 1), 2 * 34 * 34);
    // The sun's share is there: the open floor is brighter than sky and ambient.
    const PackedColor lit = lightPoint(p.context, p.context.workers.front(), {0, 0, 0}, {0, 1, 0});
    EXPECT_GT(red(lit), 0x10u + 0x40u);
}

TEST(LightingContext, PointInAShadowEqualsItsLumel) {
    // A slab high over the floor (out of the occlusion's reach) shadows part
    // of it from the sun; without the sky every lumel's light is the same
    // wherever its rays are keyed.
    TempDir dir;
    Prepared p;
    std::vector<Tri> floor = quad({-256, 0, -256}, {0, 0, 512}, {512, 0, 0});
    const std::vector<Tri> slab = box({-64, 200, -64}, {64, 216, 64});
    floor.insert(floor.end(), slab.begin(), slab.end());
    std::string script = kLights;
    script += "SKYLIGHT.ENABLED = FALSE\n";
    prepare(dir, SceneSpec{{}, {Subset{kNoIndex, floor}}}, script, p);
    expectPointsMatchLumels(p, 0);
    expectPointsMatchLumels(p, 1);
    // The shadow's centre lies under the slab, shifted along the sun's way.
    LightingWorker& worker = p.context.workers.front();
    const PackedColor shadowed = lightPoint(p.context, worker, {0.4f * 208, 0, 0.3f * 208}, {0, 1, 0});
    const PackedColor open = lightPoint(p.context, worker, {200, 0, 200}, {0, 1, 0});
    EXPECT_EQ(shadowed, 0xFF101820u);
    EXPECT_GT(red(open), red(shadowed));
}

}  // namespace
