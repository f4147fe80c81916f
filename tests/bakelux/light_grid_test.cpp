// The light grid (LIGHTGRID) baked by the real program on small scenes with
// answers on paper: an open sky, a sun alone, a closed box the points
// inside of are flagged, a sunlit red wall seen from beside it; the file's
// bytes the same at every thread count; and, on the 5-room generated level
// with a sun, a sky and two bounces, the grid against the lumels it should
// agree with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bakelux/driver/bakelux.h"
#include "bakelux/level/estimate.h"
#include "bakelux/lighting/probe.h"
#include "formats/lightgrid.h"
#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;
using testutil::TempDir;

struct Baked {
    ProbeGrid grid;
    std::string output;
};

Baked bakeGrid(const SceneSpec& spec, const std::string& script, const std::vector<std::string>& args = {"base"}) {
    TempDir dir;
    Baked out;
    const testutil::RunResult run = runBakelux(dir, spec, script, args);
    out.output = run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string error;
    EXPECT_TRUE(readProbeGrid(dir.file("base.lightgrid"), out.grid, error)) << error;
    return out;
}

Vec3f pointOf(const ProbeGrid& g, uint32_t x, uint32_t y, uint32_t z) {
    return Vec3f{g.origin[0] + g.spacing[0] * float(x), g.origin[1] + g.spacing[1] * float(y),
                 g.origin[2] + g.spacing[2] * float(z)};
}

// Whether p (on triangle t's plane) lies on the triangle.
bool onTriangle(const BakeluxState& state, uint32_t t, Vec3f p) {
    const TriangleData& tri = state.triangleTable[t];
    const Vec3f a = getVertex(state.sceneMesh, tri.vertex0).position, b = getVertex(state.sceneMesh, tri.vertex1).position,
                c = getVertex(state.sceneMesh, tri.vertex2).position;
    auto side = [&](Vec3f u, Vec3f v) {  // the y part of (v - u) x (p - u): the floor's plane is level
        return (v.z - u.z) * (p.x - u.x) - (v.x - u.x) * (p.z - u.z);
    };
    const float s0 = side(a, b), s1 = side(b, c), s2 = side(c, a);
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

// A lumel that holds the flat ambient colour alone: no lamp, sky or
// bounce reaches it (it lies under a wall or a block standing on the floor).
bool onlyAmbient(uint32_t lumel, uint32_t ambient) {
    for (int shift : {0, 8, 16}) {
        if (((lumel >> shift) & 255) > ((ambient >> shift) & 255) + 1) return false;
    }
    return true;
}

Vec3f unit(Vec3f v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return Vec3f{v.x / l, v.y / l, v.z / l};
}

// Every probe with its point.
template <typename F>
void forEachProbe(const ProbeGrid& g, F&& f) {
    for (uint32_t z = 0; z < g.counts[2]; ++z)
        for (uint32_t y = 0; y < g.counts[1]; ++y)
            for (uint32_t x = 0; x < g.counts[0]; ++x) {
                const size_t k = (size_t(z) * g.counts[1] + y) * g.counts[0] + x;
                f(g.probes[k], g.flags[k], pointOf(g, x, y, z));
            }
}

// A 512 x 512 floor at y = 0, and far above its middle a tiny triangle
// that only gives the level's box its height (128).
std::vector<Tri> openFloor() {
    std::vector<Tri> tris = quad({-256, 0, -256}, {0, 0, 512}, {512, 0, 0});
    tris.push_back(tri({0, 128, 0}, {0.5f, 128, 0}, {0, 128, 0.5f}));
    return tris;
}

const char* const kGridBase =
    "LIGHTMAP.LUMEL_SIZE = 16\n"
    "BOUNCE.DEFAULT_COLOR = $00000000\n";  // surfaces reflect nothing unless a test says so

TEST(ProbeGridBake, OpenSkyGivesTheHalfSkyIrradiance) {
    // Sky colour C over a black floor that fills the lower half of every
    // probe's view (128 km wide, the probes in the middle of its quarters,
    // at most 96 units up): E(up) = C, E(sideways) = C / 2, E(down) = 0
    // exactly for a half sky (its third band is zero), so only the rays'
    // sampling is off: within 3 %.
    std::vector<Tri> floor = quad({-65536, 0, -65536}, {0, 0, 131072}, {131072, 0, 0});
    floor.push_back(tri({0, 128, 0}, {0.5f, 128, 0}, {0, 128, 0.5f}));
    const std::string script = "LIGHTMAP.LUMEL_SIZE = 2048\nBOUNCE.DEFAULT_COLOR = $00000000\n"
                               "SKYLIGHT.COLOR = $00C08040\nLIGHTGRID.SPACING = 65536, 64, 65536\n";
    const Baked b = bakeGrid(SceneSpec{{}, {Subset{kNoIndex, floor}}}, script);
    ASSERT_EQ(b.grid.counts[1], 2u);
    int checked = 0;
    forEachProbe(b.grid, [&](const ProbeCoefficients& probe, uint32_t flags, Vec3f) {
        EXPECT_EQ(flags, 0u);
        const Rgb up = probeIrradiance(probe, {0, 1, 0});
        EXPECT_NEAR(up.r, 192.0f, 0.03f * 192) << "up";
        EXPECT_NEAR(up.g, 128.0f, 0.03f * 128);
        EXPECT_NEAR(up.b, 64.0f, 0.03f * 64);
        for (Vec3f side : {Vec3f{1, 0, 0}, Vec3f{-1, 0, 0}, Vec3f{0, 0, 1}, unit({1, 0, -1})}) {
            const Rgb e = probeIrradiance(probe, side);
            EXPECT_NEAR(e.r, 96.0f, 0.03f * 96) << "sideways";
            EXPECT_NEAR(e.b, 32.0f, 0.03f * 32);
        }
        EXPECT_LT(probeIrradiance(probe, {0, -1, 0}).r, 0.03f * 192) << "down";
        ++checked;
    });
    EXPECT_EQ(checked, 2 * 2 * 2);
}

TEST(ProbeGridBake, SunAloneWithinTheThreeBandError) {
    // A sun of intensity I = 128 (white at 0.5) over the floor, a closed
    // slab (with a bottom) above its middle. For normal n the irradiance is
    // I max(0, n . l) within the three bands' error, at most 0.094 I (at n
    // perpendicular to l) and 1.0625 I at n = l; under the slab's shadow
    // nothing. The points inside the slab are flagged, no others.
    std::vector<Tri> tris = quad({-256, 0, -256}, {0, 0, 512}, {512, 0, 0});
    std::vector<Tri> slab = box({-64, 200, -64}, {64, 216, 64});
    const std::vector<Tri> bottom = quad({-64, 200, -64}, {128, 0, 0}, {0, 0, 128});
    slab.insert(slab.end(), bottom.begin(), bottom.end());
    tris.insert(tris.end(), slab.begin(), slab.end());
    std::string script = kGridBase;
    script += "DIRECTIONAL.DIRECTION = 0.3, -1, 0.2\nDIRECTIONAL.MULTIPLIER = 0.5\nDIRECTIONAL.ADD\n"
              "LIGHTGRID.SPACING = 64, 64, 64\nLIGHTGRID.RAYS = 64\n";
    const Baked b = bakeGrid(SceneSpec{{}, {Subset{kNoIndex, tris}}}, script);
    const Vec3f l = unit({-0.3f, 1, -0.2f});
    const float I = 128;
    const Vec3f normals[] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, unit({1, 1, 1}), l,
                             Vec3f{-l.x, -l.y, -l.z}};
    int open = 0, inside = 0, shaded = 0;
    forEachProbe(b.grid, [&](const ProbeCoefficients& probe, uint32_t flags, Vec3f p) {
        const bool inSlab = std::fabs(p.x) < 64 && std::fabs(p.z) < 64 && p.y > 200 && p.y < 216;
        EXPECT_EQ(flags != 0, inSlab) << p.x << " " << p.y << " " << p.z;
        inside += inSlab;
        if (p.x >= 160) {  // the way to the sun passes beside the slab
            for (Vec3f n : normals) {
                const float exact = I * std::max(0.0f, n.x * l.x + n.y * l.y + n.z * l.z);
                EXPECT_NEAR(probeIrradiance(probe, n).g, exact, 0.094f * I + 0.5f);
            }
            // I is 127 or 128 as the sun's evaluation rounds.
            EXPECT_NEAR(probeIrradiance(probe, l).r, 1.0625f * (I - 0.5f), 0.6f);
            ++open;
        }
        if (p.x == 32 && p.z == 32 && p.y < 100) {  // the slab's shadow
            EXPECT_LT(probeIrradiance(probe, l).r, 0.5f);
            ++shaded;
        }
    });
    EXPECT_EQ(inside, 4);
    EXPECT_GT(open, 0);
    EXPECT_EQ(shaded, 2);
}

TEST(ProbeGridBake, HdrLampsHaveNoCeiling) {
    // A sun at MULTIPLIER 2 gives 255 in 8 bits but 510 with HDR light; the
    // probes follow the lightmaps' rule either way (1.0625 I at n = l).
    const Vec3f l{0, 1, 0};
    for (const bool hdr : {false, true}) {
        std::string script = kGridBase;
        script += "DIRECTIONAL.MULTIPLIER = 2\nDIRECTIONAL.ADD\nLIGHTGRID.SPACING = 128, 64, 128\nLIGHTGRID.RAYS = 16\n";
        if (hdr) script += "LIGHTMAP.HDR = TRUE\n";
        const Baked b = bakeGrid(SceneSpec{{}, {Subset{kNoIndex, openFloor()}}}, script);
        ASSERT_FALSE(b.grid.probes.empty());
        EXPECT_NEAR(probeIrradiance(b.grid.probes[0], l).r, 1.0625f * (hdr ? 510.0f : 255.0f), 0.5f) << hdr;
    }
}

TEST(ProbeGridBake, SunlitRedWallShowsOnItsSide) {
    // A wall of red reflectance facing +x in the sun: the probes in front of
    // it get red light from the wall's side (normal -x), far more than on
    // the side turned away from it (+x, toward the sun).
    std::vector<Tri> tris = quad({-256, 0, -256}, {0, 0, 512}, {512, 0, 0});  // black floor below
    const std::vector<Tri> wall = quad({0, 0, -256}, {0, 256, 0}, {0, 0, 512});  // faces +x
    std::string script =
        "LIGHTMAP.LUMEL_SIZE = 16\n"
        "DIRECTIONAL.DIRECTION = -1, -1, 0\nDIRECTIONAL.MULTIPLIER = 0.8\nDIRECTIONAL.ADD\n"
        "LIGHTGRID.SPACING = 64, 64, 64\n";
    const Baked b = bakeGrid(
        SceneSpec{{}, {Subset{kNoIndex, tris}, Subset{kNoIndex, wall}}},
        script + "BOUNCE.DEFAULT_COLOR = $00FF0000\n");
    int checked = 0;
    forEachProbe(b.grid, [&](const ProbeCoefficients& probe, uint32_t, Vec3f p) {
        if (p.x <= 0 || p.x > 64 || std::fabs(p.z) > 128 || p.y < 64) return;
        const Rgb towardWall = probeIrradiance(probe, {-1, 0, 0});
        EXPECT_GT(towardWall.r, towardWall.g + 20) << p.x << " " << p.y << " " << p.z;
        // The sun's side: what red there is comes through the bands' ringing.
        const Rgb away = probeIrradiance(probe, {1, 0, 0});
        EXPECT_GT(towardWall.r - towardWall.g, 2 * (away.r - away.g));
        ++checked;
    });
    EXPECT_GT(checked, 0);
}

TEST(ProbeGridBake, SameBytesAtEveryThreadCount) {
    std::vector<Tri> tris = openFloor();
    const std::vector<Tri> slab = box({-64, 60, -64}, {64, 76, 64});
    tris.insert(tris.end(), slab.begin(), slab.end());
    std::string script =
        "LIGHTMAP.LUMEL_SIZE = 16\nAMBIENT_GLOBAL.COLOR = $00101010\nSKYLIGHT.COLOR = $00405060\n"
        "SKYLIGHT.RAYS = 16\nAMBIENT_OCCLUSION.DISTANCE = 40\nAMBIENT_OCCLUSION.RAYS = 16\nBOUNCE.COUNT = 1\n"
        "BOUNCE.RAYS = 16\nDIRECTIONAL.DIRECTION = 0.3, -1, 0.2\nDIRECTIONAL.ADD\n"
        "OMNI_POINT.POSITION = 100, 40, 0\nOMNI_POINT.ADD\n"
        "LIGHTGRID.SPACING = 32, 32, 32\nLIGHTGRID.RAYS = 32\n";
    std::vector<std::vector<uint8_t>> files;
    for (int threads : {1, 2, 7}) {
        TempDir dir;
        const testutil::RunResult run = runBakelux(dir, SceneSpec{{}, {Subset{kNoIndex, tris}}},
                                                   script + "LIGHTMAP.THREADS = " + std::to_string(threads) + "\n");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        files.push_back(testutil::readBytes(dir.file("base.lightgrid")));
    }
    ASSERT_GT(files[0].size(), kLightgridHeaderSize);
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(files[0], files[2]);
}

TEST(ProbeGridBake, OffByDefaultAndRefusedSettings) {
    TempDir dir;
    const std::string base = "LIGHTMAP.LUMEL_SIZE = 16\n";
    const SceneSpec spec{{}, {Subset{kNoIndex, openFloor()}}};
    EXPECT_EQ(runBakelux(dir, spec, base).exitCode, 0);
    EXPECT_FALSE(testutil::fileExists(dir.file("base.lightgrid")));
    const testutil::RunResult half = runBakelux(dir, spec, base + "LIGHTGRID.SPACING = 0, 16, 16\n");
    EXPECT_EQ(half.exitCode, 1);
    EXPECT_NE(half.output.find("LIGHTGRID.SPACING must be three finite numbers above 0, or 0, 0, 0 (no light grid)."),
              std::string::npos)
        << half.output;
    const testutil::RunResult huge = runBakelux(dir, spec, base + "LIGHTGRID.SPACING = 0.001, 0.001, 0.001\n");
    EXPECT_EQ(huge.exitCode, 1);
    EXPECT_NE(huge.output.find("ERROR: the light grid would have more than 16777216 points; raise LIGHTGRID.SPACING."),
              std::string::npos)
        << huge.output;
    // Refused with the bake's estimate, before any lightmap is lit.
    EXPECT_EQ(huge.output.find("Creating lightmaps"), std::string::npos) << huge.output;
    EXPECT_FALSE(testutil::fileExists(dir.file("base.lightgrid")));
}

TEST(ProbeGridBake, EstimateCountsTheGridAndNamesItsSetting) {
    // 1000 x 100 x 500 units at spacing 10, 20, 30 (the last axis rounds
    // up): 100 x 5 x 17 points.
    const BriqFile briq = meshFile(SceneSpec{{}, {Subset{kNoIndex, {tri({0, 0, 0}, {1000, 0, 0}, {0, 100, 500})}}}});
    LightgridSettings settings;
    EXPECT_EQ(lightGridPoints(briq, settings), 0u);  // off
    settings.SPACING = SettingTriple{10, 20, 30};
    EXPECT_EQ(lightGridPoints(briq, settings), 100u * 5 * 17);
    settings.SPACING = SettingTriple{1e-6f, 1e-6f, 1e-6f};
    EXPECT_GT(lightGridPoints(briq, settings), kMaxLightgridPoints);

    BakePlanFigures figures;
    figures.triangles = 1000;
    figures.litLumels = 1000000;
    const BakeEstimate without = estimateBake(figures);
    figures.gridPoints = 1000000;
    const BakeEstimate with = estimateBake(figures);
    EXPECT_EQ(with.gridBytes, 1000000u * 2 * kLightgridPointSize);
    EXPECT_EQ(with.memoryBytes, without.memoryBytes + with.gridBytes);
    // The line names the grid's setting when the bake fits without the
    // grid, else the lumel size; nothing when it all fits.
    EXPECT_EQ(memoryRefusal(figures, with, with.memoryBytes, 8), "");
    const std::string grid = memoryRefusal(figures, with, without.memoryBytes, 8);
    EXPECT_NE(grid.find("1000000 points"), std::string::npos) << grid;
    EXPECT_NE(grid.find("raise LIGHTGRID.SPACING."), std::string::npos) << grid;
    const std::string lumels = memoryRefusal(figures, with, without.memoryBytes - 1, 8);
    EXPECT_NE(lumels.find("raise LIGHTMAP.LUMEL_SIZE."), std::string::npos) << lumels;
}

TEST(ProbeGridBake, RayOrderCoversTheSphereFromTheStart) {
    // Every direction once, and any first half of them as much above the
    // horizon as below it (a probe that stops early still sees every side).
    for (uint32_t count : {1u, 5u, 64u, 100u, 128u}) {
        const SphereSet set = sphereSet(count);
        std::vector<uint32_t> sorted = set.order;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted.size(), count);
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(sorted[i], i) << count;
        if (count < 64) continue;
        double y = 0;
        for (uint32_t k = 0; k < count / 2; ++k) y += set.y[set.order[k]];
        EXPECT_NEAR(y / (count / 2), 0.0, 2.0 / count) << count;
    }
}

TEST(ProbeGridBake, BatchSumsMatchRayByRaySums) {
    // A probe's rays go into its sums a batch at a time, in floats and in
    // eight lanes: for batches that fill no lane, part of one and all of
    // them, the sums agree with adding the rays one at a time in doubles.
    const SphereSet set = sphereSet(kRadianceBatch);
    const SphereTurn turn = sphereTurn(12345);
    for (uint32_t count : {1u, 13u, kRadianceBatch}) {
        RadianceBatch batch;
        ProbeSums one{}, batched{};
        for (uint32_t i = 0; i < count; ++i) {
            batch.dirs[i] = sphereDirection(set, turn, i);
            batch.light[i] = LinearColor{float(10 + i), float(200 - 3 * i), i % 2 ? 0.0f : 255.0f};
            addRadiance(one, batch.dirs[i], batch.light[i].r, batch.light[i].g, batch.light[i].b, 1.0);
        }
        // What lies past the batch's end is not part of it.
        for (uint32_t i = count; i < kRadianceBatch; ++i) {
            batch.dirs[i] = Vec3f{0, 1, 0};
            batch.light[i] = LinearColor{1e6f, 1e6f, 1e6f};
        }
        batch.count = count;
        addRadianceBatch(batched, batch);
        for (size_t k = 0; k < one.size(); ++k) EXPECT_NEAR(batched[k], one[k], 1e-5 * 255 * count) << count << " " << k;
    }
}

}  // namespace

namespace {

// The grid against the lumels it stands beside: the 5-room generated level
// with a sun, a sky and two bounces (and a dim ambient colour), lumel size 8 and grid
// spacing 32 (4 lumels), baked without the 3 x 3 filter (option F). For
// 1,000 lumels of up-facing floors chosen at random (their centres on their
// triangles, and lit by more than the ambient colour: the floor under a
// wall or a block is no place to stand), the grid's irradiance there for the up normal, each channel
// cut at 255 as a lightmap's is, against the lumel, summed over the
// channels: the median error within 10 %, 90 % of them within 25 %.
TEST(ProbeGridBake, AgreesWithTheFloorsOfAGeneratedLevel) {
    TempDir dir;
    const std::string folder = dir.path.string();
    ASSERT_EQ(testutil::runProgram(LEVELGEN_EXE, {folder, "base", "--rooms", "5"}, folder).exitCode, 0);
    ASSERT_EQ(testutil::runProgram(MESHPORT_EXE, {"base"}, folder).exitCode, 0);
    testutil::writeText(dir.file("base.scr"), "LIGHTMAP.LUMEL_SIZE = 8\nAMBIENT_GLOBAL.COLOR = $00181818\n"
                            "DIRECTIONAL.DIRECTION = 0.3, -1, 0.2\nDIRECTIONAL.MULTIPLIER = 0.35\n"
                            "DIRECTIONAL.COLOR = $00FFF0D8\nDIRECTIONAL.ADD\n"
                            "SKYLIGHT.COLOR = $005070A0\nSKYLIGHT.MULTIPLIER = 0.4\nBOUNCE.COUNT = 2\n"
                            "LIGHTGRID.SPACING = 32, 32, 32\n");
    const testutil::RunResult run = testutil::runProgram(BAKELUX_EXE, {"base", "F"}, folder);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ProbeGrid grid;
    std::string error;
    ASSERT_TRUE(readProbeGrid(dir.file("base.lightgrid"), grid, error)) << error;
    const Database db = readDatabase(dir.file("base.lmdb"));
    ASSERT_TRUE(db.complete);

    // The lumels' frames, planned in process as the program planned them.
    BakeluxState state;
    state.baseName = dir.file("base");
    testing::internal::CaptureStdout();
    applyLightScript(state);
    settleLumelSize(state);
    buildOctreeStage(state);
    planTriangles(state);
    testing::internal::GetCapturedStdout();
    std::vector<uint32_t> floors;
    for (uint32_t t = 0; t < state.triangleTable.size(); ++t) {
        if (state.triangleTable[t].normal.y > 0.99f && db.records[t].width > 2) floors.push_back(t);
    }
    ASSERT_FALSE(floors.empty());

    std::mt19937 random(28);
    std::vector<double> errors;
    int saturated = 0;
    while (errors.size() < 1000) {
        const uint32_t t = floors[random() % floors.size()];
        const Record& r = db.records[t];
        const int x = int(random() % r.width), y = int(random() % r.height);
        const TriangleData& tri = state.triangleTable[t];
        const Vec3f p = lumelCentre(tri, x, y, r.width, r.height);
        if (!onTriangle(state, t, p)) continue;
        const uint32_t c = r.pixels[size_t(y) * r.width + x];
        if (onlyAmbient(c, PackedColor(state.settings.ambient.COLOR))) continue;
        const double lumel = double((c >> 16) & 255) + double((c >> 8) & 255) + double(c & 255);
        const Rgb e = sampleProbeGrid(grid, p, {0, 1, 0});
        const double probe = std::min(e.r, 255.0f) + std::min(e.g, 255.0f) + std::min(e.b, 255.0f);
        errors.push_back(std::fabs(probe - lumel) / std::max(lumel, 1.0));
        saturated += lumel >= 3 * 255;
    }
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2], ninety = errors[errors.size() * 9 / 10];
    std::printf("light grid against 1,000 floor lumels (%d white): median error %.1f %%, 90th percentile %.1f %%\n",
                saturated, 100 * median, 100 * ninety);
    EXPECT_LE(median, 0.10);
    EXPECT_LE(ninety, 0.25);
}

}  // namespace
