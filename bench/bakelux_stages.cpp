// The generator's driver in process, with its counters; see
// bakelux_stages.h.
#include "bench/bakelux_stages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bakelux/output/lightmaps.h"
#include "formats/run.h"

namespace {

// The driver prints to stdout; while a bake runs that goes to a file.
struct ConsoleToFile {
    int saved = -1;

    explicit ConsoleToFile(const std::string& name) {
        // Text already buffered belongs to the console, so it must leave before the descriptor
        // changes.
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Checked before dup2, so a failure here leaves stdout where it was.
        if (saved < 0 || file < 0) failRun("bench: cannot write %s", name.c_str());
        dup2(file, STDOUT_FILENO);
        close(file);
    }
    ~ConsoleToFile() {
        // Flushing before the descriptor is restored puts the last buffered lines in the log and
        // not on the console.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
};

// A copy of the level named base.bench whose script ends with extra.
std::string levelWithScriptExtra(const std::string& base, const std::string& extra) {
    namespace fs = std::filesystem;
    const std::string copy = base + ".bench";
    fs::copy_file(base + ".1.briq", copy + ".1.briq", fs::copy_options::overwrite_existing);
    std::ifstream script(base + ".scr", std::ios::binary);
    std::ofstream out(copy + ".scr", std::ios::binary | std::ios::trunc);
    // The newline before extra keeps it off the script's last line when that line has no line end
    // of its own.
    out << script.rdbuf() << "\n" << extra << "\n";
    // Covers reading as well: streaming a buffer that yields no characters sets the fail bit on
    // out, so a missing or empty script ends here too.
    if (!script || !out) failRun("bench: cannot write %s.scr", copy.c_str());
    return copy;
}

// What the plan gave base.lmdb: its non-empty records and their pixels.
void countRecords(const BakeluxState& state, BakeCounts& counts) {
    // The plan is worked out again from the state the bake left, not read back from the file, so
    // the format must carry the same settings the bake used.
    LightmapFormat format;
    format.lumelSize = state.settings.lightmap.LUMEL_SIZE;
    format.maxSize = state.settings.lightmap.MAX_SIZE;
    LightmapPlan plan;
    if (!planLightmaps(state.triangleTable, state.disabledSubsets, format, plan)) throw std::bad_alloc();
    for (size_t t = 0; t < plan.actions.size(); ++t) {
        if (plan.actions[t] == kNoLightmap) continue;
        const LightmapSize size = lightmapSize(state.triangleTable[t], format.lumelSize, format.maxSize);
        // Widened before multiplying, so the product is formed in 64 bits.
        const uint64_t pixels = uint64_t(size.width) * size.height;
        // The comparison adds 1 or 0: a 4 x 8 record counts as one lightmap and 32 lumels, a
        // record without pixels as none.
        counts.lightmaps += pixels > 0;
        counts.writtenLumels += pixels;
    }
}

}  // namespace

BakeCounts bakeInProcess(BakeluxState& state, const std::string& base, const std::string& letters,
                         const std::string& scriptExtra) {
    const std::string baked = scriptExtra.empty() ? base : levelWithScriptExtra(base, scriptExtra);
    // With scriptExtra the suffix appears twice: base gives base.bench.bench.log.
    const std::string logName = baked + ".bench.log";
    // Holds pointers into baked and letters, so both strings must stay alive and unchanged during
    // the run.
    const std::vector<const char*> argv = {"Bakelux", baked.c_str(), letters.c_str()};
    int exitCode = 0;
    try {
        // Lives only inside the try block, so stdout is back on the console before a handler runs
        // or the counts are taken.
        ConsoleToFile console(logName);
        exitCode = runBakelux(state, int(argv.size()), argv.data());
    } catch (const RunError& error) {
        // Shows only the first line of the error; without a line break, find returns npos and
        // substr keeps the whole text.
        std::fprintf(stderr, "bench: the bake ended with \"%s\"; its console text is in %s\n",
                     error.text.substr(0, error.text.find('\n')).c_str(), logName.c_str());
        throw;
    }
    if (exitCode != 0) {
        std::fprintf(stderr, "bench: %s.2.briq could not be written; see %s\n", baked.c_str(), logName.c_str());
        failRunText("", exitCode);
    }
    BakeCounts counts;
    counts.triangles = state.sceneMesh.header.triangleCount;
    counts.shadowRays = state.counters.shadowRays;
    counts.shadedLumels = state.counters.litLumels;
    counts.skyRays = state.counters.skyRays;
    counts.occlusionRays = state.counters.occlusionRays;
    counts.bounceRays = state.counters.bounceRays;
    counts.levelLightingSeconds = state.counters.levelLightingSeconds;
    counts.bounceSeconds = state.counters.bounceSeconds;
    counts.lightGridSeconds = state.counters.lightGridSeconds;
    counts.levelLightingCpuSeconds = state.counters.levelLightingCpuSeconds;
    counts.bounceCpuSeconds = state.counters.bounceCpuSeconds;
    counts.lightGridCpuSeconds = state.counters.lightGridCpuSeconds;
    // Needs the triangle table and settings in state, so it runs only after a successful bake.
    countRecords(state, counts);
    return counts;
}
