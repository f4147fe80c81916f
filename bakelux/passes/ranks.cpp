// Baking on several ranks. See ranks.h.
#include "bakelux/passes/ranks.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bakelux/lighting/light_selection.h"
#include "formats/run.h"

#ifdef LMC_WITH_MPI
#include <mpi.h>
#endif

namespace {

[[maybe_unused]] bool mpiRunning = false;

// Whether a launcher started this process as one of several: Open MPI's
// mpirun, or a PMI/PMIx launcher such as Slurm's srun.
bool startedAsRank() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"}) {
        if (std::getenv(name)) return true;
    }
    return false;
}

uint64_t jobLumels(const LightingContext& context, const LightmapPlan& plan, size_t job) {
    const TriangleData& tri = (*context.setup.triangles)[plan.lit[job]];
    const LightmapSize size = lightmapSize(tri, context.format.lumelSize, context.format.maxSize);
    return uint64_t(size.width) * size.height;
}

// What one lumel of job casts: one for its own work, the shadow rays of the
// lights that reach it, and its hemisphere rays over every pass.
uint64_t lumelCost(LightingContext& context, const BakeluxState& state, const LightmapPlan& plan, size_t job) {
    LightingWorker& worker = context.workers.front();
    uint64_t lights = 0;
    if (selectLights(context.setup, worker, plan.lit[job])) {
        for (uint8_t reaches : worker.affectsTriangle) lights += reaches;
    }
    const ScriptSettings& s = state.settings;
    const uint64_t perLight = uint64_t(s.lightmap.SAMPLES) * uint64_t(s.lightmap.SAMPLES) * (state.highQualityShadows ? 2 : 1);
    uint64_t rays = 0;
    if (s.skylight.ENABLED) rays += uint64_t(s.skylight.RAYS);
    if (s.occlusion.DISTANCE > 0) rays += uint64_t(s.occlusion.RAYS);
    rays += uint64_t(std::max(s.bounce.COUNT, 0)) * uint64_t(s.bounce.RAYS);
    return 1 + lights * perLight + rays;
}

#ifdef LMC_WITH_MPI
// Counts and displacements of the ranks' parts for the collectives, in
// elements; fails the run when a part leaves the collectives' int range.
struct Parts {
    std::vector<int> counts, displacements;
};

Parts parts(const std::vector<uint64_t>& firstElement) {
    Parts out;
    for (size_t r = 0; r + 1 < firstElement.size(); ++r) {
        if (firstElement[r + 1] > uint64_t(INT_MAX)) {
            failRun("ERROR: the level's light is too large to exchange between ranks (%llu values).",
                    static_cast<unsigned long long>(firstElement.back()));
        }
        out.counts.push_back(int(firstElement[r + 1] - firstElement[r]));
        out.displacements.push_back(int(firstElement[r]));
    }
    return out;
}

// Per job its first lumel in the level's lumels, job after job; one more
// entry than jobs.
std::vector<uint64_t> lumelOffsets(const LevelLight& level) {
    std::vector<uint64_t> out(level.images.size() + 1, 0);
    for (size_t job = 0; job < level.images.size(); ++job) {
        out[job + 1] = out[job] + uint64_t(level.images[job].width) * level.images[job].height;
    }
    return out;
}

// Gathers every rank's part of all (lumels job after job, offsets per job)
// to every rank or to rank 0; true where this rank now holds the whole.
template <typename Value>
bool gatherLumels(const JobShares& shares, const RankInfo& ranks, bool toAll, const std::vector<uint64_t>& offsets,
                  std::vector<Value>& all, MPI_Datatype type) {
    std::vector<uint64_t> first;
    for (size_t job : shares.first) first.push_back(offsets[job]);
    const Parts p = parts(first);
    const int mine = ranks.rank;
    if (toAll) {
        MPI_Allgatherv(MPI_IN_PLACE, 0, type, all.data(), p.counts.data(), p.displacements.data(), type,
                       MPI_COMM_WORLD);
        return true;
    }
    if (mine == 0) {
        MPI_Gatherv(MPI_IN_PLACE, 0, type, all.data(), p.counts.data(), p.displacements.data(), type, 0,
                    MPI_COMM_WORLD);
        return true;
    }
    MPI_Gatherv(all.data() + p.displacements[size_t(mine)], p.counts[size_t(mine)], type, nullptr, nullptr, nullptr,
                type, 0, MPI_COMM_WORLD);
    return false;
}
#endif

}  // namespace

bool ranksSupported() {
#ifdef LMC_WITH_MPI
    return true;
#else
    return false;
#endif
}

RankInfo startRanks(int& argc, char**& argv) {
    RankInfo info;
#ifdef LMC_WITH_MPI
    if (!startedAsRank()) return info;
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return info;
    mpiRunning = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &info.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &info.count);
#else
    (void)argc;
    (void)argv;
    (void)startedAsRank;
#endif
    return info;
}

void finishRanks() {
#ifdef LMC_WITH_MPI
    if (mpiRunning) MPI_Finalize();
    mpiRunning = false;
#endif
}

void abortRanks(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef LMC_WITH_MPI
    if (mpiRunning) MPI_Abort(MPI_COMM_WORLD, code);
#endif
    std::exit(code);
}

JobShares shareJobs(LightingContext& context, const BakeluxState& state, const LightmapPlan& plan, int ranks) {
    const size_t jobs = plan.lit.size();
    std::vector<uint64_t> prefix(jobs + 1, 0);
    for (size_t job = 0; job < jobs; ++job) {
        prefix[job + 1] = prefix[job] + jobLumels(context, plan, job) * lumelCost(context, state, plan, job);
    }
    JobShares shares;
    shares.first.assign(size_t(ranks) + 1, jobs);
    shares.first[0] = 0;
    // Rank r starts at the first job whose cost so far reaches r / ranks of
    // the whole.
    for (int r = 1; r < ranks; ++r) {
        const uint64_t target = uint64_t((long double)prefix.back() * r / ranks);
        shares.first[size_t(r)] = size_t(std::lower_bound(prefix.begin(), prefix.end(), target) - prefix.begin());
        shares.first[size_t(r)] = std::clamp(shares.first[size_t(r)], shares.first[size_t(r) - 1], jobs);
    }
    return shares;
}

void exchangeImages(const JobShares& shares, const RankInfo& ranks, bool toAll, LevelLight& level) {
#ifdef LMC_WITH_MPI
    if (!mpiRunning || ranks.count < 2) return;
    const std::vector<uint64_t> offsets = lumelOffsets(level);
    std::vector<PackedColor> all(offsets.back());
    for (size_t job = shares.first[size_t(ranks.rank)]; job < shares.first[size_t(ranks.rank) + 1]; ++job) {
        const ArgbImage& image = level.images[job];
        std::copy(image.pixels.begin(), image.pixels.begin() + ptrdiff_t(offsets[job + 1] - offsets[job]),
                  all.begin() + ptrdiff_t(offsets[job]));
    }
    if (!gatherLumels(shares, ranks, toAll, offsets, all, MPI_UINT32_T)) return;
    for (size_t job = 0; job < level.images.size(); ++job) {
        std::copy(all.begin() + ptrdiff_t(offsets[job]), all.begin() + ptrdiff_t(offsets[job + 1]),
                  level.images[job].pixels.begin());
    }
#else
    (void)shares;
    (void)ranks;
    (void)toAll;
    (void)level;
#endif
}

void exchangeLumelKinds(const JobShares& shares, const RankInfo& ranks, bool toAll, LevelLight& level) {
#ifdef LMC_WITH_MPI
    if (!mpiRunning || ranks.count < 2) return;
    const std::vector<uint64_t> offsets = lumelOffsets(level);
    // Every lumel a kind; a job without kinds had every lumel lit in place.
    std::vector<uint8_t> all(offsets.back(), kLitInPlace);
    for (size_t job = shares.first[size_t(ranks.rank)]; job < shares.first[size_t(ranks.rank) + 1]; ++job) {
        const std::vector<uint8_t>& kinds = level.lumelKinds[job];
        if (kinds.size() == offsets[job + 1] - offsets[job]) {
            std::copy(kinds.begin(), kinds.end(), all.begin() + ptrdiff_t(offsets[job]));
        }
    }
    if (!gatherLumels(shares, ranks, toAll, offsets, all, MPI_UINT8_T)) return;
    for (size_t job = 0; job < level.images.size(); ++job) {
        const auto begin = all.begin() + ptrdiff_t(offsets[job]), end = all.begin() + ptrdiff_t(offsets[job + 1]);
        const bool allInPlace = std::all_of(begin, end, [](uint8_t k) { return k == kLitInPlace; });
        if (allInPlace) {
            level.lumelKinds[job].clear();
        } else {
            level.lumelKinds[job].assign(begin, end);
        }
    }
#else
    (void)shares;
    (void)ranks;
    (void)toAll;
    (void)level;
#endif
}

void exchangeSums(const JobShares& shares, const RankInfo& ranks, const LevelLight& level,
                  std::vector<LinearColor>& sums) {
#ifdef LMC_WITH_MPI
    if (!mpiRunning || ranks.count < 2) return;
    std::vector<uint64_t> first;
    for (size_t job : shares.first) first.push_back(uint64_t(level.firstLumel[job]) * 3);
    const Parts p = parts(first);
    static_assert(sizeof(LinearColor) == 3 * sizeof(float));
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_FLOAT, reinterpret_cast<float*>(sums.data()), p.counts.data(),
                   p.displacements.data(), MPI_FLOAT, MPI_COMM_WORLD);
#else
    (void)shares;
    (void)ranks;
    (void)level;
    (void)sums;
#endif
}

void sumOverRanks(const RankInfo& ranks, std::vector<uint64_t>& counts) {
#ifdef LMC_WITH_MPI
    if (!mpiRunning || ranks.count < 2) return;
    MPI_Allreduce(MPI_IN_PLACE, counts.data(), int(counts.size()), MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
#else
    (void)ranks;
    (void)counts;
#endif
}
