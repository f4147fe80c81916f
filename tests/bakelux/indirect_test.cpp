// Indirect light through the real Bakelux, against answers worked out on
// paper: an open floor sees the whole sky, a floor lumel at the foot of a
// tall wall half of it, a closed room none; the ambient colour keeps its
// value in the open and loses half of it in the corner of a tall wall; a
// wall beside a lit floor gathers R x D / 2 from it in one bounce; further
// bounces add less and less; and every setting gives the same bytes at
// every thread count. The sampling set itself is checked in the units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bakelux/math/hemisphere.h"
#include "bakelux/math/MathVect.h"
#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;
using testutil::TempDir;

constexpr float kLumel = 16;

// The floor: 1024 x 1024 at y = 0 facing up, its lightmap 66 x 66 lumels.
std::vector<Tri> wideFloor() { return quad({-512, 0, -512}, {0, 0, 1024}, {1024, 0, 0}); }
// A wall in the plane x = 0 standing on the floor, 2048 high, facing -x.
std::vector<Tri> tallWall() { return quad({0, 0, -512}, {0, 0, 1024}, {0, 2048, 0}); }

// A closed box facing inward.
std::vector<Tri> room(float half) {
    const float a = -half, s = 2 * half;
    std::vector<Tri> out;
    auto add = [&](const std::vector<Tri>& q) { out.insert(out.end(), q.begin(), q.end()); };
    add(quad({a, a, a}, {0, 0, s}, {s, 0, 0}));   // floor, +y
    add(quad({a, -a, a}, {s, 0, 0}, {0, 0, s}));  // ceiling, -y
    add(quad({a, a, a}, {s, 0, 0}, {0, s, 0}));   // z = a, +z
    add(quad({a, a, -a}, {0, s, 0}, {s, 0, 0}));  // z = -a, -z
    add(quad({a, a, a}, {0, s, 0}, {0, 0, s}));   // x = a, +x
    add(quad({-a, a, a}, {0, 0, s}, {0, s, 0}));  // x = -a, -x
    return out;
}

std::string script(const std::string& lines) {
    return "LIGHTMAP.LUMEL_SIZE = 16\n" + lines;
}

// A lightmap as the database holds it, with the frame planning gave it.
struct Lightmap {
    TriangleData frame;
    Record record;

    uint32_t at(int x, int y) const { return record.pixels[size_t(y) * record.width + size_t(x)]; }
    Vec3f centre(int x, int y) const { return lumelCentre(frame, x, y, record.width, record.height); }
    // Calls f(x, y, centre) for every lumel.
    void forEach(const std::function<void(int, int, Vec3f)>& f) const {
        for (int y = 0; y < record.height; ++y) {
            for (int x = 0; x < record.width; ++x) f(x, y, centre(x, y));
        }
    }
};

struct Baked {
    testutil::RunResult run;
    Database db;
    std::vector<Lightmap> maps;  // per triangle
};

Baked bake(const TempDir& dir, const SceneSpec& layout, const std::string& lines,
           const std::vector<std::string>& args = {"base", "F"}) {
    Baked out;
    out.run = runBakelux(dir, layout, script(lines), args);
    out.db = readDatabase(dir.file("base.lmdb"));
    PlannedScene planned;
    planScene(planned, layout, kLumel);
    for (size_t t = 0; t < out.db.records.size() && t < planned.table.size(); ++t) {
        out.maps.push_back(Lightmap{planned.table[t], out.db.records[t]});
    }
    return out;
}

uint64_t channelSum(const Database& db) {
    uint64_t sum = 0;
    for (const Record& r : db.records) {
        for (uint32_t p : r.pixels) sum += red(p) + green(p) + blue(p);
    }
    return sum;
}

TEST(SkyLight, OpenFloorGetsTheWholeSkyAndAClosedRoomNone) {
    struct Case {
        const char* name;
        SceneSpec layout;
        std::string lines;
        std::vector<std::string> args;
        uint32_t expected;  // every lumel of the first subset with its centre within `within` on each axis
        float within = 1e9f;
    };
    SceneSpec open;
    open.subsets = {{kNoIndex, wideFloor()}};
    SceneSpec skyBox;  // the floor inside a closed box that is marked as sky
    skyBox.subsets = {{kNoIndex, wideFloor()}, {kNoIndex, room(1024)}};
    SceneSpec closed;
    closed.subsets = {{kNoIndex, room(128)}};
    const std::string sky = "SKYLIGHT.COLOR = $00604020\nSKYLIGHT.MULTIPLIER = 1.5\n";
    const std::vector<Case> cases = {
        {"open floor", open, sky, {"base", "F"}, 0xFF906030},
        {"open floor, filtered, no shadows", open, sky, {"base", "S"}, 0xFF906030},
        {"switched off again", open, sky + "SKYLIGHT.ENABLED = FALSE\n", {"base", "F"}, 0xFF000000},
        {"only ENABLED: white", open, "SKYLIGHT.ENABLED = TRUE\nSKYLIGHT.RAYS = 8\n", {"base", "F"}, 0xFFFFFFFF},
        {"inside a sky box", skyBox, sky + "SKYLIGHT.SUBSET = 1\n", {"base", "F"}, 0xFF906030},
        // Border lumels of the room's lightmaps lie outside it and see sky.
        {"closed room", closed, sky + "AMBIENT_OCCLUSION.DISTANCE = 8\n", {"base", "F"}, 0xFF000000, 128},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Baked baked = bake(dir, c.layout, c.lines, c.args);
        ASSERT_EQ(baked.run.exitCode, 0) << c.name << "\n" << baked.run.output;
        ASSERT_TRUE(baked.db.complete) << c.name;
        // The floor (records 0 and 1), or every wall of the closed room.
        const size_t checked = c.layout.subsets[0].tris.size();
        int wrong = 0, seen = 0;
        for (size_t t = 0; t < checked; ++t) {
            const Lightmap& map = baked.maps[t];
            map.forEach([&](int x, int y, Vec3f p) {
                if (std::fabs(p.x) > c.within || std::fabs(p.y) > c.within || std::fabs(p.z) > c.within) return;
                wrong += map.at(x, y) != c.expected;
                ++seen;
            });
        }
        EXPECT_EQ(wrong, 0) << c.name;
        EXPECT_GT(seen, 1000) << c.name;
    }
}

// The floor lumels whose centre lies half a lumel in front of the wall,
// away from the wall's ends.
template <typename F>
int forFloorLumelsAtTheWall(const Lightmap& floor, F&& f) {
    int seen = 0;
    floor.forEach([&](int x, int y, Vec3f c) {
        if (c.x == -kLumel / 2 && std::fabs(c.z) < 256) {
            f(floor.at(x, y));
            ++seen;
        }
    });
    return seen;
}

TEST(SkyLight, FloorAtTheFootOfATallWallSeesHalfTheSky) {
    SceneSpec layout;
    layout.subsets = {{kNoIndex, wideFloor()}, {kNoIndex, tallWall()}};
    for (const char* options : {"F", "FS"}) {
        TempDir dir;
        const Baked baked = bake(dir, layout, "SKYLIGHT.COLOR = $00FFFFFF\n", {"base", options});
        ASSERT_EQ(baked.run.exitCode, 0) << baked.run.output;
        const int seen = forFloorLumelsAtTheWall(baked.maps[0], [&](uint32_t p) {
            EXPECT_NEAR(red(p) / 255.0, 0.5, 0.05) << options;
        });
        EXPECT_GT(seen, 20);
    }
}

TEST(AmbientOcclusion, OpenFloorKeepsTheAmbientAndTheWallsCornerHalvesIt) {
    SceneSpec open;
    open.subsets = {{kNoIndex, wideFloor()}};
    SceneSpec walled;
    walled.subsets = {{kNoIndex, wideFloor()}, {kNoIndex, tallWall()}};
    const std::string ambient = "AMBIENT_GLOBAL.COLOR = $00C8C8C8\n";
    {
        TempDir dir;
        const Baked baked = bake(dir, open, ambient + "AMBIENT_OCCLUSION.DISTANCE = 4096\n");
        ASSERT_EQ(baked.run.exitCode, 0) << baked.run.output;
        for (uint32_t p : baked.db.records[0].pixels) ASSERT_EQ(p, 0xFFC8C8C8u);
    }
    {
        // Lumels farther from the wall than the distance keep the ambient
        // exactly; the corner loses half of it at full strength, a quarter
        // at half strength.
        for (const auto& [strength, kept] : {std::pair{"1", 0.5}, std::pair{"0.5", 0.75}}) {
            TempDir dir;
            const Baked baked = bake(dir, walled,
                                     ambient + "AMBIENT_OCCLUSION.DISTANCE = 4096\nAMBIENT_OCCLUSION.STRENGTH = " +
                                         strength + "\n");
            ASSERT_EQ(baked.run.exitCode, 0) << baked.run.output;
            const int seen = forFloorLumelsAtTheWall(baked.maps[0], [&](uint32_t p) {
                EXPECT_NEAR(red(p) / 200.0, kept, 0.05) << strength;
            });
            EXPECT_GT(seen, 20);
        }
        TempDir dir;
        const Baked baked = bake(dir, walled, ambient + "AMBIENT_OCCLUSION.DISTANCE = 32\n");
        ASSERT_EQ(baked.run.exitCode, 0) << baked.run.output;
        int far = 0;
        baked.maps[0].forEach([&](int x, int y, Vec3f c) {
            if (c.x < -40 && std::fabs(c.z) < 400) {
                EXPECT_EQ(baked.maps[0].at(x, y), 0xFFC8C8C8u) << x << ", " << y;
                ++far;
            }
        });
        EXPECT_GT(far, 1000);
    }
}

// A floor lit straight from above to D = 128 (half of 255, halves to even)
// with a texture of reflectance R = 128 / 255, and the tall wall beside it,
// which the light runs parallel to. The wall's texture is missing: a
// warning, and the default reflectance.
SceneSpec litFloorAndWall() {
    SceneSpec layout;
    layout.textures = {"FLOOR.BMP", "WALL.BMP"};
    layout.subsets = {{0, wideFloor()}, {1, tallWall()}};
    return layout;
}

const char* const kFloorLight =
    "DIRECTIONAL.DIRECTION = 0, -1, 0\n"
    "DIRECTIONAL.MULTIPLIER = 0.5\n"
    "DIRECTIONAL.ADD\n";

TEST(BouncedLight, WallBesideALitFloorGathersHalfOfWhatTheFloorReflects) {
    // Without shadows (option S) the level is traced for the bounces all the same.
    for (const char* options : {"F", "FS"}) {
        SCOPED_TRACE(options);
        TempDir dir;
        testutil::writeBytes(dir.file("floor.tga"), tgaBytes(1, 1, {0xFF808080}));
        const Baked baked = bake(dir, litFloorAndWall(),
                                 std::string(kFloorLight) + "BOUNCE.COUNT = 1\nBOUNCE.RAYS = 256\n", {"base", options});
        ASSERT_EQ(baked.run.exitCode, 0) << baked.run.output;
        EXPECT_NE(baked.run.output.find("Bouncing light... 100%"), std::string::npos);
        EXPECT_NE(testutil::readText(dir.file("base.lm.log")).find("cannot load texture"), std::string::npos);
        // The floor keeps its direct light: the wall had nothing to give it.
        for (uint32_t p : baked.db.records[0].pixels) ASSERT_EQ(p, 0xFF808080u);
        const double expected = 128.0 / 255.0 * 128.0 / 2.0;
        const Lightmap& wall = baked.maps[2];
        int seen = 0;
        wall.forEach([&](int x, int y, Vec3f c) {
            if ((c.y == 8 || c.y == 24) && std::fabs(c.z) < 256) {
                EXPECT_NEAR(red(wall.at(x, y)), expected, expected * 0.1) << x << ", " << y;
                ++seen;
            }
        });
        EXPECT_GT(seen, 40);
    }
}

TEST(BouncedLight, EachBounceInAClosedRoomAddsLessThanTheOneBefore) {
    SceneSpec layout;
    layout.subsets = {{kNoIndex, room(128)}};
    const std::string light =
        "OMNI_POINT.POSITION = 0, 0, 0\n"
        "OMNI_POINT.ATTENUATION = 0, 0\n"
        "OMNI_POINT.MULTIPLIER = 0.4\n"
        "OMNI_POINT.ADD\n"
        "AMBIENT_GLOBAL.COLOR = $00101010\n";
    std::vector<uint64_t> sums;
    for (int count = 0; count <= 3; ++count) {
        TempDir dir;
        const Baked baked = bake(dir, layout, light + "BOUNCE.COUNT = " + std::to_string(count) + "\n");
        ASSERT_EQ(baked.run.exitCode, 0) << baked.run.output;
        sums.push_back(channelSum(baked.db));
    }
    const double first = double(sums[1] - sums[0]), second = double(sums[2] - sums[1]),
                 third = double(sums[3] - sums[2]);
    EXPECT_GT(first, 0);
    // Every ray meets a wall of reflectance 128 / 255: each bounce adds
    // about half of the one before.
    EXPECT_NEAR(second / first, 0.5, 0.1);
    EXPECT_NEAR(third / second, 0.5, 0.15);
    EXPECT_LT(third, second);

    // The ambient colour is not a light: with it alone nothing bounces.
    TempDir dir;
    const Baked baked = bake(dir, layout, "AMBIENT_GLOBAL.COLOR = $00303030\nBOUNCE.COUNT = 2\n");
    ASSERT_EQ(baked.run.exitCode, 0) << baked.run.output;
    for (const Record& r : baked.db.records) {
        for (uint32_t p : r.pixels) ASSERT_EQ(p, 0xFF303030u);
    }
}

std::string withoutLevelProgress(std::string text) {
    const std::string prefix = "\rLighting lumels... ";
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
        const size_t end = text.find("%   ", at);
        text.erase(at, end == std::string::npos ? std::string::npos : end + 4 - at);
    }
    return text;
}

TEST(IndirectLight, SameBytesAtEveryThreadCount) {
    // Everything on: a fence with option A, a sky box, textures.
    SceneSpec layout = litFloorAndWall();
    layout.textures.push_back("FENCE.BMP");
    layout.subsets.push_back({2, quad({-256, 0, 128}, {256, 0, 0}, {0, 128, 0})});
    layout.subsets.push_back({kNoIndex, room(1100)});
    // The sky box would shadow the light: it casts none.
    const std::string lines = "DIRECTIONAL.CAST_SHADOWS = FALSE\n" + std::string(kFloorLight) +
                              "AMBIENT_GLOBAL.COLOR = $00202020\n"
                              "SKYLIGHT.COLOR = $00406080\nSKYLIGHT.SUBSET = 3\nSKYLIGHT.RAYS = 16\n"
                              "AMBIENT_OCCLUSION.DISTANCE = 64\nAMBIENT_OCCLUSION.RAYS = 16\n"
                              "BOUNCE.COUNT = 2\nBOUNCE.RAYS = 16\n"
                              "LIGHTMAP.LUMEL_SIZE = 64\n";
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::string> outputs;
    for (int threads : {1, 2, 7}) {
        TempDir dir;
        testutil::writeBytes(dir.file("floor.tga"), tgaBytes(1, 1, {0xFF808080}));
        testutil::writeBytes(dir.file("wall.tga"), tgaBytes(1, 1, {0xFF4080C0}));
        testutil::writeBytes(dir.file("fence.tga"), tgaBytes(2, 1, {0x00000000, 0xFFFFFFFF}));
        const auto run = runBakelux(dir, layout, script(lines + "LIGHTMAP.THREADS = " + std::to_string(threads) + "\n"),
                                    {"base", "A"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        files.push_back(testutil::readBytes(dir.file("base.lmdb")));
        const std::vector<uint8_t> mesh = testutil::readBytes(dir.file("base.2.briq"));
        files.back().insert(files.back().end(), mesh.begin(), mesh.end());
        // Whole-level lighting shows its progress as its jobs finish, which
        // depends on the threads' timing; the rest of the text must not.
        outputs.push_back(withoutLevelProgress(run.output));
    }
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(files[0], files[2]);
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

TEST(HemisphereSampling, CosineWeightedStratifiedAndKeyed) {
    const Vec3f normals[] = {{0, 1, 0}, {0, 0, -1}, {0.6f, 0.0f, 0.8f}, {-0.48f, 0.6f, -0.64f}};
    for (const Vec3f n : normals) {
        for (uint32_t count : {1u, 7u, 64u, 256u}) {
            const uint32_t key = hemisphereKey(3, 5, 7, kSkyRays);
            double cosines = 0;
            int positiveSide = 0;  // of a plane through the normal
            const Vec3f side = std::fabs(n.y) < 0.9f ? *vecNormalize(vecCross(n, Vec3f{0, 1, 0}))
                                                      : Vec3f{1, 0, 0};
            for (uint32_t i = 0; i < count; ++i) {
                const Vec3f d = cosineDirection(n, i, count, key);
                EXPECT_NEAR(vecLength(d), 1.0f, 1e-5f);
                const float c = vecDot(d, n);
                EXPECT_GE(c, 0.0f);
                cosines += c;
                positiveSide += vecDot(d, side) > 0;
                // The same key gives the same direction.
                const Vec3f again = cosineDirection(n, i, count, key);
                EXPECT_TRUE(again.x == d.x && again.y == d.y && again.z == d.z);
            }
            // A batch from any first sample gives the same directions, bit
            // for bit (the vector path when the processor has one).
            const HemisphereSet set = hemisphereSet(count);
            for (const uint32_t k : {key, hemisphereKey(9, 2, 1, kBounceRays)}) {
                const HemisphereFrame frame = hemisphereFrame(n, k, count);
                for (const uint32_t first : {0u, count / 3}) {
                    std::vector<Vec3f> batch(count - first);
                    hemisphereDirections(set, frame, first, count - first, batch.data());
                    for (uint32_t i = first; i < count; ++i) {
                        const Vec3f d = hemisphereDirection(set, frame, i);
                        EXPECT_EQ(std::memcmp(&batch[i - first], &d, sizeof d), 0) << count << " " << i;
                    }
                }
            }
            // The azimuth is stratified: a half-space through the normal
            // holds half the rays, to one ray.
            EXPECT_NEAR(positiveSide, count / 2.0, 1.0);
            // Cosine-weighted: the mean cosine is 2/3.
            if (count >= 64) {
                EXPECT_NEAR(cosines / count, 2.0 / 3.0, 0.02) << count;
            }
        }
    }
    // Neighbouring lumels and other purposes get other rotations.
    const uint32_t key = hemisphereKey(3, 5, 7, kSkyRays);
    for (uint32_t other : {hemisphereKey(3, 6, 7, kSkyRays), hemisphereKey(3, 5, 8, kSkyRays),
                           hemisphereKey(4, 5, 7, kSkyRays), hemisphereKey(3, 5, 7, kOcclusionRays)}) {
        EXPECT_NE(other, key);
    }
    EXPECT_EQ(radicalInverse2(1), 0.5);
    EXPECT_EQ(radicalInverse2(6), 0.375);
}

}  // namespace
