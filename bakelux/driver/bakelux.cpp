// The generator's driver and its own steps. See bakelux.h.
#include "bakelux/driver/bakelux.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "bakelux/level/estimate.h"
#include "bakelux/output/light_grid_file.h"
#include "bakelux/output/lightmaps.h"
#include "bakelux/passes/bounce.h"
#include "bakelux/passes/direct_light.h"
#include "bakelux/passes/jobs.h"
#include "bakelux/passes/light_grid.h"
#include "bakelux/passes/ranks.h"
#include "bakelux/passes/seamless.h"
#include "formats/hdr_lmdb.h"
#include "formats/run.h"

namespace {

const char* const kBanner = "Bakelux v0.2b - lightmap generator\n\n";

const char* const kUsage =
    "  USAGE: Bakelux.exe base_name [quality settings]\n\n"
    "  Where base_name is the filename without extension of the files\n"
    "  used as input. Quality settings can be the following (type they together):\n\n"
    "    A - Enable alpha channel.\n"
    "    F - Disable lightmap filtering.\n"
    "    H - Enable hight quality shadows (oversample).\n"
    "    S - Disable shadows.\n\n"
    "  Example: Bakelux.exe stage1 saf\n\n"
    "  See Bakelux.txt for details.\n";

const char* const kLumelSizeWarning =
    "- Warning! Lumel size (lightmap.lumel_size) not specified in the script file.\n"
    "  A default value of 8 will be used. However, each map needs a specific\n"
    "  value based on map's dimensions. You should provide a lumel size, please\n"
    "  read bakelux.txt for details about how to calculate an appropriate lumel\n"
    "  size value for your map.\n"
    "  Using a non appropriate value may cause the generation of too many\n"
    "  or too few lightmaps.";

// One option letter, already upper-cased; unknown letters are reported and
// the run goes on.
void applyOption(BakeluxState& state, char letter) {
    switch (letter) {
        case 'A':
            state.alphaShadows = true;
            std::printf(">> Alpha channel ENABLED.\n");
            break;
        case 'F':
            state.filterEnabled = false;
            std::printf(">> Lightmap filtering DISABLED.\n");
            break;
        case 'H':
            state.highQualityShadows = true;
            std::printf(">> Hight quality shadows ENABLED.\n");
            break;
        case 'S':
            state.shadowsEnabled = false;
            std::printf(">> Shadows DISABLED.\n");
            break;
        default:
            std::printf("ERROR: Unkown quality setting: %c\n", letter);
            break;
    }
}

// Reads one line without its LF or CR LF end; false at the end of the file
// or on a read error (tell them apart with ferror).
bool readTextLine(std::FILE* file, std::string& line) {
    line.clear();
    int c = std::getc(file);
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        line += static_cast<char>(c);
        c = std::getc(file);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// The settings, lights and disabled subsets the script left, into the state.
void keepScriptResults(BakeluxState& state) {
    state.settings = scriptSettings();
    state.lights = takeScriptLights();
    const size_t subsets = state.sceneMesh.header.subsetCount;
    state.disabledSubsets.assign(subsets, 0);
    for (size_t s = 0; s < subsets; ++s) state.disabledSubsets[s] = scriptDisablesSubset(uint32_t(s)) ? 1 : 0;
    state.skySubsets.assign(subsets, 0);
    for (size_t s = 0; s < subsets; ++s) state.skySubsets[s] = scriptSkySubset(uint32_t(s)) ? 1 : 0;
}

// The sequence between the command line and base.2.briq.
void runStages(BakeluxState& state, int argc, const char* const* argv) {
    readCommandLine(state, argc, argv);
    if (state.ranks.count > 1) std::printf("* Baking on %d ranks.\n", state.ranks.count);
    // Rank 0 alone locks, logs and writes.
    if (state.ranks.rank == 0) lockRun(state.files, state.baseName);
    if (state.ranks.rank != 0) state.log.enabled = false;
    applyLightScript(state);
    checkLightmapMaxSize(state);
    settleLumelSize(state);
    loadTextures(state);
    buildOctreeStage(state);
    planTriangles(state);
    markPhase(state.times, "load", 'R');
    writeLightmaps(state);
}

// base.lmdb, base.2.briq and base.lm.log take their final names together,
// and only after a run that succeeded; an old log goes when this run had
// nothing to log.
void commitRun(BakeluxState& state, int exitCode) {
    closeLog(state);
    if (exitCode != 0) {
        abandonRun(state.files);
        return;
    }
    if (!state.log.created) removeOnCommit(state.files, state.baseName + ".lm.log");
    // An HDR database of an earlier bake would no longer match base.lmdb.
    if (!state.settings.lightmap.HDR) removeOnCommit(state.files, hdrDatabaseName(state.baseName));
    commitOutputs(state.files);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor seconds every thread of the process has used so far.
double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// The light grid over the level's light as it stands (after the bounces,
// before the ambient colour joins them), when LIGHTGRID asks for one. Every
// rank bakes its rows of it, and rank 0 gathers them.
void bakeLightGridIfWanted(BakeluxState& state, LightingContext& context, const LevelLight& level,
                           bool ambientInImages, ProbeGrid& grid) {
    if (!lightGridEnabled(state.settings)) return;
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = processorSeconds();
    Vec3f lo, hi;
    levelBox(state.sceneMesh, lo, hi);
    grid = planProbeGrid(lo, hi, state.settings.lightgrid);
    bakeProbeGrid(context, level, state.settings, ambientInImages, grid,
                  lightGridRows(state.ranks.rank, state.ranks.count));
    markPhase(state.times, "light grid", 'P');
    if (state.ranks.count > 1) {
        showWholeProgress("Baking light grid", size_t(grid.counts[1]) * grid.counts[2]);
        waitForRanks(state.ranks, state.times, "light grid wait");
        markPhase(state.times, "light grid exchange", 'X', gatherProbeRows(state.ranks, grid));
    }
    state.counters.lightGridSeconds = secondsSince(start);
    state.counters.lightGridCpuSeconds = processorSeconds() - processorStart;
}

// The share of the jobs each rank lights in direct light, and in the
// bounce passes: all of them on one rank.
JobShares directShares(LightingContext& context, const BakeluxState& state, const LightmapPlan& plan) {
    if (state.ranks.count < 2) return JobShares{{0, plan.lit.size()}, 1};
    return shareDirectLight(context, state, plan, state.ranks.count);
}

JobShares bounceShares(const LightingContext& context, const BakeluxState& state, const LightmapPlan& plan) {
    if (state.ranks.count < 2) return JobShares{{0, plan.lit.size()}, 1};
    return shareLumels(context, plan, state.ranks.count);
}

// The bounce passes over the level's light, the ranks sharing the lumels
// evenly (each casts the same rays) and exchanging each pass's gathered
// light before it is added; the light grid after the last pass; then each
// rank adds the ambient colour to its share, which rank 0 gathers.
void bounceLevel(BakeluxState& state, LightingContext& context, const LightmapPlan& plan, LevelLight& level,
                 ProbeGrid& grid) {
    const JobShares shares = bounceShares(context, state, plan);
    const std::vector<std::pair<size_t, size_t>> blocks = rankBlocks(shares, state.ranks.rank);
    const bool oneRank = state.ranks.count < 2;
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = processorSeconds();
    BounceRun bounces{.context = context, .plan = plan, .level = level};
    beginBounces(bounces, state.settings.bounce);
    markPhase(state.times, "bounce setup", 'R');
    for (int32_t pass = 0; bounceTraced(bounces) && pass < state.settings.bounce.COUNT; ++pass) {
        const std::string name = "bounce " + std::to_string(pass + 1);
        for (const auto& [first, end] : blocks) gatherBounce(bounces, uint32_t(pass), first, end, oneRank);
        markPhase(state.times, name.c_str(), 'P');
        if (!oneRank) showWholeProgress("Bouncing light", plan.lit.size());
        waitForRanks(state.ranks, state.times, (name + " wait").c_str());
        const uint64_t bytes = exchangeSums(shares, state.ranks, level, bounces.gathered);
        markPhase(state.times, (name + " exchange").c_str(), 'X', bytes);
        sumBouncePass(bounces);
        markPhase(state.times, (name + " sum").c_str(), 'R');
    }
    state.counters.bounceSeconds = secondsSince(start);
    state.counters.bounceCpuSeconds = processorSeconds() - processorStart;
    bakeLightGridIfWanted(state, context, level, false, grid);
    for (const auto& [first, end] : blocks) addBouncedLight(bounces, PackedColor(state.settings.ambient.COLOR), first, end);
    markPhase(state.times, "ambient", 'P');
    waitForRanks(state.ranks, state.times, "ambient wait");
    markPhase(state.times, "ambient exchange", 'X', exchangeImages(shares, state.ranks, false, level));
    state.counters.bounceRays += bounces.bounceRays;
    state.counters.occlusionRays += bounces.occlusionRays;
}

// The passes over the whole level's light, in order: direct light (each
// rank its share, then exchanged), the seamless filter's neighbours (and
// with the leak guard, the lumels it moved or found enclosed shared among
// them), each bounce, the light grid (rank 0); then rank 0 writes every
// record.
void writeFromWholeLevel(BakeluxState& state, LightingContext& context, const LightmapPlan& plan,
                         LightmapOutput& output, ProbeGrid& grid) {
    LevelLight level;
    beginLevelLight(plan, hdrLightingWanted(state.settings.lightmap), level);
    const JobShares shares = directShares(context, state, plan);
    const bool oneRank = state.ranks.count < 2;
    const bool bounces = bounceEnabled(state.settings) && context.setup.indirect;
    // The bounces and the light grid read every lightmap on every rank;
    // without them only rank 0 reads on.
    const bool everyRankReadsOn = bounces || lightGridEnabled(state.settings);
    if (!oneRank) sizeLevelImages(context, plan, level);
    markPhase(state.times, "share", 'R');
    const auto lightingStart = std::chrono::steady_clock::now();
    const double lightingProcessorStart = processorSeconds();
    for (const auto& [first, end] : rankBlocks(shares, state.ranks.rank)) lightLevel(context, plan, first, end, oneRank, level);
    markPhase(state.times, "direct light", 'P');
    if (!oneRank) showWholeProgress("Lighting lumels", plan.lit.size());
    waitForRanks(state.ranks, state.times, "direct light wait");
    uint64_t bytes = exchangeImages(shares, state.ranks, everyRankReadsOn, level);
    bytes += exchangeLumelKinds(shares, state.ranks, everyRankReadsOn, level);
    markPhase(state.times, "direct light exchange", 'X', bytes);
    state.counters.levelLightingSeconds = secondsSince(lightingStart);
    state.counters.levelLightingCpuSeconds = processorSeconds() - lightingProcessorStart;
    if (everyRankReadsOn || state.ranks.rank == 0) {
        if (state.settings.lightmap.SEAMLESS) {
            findGridNeighbours(state.sceneMesh, state.triangleTable, plan, context.format.lumelSize, level);
            fillEnclosedFromNeighbours(level);
        }
    }
    markPhase(state.times, "seamless", 'R');
    if (bounces) {
        bounceLevel(state, context, plan, level, grid);
    } else {
        bakeLightGridIfWanted(state, context, level, true, grid);
    }
    if (state.ranks.rank != 0) return;
    writeLevelLightmaps(state, plan, level, output);
}

// What the workers of every rank counted, into the run's counters.
void countRays(BakeluxState& state, const LightingContext& context) {
    BakeCounters& c = state.counters;
    addWorkerCounts(context, c);
    std::vector<uint64_t> counts = {c.shadowRays, c.litLumels, c.skyRays, c.occlusionRays, c.bounceRays};
    sumOverRanks(state.ranks, counts);
    c.shadowRays = counts[0];
    c.litLumels = counts[1];
    c.skyRays = counts[2];
    c.occlusionRays = counts[3];
    c.bounceRays = counts[4];
}

}  // namespace

int runBakelux(BakeluxState& state, int argc, const char* const* argv) {
    std::printf("%s", kBanner);
    startRankTimes(state.times);
    int exitCode = state.ranks.rank == 0 ? 1 : 0;
    runAbandoningOnFailure(state.files, [&] {
        try {
            runStages(state, argc, argv);
        } catch (const std::bad_alloc&) {
            failRunText("ERROR: Not enough memory.\n");
        } catch (const std::length_error&) {
            failRunText("ERROR: Not enough memory.\n");
        }
        if (state.ranks.rank == 0) {
            exitCode = writeResultMesh(state);
            commitRun(state, exitCode);
        }
        markPhase(state.times, "write mesh", '0');
        reportRankTimes(state.ranks, state.times);
    });
    unlockRun(state.files);
    std::printf("Done! ;)\n\n");
    std::fflush(stdout);
    return exitCode;
}

void fatalExit(BakeluxState& state, int code) {
    closeLog(state);
    std::fflush(stdout);
    // The other ranks may wait in an exchange: the whole job ends.
    if (state.ranks.count > 1) abortRanks(code);
    std::exit(code);
}

void readCommandLine(BakeluxState& state, int argc, const char* const* argv) {
    if (argc < 2) failRunText(std::string(kUsage) + "\n");
    state.baseName = argv[1];
    if (argc < 3) return;
    for (char letter : upperCaseAscii(argv[2])) applyOption(state, letter);
    std::printf("\n");
}

void loadMesh(BakeluxState& state) {
    loadRunMesh(state.baseName + ".1.briq", state.sceneMesh);
    state.triangleTable.assign(state.sceneMesh.header.triangleCount, TriangleData{});
}

void applyLightScript(BakeluxState& state) {
    resetScriptState();
    ScriptRegistry registry;
    if (!registerScriptObjects(registry)) failRun("Error initializing script language.");
    std::printf("* Script language initialized.\n");

    // The mesh comes before the script: the disabled subsets are kept for
    // the mesh's subsets only.
    loadMesh(state);

    if (!runScript(state, registry)) failRun("Error running script file.");
    std::printf("* Script file successfully processed.\n");
    keepScriptResults(state);
}

bool runScript(const BakeluxState& state, ScriptRegistry& registry) {
    const std::string name = state.baseName + ".scr";
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) {
        std::printf("File [%s] not found!\n", name.c_str());
        return false;
    }
    // Empty and comment lines count, so the numbers match an editor's.
    unsigned long long lineNumber = 0;
    std::string line;
    while (readTextLine(file, line)) {
        ++lineNumber;
        const std::string error = evaluateLine(registry, line);
        if (!error.empty()) {
            std::printf("Error processing script on line %llu.\nDescription: %s\n", lineNumber,
                        error.c_str());
            std::fclose(file);
            return false;
        }
    }
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed) {
        std::printf("Error reading file [%s].\n", name.c_str());
        return false;
    }
    return true;
}

void checkLightmapMaxSize(const BakeluxState& state) {
    const int32_t maxSize = state.settings.lightmap.MAX_SIZE;
    if (maxSize >= 0 && maxSize <= 65535) return;
    failRun("ERROR: lightmap.max_size is %d; it must lie between 0 and 65535.", static_cast<int>(maxSize));
}

void settleLumelSize(BakeluxState& state) {
    ScriptSettings& settings = state.settings;
    if (settings.lightmap.LUMEL_SIZE < 0) {
        settings.lightmap.LUMEL_SIZE = 8.0f;
        logLine(state, kLumelSizeWarning);
    }
    if (settings.collision.SAFE_DISTANCE < 0) {
        settings.collision.SAFE_DISTANCE = settings.lightmap.LUMEL_SIZE / 4.0f;
    }
}

int writeResultMesh(BakeluxState& state) {
    state.outputName = state.baseName + ".2" + ".briq";
    if (!writeBriqFile(stageOutput(state.files, state.outputName), state.sceneMesh)) {
        std::printf("Error writing file [%s].\n", state.outputName.c_str());
        return 1;
    }
    return 0;
}

void writeLightmaps(BakeluxState& state) {
    LightmapFormat format;
    format.lumelSize = state.settings.lightmap.LUMEL_SIZE;
    format.maxSize = state.settings.lightmap.MAX_SIZE;
    format.filterEnabled = state.filterEnabled;
    LightmapPlan plan;
    if (!planLightmaps(state.triangleTable, state.disabledSubsets, format, plan)) throw std::bad_alloc();
    refuseOversizedBake(state, plan, format);
    LightingContext context;
    buildLightingContext(context, state, plan);
    markPhase(state.times, "context", 'R');
    const bool writer = state.ranks.rank == 0;
    LightmapOutput output;
    if (writer) openLightmapDatabase(state, format, output);
    if (writer && hdrLightingWanted(state.settings.lightmap)) {
        openHdrLightmapDatabase(state, state.settings.lightmap, output);
    }
    ProbeGrid grid;
    // Several ranks exchange whole passes, so they always light the whole
    // level; the records are the same as streamed ones.
    if (needsWholeLevel(state.settings) || state.ranks.count > 1) {
        writeFromWholeLevel(state, context, plan, output, grid);
    } else {
        writeStreamedLightmaps(state, context, plan, output);
        markPhase(state.times, "light and write", 'P');
    }
    countRays(state, context);
    if (writer) closeLightmapDatabase(output);
    if (writer && lightGridEnabled(state.settings)) writeLightGridFile(state, grid);
    markPhase(state.times, "write", '0');
}
