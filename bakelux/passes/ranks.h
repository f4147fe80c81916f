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
#include <vector>

#include "bakelux/level/lightmap_plan.h"
#include "bakelux/lighting/context.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/passes/direct_light.h"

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

// The jobs of each rank: rank r lights jobs first[r] ... first[r + 1] - 1.
// Contiguous ranges of about equal cost, the cost of a job its lumels times
// what each lumel casts (shadow rays of the lights that reach it, hemisphere
// rays).
struct JobShares {
    std::vector<size_t> first;  // one more entry than ranks
};
JobShares shareJobs(LightingContext& context, const BakeluxState& state, const LightmapPlan& plan, int ranks);

// Every rank's share of level.images to every rank (toAll), or to rank 0
// alone.
void exchangeImages(const JobShares& shares, const RankInfo& ranks, bool toAll, LevelLight& level);
// The same for the leak guard's per-lumel kinds (level.lumelKinds), which
// the seamless pass reads.
void exchangeLumelKinds(const JobShares& shares, const RankInfo& ranks, bool toAll, LevelLight& level);
// Every rank's share of a per-lumel float sum (lumels job after job, as
// level.firstLumel lays them out) to every rank.
void exchangeSums(const JobShares& shares, const RankInfo& ranks, const LevelLight& level,
                  std::vector<LinearColor>& sums);
// The sum over the ranks of each counter, on every rank.
void sumOverRanks(const RankInfo& ranks, std::vector<uint64_t>& counts);
