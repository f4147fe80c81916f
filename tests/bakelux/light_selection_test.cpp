// Light selection culled by the light grid: the flags are exactly those of
// testing every light, for lights placed right at the edge of their range,
// lights without a range, and sliver triangles whose float normal is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bakelux/math/MathVect.h"
#include "bakelux/lighting/light_selection.h"
#include "bakelux/lighting/shading.h"
#include "bakelux/script/lights.h"
#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;

// Light i of a scattered set at `at`, a spot one time in four, else an
// omni: its range `end`, or (by i) none, a negative one or NaN.
void addPointLight(LightLists& lights, int i, Vec3f at, float end) {
    const float ends[] = {end, end, end, 0.0f, -1.0f, std::nanf("")};
    const float chosen = ends[size_t(i) % 6];
    if (i % 4 == 0) {
        TSpotLight spot;
        spot.position = at;
        spot.attenuationEnd = chosen;
        lights.spot.push_back(spot);
    } else {
        TOmni_Point omni;
        omni.position = at;
        omni.attenuationEnd = chosen;
        lights.omni.push_back(omni);
    }
}

TEST(LightGrid, SelectsExactlyTheLightsTheExactTestSelects) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-300, 300), step(-40, 40), unit(-1, 1), range(10, 120);
    SceneSpec spec;
    Subset all;
    for (int i = 0; i < 300; ++i) {
        const Vec3f a{pos(rng), pos(rng), pos(rng)};
        const Vec3f b{a.x + step(rng), a.y + step(rng), a.z + step(rng)};
        // Every third triangle a sliver: its third corner a hair off the
        // line through the first two.
        const Vec3f c = i % 3 == 0 ? Vec3f{a.x + (b.x - a.x) * 0.5f + 1e-3f, a.y + (b.y - a.y) * 0.5f, a.z + (b.z - a.z) * 0.5f}
                                   : Vec3f{a.x + step(rng), a.y + step(rng), a.z + step(rng)};
        all.tris.push_back(tri(a, b, c));
    }
    spec.subsets.push_back(all);
    PlannedScene planned;
    planScene(planned, spec);

    // Lights at a distance of their range from a corner (just inside or
    // outside), scattered ones, and ones without a range.
    LightLists lights;
    for (int i = 0; i < 400; ++i) {
        const Tri& t = all.tris[size_t(i) % all.tris.size()];
        const float end = range(rng);
        const Vec3f dir = *vecNormalize(Vec3f{unit(rng), unit(rng), unit(rng)});
        const float scale = end * (i % 2 ? 1.0f + 1e-6f : 1.0f - 1e-6f);
        Vec3f at = vecAdd(t.c[i % 3].p, vecScale(dir, scale));
        if (i % 5 == 0) at = Vec3f{pos(rng), pos(rng), pos(rng)};
        addPointLight(lights, i, at, end);
    }
    LightGrid grid;
    buildLightGrid(grid, lights);
    ASSERT_GT(grid.dims[0], 1);

    LightingSetup exact;
    exact.triangles = &planned.table;
    exact.mesh = &planned.mesh;
    exact.lights = &lights;
    exact.shadowsEnabled = false;
    LightingSetup culled = exact;
    culled.lightGrid = &grid;
    LightingWorker a, b;
    ASSERT_TRUE(prepareLightingWorker(exact, a));
    ASSERT_TRUE(prepareLightingWorker(culled, b));
    size_t reached = 0;
    for (uint32_t t = 0; t < planned.table.size(); ++t) {
        const bool lit = selectLights(exact, a, t);
        ASSERT_EQ(selectLights(culled, b, t), lit);
        if (!lit) continue;
        ASSERT_EQ(a.affectsTriangle, b.affectsTriangle) << "triangle " << t;
        for (uint8_t f : a.affectsTriangle) reached += f;
    }
    EXPECT_GT(reached, 200u);
}

TEST(LightGrid, PointLookupKeepsEveryLightInRange) {
    // Point lights (omni, then spot), some placed just inside their range
    // of a probe point and some just outside, some without a range; points
    // inside the grid, on its cell borders' sides and beyond it. Every light
    // within range of a point is among those the lookup gives, in number
    // order, each once.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-400, 400), unit(-1, 1), range(10, 90);
    std::vector<Vec3f> points;
    for (int i = 0; i < 2000; ++i) points.push_back(Vec3f{pos(rng), pos(rng), pos(rng)});
    LightLists lights;
    for (int i = 0; i < 300; ++i) {
        const float end = range(rng);
        const Vec3f dir = *vecNormalize(Vec3f{unit(rng), unit(rng), unit(rng)});
        const float scale = end * (i % 2 ? 1.0f + 1e-6f : 1.0f - 1e-6f);
        const Vec3f at = vecAdd(points[size_t(i) * 7 % points.size()], vecScale(dir, scale));
        addPointLight(lights, i, at, end);
    }
    LightGrid grid;
    buildLightGrid(grid, lights);
    ASSERT_GT(grid.dims[0], 1);
    LightingSetup setup;
    setup.lights = &lights;
    setup.lightGrid = &grid;
    const size_t omniCount = lights.omni.size(), count = omniCount + lights.spot.size();
    std::vector<uint32_t> near;
    size_t inRange = 0;
    for (const Vec3f p : points) {
        pointLightsNear(setup, p, near);
        for (size_t k = 1; k < near.size(); ++k) ASSERT_LT(near[k - 1], near[k]);
        for (uint32_t k = 0; k < count; ++k) {
            const Vec3f at = k < omniCount ? lights.omni[k].position : lights.spot[k - omniCount].position;
            const float end = k < omniCount ? lights.omni[k].attenuationEnd : lights.spot[k - omniCount].attenuationEnd;
            const bool reaches = !(end > 0.0f) || vecLength(vecSub(p, at)) <= end;
            if (!reaches) continue;
            inRange += end > 0.0f;
            EXPECT_TRUE(std::binary_search(near.begin(), near.end(), k)) << "light " << k;
        }
    }
    EXPECT_GT(inRange, 100u);
    // Without a grid: every point light.
    setup.lightGrid = nullptr;
    pointLightsNear(setup, points[0], near);
    EXPECT_EQ(near.size(), count);
}

}  // namespace
