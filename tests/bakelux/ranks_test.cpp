// Bakelux on several ranks under mpirun: the same bytes as one process
// (database, mesh, log; console text with one added line) with every
// clean-lightmap and indirect-light setting on, at 3 ranks and at 2 ranks x
// 2 threads; and a killed rank leaves the earlier outputs as they were.
// Skipped in builds without MPI or without mpirun.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bakelux/passes/ranks.h"
#include "tests/support/testutil.h"

namespace {

namespace fs = std::filesystem;
using testutil::RunResult;
using testutil::TempDir;

const char* const kMpirun = "/usr/bin/mpirun";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The 5-room level of the generator, its script with the clean-lightmap
// and indirect-light settings (fewer rays, to stay quick) and `threads`.
void makeLevel(const std::string& folder, int threads) {
    fs::create_directories(folder);
    ASSERT_EQ(testutil::runProgram(LEVELGEN_EXE, {folder, "lvl", "--rooms", "5"}, folder).exitCode, 0);
    ASSERT_EQ(testutil::runProgram(MESHPORT_EXE, {"lvl"}, folder).exitCode, 0);
    std::ofstream script(fs::path(folder) / "lvl.scr", std::ios::app);
    script << readFile(fs::path(LMC_SOURCE_DIR) / "scripts" / "bench_additions.scr")
           << readFile(fs::path(LMC_SOURCE_DIR) / "scripts" / "demo_additions.scr")
           << "SKYLIGHT.RAYS = 16\nAMBIENT_OCCLUSION.RAYS = 16\nBOUNCE.RAYS = 16\n"
           << "LIGHTMAP.THREADS = " << threads << "\n";
}

RunResult mpirun(int ranks, const std::string& folder, const std::vector<std::string>& command) {
    std::vector<std::string> args = {"--allow-run-as-root", "--oversubscribe", "-np", std::to_string(ranks)};
    args.insert(args.end(), command.begin(), command.end());
    return testutil::runProgram(kMpirun, args, folder);
}

class Ranks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ranksSupported()) GTEST_SKIP() << "Bakelux was built without MPI";
        if (access(kMpirun, X_OK) != 0) GTEST_SKIP() << "no mpirun";
        // Open MPI refuses root unless told; CI runs as root.
        setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
        setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
    }
    TempDir dir;
};

// Same files, and the same console but for the line naming the ranks.
void expectSameBake(const std::string& one, const RunResult& alone, const std::string& many, const RunResult& ranked,
                    int rankCount) {
    EXPECT_EQ(alone.exitCode, 0);
    EXPECT_EQ(ranked.exitCode, 0);
    for (const char* name : {"lvl.lmdb", "lvl.2.briq", "lvl.lm.log"}) {
        EXPECT_EQ(readFile(fs::path(one) / name), readFile(fs::path(many) / name)) << name;
    }
    std::string console = ranked.output;
    const std::string line = "* Baking on " + std::to_string(rankCount) + " ranks.\n";
    const size_t at = console.find(line);
    ASSERT_NE(at, std::string::npos);
    console.erase(at, line.size());
    EXPECT_EQ(console, alone.output);
}

TEST_F(Ranks, ThreeRanksBakeTheBytesOfOneProcess) {
    const std::string one = dir.file("one"), many = dir.file("many");
    makeLevel(one, 1);
    makeLevel(many, 1);
    const RunResult alone = testutil::runProgram(BAKELUX_EXE, {"lvl"}, one);
    const RunResult ranked = mpirun(3, many, {BAKELUX_EXE, "lvl"});
    expectSameBake(one, alone, many, ranked, 3);
}

TEST_F(Ranks, TwoRanksOfTwoThreadsBakeTheBytesOfOneThread) {
    const std::string one = dir.file("one"), many = dir.file("many");
    makeLevel(one, 1);
    makeLevel(many, 2);
    const RunResult alone = testutil::runProgram(BAKELUX_EXE, {"lvl"}, one);
    const RunResult ranked = mpirun(2, many, {BAKELUX_EXE, "lvl"});
    // The scripts differ in their thread line only, which the log never shows.
    expectSameBake(one, alone, many, ranked, 2);
}

TEST_F(Ranks, AKilledRankLeavesTheEarlierOutputs) {
    const std::string folder = dir.file("lvl");
    makeLevel(folder, 1);
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl"}, folder).exitCode, 0);
    const std::vector<std::string> kept = {"lvl.lmdb", "lvl.2.briq", "lvl.lm.log"};
    std::vector<std::string> before;
    for (const std::string& name : kept) before.push_back(readFile(fs::path(folder) / name));
    // Rank 1 is killed a moment into the bake; rank 0 has locked and staged.
    const std::string script = std::string("if [ \"$OMPI_COMM_WORLD_RANK\" = 1 ]; then ") + BAKELUX_EXE +
                               " lvl & sleep 1; kill -9 $!; wait; exit 9; else exec " + BAKELUX_EXE + " lvl; fi";
    std::ofstream(fs::path(folder) / "lvl.scr", std::ios::app) << "BOUNCE.RAYS = 256\n";
    const RunResult run = mpirun(2, folder, {"/bin/sh", "-c", script});
    EXPECT_NE(run.exitCode, 0);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(readFile(fs::path(folder) / kept[i]), before[i]) << kept[i];
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    }
}

TEST_F(Ranks, HdrLightIsRefusedOnSeveralRanks) {
    const std::string folder = dir.file("lvl");
    makeLevel(folder, 1);
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl"}, folder).exitCode, 0);
    const std::string before = readFile(fs::path(folder) / "lvl.lmdb");
    std::ofstream(fs::path(folder) / "lvl.scr", std::ios::app) << "LIGHTMAP.TONEMAP = FILMIC\n";
    const RunResult run = mpirun(2, folder, {BAKELUX_EXE, "lvl"});
    // Every rank refuses; which one ends the job first (and whether rank 0's
    // line is out by then) is up to the scheduler.
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.output.find("Lighting lumels"), std::string::npos) << run.output;
    EXPECT_EQ(readFile(fs::path(folder) / "lvl.lmdb"), before);
}

}  // namespace
