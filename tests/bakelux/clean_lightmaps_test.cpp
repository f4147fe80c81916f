// The clean-lightmap settings through the real Bakelux, on hand-built
// scenes: a roofed room lit from outside stays at its ambient level with
// LIGHTMAP.LEAK_GUARD, a curved mesh shades smoothly with
// LIGHTMAP.SMOOTHING_ANGLE while a cube keeps its edges, LIGHTMAP.SAMPLES
// turns a hard shadow edge into a ramp, and every combination gives the
// same bytes at every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bakelux/lighting/clean_sampling.h"
#include "bakelux/level/planning.h"
#include "bakelux/rays/raytrace.h"
#include "formats/argb.h"
#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;
using testutil::TempDir;

// A closed box: the box of lighting_scene.h with its bottom, facing down.
std::vector<Tri> slab(Vec3f lo, Vec3f hi) {
    std::vector<Tri> out = box(lo, hi);
    const std::vector<Tri> bottom = quad(lo, {hi.x - lo.x, 0, 0}, {0, 0, hi.z - lo.z});
    out.insert(out.end(), bottom.begin(), bottom.end());
    return out;
}

// The floor's lumels: the records of triangle 0 (triangle 1 copies it) with
// the world points of their centres.
struct FloorLumel {
    Vec3f centre;
    unsigned red;
};

std::vector<FloorLumel> floorLumels(const SceneSpec& spec, const Database& db, float lumelSize) {
    PlannedScene planned;
    planScene(planned, spec, lumelSize);
    const TriangleData& frame = planned.table[0];
    const Record& record = db.records.at(0);
    std::vector<FloorLumel> out;
    for (int y = 0; y < record.height; ++y) {
        for (int x = 0; x < record.width; ++x) {
            out.push_back({lumelCentre(frame, x, y, record.width, record.height),
                           red(record.pixels[size_t(y) * record.width + x])});
        }
    }
    return out;
}

// How far the floor (triangles 0 and 1) reaches: the room's inside only,
// under the walls to their outer faces, or on outside as sunlit ground.
enum FloorReach { kInside, kUnderWalls, kGround };

// A 200 x 200 room, 100 high, with 15-unit walls and a 15-unit roof, all
// closed boxes standing on y = 0.
SceneSpec roofedRoom(FloorReach reach) {
    const float lo = reach == kInside ? 0.0f : (reach == kUnderWalls ? -15.0f : -100.0f);
    const float size = 200.0f - 2 * lo;
    SceneSpec spec;
    std::vector<Tri> tris = quad({lo, 0, lo}, {0, 0, size}, {size, 0, 0});
    auto add = [&](const std::vector<Tri>& more) { tris.insert(tris.end(), more.begin(), more.end()); };
    add(slab({-15, 0, -15}, {0, 100, 215}));    // west
    add(slab({200, 0, -15}, {215, 100, 215}));  // east, facing the sun
    add(slab({0, 0, -15}, {200, 100, 0}));      // north
    add(slab({0, 0, 200}, {200, 100, 215}));    // south
    add(slab({-15, 100, -15}, {215, 115, 215}));  // roof
    spec.subsets = {{kNoIndex, tris}};
    return spec;
}

std::string roomScript(float lumelSize, bool leakGuard) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "LIGHTMAP.LUMEL_SIZE = %g\n"
                  "AMBIENT_GLOBAL.COLOR = $00303030\n"
                  "DIRECTIONAL.DIRECTION = -1, -1, -0.3\n"
                  "DIRECTIONAL.ADD\n"
                  "LIGHTMAP.LEAK_GUARD = %s\n",
                  double(lumelSize), leakGuard ? "TRUE" : "FALSE");
    return text;
}

// The brightest floor lumel whose centre lies inside the room, the
// brightest a bilinear reading of the room's floor reads (centres less than
// a lumel outside it), and the brightest of all the floor's lumels.
struct FloorFigures {
    unsigned inside = 0, read = 0, all = 0;
};

FloorFigures bakeRoom(FloorReach reach, float lumelSize, bool leakGuard, const std::string& options = "",
                      const std::string& extra = "") {
    const SceneSpec spec = roofedRoom(reach);
    TempDir dir;
    std::vector<std::string> args = {"base"};
    if (!options.empty()) args.push_back(options);
    const auto run = runBakelux(dir, spec, roomScript(lumelSize, leakGuard) + extra, args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const Database db = readDatabase(dir.file("base.lmdb"));
    EXPECT_TRUE(db.complete);
    FloorFigures figures;
    if (!db.complete) return figures;
    for (const FloorLumel& lumel : floorLumels(spec, db, lumelSize)) {
        figures.all = std::max(figures.all, lumel.red);
        const bool inside = lumel.centre.x > 0 && lumel.centre.x < 200 && lumel.centre.z > 0 && lumel.centre.z < 200;
        if (inside) figures.inside = std::max(figures.inside, lumel.red);
        const float lo = -lumelSize, hi = 200 + lumelSize;
        const bool read = lumel.centre.x > lo && lumel.centre.x < hi && lumel.centre.z > lo && lumel.centre.z < hi;
        if (read) figures.read = std::max(figures.read, lumel.red);
    }
    return figures;
}

constexpr unsigned kAmbient = 48;

TEST(LeakGuard, ARoomLitOnlyFromOutsideStaysAtItsAmbientUpToItsWalls) {
    const char* const names[] = {"floor inside", "floor under the walls", "ground on outside"};
    for (const FloorReach reach : {kInside, kUnderWalls, kGround}) {
        for (const float lumelSize : {10.0f, 40.0f}) {
            SCOPED_TRACE(std::string(names[reach]) + ", lumel size " + std::to_string(lumelSize));
            const FloorFigures before = bakeRoom(reach, lumelSize, false);
            FloorFigures after = bakeRoom(reach, lumelSize, true);
            // Option H's corner rays, option F's unfiltered lumels and the
            // shadow samples keep to the triangle too.
            for (const char* options : {"H", "F", "FS"}) {
                if (reach == kGround) break;
                const FloorFigures more = bakeRoom(reach, lumelSize, true, options == std::string("FS") ? "F" : options,
                                                   options == std::string("FS") ? "LIGHTMAP.SAMPLES = 3\n" : "");
                after.inside = std::max(after.inside, more.inside);
                after.read = std::max(after.read, more.read);
                after.all = std::max(after.all, more.all);
            }
            std::printf("room, %s, L %g: brightest floor lumel inside / read / any: %u / %u / %u without the guard, "
                        "%u / %u / %u with\n",
                        names[reach], double(lumelSize), before.inside, before.read, before.all, after.inside,
                        after.read, after.all);
            if (lumelSize == 40.0f) {
                EXPECT_GT(before.inside, kAmbient + 40) << "the leak the guard is for";
            }
            if (reach == kGround) {
                // One lightmap on both sides of a wall cannot keep them
                // apart where the wall is thinner than a lumel; at 10 units
                // the lumels under the wall keep the room's own lumels dark
                // (the filter still mixes the sunlit ground into those under
                // the wall: the README's limits).
                if (lumelSize == 10.0f) {
                    EXPECT_LE(after.inside, kAmbient + 2);
                }
                continue;
            }
            // Every lumel of the floor, border included.
            EXPECT_LE(after.all, kAmbient + 2);
            EXPECT_GE(after.all, kAmbient);
        }
    }
}

// Indirect light keeps out too, with the other clean settings on as the
// README's example has them: the sky and the sunlit outside's bounced
// light reach the guarded floor lumels no more than the sun does. (The
// ambient colour does not bounce; the room has nothing else to bounce.)
TEST(LeakGuard, SkyAndBouncedLightStayOutsideTheRoomToo) {
    const std::string indirect =
        "SKYLIGHT.COLOR = $00606060\n"
        "SKYLIGHT.RAYS = 32\n"
        "BOUNCE.COUNT = 2\n"
        "BOUNCE.RAYS = 32\n"
        "LIGHTMAP.SEAMLESS = TRUE\n"
        "LIGHTMAP.SMOOTHING_ANGLE = 60\n";
    for (const FloorReach reach : {kInside, kUnderWalls}) {
        for (const float lumelSize : {10.0f, 40.0f}) {
            SCOPED_TRACE("reach " + std::to_string(int(reach)) + ", lumel size " + std::to_string(lumelSize));
            const FloorFigures figures = bakeRoom(reach, lumelSize, true, "", indirect);
            EXPECT_LE(figures.all, kAmbient + 2);
            EXPECT_GE(figures.all, kAmbient);
        }
    }
}

// The enclosure test on the room with the floor under its walls: points
// inside a wall see the wall's faces from behind; points in the room, even
// at a wall's foot, see front faces or nothing.
TEST(LeakGuard, PointsInsideAWallAreEnclosedAndPointsInTheRoomAreNot) {
    struct Case {
        Vec3f p;
        bool enclosed;
    };
    const Case cases[] = {
        {{100, 0, 100}, false}, {{1, 0, 100}, false},  {{199, 0, 3}, false},  // the room, its walls' feet
        {{-7.5f, 0, 100}, true}, {{207, 0, 100}, true}, {{-14, 0, 214}, true},  // under walls, a corner
        {{100, 0, -7}, true},
    };
    for (const float lumelSize : {10.0f, 40.0f}) {
        PlannedScene planned;
        planScene(planned, roofedRoom(kUnderWalls), lumelSize);
        std::vector<RayTriangle> blockers;
        for (const TriangleData& t : planned.table) {
            blockers.push_back(RayTriangle{getVertex(planned.mesh, t.vertex0).position, t.edge1, t.edge2,
                                              kBlockerOpaque});
        }
        RayScene scene;
        buildRayScene(scene, blockers, {}, nullptr);
        CleanSampling clean;
        clean.leakGuard = true;
        clean.lumelSize = lumelSize;
        clean.safeDistance = lumelSize / 4;
        clean.probeLength = 2 * lumelSize;
        clean.nextSharing.assign(planned.table.size(), kNoSharingTriangle);
        CleanLightmap lightmap;
        ASSERT_TRUE(beginCleanLightmap(clean, planned.mesh, planned.table, 0, 4, 4, planned.table[0].normal, lightmap));
        for (const Case& c : cases) {
            EXPECT_EQ(pointEnclosed(scene, lightmap, 0, c.p), c.enclosed)
                << c.p.x << ", " << c.p.z << " at lumel size " << lumelSize;
        }
    }
}

// Enclosed lumels take the darkest of their lit neighbours, ring by ring
// outward from the lit ones; a lightmap with none lit takes the fallback.
TEST(LeakGuard, EnclosedLumelsAreFilledFromTheirLitNeighbours) {
    struct Case {
        uint16_t width, height;
        std::vector<uint32_t> pixels;   // reds; 999 marks an enclosed lumel
        std::vector<uint32_t> filled;   // reds after the fill
    };
    const uint32_t E = 999;
    const Case cases[] = {
        {3, 1, {21, E, 10}, {21, 10, 10}},                     // the darker side
        {4, 1, {40, E, E, E}, {40, 40, 40, 40}},               // ring after ring
        {3, 2, {E, 90, E, 30, E, E}, {30, 90, 90, 30, 30, 90}},  // diagonals count; only lit ones read
        {2, 1, {E, E}, {7, 7}},                                // none lit: the fallback
    };
    for (const Case& c : cases) {
        CleanLightmap lightmap;
        lightmap.width = c.width;
        ArgbImage image;
        createImage(c.width, c.height, image);
        ASSERT_TRUE(image.valid);
        for (size_t i = 0; i < c.pixels.size(); ++i) {
            const bool enclosed = c.pixels[i] == E;
            lightmap.enclosed.push_back(enclosed);
            lightmap.anyEnclosed = lightmap.anyEnclosed || enclosed;
            image.pixels[i] = enclosed ? 0xFF000000u : (0xFF000000u | c.pixels[i] << 16);
        }
        fillEnclosedLumels(lightmap, image, 0xFF070707u);
        std::vector<uint32_t> reds;
        for (uint32_t pixel : image.pixels) reds.push_back(red(pixel));
        EXPECT_EQ(reds, c.filled) << c.width << " x " << c.height;
    }
}

// ---------------------------------------------------------------------------
// LIGHTMAP.SAMPLES

// A floor 200 x 64 at y = 0 under a sun straight down, and a roof 50 above
// it over x < edge: the roof's shadow ends at x = edge with a hard edge.
// With option F, the red values of the floor's middle row of lumels, with
// the x of their centres, in x order.
struct RowLumel {
    float x;
    unsigned red;
};

std::vector<RowLumel> shadowRow(float edge, int samples, const std::string& options) {
    SceneSpec spec;
    std::vector<Tri> tris = quad({0, 0, 0}, {0, 0, 64}, {200, 0, 0});
    const std::vector<Tri> roof = quad({-50, 50, -20}, {edge + 50, 0, 0}, {0, 0, 104});
    tris.insert(tris.end(), roof.begin(), roof.end());
    spec.subsets = {{kNoIndex, tris}};
    const std::string script = "LIGHTMAP.LUMEL_SIZE = 8\nDIRECTIONAL.ADD\nLIGHTMAP.SAMPLES = " +
                               std::to_string(samples) + "\n";
    TempDir dir;
    const auto run = runBakelux(dir, spec, script, {"base", options});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const Database db = readDatabase(dir.file("base.lmdb"));
    std::vector<RowLumel> row;
    if (!db.complete) return row;
    for (const FloorLumel& lumel : floorLumels(spec, db, 8)) {
        if (std::fabs(lumel.centre.z - 36) < 1) row.push_back({lumel.centre.x, lumel.red});
    }
    std::sort(row.begin(), row.end(), [](const RowLumel& a, const RowLumel& b) { return a.x < b.x; });
    return row;
}

// The reds of the lumels centred within `reach` of x = edge.
std::vector<unsigned> around(const std::vector<RowLumel>& row, float edge, float reach) {
    std::vector<unsigned> out;
    for (const RowLumel& lumel : row) {
        if (std::fabs(lumel.x - edge) <= reach) out.push_back(lumel.red);
    }
    return out;
}

TEST(ShadowSamples, FourByFourTurnAHardEdgeIntoARampAcrossThreeLumels) {
    // 4 x 4 rays over the 3 x 3 lumels around each lumel, at offsets of
    // -1.125, -0.375, 0.375 and 1.125 lumels: a lumel whose centre lies d
    // lumels on the dark side of the edge sees the light in the columns
    // beyond it, a quarter per column; 4, 8 or 12 lit rays of 16 average to
    // 64, 128 or 191 (halves up).
    struct Case {
        float edge;  // the shadow's edge: at a lumel centre, or between two lumels
        std::vector<unsigned> ramp;
    };
    const Case cases[] = {
        {100, {0, 64, 128, 191, 255}},  // centres 84 ... 116
        {104, {0, 64, 191, 255}},       // centres 92 ... 116 (the edge between 100 and 108)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("edge at x = " + std::to_string(c.edge));
        const std::vector<RowLumel> hard = shadowRow(c.edge, 1, "F");
        const std::vector<RowLumel> soft = shadowRow(c.edge, 4, "F");
        ASSERT_FALSE(hard.empty());
        // Without samples the edge is a step from dark to lit.
        for (const RowLumel& lumel : hard) EXPECT_TRUE(lumel.red == 0 || lumel.red == 255) << lumel.x;
        EXPECT_EQ(around(soft, c.edge, 16), c.ramp);
        // The rest of the row is as without samples.
        ASSERT_EQ(soft.size(), hard.size());
        for (size_t i = 0; i < soft.size(); ++i) {
            if (std::fabs(soft[i].x - c.edge) > 16) {
                EXPECT_EQ(soft[i].red, hard[i].red) << soft[i].x;
            }
        }
        // The pattern takes the place of option H's corners.
        const std::vector<RowLumel> withH = shadowRow(c.edge, 4, "FH");
        ASSERT_EQ(withH.size(), soft.size());
        for (size_t i = 0; i < soft.size(); ++i) EXPECT_EQ(withH[i].red, soft[i].red) << soft[i].x;
    }
}

// ---------------------------------------------------------------------------
// LIGHTMAP.SMOOTHING_ANGLE

// A UV sphere of radius 50 about the origin, facing out: 8 bands of 16
// quads (two triangles each) and a fan at each pole by default.
std::vector<Tri> sphere(int bands = 8, int slices = 16) {
    constexpr double kPi = 3.14159265358979323846;
    auto at = [&](int band, int slice) {
        const double theta = kPi * band / bands, phi = 2 * kPi * slice / slices;
        return Vec3f{float(50 * std::sin(theta) * std::cos(phi)), float(50 * std::cos(theta)),
                     float(50 * std::sin(theta) * std::sin(phi))};
    };
    std::vector<Tri> out;
    auto add = [&](Vec3f a, Vec3f b, Vec3f c) {
        const Vec3f e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
        const Vec3f n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        const float outward = n.x * (a.x + b.x + c.x) + n.y * (a.y + b.y + c.y) + n.z * (a.z + b.z + c.z);
        out.push_back(outward > 0 ? tri(a, b, c) : tri(a, c, b));
    };
    for (int band = 0; band < bands; ++band) {
        for (int slice = 0; slice < slices; ++slice) {
            const Vec3f a = at(band, slice), b = at(band, slice + 1), c = at(band + 1, slice + 1),
                        d = at(band + 1, slice);
            if (band > 0) add(a, b, c);
            if (band < bands - 1) add(a, c, d);
        }
    }
    return out;
}

struct Lightmap {
    TriangleData frame;
    const Record* record;
};

// The red of lightmap m at world point p (on its triangle), read bilinearly.
unsigned redAt(const Lightmap& m, Vec3f p) {
    const int axis = std::fabs(m.frame.normal.x) >= std::fabs(m.frame.normal.y) &&
                             std::fabs(m.frame.normal.x) >= std::fabs(m.frame.normal.z)
                         ? 0
                         : (std::fabs(m.frame.normal.y) >= std::fabs(m.frame.normal.z) ? 1 : 2);
    float pu, pv, ou, ov, uu, uv, vu, vv;
    project(axis, p, pu, pv);
    project(axis, m.frame.origin, ou, ov);
    project(axis, m.frame.uSpan, uu, uv);
    project(axis, m.frame.vSpan, vu, vv);
    const double det = double(uu) * vv - double(uv) * vu;
    const double a = ((pu - ou) * double(vv) - (pv - ov) * double(vu)) / det;
    const double b = ((pv - ov) * double(uu) - (pu - ou) * double(uv)) / det;
    // Read as a renderer reads a lightmap: bilinear between lumel centres.
    const double fx = a * m.record->width - 0.5, fy = b * m.record->height - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double wx = fx - x0, wy = fy - y0;
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, m.record->width - 1);
        y = std::clamp(y, 0, m.record->height - 1);
        return double(red(m.record->pixels[size_t(y) * m.record->width + x]));
    };
    const double value = (at(x0, y0) * (1 - wx) + at(x0 + 1, y0) * wx) * (1 - wy) +
                         (at(x0, y0 + 1) * (1 - wx) + at(x0 + 1, y0 + 1) * wx) * wy;
    return unsigned(std::lround(value));
}

bool samePoint(Vec3f a, Vec3f b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The largest difference, over the edges two triangles share where both
// face the light (cosine above minCosine: 0.3 keeps away from the
// terminator), between the lumels either side at a quarter, half and three
// quarters along the edge.
unsigned largestEdgeJump(const SceneSpec& spec, const Database& db, float lumelSize, Vec3f toLight,
                         float minCosine = 0.3f) {
    PlannedScene planned;
    planScene(planned, spec, lumelSize);
    const std::vector<Tri>& tris = spec.subsets.at(0).tris;
    unsigned largest = 0;
    for (size_t s = 0; s < tris.size(); ++s) {
        for (size_t t = s + 1; t < tris.size(); ++t) {
            const TriangleData& fs = planned.table[s];
            const TriangleData& ft = planned.table[t];
            auto facing = [&](const TriangleData& f) {
                return f.normal.x * toLight.x + f.normal.y * toLight.y + f.normal.z * toLight.z > minCosine;
            };
            if (!facing(fs) || !facing(ft)) continue;
            Vec3f shared[2];
            int count = 0;
            for (const Corner& a : tris[s].c) {
                for (const Corner& b : tris[t].c) {
                    if (samePoint(a.p, b.p) && count < 2) shared[count++] = a.p;
                }
            }
            if (count < 2) continue;
            const Lightmap ms{fs, &db.records.at(s)}, mt{ft, &db.records.at(t)};
            for (const float along : {0.25f, 0.5f, 0.75f}) {
                const Vec3f p{shared[0].x + (shared[1].x - shared[0].x) * along,
                              shared[0].y + (shared[1].y - shared[0].y) * along,
                              shared[0].z + (shared[1].z - shared[0].z) * along};
                const unsigned a = redAt(ms, p), b = redAt(mt, p);
                largest = std::max(largest, a > b ? a - b : b - a);
            }
        }
    }
    return largest;
}

Database bake(const SceneSpec& spec, const std::string& script, const std::vector<std::string>& args = {"base"}) {
    TempDir dir;
    const auto run = runBakelux(dir, spec, script, args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    Database db = readDatabase(dir.file("base.lmdb"));
    EXPECT_TRUE(db.complete);
    return db;
}

const char* const kSunScript =
    "LIGHTMAP.LUMEL_SIZE = 4\n"
    "DIRECTIONAL.DIRECTION = -1, -2, -0.5\n"
    "DIRECTIONAL.ADD\n";

// The measure: the bilinear readings of the two lightmaps at the same
// point of a shared edge, as a renderer shows the seam. Flat facets 22.5
// degrees apart differ there by up to 85/255 under this sun.
TEST(SmoothingAngle, ASphereShadesSmoothlyAcrossItsEdges) {
    SceneSpec spec;
    spec.subsets = {{kNoIndex, sphere()}};
    const Vec3f toLight{1 / 2.2913f, 2 / 2.2913f, 0.5f / 2.2913f};
    for (const std::string guard : {"FALSE", "TRUE"}) {
        SCOPED_TRACE("LEAK_GUARD " + guard);
        const std::string script = std::string(kSunScript) + "LIGHTMAP.LEAK_GUARD = " + guard + "\n";
        const Database flat = bake(spec, script);
        const Database smooth = bake(spec, script + "LIGHTMAP.SMOOTHING_ANGLE = 60\n");
        ASSERT_TRUE(flat.complete && smooth.complete);
        const unsigned before = largestEdgeJump(spec, flat, 4, toLight);
        const unsigned after = largestEdgeJump(spec, smooth, 4, toLight);
        std::printf("sphere, LEAK_GUARD %s: largest jump across an edge %u/255 flat, "
                    "%u/255 with SMOOTHING_ANGLE = 60\n",
                    guard.c_str(), before, after);
        EXPECT_GE(before, 60u);
        EXPECT_LE(after, 4u);
    }
}

// Near the terminator a facet whose plane faces away from the light has
// corners whose normals face it: light selection must keep the light for
// it, a sun or a point light. Without shadows (option S) nothing else
// darkens those lumels.
TEST(SmoothingAngle, ALightBehindAFacetsPlaneLightsItsSmoothedLumels) {
    SceneSpec spec;
    spec.subsets = {{kNoIndex, sphere()}};
    PlannedScene planned;
    planScene(planned, spec, 4);
    const Vec3f toLight{1, 2, 0.5f};
    const std::string omni =
        "LIGHTMAP.LUMEL_SIZE = 4\n"
        "OMNI_POINT.POSITION = 400, 800, 200\n"
        "OMNI_POINT.ATTENUATION = 0, 0\n"
        "OMNI_POINT.ADD\n";
    for (const std::string& script : {std::string(kSunScript), omni}) {
        const Database smooth = bake(spec, script + "LIGHTMAP.SMOOTHING_ANGLE = 60\n", {"base", "S"});
        ASSERT_TRUE(smooth.complete);
        int litFromBehind = 0;
        for (size_t t = 0; t < planned.table.size(); ++t) {
            const Vec3f n = planned.table[t].normal;
            if (n.x * toLight.x + n.y * toLight.y + n.z * toLight.z >= -0.05f) continue;
            const Record& record = smooth.records.at(t);
            if (std::any_of(record.pixels.begin(), record.pixels.end(), [](uint32_t c) { return red(c) > 0; })) {
                ++litFromBehind;
            }
        }
        EXPECT_GT(litFromBehind, 0) << script;
    }
}

// Two congruent triangles hinged on the z axis, their normals phi apart:
// the shared corners' normals are the two normals' bisector when the
// hinge is within the angle and the corners within the weld tolerance
// (0.01 here), and the face normals, bit for bit, otherwise.
TEST(SmoothingAngle, CornersWeldWithinTheToleranceAndTheAngle) {
    struct Case {
        float phi;          // degrees between the two normals
        float gap;          // how far the second triangle's hinge corners lie off the first's
        float angle;        // SMOOTHING_ANGLE
        bool smooth;
    };
    const Case cases[] = {
        {30, 0, 60, true}, {30, 0.005f, 60, true},  // welded within the tolerance
        {30, 0.02f, 60, false},                     // beyond it: two vertices
        {90, 0, 60, false}, {30, 0, 20, false},     // creases sharper than the angle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.phi) + " degrees, gap " + std::to_string(c.gap) + ", angle " +
                     std::to_string(c.angle));
        const double r = c.phi * 3.14159265358979323846 / 180;
        const float cs = float(std::cos(r)), sn = float(std::sin(r));
        SceneSpec spec;
        spec.subsets = {{kNoIndex,
                         {tri({0, 0, 0}, {-10, 0, 5}, {0, 0, 10}),
                          tri({c.gap, 0, 0}, {c.gap, 0, 10}, {10 * cs + c.gap, -10 * sn, 5})}}};
        PlannedScene planned;
        planScene(planned, spec, 4);
        CleanSampling clean;
        computeCornerNormals(clean, planned.mesh, planned.table, c.angle, 0.01f);
        const Vec3f a = planned.table[0].normal, b = planned.table[1].normal;
        const float bx = a.x + b.x, by = a.y + b.y, bz = a.z + b.z, length = std::sqrt(bx * bx + by * by + bz * bz);
        for (int t = 0; t < 2; ++t) {
            EXPECT_EQ(clean.smoothTriangle[t] != 0, c.smooth) << "triangle " << t;
            for (int k = 0; k < 3; ++k) {
                const Vec3f n = clean.cornerNormals[size_t(t) * 3 + size_t(k)];
                const Vec3f own = planned.table[t].normal;
                const bool hinge = t == 0 ? k != 1 : k != 2;
                if (c.smooth && hinge) {
                    EXPECT_NEAR(n.x, bx / length, 1e-6f) << t << " " << k;
                    EXPECT_NEAR(n.y, by / length, 1e-6f) << t << " " << k;
                    EXPECT_NEAR(n.z, bz / length, 1e-6f) << t << " " << k;
                } else {
                    EXPECT_TRUE(n.x == own.x && n.y == own.y && n.z == own.z) << t << " " << k;
                }
            }
        }
    }
}

// Every triangle of tris cut into n x n, the new corners pushed out onto
// the sphere of radius 50 about the origin. A corner on a shared edge is
// the same sum of two products from either side, so it is the same point.
std::vector<Tri> subdivided(const std::vector<Tri>& tris, int n) {
    std::vector<Tri> out;
    for (const Tri& t : tris) {
        auto at = [&](int i, int j) {
            const int k = n - i - j;
            double p[3];
            const float* a = &t.c[0].p.x;
            const float* b = &t.c[1].p.x;
            const float* c = &t.c[2].p.x;
            for (int axis = 0; axis < 3; ++axis) p[axis] = (double(a[axis]) * k + double(b[axis]) * i) + double(c[axis]) * j;
            const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) / 50;
            return Vec3f{float(p[0] / length), float(p[1] / length), float(p[2] / length)};
        };
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i + j < n; ++i) {
                out.push_back(tri(at(i, j), at(i + 1, j), at(i, j + 1)));
                if (i + j + 1 < n) out.push_back(tri(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)));
            }
        }
    }
    return out;
}

// How much darker than its neighbours a triangle reads at its centre, the
// most over the triangles facing the light (cosine above 0.3): its own
// lightmap's bilinear reading at its centroid against the mean of its
// edge neighbours' readings at theirs.
int darkestTriangle(const SceneSpec& spec, const Database& db, float lumelSize, Vec3f toLight) {
    PlannedScene planned;
    planScene(planned, spec, lumelSize);
    const std::vector<Tri>& tris = spec.subsets.at(0).tris;
    std::vector<double> centre(tris.size());
    for (size_t t = 0; t < tris.size(); ++t) {
        const Tri& c = tris[t];
        const Vec3f p{(c.c[0].p.x + c.c[1].p.x + c.c[2].p.x) / 3, (c.c[0].p.y + c.c[1].p.y + c.c[2].p.y) / 3,
                      (c.c[0].p.z + c.c[1].p.z + c.c[2].p.z) / 3};
        centre[t] = redAt(Lightmap{planned.table[t], &db.records.at(t)}, p);
    }
    std::map<std::tuple<float, float, float, float, float, float>, std::vector<size_t>> edges;
    for (size_t t = 0; t < tris.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            Vec3f a = tris[t].c[k].p, b = tris[t].c[(k + 1) % 3].p;
            if (std::tie(b.x, b.y, b.z) < std::tie(a.x, a.y, a.z)) std::swap(a, b);
            edges[{a.x, a.y, a.z, b.x, b.y, b.z}].push_back(t);
        }
    }
    std::vector<double> sum(tris.size(), 0);
    std::vector<int> count(tris.size(), 0);
    for (const auto& [key, list] : edges) {
        if (list.size() != 2) continue;
        sum[list[0]] += centre[list[1]];
        sum[list[1]] += centre[list[0]];
        ++count[list[0]];
        ++count[list[1]];
    }
    int darkest = 0;
    for (size_t t = 0; t < tris.size(); ++t) {
        const Vec3f n = planned.table[t].normal;
        if (count[t] == 0 || n.x * toLight.x + n.y * toLight.y + n.z * toLight.z <= 0.3f) continue;
        darkest = std::max(darkest, int(std::lround(sum[t] / count[t] - centre[t])));
    }
    return darkest;
}

// The sphere of 360 triangles (10 bands of 20) at a lumel size of 16, and
// the same cut into 4 x 4 so its triangles (edges under 4 units) lie below a
// quarter lumel. With the guard on, no triangle shrinks to one point and
// none is lit at the flat ambient: the jumps across edges (every edge, the
// terminator's too, unfiltered lumels read bilinearly) are as small as
// with smoothing alone, and no triangle reads darker than its neighbours.
// (A guard that lights a triangle's every lumel at one point makes the
// terminator a saw-tooth: 45/255 on the coarse sphere.)
TEST(LeakGuard, SmallTrianglesOfASmoothedSphereKeepTheirLight) {
    const std::vector<Tri> coarse = sphere(10, 20);
    const Vec3f toLight{1 / 2.2913f, 2 / 2.2913f, 0.5f / 2.2913f};
    const std::string script =
        "LIGHTMAP.LUMEL_SIZE = 16\n"
        "DIRECTIONAL.DIRECTION = -1, -2, -0.5\n"
        "DIRECTIONAL.ADD\n"
        "LIGHTMAP.SMOOTHING_ANGLE = 60\n";
    for (const int cuts : {1, 4}) {
        SCOPED_TRACE(std::to_string(cuts) + " x " + std::to_string(cuts));
        SceneSpec spec;
        spec.subsets = {{kNoIndex, cuts == 1 ? coarse : subdivided(coarse, cuts)}};
        const Database smooth = bake(spec, script, {"base", "F"});
        const Database guarded = bake(spec, script + "LIGHTMAP.LEAK_GUARD = TRUE\n", {"base", "F"});
        ASSERT_TRUE(smooth.complete && guarded.complete);
        const unsigned before = largestEdgeJump(spec, smooth, 16, toLight, -1.0f);
        const unsigned after = largestEdgeJump(spec, guarded, 16, toLight, -1.0f);
        const int darker = darkestTriangle(spec, guarded, 16, toLight);
        std::printf("sphere of %zu triangles, lumel size 16: largest jump across an edge %u/255 smoothed, %u/255 "
                    "with the guard too; a triangle reads at most %d/255 darker than its neighbours\n",
                    spec.subsets[0].tris.size(), before, after, darker);
        EXPECT_LE(after, before + 1);
        EXPECT_LE(darker, 16);
    }
}

// The terminator of a smoothed sphere of 24 segments (12 bands of 24)
// under a sun: shadow rays start on the curved surface, not on the flat
// facets, so where a facet turns away from the sun its lumels darken as
// its neighbours' do. The measure: over every shared edge (those on the
// terminator too), the bilinear readings of the two unfiltered lightmaps
// (option F: the filter would blur the step) at a quarter, half and three
// quarters along it. Shadow rays from the flat facets step by 16/255.
TEST(SmoothingAngle, TheTerminatorCrossesEdgesWithoutSteps) {
    SceneSpec spec;
    spec.subsets = {{kNoIndex, sphere(12, 24)}};
    const Vec3f toLight{1 / 2.2913f, 2 / 2.2913f, 0.5f / 2.2913f};
    for (const std::string guard : {"FALSE", "TRUE"}) {
        SCOPED_TRACE("LEAK_GUARD " + guard);
        const Database db = bake(spec, std::string(kSunScript) + "LIGHTMAP.SMOOTHING_ANGLE = 60\n"
                                       "LIGHTMAP.LEAK_GUARD = " + guard + "\n", {"base", "F"});
        ASSERT_TRUE(db.complete);
        const unsigned step = largestEdgeJump(spec, db, 4, toLight, -1.0f);
        std::printf("24-segment sphere, LEAK_GUARD %s: largest step across an edge %u/255\n", guard.c_str(), step);
        EXPECT_LE(step, 8u);
    }
}

TEST(SmoothingAngle, ACubeKeepsItsHardEdges) {
    SceneSpec spec;
    spec.subsets = {{kNoIndex, slab({-20, -20, -20}, {20, 20, 20})}};
    const Database flat = bake(spec, kSunScript);
    const Database smooth = bake(spec, std::string(kSunScript) + "LIGHTMAP.SMOOTHING_ANGLE = 60\n");
    ASSERT_TRUE(flat.complete);
    EXPECT_EQ(smooth.records, flat.records);
}

// A floor with a sheet 3 units over it that faces away from it (a shelf
// pushed onto a table), lit by a lamp between the two: every probe from
// the floor meets the sheet's back, so the probes call every lumel
// enclosed, and the lightmap is lit again without them: its middle keeps
// the lamp's light as without the guard, with HDR light as with 8-bit
// light. (The HDR path once fell to the flat ambient here.)
TEST(LeakGuard, ALightmapEnclosedEverywhereKeepsItsLightWithHdrLightToo) {
    SceneSpec spec;
    std::vector<Tri> tris = quad({0, 0, 0}, {0, 0, 20}, {20, 0, 0});
    const std::vector<Tri> sheet = quad({-20, 3, -20}, {0, 0, 60}, {60, 0, 0});
    tris.insert(tris.end(), sheet.begin(), sheet.end());
    spec.subsets = {{kNoIndex, tris}};
    const std::string script =
        "LIGHTMAP.LUMEL_SIZE = 4\n"
        "AMBIENT_GLOBAL.COLOR = $00202020\n"
        "OMNI_POINT.POSITION = 10, 1.5, 10\n"
        "OMNI_POINT.ADD\n";
    for (const std::string light : {"", "LIGHTMAP.HDR = TRUE\n"}) {
        SCOPED_TRACE(light.empty() ? "8-bit light" : "HDR light");
        auto middle = [&](const std::string& guard) {
            const Database db = bake(spec, script + light + "LIGHTMAP.LEAK_GUARD = " + guard + "\n");
            const Record& floor = db.records.at(0);
            return red(floor.pixels[size_t(floor.height / 2) * floor.width + floor.width / 2]);
        };
        const unsigned plain = middle("FALSE"), guarded = middle("TRUE");
        EXPECT_GT(plain, 0x20u + 64);
        EXPECT_NEAR(double(guarded), double(plain), 1.0);
    }
}

// Bakes spec's up-facing tiles on a 6-unit lumel grid with script, with
// the 3 x 3 filter and with the seamless filter, each without and with
// the guard: across the tile edges the guard adds at most 1/255 to the
// largest jump, and with the seamless filter the edges stay within 1/255.
void expectGuardKeepsTileEdges(const SceneSpec& spec, const std::string& script, const char* what) {
    const Vec3f up{0, 1, 0};
    for (const std::string seamless : {"FALSE", "TRUE"}) {
        SCOPED_TRACE(std::string(what) + ", SEAMLESS " + seamless);
        const std::string filter = script + "LIGHTMAP.SEAMLESS = " + seamless + "\n";
        const unsigned plain = largestEdgeJump(spec, bake(spec, filter), 6, up);
        const unsigned guarded = largestEdgeJump(spec, bake(spec, filter + "LIGHTMAP.LEAK_GUARD = TRUE\n"), 6, up);
        std::printf("%s, SEAMLESS %s: largest jump across a tile edge %u/255, %u/255 with the guard\n", what,
                    seamless.c_str(), plain, guarded);
        EXPECT_LE(guarded, plain + 1);
        if (seamless == "TRUE") {
            EXPECT_LE(guarded, 1u);
        }
    }
}

// ---------------------------------------------------------------------------
// The guard with the seamless filter: a floor of four 20-unit tiles (edges
// neither on lumel centres nor between lumels of the 6-unit grid) under a
// floating triangle whose slanted shadow edge crosses two tile edges, and a
// 15-unit wall along one side. The guard moves no lumel the tiles see, so
// the tiles' readings along their shared edges agree as closely as without
// it, with the filter and with the seamless filter. With a crate standing
// on a tile edge, the lumels under it are moved or enclosed differently by
// the two tiles; the seamless filter's neighbours then share them.
TEST(LeakGuard, KeepsCoplanarTilesSeamless) {
    const std::string script =
        "LIGHTMAP.LUMEL_SIZE = 6\n"
        "AMBIENT_GLOBAL.COLOR = $00202020\n"
        "DIRECTIONAL.DIRECTION = 0.2, -1, 0.1\n"
        "DIRECTIONAL.ADD\n";
    for (const bool crate : {false, true}) {
        SceneSpec spec;
        std::vector<Tri> tris;
        auto add = [&](const std::vector<Tri>& more) { tris.insert(tris.end(), more.begin(), more.end()); };
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) add(quad({20.0f * i, 0, 20.0f * j}, {0, 0, 20}, {20, 0, 0}));
        }
        tris.push_back(tri({-60, 30, -60}, {95, 30, -60}, {-60, 30, 95}));  // facing down; shadow edge x + z = 44
        add(slab({40, 0, -10}, {55, 40, 50}));
        if (crate) add(slab({20, 0, 22}, {33, 12, 36}));  // its west face on the tile edge x = 20
        spec.subsets = {{kNoIndex, tris}};
        // The crate hides lumels along the tile edge: each tile moves or
        // fills them, and the tiles' copies are shared, so the edge jumps
        // no more than without the guard (it read 62/255 against 4/255
        // when each tile kept its own).
        expectGuardKeepsTileEdges(spec, script, crate ? "four tiles and a crate" : "four tiles");
    }
}

// A fence post (a box without a bottom, as the generated levels build
// them) on the corner where four 24-unit tiles meet, its faces on lumel
// centres of the 6-unit grid, so the four lumels around the corner are
// centred on its corners, and a low sun that lights one side of it. Each
// tile sees the post's corners beside it, and the far one around the post:
// every tile that holds those lumels lights them where they are, as their
// own tile does. (Judged by one straight segment each, a tile moved the
// lumel behind the post onto its own side while the lumel's own tile lit
// it in place: the shared edges differed by 14/255 with the seamless
// filter, and by 59/255 without it where the plain bake gives 14/255.)
TEST(LeakGuard, APostOnATileCornerKeepsTheTilesSeamless) {
    const std::string script =
        "LIGHTMAP.LUMEL_SIZE = 6\n"
        "AMBIENT_GLOBAL.COLOR = $00202020\n"
        "DIRECTIONAL.DIRECTION = 1, -0.6, 0.35\n"
        "DIRECTIONAL.ADD\n";
    SceneSpec spec;
    std::vector<Tri> tris;
    auto add = [&](const std::vector<Tri>& more) { tris.insert(tris.end(), more.begin(), more.end()); };
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) add(quad({24.0f * i, 0, 24.0f * j}, {0, 0, 24}, {24, 0, 0}));
    }
    add(box({21, 0, 21}, {27, 40, 27}));
    spec.subsets = {{kNoIndex, tris}};
    expectGuardKeepsTileEdges(spec, script, "post on a tile corner");
}

// Two 64-unit floor tiles meeting along z = 192 (x 960 ... 1024), a crate
// (a box without a bottom, as the generated levels build them) standing
// on the far tile with its face on that edge and its corner at x = 968,
// and a wall crossing the edge at its other end, lit by a spotlight,
// without the seamless filter: a corner of the generated sample level.
// Each tile moves or encloses the lumels it cannot see on its own, so
// beside the crate's corner one tile's lumels are lit where they are and
// the other's are not; the filter, repeating each lightmap's own edge,
// carried that into the two sides of the tile edge (28/255 where the plain
// bake jumps by 1/255; 9/255 with HDR light, whose enclosed lumels were
// not shared). The measure: the tiles' bilinear readings at every half
// unit along the shared edge, except under the wall, where nothing shows.
TEST(LeakGuard, ACrateOnATileEdgeAddsNoJumpWithoutTheSeamlessFilter) {
    const std::string script =
        "LIGHTMAP.LUMEL_SIZE = 8\n"
        "AMBIENT_GLOBAL.COLOR = $001A1A1A\n"
        "SPOTLIGHT.POSITION = 960, 352, 64\n"
        "SPOTLIGHT.TARGET = 800, 0, 224\n"
        "SPOTLIGHT.THETA = 0.52\n"
        "SPOTLIGHT.PHI = 0.79\n"
        "SPOTLIGHT.ATTENUATION = 256, 896\n"
        "SPOTLIGHT.ADD\n";
    SceneSpec spec;
    std::vector<Tri> tris = quad({960, 0, 128}, {0, 0, 64}, {64, 0, 0});  // triangle 1 holds the edge z = 192
    auto add = [&](const std::vector<Tri>& more) { tris.insert(tris.end(), more.begin(), more.end()); };
    add(quad({960, 0, 192}, {0, 0, 64}, {64, 0, 0}));  // triangle 2 holds it
    add(quad({896, 0, 128}, {0, 0, 64}, {64, 0, 0}));  // the tiles on their west
    add(quad({896, 0, 192}, {0, 0, 64}, {64, 0, 0}));
    add(box({872, 0, 192}, {968, 96, 288}));   // the crate
    add(box({1008, 0, 128}, {1024, 128, 256}));  // the wall
    spec.subsets = {{kNoIndex, tris}};
    PlannedScene planned;
    planScene(planned, spec, 8);
    auto largestJump = [&](const Database& db) {
        const Lightmap near{planned.table[1], &db.records.at(1)}, far{planned.table[2], &db.records.at(2)};
        unsigned largest = 0;
        for (float x = 960.25f; x < 1008; x += 0.5f) {
            const unsigned a = redAt(near, {x, 0, 192}), b = redAt(far, {x, 0, 192});
            largest = std::max(largest, a > b ? a - b : b - a);
        }
        return largest;
    };
    for (const std::string light : {"", "LIGHTMAP.EXPOSURE = 0.5\n"}) {
        SCOPED_TRACE(light.empty() ? "8-bit light" : "HDR light");
        const unsigned plain = largestJump(bake(spec, script + light));
        const unsigned guarded = largestJump(bake(spec, script + light + "LIGHTMAP.LEAK_GUARD = TRUE\n"));
        std::printf("crate on a tile edge%s: largest jump %u/255, %u/255 with the guard\n",
                    light.empty() ? "" : " (HDR)", plain, guarded);
        EXPECT_LE(guarded, plain);
    }
}

// ---------------------------------------------------------------------------
// Every setting together, with every option letter and with the seamless
// filter: the same files and console text at 1, 2 and 7 threads.

TEST(CleanSettings, GiveTheSameBytesAtEveryThreadCount) {
    SceneSpec spec = roofedRoom(kGround);
    for (const Tri& t : sphere()) {
        Tri moved = t;
        for (Corner& c : moved.c) c.p = Vec3f{c.p.x * 0.6f + 100, c.p.y * 0.6f + 30, c.p.z * 0.6f + 100};
        spec.subsets[0].tris.push_back(moved);
    }
    const std::string settings =
        "LIGHTMAP.LUMEL_SIZE = 10\n"
        "AMBIENT_GLOBAL.COLOR = $00202020\n"
        "DIRECTIONAL.DIRECTION = -1, -1, -0.3\n"
        "DIRECTIONAL.ADD\n"
        "OMNI_POINT.POSITION = 40, 80, 40\n"
        "OMNI_POINT.ADD\n"
        "SPOTLIGHT.POSITION = 160, 90, 150\n"
        "SPOTLIGHT.TARGET = 100, 0, 100\n"
        "SPOTLIGHT.ADD\n"
        "LIGHTMAP.LEAK_GUARD = TRUE\n"
        "LIGHTMAP.SMOOTHING_ANGLE = 60\n"
        "LIGHTMAP.SAMPLES = 3\n";
    struct Variant {
        std::string options;
        std::string more;
    };
    const Variant variants[] = {{"", ""}, {"A", ""}, {"H", ""}, {"S", ""}, {"F", ""}, {"AH", ""},
                                {"", "LIGHTMAP.SEAMLESS = TRUE\n"}, {"H", "LIGHTMAP.SAMPLES = 1\n"}};
    for (const Variant& v : variants) {
        SCOPED_TRACE("options '" + v.options + "' " + v.more);
        std::vector<uint8_t> first;
        std::string firstOutput;
        for (const int threads : {1, 2, 7}) {
            TempDir dir;
            std::vector<std::string> args = {"base"};
            if (!v.options.empty()) args.push_back(v.options);
            const auto run = runBakelux(dir, spec, settings + v.more + "LIGHTMAP.THREADS = " +
                                                       std::to_string(threads) + "\n", args);
            ASSERT_EQ(run.exitCode, 0) << run.output;
            std::vector<uint8_t> bytes = testutil::readBytes(dir.file("base.lmdb"));
            const std::vector<uint8_t> mesh = testutil::readBytes(dir.file("base.2.briq"));
            bytes.insert(bytes.end(), mesh.begin(), mesh.end());
            if (threads == 1) {
                first = bytes;
                firstOutput = run.output;
            } else {
                EXPECT_TRUE(bytes == first) << threads << " threads";
                // The whole-level path's progress text follows the threads'
                // timing; its files do not.
                if (v.more.find("SEAMLESS") == std::string::npos) {
                    EXPECT_TRUE(run.output == firstOutput) << threads << " threads: the console text differs";
                }
            }
        }
    }
}

}  // namespace
