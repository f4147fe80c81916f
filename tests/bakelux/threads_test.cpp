// Lighting on several threads: the thread count (LIGHTMAP.THREADS), the
// sequential plan of lit and copied lightmaps, a lit record that depends
// only on its triangle and not on what its worker lit before, and the real
// program baking generated and hand-built scenes with 1, 2 and 7 threads
// (and the default) into byte-identical files and console text.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bakelux/driver/bakelux.h"
#include "bakelux/passes/direct_light.h"
#include "bakelux/passes/jobs.h"
#include "bakelux/level/lightmap_plan.h"
#include "bakelux/output/lightmaps.h"
#include "bakelux/passes/filter.h"
#include "bakelux/lighting/light_selection.h"
#include "bakelux/lighting/shading.h"
#include "bakelux/script/lights.h"
#include "bakelux/rays/shadowc.h"
#include "tests/bakelux/lighting_scene.h"

namespace {

using namespace lighting_test;
using testutil::RunResult;
using testutil::TempDir;

TEST(LightingThreadCount, ZeroMeansOnePerHardwareThreadAndNeverMoreThanTheMachineOrTriangles) {
    struct Case {
        int32_t setting;
        unsigned hardware;
        uint32_t triangles;
        uint32_t threads;
    };
    const Case cases[] = {
        {0, 8, 1000, 8},   {0, 0, 1000, 1},  // hardware count unknown
        {1, 8, 1000, 1},   {7, 2, 1000, 2},  // more than the machine has: as many as it has
        {7, 0, 1000, 7},  // the machine's count unknown: as asked
        {7, 2, 3, 2},      {0, 64, 5, 5},    {5, 2, 0, 1},  {2147483647, 2, 65536, 2}, {2147483647, 0, 9, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lightingThreadCount(c.setting, c.hardware, c.triangles), c.threads)
            << c.setting << " " << c.hardware << " " << c.triangles;
    }
}

// Two halves of a square share one frame.
const std::vector<Tri> kHalves = quad({0, 0, 0}, {0, 0, 32}, {32, 0, 0});
const std::vector<Tri> kOtherHalves = quad({100, 0, 0}, {0, 0, 32}, {32, 0, 0});
const Tri kDegenerate = tri({0, 0, 0}, {5, 0, 5}, {10, 0, 10});

TEST(PlanLightmaps, CopiesTheLightmapMadeLastAcrossGapsAndLightsTheRest) {
    SceneSpec spec;
    spec.subsets = {
        {kNoIndex, {kHalves[0], kHalves[1], kDegenerate, kHalves[1]}},  // 0 ... 3
        {kNoIndex, {kOtherHalves[0]}},                                   // 4: disabled
        {kNoIndex, {kHalves[0], kOtherHalves[1], kHalves[0]}},           // 5 ... 7
    };
    PlannedScene planned;
    planScene(planned, spec, 8);
    const std::vector<uint8_t> disabled = {0, 1, 0};
    LightmapPlan plan;
    ASSERT_TRUE(planLightmaps(planned.table, disabled, LightmapFormat{8, 256, true}, plan));
    const std::vector<uint8_t> expected = {kLitLightmap,    kCopiedLightmap, kNoLightmap, kCopiedLightmap,
                                           kNoLightmap,     kCopiedLightmap, kLitLightmap, kLitLightmap};
    EXPECT_EQ(plan.actions, expected);
    EXPECT_EQ(plan.lit, (std::vector<uint32_t>{0, 6, 7}));

    // With the other square's half enabled it breaks the chain.
    ASSERT_TRUE(planLightmaps(planned.table, {0, 0, 0}, LightmapFormat{8, 256, true}, plan));
    EXPECT_EQ(plan.actions[4], kLitLightmap);
    EXPECT_EQ(plan.actions[5], kLitLightmap);
    EXPECT_EQ(plan.lit, (std::vector<uint32_t>{0, 4, 5, 6, 7}));
}

// The lights of the record tests, added as the script adds them.
class LitRecord : public ::testing::Test {
protected:
    void SetUp() override {
        resetLights();
        directionalTemplate.direction = {0.3f, -1.0f, 0.2f};
        directionalTemplate.multiplier = 0.6f;
        ASSERT_EQ(addDirectionalLight(), "");
        omniTemplate.position = {60, 20, 16};
        omniTemplate.attenuationStart = 10;
        omniTemplate.attenuationEnd = 90;
        ASSERT_EQ(addOmniLight(), "");
        spotTemplate.position = {20, 60, 40};
        spotTemplate.target = {20, 0, 10};
        ASSERT_EQ(addSpotLight(), "");
        lights = takeScriptLights();
        resetLights();
    }
    LightLists lights;
};

// Floor squares side by side, two of them in a row with one frame, and a
// box over them that casts shadows.
SceneSpec recordScene() {
    SceneSpec spec;
    Subset floor;
    for (int i = 0; i < 3; ++i) {
        for (const Tri& t : quad({float(32 * i), 0, 0}, {0, 0, 32}, {32, 0, 0})) floor.tris.push_back(t);
    }
    spec.subsets = {floor, {kNoIndex, box({36, 8, 6}, {52, 30, 20})}};
    return spec;
}

TEST_F(LitRecord, DependsOnTheTriangleAloneNotOnWhatTheWorkerLitBefore) {
    PlannedScene planned;
    planScene(planned, recordScene(), 4);
    std::vector<ArgbImage> textures;
    LevelRayScene scene;
    ASSERT_TRUE(prepareLevelRayScene(scene, planned.octree, planned.table, planned.mesh, textures, 1, false));
    LightingSetup setup;
    setup.triangles = &planned.table;
    setup.mesh = &planned.mesh;
    setup.lights = &lights;
    setup.shadows = &scene;
    setup.highQualityShadows = true;
    setup.sceneDiagonal = planned.sceneDiagonal;
    const LightmapFormat format{4, 256, true};
    auto freshWorker = [&](LightingWorker& worker) {
        ASSERT_TRUE(prepareLightingWorker(setup, worker));
        createImage(256, 256, worker.filterWorkImage);
    };
    const uint32_t count = uint32_t(planned.table.size());

    // Each triangle by a worker of its own, then all by one worker forward
    // (as one thread lights them) and by another backward.
    std::vector<ArgbImage> alone(count), forward(count), backward(count);
    for (uint32_t t = 0; t < count; ++t) {
        LightingWorker worker;
        freshWorker(worker);
        ASSERT_TRUE(makeLitRecord(setup, worker, format, t, alone[t]));
    }
    LightingWorker one, other;
    freshWorker(one);
    freshWorker(other);
    for (uint32_t t = 0; t < count; ++t) ASSERT_TRUE(makeLitRecord(setup, one, format, t, forward[t]));
    for (uint32_t t = count; t-- > 0;) ASSERT_TRUE(makeLitRecord(setup, other, format, t, backward[t]));

    bool anyShadowEdge = false;
    for (uint32_t t = 0; t < count; ++t) {
        EXPECT_EQ(forward[t].pixels, alone[t].pixels) << "triangle " << t;
        EXPECT_EQ(backward[t].pixels, alone[t].pixels) << "triangle " << t;
        EXPECT_EQ(alone[t].width, lightmapSize(planned.table[t], 4, 256).width);
        for (PackedColor p : alone[t].pixels) anyShadowEdge = anyShadowEdge || p != alone[t].pixels.front();
    }
    EXPECT_TRUE(anyShadowEdge);  // the pixels are not all one colour
    // The first square's halves share a frame: lit for either, both lights.
    EXPECT_EQ(alone[0].pixels.size(), alone[1].pixels.size());
}

// --- the real program ------------------------------------------------------

// What a bake leaves behind: its console text, exit code and files.
struct Bake {
    RunResult run;
    std::map<std::string, std::optional<std::vector<uint8_t>>> files;
};

const char* const kOutputFiles[] = {".lmdb", ".2.briq", ".lm.log"};

// Copies the scene folder, appends extra lines to the script and bakes.
Bake bake(const std::filesystem::path& scene, const std::string& base, const std::string& extraScript,
          const std::string& options) {
    TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(scene))
        std::filesystem::copy(entry.path(), dir.path / entry.path().filename());
    const std::string script = dir.file(base + ".scr");
    testutil::writeText(script, testutil::readText(script) + "\n" + extraScript);
    std::vector<std::string> args = {base};
    if (!options.empty()) args.push_back(options);
    Bake result;
    result.run = testutil::runProgram(BAKELUX_EXE, args, dir.path.string());
    for (const char* suffix : kOutputFiles) {
        const std::string name = dir.file(base + suffix);
        if (testutil::fileExists(name)) result.files[suffix] = testutil::readBytes(name);
        else result.files[suffix] = std::nullopt;
    }
    return result;
}

std::string firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
           std::to_string(at);
}

// A hand-built level for the cases the generated one may not hold in
// every order: squares whose halves follow each other, halves with a
// disabled subset or a failed triangle between them, a square too large
// for LIGHTMAP.MAX_SIZE (the warning between the progress texts), a box
// and an alpha-tested fence casting shadows.
void writeHandBuiltLevel(const TempDir& dir) {
    SceneSpec spec;
    spec.textures = {"fence.tga"};
    Subset floor;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (const Tri& t : quad({float(32 * i), 0, float(32 * j)}, {0, 0, 32}, {32, 0, 0})) floor.tris.push_back(t);
        }
    }
    spec.subsets.push_back(floor);                                           // 0
    spec.subsets.push_back({kNoIndex, box({40, 8, 20}, {70, 40, 44})});       // 1
    for (int k = 0; k < 3; ++k) {                                            // 2 + 3k ... 4 + 3k
        const std::vector<Tri> halves = quad({float(200 + 40 * k), 0, 0}, {0, 0, 32}, {32, 0, 0});
        spec.subsets.push_back({kNoIndex, {halves[0]}});
        spec.subsets.push_back({kNoIndex, {tri({0, 0, 300}, {0, 0, 310}, {10, 0, 300})}});  // disabled
        spec.subsets.push_back({kNoIndex, {halves[1]}});
    }
    const std::vector<Tri> gapped = quad({0, 0, 120}, {0, 0, 32}, {32, 0, 0});
    spec.subsets.push_back({kNoIndex, {gapped[0], kDegenerate, gapped[1]}});  // 11
    spec.subsets.push_back({kNoIndex, quad({0, 0, 200}, {0, 0, 160}, {160, 0, 0})});  // 12: too large
    spec.subsets.push_back({0, quad({100, 4, 60}, {0, 30, 0}, {40, 0, 0}, 0, 2, 0, 1)});  // 13: fence
    testutil::writeBytes(dir.file("hand.1.briq"), meshBytes(spec));
    testutil::writeBytes(dir.file("fence.tga"),
                         tgaBytes(2, 2, {0x80FF4000, 0xFF00FF00, 0x00000000, 0x40FFFFFF}));
    testutil::writeText(dir.file("hand.scr"),
                        "LIGHTMAP.LUMEL_SIZE = 4\n"
                        "LIGHTMAP.MAX_SIZE = 24\n"
                        "AMBIENT_GLOBAL.COLOR = $00101010\n"
                        "DIRECTIONAL.DIRECTION = 0.3, -1, 0.2\nDIRECTIONAL.MULTIPLIER = 0.5\nDIRECTIONAL.ADD\n"
                        "DIRECTIONAL.ENABLED = no\nDIRECTIONAL.ADD\n"
                        "OMNI_POINT.POSITION = 120, 30, 60\nOMNI_POINT.ATTENUATION = 20, 140\n"
                        "OMNI_POINT.COLOR = $00FFB060\nOMNI_POINT.ADD\n"
                        "OMNI_POINT.POSITION = 245, 3, 30\nOMNI_POINT.ATTENUATION = 5, 20\n"
                        "OMNI_POINT.CAST_SHADOWS = no\nOMNI_POINT.ADD\n"
                        "SPOTLIGHT.POSITION = 60, 90, 100\nSPOTLIGHT.TARGET = 60, 0, 20\nSPOTLIGHT.ADD\n"
                        "LIGHTMAP.DISABLE_SUBSET = 3\nLIGHTMAP.DISABLE_SUBSET = 6\nLIGHTMAP.DISABLE_SUBSET = 9\n");
}

// The levels, made once for all cases: Levelgen's smallest level through
// Meshport (textures, alpha-tested fences, omni and spot lights, no lumel
// size so the log gets its warning), and the hand-built one.
// Level, option letters, script lines added, and the case's name.
using BakeCase = std::tuple<const char*, const char*, const char*, const char*>;

class ThreadedBake : public ::testing::TestWithParam<BakeCase> {
protected:
    static void SetUpTestSuite() {
        generated = new TempDir;
        const std::string folder = generated->path.string();
        RunResult made = testutil::runProgram(LEVELGEN_EXE, {folder, "level", "--rooms", "1"}, folder);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        made = testutil::runProgram(MESHPORT_EXE, {"level", "-scr"}, folder);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        handBuilt = new TempDir;
        writeHandBuiltLevel(*handBuilt);
    }
    static void TearDownTestSuite() {
        delete generated;
        delete handBuilt;
        generated = handBuilt = nullptr;
    }
    static TempDir* generated;
    static TempDir* handBuilt;
};

TempDir* ThreadedBake::generated = nullptr;
TempDir* ThreadedBake::handBuilt = nullptr;

TEST_P(ThreadedBake, SameFilesAndConsoleTextForEveryThreadCount) {
    const auto [level, options, extra, name] = GetParam();
    const bool isGenerated = std::string(level) == "level";
    const std::filesystem::path scene = (isGenerated ? generated : handBuilt)->path;

    const Bake one = bake(scene, level, std::string(extra) + "\nLIGHTMAP.THREADS = 1\n", options);
    ASSERT_EQ(one.run.exitCode, 0) << one.run.output;
    ASSERT_NE(one.run.output.find("Done! ;)"), std::string::npos);
    ASSERT_TRUE(one.files.at(".lmdb").has_value());
    // The levels hold what the comparison is about: warnings, and records
    // repeated for halves of one frame.
    EXPECT_TRUE(one.files.at(".lm.log").has_value());
    if (!isGenerated) {
        EXPECT_NE(one.run.output.find("%   \n- Warning! triangle #"), std::string::npos) << one.run.output;
        TempDir copy;
        testutil::writeBytes(copy.file("hand.lmdb"), *one.files.at(".lmdb"));
        const Database db = readDatabase(copy.file("hand.lmdb"));
        ASSERT_TRUE(db.complete);
        EXPECT_EQ(db.records[1], db.records[0]);
        EXPECT_GT(db.records[0].width, 0);
    }

    for (const char* threads : std::initializer_list<const char*>{"2", "7", nullptr}) {
        const std::string line = threads ? std::string("\nLIGHTMAP.THREADS = ") + threads + "\n" : std::string();
        const Bake many = bake(scene, level, std::string(extra) + line, options);
        const std::string label = std::string(name) + ", threads " + (threads ? threads : "default");
        EXPECT_EQ(many.run.exitCode, one.run.exitCode) << label;
        EXPECT_EQ(many.run.output, one.run.output) << label;
        for (const char* suffix : kOutputFiles) {
            const auto& want = one.files.at(suffix);
            const auto& got = many.files.at(suffix);
            ASSERT_EQ(got.has_value(), want.has_value()) << label << " " << suffix;
            if (want) {
                EXPECT_TRUE(*got == *want) << label << " " << suffix << ": " << firstDifference(*got, *want);
            }
        }
    }
}

std::string caseName(const ::testing::TestParamInfo<BakeCase>& info) { return std::get<3>(info.param); }

// Whole-level lighting, the clean-lightmap settings and every kind of
// indirect light at once, with few rays so that the sanitizer runs stay
// short.
constexpr const char* kEveryNewSetting =
    "LIGHTMAP.SEAMLESS = TRUE\nLIGHTMAP.LEAK_GUARD = TRUE\nLIGHTMAP.SMOOTHING_ANGLE = 60\nLIGHTMAP.SAMPLES = 2\n"
    "SKYLIGHT.COLOR = $00404040\nSKYLIGHT.RAYS = 8\nAMBIENT_OCCLUSION.DISTANCE = 32\nAMBIENT_OCCLUSION.RAYS = 8\n"
    "BOUNCE.COUNT = 2\nBOUNCE.RAYS = 8\n";

// The last case keeps lightmaps so small that the lumel bound on records
// waiting to be written is what holds the lighting threads back.
INSTANTIATE_TEST_SUITE_P(
    Levels, ThreadedBake,
    ::testing::Values(BakeCase{"level", "", "", "level"}, BakeCase{"level", "AH", "", "level_AH"},
                      BakeCase{"level", "H", "LIGHTMAP.DISABLE_SUBSET = 1", "level_H_disabledSubset"},
                      BakeCase{"level", "AH", kEveryNewSetting, "level_AH_everyNewSetting"},
                      BakeCase{"hand", "", "", "hand"}, BakeCase{"hand", "AH", "", "hand_AH"},
                      BakeCase{"hand", "F", "", "hand_F"},
                      BakeCase{"hand", "H", "LIGHTMAP.MAX_SIZE = 4", "hand_H_maxSize4"}),
    caseName);

TEST(ThreadsSetting, NegativeCountFailsItsLineWithTheLineNumber) {
    TempDir dir;
    SceneSpec spec;
    spec.subsets = {{kNoIndex, kHalves}};
    const RunResult run =
        runBakelux(dir, spec, "LIGHTMAP.LUMEL_SIZE = 8\n; limit the threads\nLIGHTMAP.THREADS = -1\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("Error processing script on line 3.\nDescription: LIGHTMAP.THREADS is -1: the "
                              "number of lighting threads must be 0 (one per hardware thread) or more.\n"
                              "Error running script file.\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(testutil::fileExists(dir.file("base.lmdb")));
}

}  // namespace

// The job runner of whole-level lighting and bounces: every job runs once,
// and a job's failure on any thread reaches the calling thread (an
// exception leaving a thread of its own would end the program).
TEST(ForEachJob, RunsEveryJobOnceAndHandsAFailureToTheCaller) {
    std::vector<std::atomic<int>> runs(100);
    forEachJob(runs.size(), 4, nullptr, [&](size_t job, size_t thread) {
        EXPECT_LT(thread, 4u);
        runs[job].fetch_add(1);
    });
    for (const std::atomic<int>& count : runs) EXPECT_EQ(count.load(), 1);
    for (size_t failing : {size_t(0), size_t(37), size_t(99)}) {
        EXPECT_THROW(forEachJob(100, 4, nullptr,
                                [&](size_t job, size_t) {
                                    if (job == failing) throw std::bad_alloc();
                                }),
                     std::bad_alloc)
            << failing;
    }
}
