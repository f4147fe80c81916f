// Baking on several ranks. See ranks.h.
#include "bakelux/passes/ranks.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <time.h>

#include "bakelux/lighting/light_selection.h"
#include "bakelux/passes/light_grid.h"

#ifdef LMC_WITH_MPI
#include <mpi.h>
#endif

namespace {

// Set once startRanks has started MPI and cleared by finishRanks. The exchanges test it together
// with the rank count, so a plain start or a job of one rank skips them. The exchanges are MPI
// collectives: the ranks must all reach them in the same order, with the same sizes, or the job
// hangs.
[[maybe_unused]] bool mpiRunning = false;

// Whether a launcher started this process as one of several: Open MPI's
// mpirun, or a PMI/PMIx launcher such as Slurm's srun.
bool startedAsRank() {
    // Only the presence of a variable counts, not its value, so a launcher that starts a single
    // process also leads to MPI being started; the exchanges then drop out on the rank count.
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"}) {
        if (std::getenv(name)) return true;
    }
    return false;
}

// The size is worked out from the triangle, not read from an image, so the shares can be made
// before any lightmap is lit.
uint64_t jobLumels(const LightingContext& context, const LightmapPlan& plan, size_t job) {
    const TriangleData& tri = (*context.setup.triangles)[plan.lit[job]];
    const LightmapSize size = lightmapSize(tri, context.format.lumelSize, context.format.maxSize);
    return uint64_t(size.width) * size.height;
}

// What one lumel of job casts in direct light: one for its own work, the
// shadow rays of the lights that reach it, its sky rays, and its occlusion
// rays unless the bounces' last step casts them.
uint64_t directLumelCost(LightingContext& context, const BakeluxState& state, const LightmapPlan& plan, size_t job) {
    // Borrows the first worker's scratch space: selectLights leaves its result in affectsTriangle,
    // which is read right after. This must therefore not run while the workers are lighting.
    LightingWorker& worker = context.workers.front();
    uint64_t lights = 0;
    if (selectLights(context.setup, worker, plan.lit[job])) {
        for (uint8_t reaches : worker.affectsTriangle) lights += reaches;
    }
    const ScriptSettings& s = state.settings;
    // With SAMPLES 2 and high quality shadows a light costs 2 x 2 x 2 = 8 rays; three lights and
    // 64 sky rays then give 1 + 24 + 64 = 89 a lumel.
    const uint64_t perLight = uint64_t(s.lightmap.SAMPLES) * uint64_t(s.lightmap.SAMPLES) * (state.highQualityShadows ? 2 : 1);
    uint64_t rays = 0;
    if (s.skylight.ENABLED) rays += uint64_t(s.skylight.RAYS);
    const bool bounces = s.bounce.COUNT > 0 && context.setup.indirect;
    if (s.occlusion.DISTANCE > 0 && !bounces) rays += uint64_t(s.occlusion.RAYS);
    // The 1 keeps a lumel that casts no rays from costing nothing, so unlit stretches of the level
    // are still spread over the blocks.
    return 1 + lights * perLight + rays;
}

// The largest round of an exchange, in bytes: far below the collectives'
// int counts, and small next to the level's light, so that a round's
// buffers never strain a transport.
constexpr uint64_t kRoundBytes = uint64_t(1) << 30;

// Turns the byte limit into elements: 2^30 for one-byte kinds, 2^28 for floats. The upper clamp
// keeps every count and displacement of a round within int.
uint64_t roundLimit(size_t valueBytes) {
    return std::clamp<uint64_t>(kRoundBytes / valueBytes, 1, uint64_t(INT_MAX));
}

// Per job its first lumel in the level's lumels, job after job; one more
// entry than jobs.
std::vector<uint64_t> lumelOffsets(const LevelLight& level) {
    // Lightmaps of 4 x 4 and 8 x 4 lumels give {0, 16, 48}. The sizes come from level.images, so
    // those must be set for every job on every rank, lit there or not.
    std::vector<uint64_t> out(level.images.size() + 1, 0);
    for (size_t job = 0; job < level.images.size(); ++job) {
        out[job + 1] = out[job] + uint64_t(level.images[job].width) * level.images[job].height;
    }
    return out;
}

#ifdef LMC_WITH_MPI
// Declared without a body: only the element types specialised below can be exchanged, and another
// type fails at link time.
template <typename Value>
MPI_Datatype mpiType();
template <>
MPI_Datatype mpiType<uint8_t>() { return MPI_UINT8_T; }
template <>
MPI_Datatype mpiType<uint32_t>() { return MPI_UINT32_T; }
template <>
MPI_Datatype mpiType<float>() { return MPI_FLOAT; }

// Gathers every rank's part of all (rank r's from first[r]) to every rank
// or to rank 0, in rounds; true where this rank now holds the whole.
template <typename Value>
bool gatherParts(const RankInfo& ranks, bool toAll, const std::vector<uint64_t>& first, Value* all) {
    // All ranks derive the same rounds from the same `first`, which keeps their collective calls
    // matched one to one.
    const MPI_Datatype type = mpiType<Value>();
    const size_t mine = size_t(ranks.rank);
    for (const ExchangeRound& round : exchangeRounds(first, roundLimit(sizeof(Value)))) {
        Value* window = all + round.base;
        if (toAll) {
            // In place: each rank's own part must already lie at its displacement in the window,
            // and the other parts are written around it.
            MPI_Allgatherv(MPI_IN_PLACE, 0, type, window, round.counts.data(), round.displacements.data(), type,
                           MPI_COMM_WORLD);
        } else if (mine == 0) {
            MPI_Gatherv(MPI_IN_PLACE, 0, type, window, round.counts.data(), round.displacements.data(), type, 0,
                        MPI_COMM_WORLD);
        } else {
            // Only the root's receive arguments count in a gather, so the other ranks pass null
            // for them. Their own buffer stays as it was, which is why the function returns false
            // there.
            MPI_Gatherv(window + round.displacements[mine], round.counts[mine], type, nullptr, nullptr, nullptr, type,
                        0, MPI_COMM_WORLD);
        }
    }
    return toAll || mine == 0;
}

// Every rank's blocks of the whole level's values (job j's from
// valueStart[j], job after job) to every rank or to rank 0: each rank sends
// its blocks packed one after another. True where this rank now holds the
// whole.
template <typename Value>
bool gatherBlocks(const JobShares& shares, const RankInfo& ranks, bool toAll, const std::vector<uint64_t>& valueStart,
                  Value* whole) {
    // A rank's blocks are scattered over the level, but the gather needs one contiguous part per
    // rank. So values are packed rank by rank, exchanged, and then put back in level order.
    const size_t count = size_t(ranks.count), blocks = shares.first.size() - 1;
    std::vector<uint64_t> partStart(count + 1, 0);
    for (size_t b = 0; b < blocks; ++b) {
        // Sizes are summed one entry late, at rank + 1, so that the running sum below turns them
        // into starts. With 2 ranks and block sizes 5, 3, 2, 4 the entries are 0, 7, 7 and become
        // 0, 7, 14.
        partStart[b % count + 1] += valueStart[shares.first[b + 1]] - valueStart[shares.first[b]];
    }
    for (size_t r = 0; r < count; ++r) partStart[r + 1] += partStart[r];
    std::vector<Value> packed(partStart.back());
    // f(first value in whole, first value in packed, values) per block of r.
    auto eachBlock = [&](size_t r, auto&& f) {
        // Packing and unpacking both walk a rank's blocks through this one function, so the order
        // in the packed array is the same on the sender and the receiver.
        uint64_t at = partStart[r];
        for (size_t b = r; b < blocks; b += count) {
            const uint64_t from = valueStart[shares.first[b]], values = valueStart[shares.first[b + 1]] - from;
            f(from, at, values);
            at += values;
        }
    };
    eachBlock(size_t(ranks.rank), [&](uint64_t from, uint64_t at, uint64_t values) {
        std::copy(whole + from, whole + from + values, packed.data() + at);
    });
    // Ranks that do not receive the whole leave here, with `whole` still holding just what they
    // put in.
    if (!gatherParts(ranks, toAll, partStart, packed.data())) return false;
    for (size_t r = 0; r < count; ++r) {
        // This rank's own blocks were copied out of `whole` and are still there.
        if (r == size_t(ranks.rank)) continue;
        eachBlock(r, [&](uint64_t from, uint64_t at, uint64_t values) {
            std::copy(packed.data() + at, packed.data() + at + values, whole + from);
        });
    }
    return true;
}

// Turns lumel offsets into float offsets: {0, 16, 48} times 3 is {0, 48, 144}.
std::vector<uint64_t> timesEach(const std::vector<uint64_t>& offsets, uint64_t factor) {
    std::vector<uint64_t> out(offsets);
    for (uint64_t& value : out) value *= factor;
    return out;
}

// level.images of every job as one array, this rank's jobs filled in.
bool exchangePackedImages(const JobShares& shares, const RankInfo& ranks, bool toAll, LevelLight& level,
                          const std::vector<uint64_t>& offsets) {
    // Entries of other ranks' jobs stay zero until the gather fills them; gatherBlocks reads only
    // this rank's blocks.
    std::vector<PackedColor> all(offsets.back());
    for (const auto& [first, end] : rankBlocks(shares, ranks.rank)) {
        for (size_t job = first; job < end; ++job) {
            const ArgbImage& image = level.images[job];
            std::copy(image.pixels.begin(), image.pixels.begin() + ptrdiff_t(offsets[job + 1] - offsets[job]),
                      all.begin() + ptrdiff_t(offsets[job]));
        }
    }
    if (!gatherBlocks(shares, ranks, toAll, offsets, all.data())) return false;
    for (size_t job = 0; job < level.images.size(); ++job) {
        std::copy(all.begin() + ptrdiff_t(offsets[job]), all.begin() + ptrdiff_t(offsets[job + 1]),
                  level.images[job].pixels.begin());
    }
    return true;
}

// The float lightmaps (level.hdr) the same way, three floats a lumel, bit
// for bit.
void exchangeHdrImages(const JobShares& shares, const RankInfo& ranks, bool toAll, LevelLight& level,
                       const std::vector<uint64_t>& offsets) {
    // The colours are copied as raw bytes into a float array, which holds only while LinearColor
    // is three floats without padding.
    static_assert(sizeof(LinearColor) == 3 * sizeof(float));
    std::vector<float> all(offsets.back() * 3);
    for (const auto& [first, end] : rankBlocks(shares, ranks.rank)) {
        for (size_t job = first; job < end; ++job) {
            const std::vector<LinearColor>& pixels = level.hdr[job].pixels;
            std::memcpy(all.data() + offsets[job] * 3, pixels.data(), pixels.size() * sizeof(LinearColor));
        }
    }
    if (!gatherBlocks(shares, ranks, toAll, timesEach(offsets, 3), all.data())) return;
    for (size_t job = 0; job < level.images.size(); ++job) {
        HdrImage& image = level.hdr[job];
        // A job lit on another rank may have no float image here yet. It must get its full size
        // first, since the copy below takes its length from the pixels.
        if (image.pixels.size() != offsets[job + 1] - offsets[job]) {
            createHdrImage(level.images[job].width, level.images[job].height, image);
        }
        std::memcpy(static_cast<void*>(image.pixels.data()), all.data() + offsets[job] * 3, image.pixels.size() * sizeof(LinearColor));
    }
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

// Must run before any exchange. MPI gets argc and argv by reference because it may take its own
// arguments out of them.
RankInfo startRanks(int& argc, char**& argv) {
    RankInfo info;
#ifdef LMC_WITH_MPI
    // Returning the default info here leaves mpiRunning false, so every later call in this process
    // behaves as a single rank.
    if (!startedAsRank()) return info;
    int provided = 0;
    // FUNNELED promises that only the thread that starts MPI calls it. The exchanges must
    // therefore stay on that thread and out of the workers.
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
    // Safe to call without MPI or a second time, as the flag is cleared after the first; MPI
    // cannot be started again once it is finalized.
    if (mpiRunning) MPI_Finalize();
    mpiRunning = false;
#endif
}

void abortRanks(int code) {
    // MPI_Abort may end the process without flushing the standard streams, so the error message is
    // pushed out first.
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef LMC_WITH_MPI
    if (mpiRunning) MPI_Abort(MPI_COMM_WORLD, code);
#endif
    // Reached when MPI is not running, and it keeps the promise not to return.
    std::exit(code);
}

std::vector<std::pair<size_t, size_t>> rankBlocks(const JobShares& shares, int rank) {
    std::vector<std::pair<size_t, size_t>> out;
    // The last entry of `first` is an end, not a block, hence b + 1. With 2 ranks and 16 blocks
    // rank 1 gets blocks 1, 3, ... 15; with fewer blocks than ranks the late ranks get an empty
    // list.
    for (size_t b = size_t(rank); b + 1 < shares.first.size(); b += size_t(std::max(shares.ranks, 1))) {
        out.emplace_back(shares.first[b], shares.first[b + 1]);
    }
    return out;
}

// Depends on nothing but the costs, so each rank works out the same split by itself and no shares
// need to be sent.
JobShares splitByCost(const std::vector<uint64_t>& costs, int parts) {
    const int ranks = parts;
    const size_t jobs = costs.size();
    std::vector<uint64_t> prefix(jobs + 1, 0);
    for (size_t job = 0; job < jobs; ++job) prefix[job + 1] = prefix[job] + costs[job];
    JobShares shares;
    // Every start begins as `jobs`, so the last entry is already the end of the last block.
    shares.first.assign(size_t(std::max(ranks, 1)) + 1, jobs);
    shares.first[0] = 0;
    // Rank r starts at the job whose cost so far is nearest r / ranks of the
    // whole.
    for (int r = 1; r < ranks; ++r) {
        // The product is taken in long double because the total cost times r could overflow 64
        // bits.
        const uint64_t target = uint64_t((long double)prefix.back() * r / ranks);
        size_t at = size_t(std::lower_bound(prefix.begin(), prefix.end(), target) - prefix.begin());
        // lower_bound finds the first start at or past the target; this steps back when the one
        // before is nearer. Costs 3, 4, 1 in two parts: the starts cost 0, 3, 7, 8 and the target
        // is 4, so index 2 (3 away) gives way to index 1 (1 away).
        if (at > 0 && target - prefix[at - 1] < prefix[std::min(at, jobs)] - target) --at;
        // Keeps the starts in ascending order. One very costly job can make neighbouring starts
        // equal, which leaves an empty block that the exchanges pass over.
        shares.first[size_t(r)] = std::clamp(at, shares.first[size_t(r) - 1], jobs);
    }
    return shares;
}

JobShares shareDirectLight(LightingContext& context, const BakeluxState& state, const LightmapPlan& plan, int ranks) {
    std::vector<uint64_t> costs(plan.lit.size());
    for (size_t job = 0; job < costs.size(); ++job) {
        costs[job] = jobLumels(context, plan, job) * directLumelCost(context, state, plan, job);
    }
    // Splits into blocks, not ranks: 3 ranks make 24 blocks. splitByCost leaves `ranks` at 1, so
    // it is set afterwards; rankBlocks steps by it to deal the blocks out.
    JobShares shares = splitByCost(costs, ranks * kBlocksPerRank);
    shares.ranks = ranks;
    return shares;
}

// The exchange after a pass must be given the same shares the pass was lit with, since the blocks
// differ from those of shareDirectLight.
JobShares shareLumels(const LightingContext& context, const LightmapPlan& plan, int ranks) {
    std::vector<uint64_t> costs(plan.lit.size());
    for (size_t job = 0; job < costs.size(); ++job) costs[job] = jobLumels(context, plan, job);
    JobShares shares = splitByCost(costs, ranks * kBlocksPerRank);
    shares.ranks = ranks;
    return shares;
}

// Parts starting at 0 and 5 with total 12 and limit 8 give two rounds: base 0 with counts 5, 3 at
// 0, 5, then base 8 with counts 0, 4 at 0, 0.
std::vector<ExchangeRound> exchangeRounds(const std::vector<uint64_t>& firstElement, uint64_t limit) {
    std::vector<ExchangeRound> rounds;
    if (firstElement.size() < 2 || limit == 0) return rounds;
    const uint64_t total = firstElement.back();
    // The step is the smaller of the limit and what is left, so base ends exactly on total and
    // cannot wrap past it. A total of zero gives no rounds.
    for (uint64_t base = 0; base < total; base += std::min(limit, total - base)) {
        ExchangeRound round;
        round.base = base;
        const uint64_t end = base + std::min(limit, total - base);
        for (size_t r = 0; r + 1 < firstElement.size(); ++r) {
            // The overlap of rank r's part with the window. Where they do not meet, hi is not
            // above lo, and the rank takes part with a count of zero.
            const uint64_t lo = std::max(firstElement[r], base), hi = std::min(firstElement[r + 1], end);
            round.counts.push_back(hi > lo ? int(hi - lo) : 0);
            round.displacements.push_back(hi > lo ? int(lo - base) : 0);
        }
        rounds.push_back(std::move(round));
    }
    return rounds;
}

uint64_t exchangeImages(const JobShares& shares, const RankInfo& ranks, bool toAll, LevelLight& level) {
    const std::vector<uint64_t> offsets = lumelOffsets(level);
    // The volume of the whole level, not of this rank's share; it is returned only when an
    // exchange took place.
    const uint64_t bytes = offsets.back() * (level.hdrLight ? sizeof(LinearColor) : sizeof(PackedColor));
#ifdef LMC_WITH_MPI
    if (!mpiRunning || ranks.count < 2) return 0;
    // With HDR light the images only give the lightmaps' sizes.
    if (level.hdrLight) {
        exchangeHdrImages(shares, ranks, toAll, level, offsets);
    } else {
        exchangePackedImages(shares, ranks, toAll, level, offsets);
    }
    return bytes;
#else
    (void)shares;
    (void)ranks;
    (void)toAll;
    (void)bytes;
    return 0;
#endif
}

uint64_t exchangeLumelKinds(const JobShares& shares, const RankInfo& ranks, bool toAll, LevelLight& level) {
    const std::vector<uint64_t> offsets = lumelOffsets(level);
#ifdef LMC_WITH_MPI
    if (!mpiRunning || ranks.count < 2) return 0;
    // Every lumel a kind; a job without kinds had every lumel lit in place.
    std::vector<uint8_t> all(offsets.back(), kLitInPlace);
    for (const auto& [first, end] : rankBlocks(shares, ranks.rank)) {
        for (size_t job = first; job < end; ++job) {
            const std::vector<uint8_t>& kinds = level.lumelKinds[job];
            // Jobs without kinds fail this test and keep the kLitInPlace they were filled with.
            if (kinds.size() == offsets[job + 1] - offsets[job]) {
                std::copy(kinds.begin(), kinds.end(), all.begin() + ptrdiff_t(offsets[job]));
            }
        }
    }
    // A rank that does not receive the whole keeps its own lumelKinds untouched.
    if (!gatherBlocks(shares, ranks, toAll, offsets, all.data())) return offsets.back();
    for (size_t job = 0; job < level.images.size(); ++job) {
        const auto begin = all.begin() + ptrdiff_t(offsets[job]), end = all.begin() + ptrdiff_t(offsets[job + 1]);
        const bool allInPlace = std::all_of(begin, end, [](uint8_t k) { return k == kLitInPlace; });
        if (allInPlace) {
            // An empty list stands for "all lit in place", and the seamless pass tests for
            // emptiness to skip its guard work. Storing a full list here would make it treat the
            // job as guarded.
            level.lumelKinds[job].clear();
        } else {
            level.lumelKinds[job].assign(begin, end);
        }
    }
    return offsets.back();
#else
    (void)shares;
    (void)ranks;
    (void)toAll;
    (void)level;
    (void)offsets;
    return 0;
#endif
}

uint64_t exchangeSums(const JobShares& shares, const RankInfo& ranks, const LevelLight& level,
                      std::vector<LinearColor>& sums) {
#ifdef LMC_WITH_MPI
    if (!mpiRunning || ranks.count < 2) return 0;
    std::vector<uint64_t> first;
    // Three floats a lumel, so the offsets are scaled to match the float view of sums. firstLumel
    // needs its closing entry after the last job, as gatherBlocks reads the end of every block.
    for (size_t lumel : level.firstLumel) first.push_back(uint64_t(lumel) * 3);
    static_assert(sizeof(LinearColor) == 3 * sizeof(float));
    // Works in place on sums: this rank's blocks must be filled in, and whatever stands in the
    // other ranks' blocks is overwritten.
    gatherBlocks(shares, ranks, true, first, reinterpret_cast<float*>(sums.data()));
    return uint64_t(sums.size()) * sizeof(LinearColor);
#else
    (void)shares;
    (void)ranks;
    (void)level;
    (void)sums;
    return 0;
#endif
}

// Only rank 0 ends up with the full grid. On the others the grid keeps just the rows they baked.
uint64_t gatherProbeRows(const RankInfo& ranks, ProbeGrid& grid) {
#ifdef LMC_WITH_MPI
    if (!mpiRunning || ranks.count < 2) return 0;
    // Each rank's rows laid end to end (rank 0's first), as floats: per
    // point its coefficients, then its flags' bits.
    constexpr size_t kFloats = sizeof(ProbeCoefficients) / sizeof(float) + 1;
    static_assert(sizeof(ProbeCoefficients) == 27 * sizeof(float) && sizeof(float) == sizeof(uint32_t));
    const size_t width = grid.counts[0], rows = size_t(grid.counts[1]) * grid.counts[2];
    std::vector<uint64_t> first = {0};
    for (int r = 0; r < ranks.count; ++r) {
        // Uses the same lightGridRows split the baking uses, so a rank's part holds the rows it
        // baked.
        const ProbeRows mine = lightGridRows(r, ranks.count);
        first.push_back(first.back() + uint64_t(probeRowCount(mine, rows)) * width * kFloats);
    }
    std::vector<float> all(first.back());
    auto visitRows = [&](int r, auto&& copy) {
        const ProbeRows of = lightGridRows(r, ranks.count);
        float* at = all.data() + first[size_t(r)];
        // Visits a rank's rows in one fixed order for packing and unpacking alike; k is the
        // point's index in the whole grid and `at` moves on by one point's floats each time.
        for (size_t row = of.first; row < rows; row += of.step) {
            for (size_t k = row * width; k < (row + 1) * width; ++k, at += kFloats) copy(k, at);
        }
    };
    visitRows(ranks.rank, [&](size_t k, float* at) {
        std::memcpy(at, grid.probes[k].c.data(), sizeof(ProbeCoefficients));
        // The flags are copied as bits, not converted to a number, so every bit pattern comes back
        // unchanged.
        std::memcpy(at + kFloats - 1, &grid.flags[k], sizeof(uint32_t));
    });
    if (!gatherParts(ranks, false, first, all.data())) return first.back() * sizeof(float);
    // Starts at 1 because rank 0's own rows are already in its grid.
    for (int r = 1; r < ranks.count; ++r) {
        visitRows(r, [&](size_t k, const float* at) {
            std::memcpy(grid.probes[k].c.data(), at, sizeof(ProbeCoefficients));
            std::memcpy(&grid.flags[k], at + kFloats - 1, sizeof(uint32_t));
        });
    }
    return first.back() * sizeof(float);
#else
    (void)ranks;
    (void)grid;
    return 0;
#endif
}

void sumOverRanks(const RankInfo& ranks, std::vector<uint64_t>& counts) {
#ifdef LMC_WITH_MPI
    if (!mpiRunning || ranks.count < 2) return;
    // Adds entry by entry in place, so every rank must pass the same counters in the same order.
    MPI_Allreduce(MPI_IN_PLACE, counts.data(), int(counts.size()), MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
#else
    (void)ranks;
    (void)counts;
#endif
}

namespace {

// A steady clock does not jump when the system time is set. Its zero point is arbitrary, so only
// differences between two readings mean anything.
double clockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of all threads of the process together: eight threads busy for 2 s add 16 s, so
// dividing by the wall time shows how many were at work.
double processorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

void startRankTimes(RankTimes& times) {
    const char* file = std::getenv("BAKELUX_RANK_TIMES");
    // A variable that is set but empty leaves the timing off.
    times.enabled = file && *file;
    if (!times.enabled) return;
    times.file = file;
    times.mark = clockSeconds();
    times.cpuMark = processorSeconds();
}

void markPhase(RankTimes& times, const char* name, char kind, uint64_t bytes) {
    if (!times.enabled) return;
    const double now = clockSeconds(), cpu = processorSeconds();
    times.phases.push_back(RankPhase{name, kind, now - times.mark, cpu - times.cpuMark, bytes});
    // The reading that ends this phase also starts the next, so the phases join without gaps and
    // add up to the whole time since startRankTimes.
    times.mark = now;
    times.cpuMark = cpu;
}

void waitForRanks(const RankInfo& ranks, RankTimes& times, const char* name) {
    if (!times.enabled) return;
#ifdef LMC_WITH_MPI
    // The barrier runs only with the timing on, so the timing must be on for all ranks or for
    // none.
    if (mpiRunning && ranks.count > 1) MPI_Barrier(MPI_COMM_WORLD);
#else
    (void)ranks;
#endif
    markPhase(times, name, 'W');
}

void reportRankTimes(const RankInfo& ranks, const RankTimes& times) {
    if (!times.enabled) return;
    // Every rank went through the same phases.
    std::vector<double> mine;
    for (const RankPhase& phase : times.phases) {
        mine.push_back(phase.seconds);
        mine.push_back(phase.cpuSeconds);
    }
    std::vector<double> all = mine;
#ifdef LMC_WITH_MPI
    if (mpiRunning && ranks.count > 1) {
        // Rank r's values start at r times mine.size(), two to a phase: with 5 phases, phase 3 of
        // rank 2 is at 2 x 10 + 6 = 26 (wall) and 27 (processor).
        all.assign(mine.size() * size_t(ranks.count), 0.0);
        MPI_Gather(mine.data(), int(mine.size()), MPI_DOUBLE, all.data(), int(mine.size()), MPI_DOUBLE, 0,
                   MPI_COMM_WORLD);
    }
#endif
    // Must come after the gather, which needs every rank to take part.
    if (ranks.rank != 0) return;
    std::FILE* out = std::fopen(times.file.c_str(), "w");
    // A file that cannot be opened only loses the timings; the bake goes on.
    if (!out) return;
    for (size_t p = 0; p < times.phases.size(); ++p) {
        const RankPhase& phase = times.phases[p];
        std::fprintf(out, "%s\t%c\t%llu", phase.name.c_str(), phase.kind, static_cast<unsigned long long>(phase.bytes));
        for (int r = 0; r < ranks.count; ++r) {
            const double* seconds = all.data() + size_t(r) * mine.size() + 2 * p;
            std::fprintf(out, "\t%.6f\t%.6f", seconds[0], seconds[1]);
        }
        std::fprintf(out, "\n");
    }
    std::fclose(out);
}
