// Bakelux on several ranks under mpirun: the same bytes as one process
// (database, mesh, log, HDR database, light grid; console text with one
// added line) with every clean-lightmap and indirect-light setting on, at 3
// ranks and at 2 ranks x 2 threads, with HDR light and the light grid; and a
// killed rank leaves the earlier outputs as they were. Skipped in builds
// without MPI or without mpirun. Also the arithmetic of splitting the jobs
// by cost and an exchange into rounds, which needs no MPI.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdint>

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

// Same files (those named and also `more`, which the bake must have
// written), and the same console but for the line naming the ranks.
void expectSameBake(const std::string& one, const RunResult& alone, const std::string& many, const RunResult& ranked,
                    int rankCount, const std::vector<std::string>& more = {}) {
    EXPECT_EQ(alone.exitCode, 0);
    EXPECT_EQ(ranked.exitCode, 0);
    for (const std::string& name : more) EXPECT_TRUE(fs::exists(fs::path(one) / name)) << name;
    std::vector<std::string> names = {"lvl.lmdb", "lvl.2.briq", "lvl.lm.log"};
    names.insert(names.end(), more.begin(), more.end());
    for (const std::string& name : names) {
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

// HDR light exchanges the float lightmaps, and the ranks share the light
// grid's rows: after the bounces, and without them (every rank then gets the
// whole level's direct light).
TEST_F(Ranks, HdrLightAndTheLightGridBakeTheBytesOfOneProcess) {
    struct Case {
        int ranks, threads;
        const char* lines;
    };
    const Case cases[] = {
        {3, 1, "LIGHTMAP.HDR = TRUE\nLIGHTMAP.TONEMAP = FILMIC\nLIGHTGRID.SPACING = 32, 32, 32\n"},
        {2, 2, "BOUNCE.COUNT = 0\nLIGHTMAP.HDR = TRUE\nLIGHTGRID.SPACING = 24, 32, 40\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const std::string one = dir.file("one" + std::to_string(c.ranks)), many = dir.file("many" + std::to_string(c.ranks));
        makeLevel(one, 1);
        makeLevel(many, c.threads);
        std::ofstream(fs::path(one) / "lvl.scr", std::ios::app) << c.lines;
        std::ofstream(fs::path(many) / "lvl.scr", std::ios::app) << c.lines;
        const RunResult alone = testutil::runProgram(BAKELUX_EXE, {"lvl"}, one);
        const RunResult ranked = mpirun(c.ranks, many, {BAKELUX_EXE, "lvl"});
        expectSameBake(one, alone, many, ranked, c.ranks, {"lvl.hdr.lmdb", "lvl.lightgrid"});
    }
}

// Each job goes to one part, in order; the parts' costs come as near to
// equal as whole jobs allow; a rank's blocks are every N-th part.
TEST(RankShares, SplitJobsIntoRangesOfNearlyEqualCost) {
    struct Case {
        std::vector<uint64_t> costs;
        int ranks;
        std::vector<size_t> first;
    };
    const Case cases[] = {
        {{1, 1, 1, 1}, 2, {0, 2, 4}},
        {{10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 2, {0, 1, 11}},  // one heavy job alone
        {{3, 3, 3}, 1, {0, 3}},
        {{1, 1}, 4, {0, 0, 1, 1, 2}},  // more ranks than jobs: some light none
        {{}, 3, {0, 0, 0, 0}},
        {{0, 0, 5, 0}, 2, {0, 2, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitByCost(c.costs, c.ranks).first, c.first) << c.costs.size() << " jobs, " << c.ranks << " ranks";
    }
    // Blocks dealt out in turn: 5 blocks over 2 ranks.
    const JobShares shares{{0, 2, 4, 4, 7, 9}, 2};
    using Blocks = std::vector<std::pair<size_t, size_t>>;
    EXPECT_EQ(rankBlocks(shares, 0), (Blocks{{0, 2}, {4, 4}, {7, 9}}));
    EXPECT_EQ(rankBlocks(shares, 1), (Blocks{{2, 4}, {4, 7}}));
}

// An exchange goes in rounds over windows of at most `limit` values: every
// value of every rank's part is in exactly one round, at its place, and no
// count or displacement leaves the window (or the collectives' int).
TEST(RankExchange, RoundsCoverEveryValueOnceWithinTheLimit) {
    struct Case {
        std::vector<uint64_t> first;
        uint64_t limit;
        size_t rounds;
    };
    const uint64_t big = uint64_t(1) << 31;
    const Case cases[] = {
        {{0, 3, 3, 12, 13}, 5, 3},                    // an empty part, parts across windows
        {{0, 4, 8}, 100, 1},                          // the usual case: one round, the parts as they are
        {{0, 0, 0}, 5, 0},                            // nothing to exchange
        {{0, 3 * big, 3 * big + 7, 5 * big}, uint64_t(INT_MAX), 6},  // 2^31 values and more
    };
    for (const Case& c : cases) {
        const std::vector<ExchangeRound> rounds = exchangeRounds(c.first, c.limit);
        ASSERT_EQ(rounds.size(), c.rounds) << c.limit;
        uint64_t covered = 0;
        std::vector<uint64_t> next(c.first.begin(), c.first.end() - 1);  // per rank, its next value
        for (const ExchangeRound& round : rounds) {
            EXPECT_EQ(round.base, covered);
            uint64_t inWindow = 0;
            for (size_t r = 0; r + 1 < c.first.size(); ++r) {
                const int count = round.counts[r], at = round.displacements[r];
                ASSERT_GE(count, 0);
                ASSERT_GE(at, 0);
                EXPECT_LE(uint64_t(at) + uint64_t(count), c.limit);
                if (count == 0) continue;
                EXPECT_EQ(round.base + uint64_t(at), next[r]) << "rank " << r;
                next[r] += uint64_t(count);
                inWindow += uint64_t(count);
            }
            EXPECT_LE(inWindow, c.limit);
            covered += inWindow;
        }
        EXPECT_EQ(covered, c.first.back());
        for (size_t r = 0; r + 1 < c.first.size(); ++r) EXPECT_EQ(next[r], c.first[r + 1]) << "rank " << r;
    }
}

}  // namespace
