// Baking on several processes (ranks) through MPI, on one machine or many:
// every rank loads the level and builds the lighting context, lights its
// share of the lightmaps with all its threads, and after each pass the
// ranks exchange the pass's light so that every rank (or rank 0 alone,
// where only it reads on) has the whole level. Rank 0 alone prints, logs
// and writes; the outputs are the same bytes at every rank count.
//
// A plain start (not under mpirun or srun) is one rank and never touches
// MPI; a build without the MPI library is always one rank. A rank that
// fails ends the whole job (MPI_Abort): the others stop where they are, and
// rank 0's staged outputs go with its signal handler, so no earlier output
// changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bakelux/level/lightmap_plan.h"
#include "bakelux/lighting/context.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/passes/direct_light.h"
#include "formats/lightgrid.h"

// Starts MPI when the process was started as one rank of several (the
// launcher's environment says so) and gives this rank's number and the
// count; 0 and 1 otherwise.
RankInfo startRanks(int& argc, char**& argv);
// Ends MPI when startRanks started it.
void finishRanks();
// Ends every rank of the job with exit code 1 after this rank printed its
// error (stderr on ranks other than 0); a plain exit when MPI is not running.
[[noreturn]] void abortRanks(int code);

// Whether this build can run as several ranks.
bool ranksSupported();

// The jobs of each rank, in blocks of about equal cost dealt out in turn:
// block b is jobs first[b] ... first[b + 1] - 1 and belongs to rank b %
// ranks. Several blocks a rank, spread over the level, even out the parts
// of the level that cost more than their estimate.
struct JobShares {
    std::vector<size_t> first;  // one more entry than blocks
    int ranks = 1;
};
constexpr int kBlocksPerRank = 8;
// The blocks of rank, as [first, end) ranges of jobs.
std::vector<std::pair<size_t, size_t>> rankBlocks(const JobShares& shares, int rank);
// Contiguous ranges of jobs of about equal cost: part p starts at the job
// where the cost so far comes nearest to p / parts of the whole.
JobShares splitByCost(const std::vector<uint64_t>& costs, int parts);
// The shares of direct light: a job's cost is its lumels times what each
// lumel casts there (shadow rays of the lights that reach it, sky rays,
// and occlusion rays when no bounces follow).
JobShares shareDirectLight(LightingContext& context, const BakeluxState& state, const LightmapPlan& plan, int ranks);
// The shares of the bounce passes and the ambient colour after them, whose
// lumels all cast the same rays: by lumels.
JobShares shareLumels(const LightingContext& context, const LightmapPlan& plan, int ranks);

// The exchanges below give the whole level's volume they moved, in bytes
// (every rank's part together), for the benchmarks.

// Every rank's share of the level's light to every rank (toAll), or to rank
// 0 alone: level.images, or with HDR light the float lightmaps (level.hdr,
// created here on the ranks that did not light them).
uint64_t exchangeImages(const JobShares& shares, const RankInfo& ranks, bool toAll, LevelLight& level);
// The same for the leak guard's per-lumel kinds (level.lumelKinds), which
// the seamless pass reads.
uint64_t exchangeLumelKinds(const JobShares& shares, const RankInfo& ranks, bool toAll, LevelLight& level);
// Every rank's share of a per-lumel float sum (lumels job after job, as
// level.firstLumel lays them out) to every rank.
uint64_t exchangeSums(const JobShares& shares, const RankInfo& ranks, const LevelLight& level,
                      std::vector<LinearColor>& sums);
// Every rank's rows of the light grid (lightGridRows) to rank 0.
uint64_t gatherProbeRows(const RankInfo& ranks, ProbeGrid& grid);
// The sum over the ranks of each counter, on every rank.
void sumOverRanks(const RankInfo& ranks, std::vector<uint64_t>& counts);

// The collectives count in int: a larger exchange goes in rounds, each over
// a window of at most `limit` elements of the whole (ranks' parts laid end
// to end, rank r's from firstElement[r]). Per round the window's first
// element and, per rank, its count and displacement inside the window.
struct ExchangeRound {
    uint64_t base = 0;
    std::vector<int> counts, displacements;
};
std::vector<ExchangeRound> exchangeRounds(const std::vector<uint64_t>& firstElement, uint64_t limit);

// Phase timing for the benchmarks (RankTimes, level/run_state.h): on when
// the environment variable BAKELUX_RANK_TIMES names a file.
void startRankTimes(RankTimes& times);
// Ends the phase running since the last mark.
void markPhase(RankTimes& times, const char* name, char kind, uint64_t bytes = 0);
// With the timing on, waits for every rank (the time marked as `name`,
// kind W) so that the exchange after it times the transfer alone.
void waitForRanks(const RankInfo& ranks, RankTimes& times, const char* name);
// Rank 0 writes every rank's phases to the file, one line a phase, fields
// apart by tabs: name, kind, bytes, then per rank 0, 1, ... its wall and
// processor seconds.
void reportRankTimes(const RankInfo& ranks, const RankTimes& times);
