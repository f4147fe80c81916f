// The whole lighting road through the real Bakelux: a floor with a box under
// an omni light (shadow and head-on values), an alpha-tested fence with
// option A, and a mesh of more than 65,536 triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;
using testutil::TempDir;

struct Box {
    double lo[3], hi[3];
};

// Whether the segment a ... b passes through the box (slab test, double).
bool segmentCrossesBox(const double a[3], const double b[3], const Box& box) {
    double t0 = 0, t1 = 1;
    for (int i = 0; i < 3; ++i) {
        const double d = b[i] - a[i];
        if (std::fabs(d) < 1e-12) {
            if (a[i] < box.lo[i] || a[i] > box.hi[i]) return false;
            continue;
        }
        double u = (box.lo[i] - a[i]) / d, v = (box.hi[i] - a[i]) / d;
        if (u > v) std::swap(u, v);
        t0 = std::max(t0, u);
        t1 = std::min(t1, v);
        if (t0 > t1) return false;
    }
    return true;
}

double distanceToBox(const double p[3], const Box& box) {
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = std::max({box.lo[i] - p[i], 0.0, p[i] - box.hi[i]});
        sum += d * d;
    }
    return std::sqrt(sum);
}

Box grown(const Box& b, double by) {
    return Box{{b.lo[0] - by, b.lo[1] - by, b.lo[2] - by}, {b.hi[0] + by, b.hi[1] + by, b.hi[2] + by}};
}

// The floor: 256 x 256 at y = 0, facing up; a 34 x 34 lightmap at L = 8.
std::vector<Tri> bigFloor() { return quad({-128, 0, -128}, {0, 0, 256}, {256, 0, 0}); }

// The floor's lightmap (triangle 0) with its lumel centres, from planning.
struct FloorMap {
    TriangleData frame;
    int w = 0, h = 0;
};

FloorMap floorMap(const SceneSpec& spec) {
    PlannedScene planned;
    planScene(planned, spec);
    FloorMap map;
    map.frame = planned.table[0];
    map.w = int(std::nearbyint(map.frame.width / 8));
    map.h = int(std::nearbyint(map.frame.height / 8));
    return map;
}

TEST(LightingRun, BoxCastsAShadowAndOpenLumelsFollowTheAngle) {
    const double light[3] = {-60, 48, -4};
    const Box solid{{-16, 0, -16}, {16, 32, 16}};
    SceneSpec spec;
    spec.subsets = {{kNoIndex, bigFloor()}, {kNoIndex, box({-16, 0, -16}, {16, 32, 16})}};
    const std::string script =
        "LIGHTMAP.LUMEL_SIZE = 8\n"
        "OMNI_POINT.POSITION = -60, 48, -4\n"
        "OMNI_POINT.ATTENUATION = 200, 400\n"
        "OMNI_POINT.ADD\n";
    TempDir dir;
    const auto run = runBakelux(dir, spec, script, {"base", "F"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Database db = readDatabase(dir.file("base.lmdb"));
    ASSERT_TRUE(db.complete);
    ASSERT_EQ(db.records.size(), 12u);
    const FloorMap map = floorMap(spec);
    const Record& floor = db.records[0];
    ASSERT_EQ(floor.width, map.w);
    ASSERT_EQ(floor.height, map.h);
    EXPECT_EQ(db.records[1], floor);  // the other half shares the frame

    int shadowed = 0, open = 0;
    for (int y = 0; y < map.h; ++y) {
        for (int x = 0; x < map.w; ++x) {
            const Vec3f c = lumelCentre(map.frame, x, y, map.w, map.h);
            const double p[3] = {c.x, c.y, c.z};
            const uint32_t pixel = floor.pixels[size_t(y) * map.w + x];
            const double dx = p[0] - light[0], dy = p[1] - light[1], dz = p[2] - light[2];
            const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (distanceToBox(p, solid) < 4) continue;  // the box's foot: within the safe distance
            if (segmentCrossesBox(light, p, grown(solid, -1))) {
                EXPECT_EQ(pixel, 0xFF000000u) << "lumel " << x << ", " << y << " lies in the box's shadow";
                ++shadowed;
            } else if (!segmentCrossesBox(light, p, grown(solid, 1)) && dist < 200) {
                // Within the attenuation start: 255 times the cosine of the
                // angle of incidence.
                const int expected = int(std::lround(255 * 48 / dist));
                EXPECT_NEAR(int(red(pixel)), expected, 1) << "lumel " << x << ", " << y;
                EXPECT_EQ(red(pixel), green(pixel));
                EXPECT_EQ(red(pixel), blue(pixel));
                ++open;
            }
        }
    }
    EXPECT_GT(shadowed, 20);
    EXPECT_GT(open, 100);
    // The lumel right under the light is lit head-on: full strength.
    EXPECT_EQ(floor.pixels[size_t(16) * map.w + 9], 0xFFFFFFFFu);
}

TEST(LightingRun, AlphaTestedFenceFiltersTheLightWithOptionA) {
    // A fence in the plane z = 0 between the light (z < 0) and the floor
    // behind it. Its texture's left column is clear, its right column lets
    // red through only (alpha 128 passes the texel's colour).
    const double light[3] = {4, 80, -100};
    SceneSpec spec;
    spec.textures = {"FENCE.BMP"};
    spec.subsets = {{kNoIndex, bigFloor()}, {0, quad({-64, 0, 0}, {128, 0, 0}, {0, 64, 0}, 0, 1, 0, 1)}};
    const std::string script =
        "LIGHTMAP.LUMEL_SIZE = 8\n"
        "OMNI_POINT.POSITION = 4, 80, -100\n"
        "OMNI_POINT.ATTENUATION = 1000, 2000\n"
        "OMNI_POINT.ADD\n";
    const std::vector<uint8_t> texture = tgaBytes(2, 1, {0x00000000, 0x80FF0000});
    const FloorMap map = floorMap(spec);

    struct Seen {
        int clear = 0, tinted = 0;
    };
    auto runWith = [&](const std::string& options, auto&& check) {
        TempDir dir;
        testutil::writeBytes(dir.file("fence.tga"), texture);
        const auto run = runBakelux(dir, spec, script, {"base", options});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const Database db = readDatabase(dir.file("base.lmdb"));
        ASSERT_TRUE(db.complete);
        ASSERT_EQ(db.records.size(), 4u);
        Seen seen;
        for (int y = 0; y < map.h; ++y) {
            for (int x = 0; x < map.w; ++x) {
                const Vec3f c = lumelCentre(map.frame, x, y, map.w, map.h);
                if (c.z < 4) continue;
                // Where the segment to the light crosses the fence's plane.
                const double k = (0 - light[2]) / (c.z - light[2]);
                const double fx = light[0] + k * (c.x - light[0]), fy = light[1] + k * (c.y - light[1]);
                if (fy < 2 || fy > 62 || std::fabs(fx) < 2 || std::fabs(fx) > 62) continue;
                // A segment through the fence's diagonal edge hits neither
                // of its triangles.
                if (std::fabs(fy - (fx + 64) / 2) < 1) continue;
                const uint32_t pixel = db.records[0].pixels[size_t(y) * map.w + x];
                // Unfiltered light without a fence: 255 times the cosine.
                const double dx = c.x - light[0], dy = c.y - light[1], dz = c.z - light[2];
                const int open = int(std::lround(255 * 80 / std::sqrt(dx * dx + dy * dy + dz * dz)));
                SCOPED_TRACE(testing::Message() << "fence crossing " << fx << ", " << fy);
                check(fx < 0, pixel, open);
                (fx < 0 ? seen.clear : seen.tinted)++;
            }
        }
        EXPECT_GT(seen.clear, 20);
        EXPECT_GT(seen.tinted, 20);
    };

    runWith("AF", [](bool clearHalf, uint32_t pixel, int open) {
        EXPECT_NEAR(int(red(pixel)), open, 1);
        if (clearHalf) {
            EXPECT_EQ(green(pixel), red(pixel));
            EXPECT_EQ(blue(pixel), red(pixel));
        } else {
            EXPECT_EQ(green(pixel), 0u);
            EXPECT_EQ(blue(pixel), 0u);
        }
    });
    // Without option A the fence is an ordinary blocker.
    runWith("F", [](bool, uint32_t pixel, int) { EXPECT_EQ(pixel, 0xFF000000u); });
}

// Triangle numbers are 32-bit through the whole run: the floor, triangles
// 70000 and 70001, is shadowed by triangle 4464, the number 70000 would be
// cut to in 16 bits.
TEST(LightingRun, MeshOfMoreThan65536Triangles) {
    auto smallTri = [](uint32_t i) {
        const float x = 1000.0f + float(i % 300) * 16, z = float(i / 300) * 16;
        return tri({x, 0, z}, {x, 0, z + 8}, {x + 8, 0, z});
    };
    Subset before, blocker, after, floor;
    for (uint32_t i = 0; i < 4464; ++i) before.tris.push_back(smallTri(i));
    blocker.tris = quad({16, 5, 16}, {0, 0, 32}, {32, 0, 0});  // 4464, 4465
    for (uint32_t i = 4466; i < 70000; ++i) after.tris.push_back(smallTri(i));
    floor.tris = quad({0, 0, 0}, {0, 0, 64}, {64, 0, 0});
    SceneSpec spec;
    spec.subsets = {before, blocker, after, floor};
    TempDir dir;
    const auto run = runBakelux(dir, spec,
                                "LIGHTMAP.LUMEL_SIZE = 8\nOMNI_POINT.POSITION = 32, 40, 32\nOMNI_POINT.ADD\n",
                                {"base", "F"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("* 3D Data successfully loaded (70002 tris in 4 subsets)."), std::string::npos);
    const Database db = readDatabase(dir.file("base.lmdb"));
    ASSERT_TRUE(db.complete);
    ASSERT_EQ(db.records.size(), 70002u);
    // The floor's lumel under the blocker's middle is dark, one at its edge lit.
    const Record& lit = db.records[70000];
    ASSERT_EQ(lit.width, 10);
    EXPECT_EQ(lit.pixels[size_t(5) * 10 + 3], 0xFF000000u);   // (32, 0, 28): under triangle 4464
    EXPECT_EQ(lit.pixels[size_t(3) * 10 + 5], 0xFF000000u);   // (28, 0, 32): under triangle 4465
    EXPECT_GT(red(lit.pixels[0]), 0u);
}

// LIGHTMAP.MAX_SIZE only bounds the lightmaps: at its largest, 65535, the
// run needs no more memory than at 64 and writes the same lightmaps, with
// the filter and oversampled shadows on. Outside the sanitizer builds
// (whose shadow memory needs terabytes of address space) the run gets 1 GiB
// of address space, so a work image of the largest size can't slip by.
TEST(LightingRun, LargestMaxSizeCostsNoMoreThanTheLightmapsNeed) {
    SceneSpec spec;
    spec.subsets = {{kNoIndex, bigFloor()}, {kNoIndex, box({-16, 0, -16}, {16, 32, 16})}};
    const std::string lights =
        "LIGHTMAP.LUMEL_SIZE = 8\nOMNI_POINT.POSITION = -60, 48, -4\nOMNI_POINT.ADD\nLIGHTMAP.THREADS = 2\n";
    TempDir small, large;
    const auto reference = runBakelux(small, spec, "LIGHTMAP.MAX_SIZE = 64\n" + lights, {"base", "H"});
    ASSERT_EQ(reference.exitCode, 0) << reference.output;

    testutil::writeBytes(large.file("base.1.briq"), meshBytes(spec));
    testutil::writeText(large.file("base.scr"), "LIGHTMAP.MAX_SIZE = 65535\n" + lights);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const auto run = testutil::runProgram(BAKELUX_EXE, {"base", "H"}, large.path.string());
#else
    const auto run = testutil::runProgram(
        "/bin/sh", {"-c", std::string("ulimit -v 1048576 && exec '") + BAKELUX_EXE + "' base H"}, large.path.string());
#endif
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Database got = readDatabase(large.file("base.lmdb")), want = readDatabase(small.file("base.lmdb"));
    ASSERT_TRUE(got.complete);
    ASSERT_EQ(got.records.size(), want.records.size());
    for (size_t i = 0; i < want.records.size(); ++i) EXPECT_EQ(got.records[i], want.records[i]) << "record " << i;
}

}  // namespace
