// The generator's run-wide state and the driver steps around the stages.
// See bakelux.h.
#include "bakelux/bakelux.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>

#include "bakelux/lights.h"
#include "bakelux/sse.h"

// The one instance that the functions below read and change directly instead of taking it as a
// parameter. Its baseName must be set before loadMesh, runScript, writeResultMesh or the first
// logLine, which build their file names from it.
BakeluxState runState;

namespace {

const char* const kLumelSizeWarning =
    "- Warning! Lumel size (lightmap.lumel_size) not specified in the script file.\n"
    "  A default value of 8 will be used. However, each map needs a specific\n"
    "  value based on map's dimensions. You should provide a lumel size, please\n"
    "  read bakelux.txt for details about how to calculate an appropriate lumel\n"
    "  size value for your map.\n"
    "  Using a non appropriate value may cause the generation of too many\n"
    "  or too few lightmaps.";

// The log is a text file with CR LF line ends, also for the breaks inside
// a multi-line text.
void appendLogText(std::FILE* file, const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // The CR goes in before the LF it belongs to, so a text that already holds CR LF would
        // come out with two CRs.
        if (c == '\n') out += '\r';
        out += c;
    }
    out += "\r\n";
    std::fwrite(out.data(), 1, out.size(), file);
}

// Reads one line without its LF or CR LF end; false at the end of the file
// or on a read error (tell them apart with ferror).
bool readTextLine(std::FILE* file, std::string& line) {
    // Only an end of file before the first byte gives false, so a last line without a line end
    // still counts: "a", LF, "b" yields "a", then "b", then false. An empty line gives true with
    // an empty string.
    line.clear();
    int c = std::getc(file);
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        line += static_cast<char>(c);
        c = std::getc(file);
    }
    // Just one CR is removed, and only at the end; a CR inside the line stays in the text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

// The console gets the text before the log is touched, so a log that cannot be opened costs no
// message. The file is opened on the first call and stays open until closeLog.
void logLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    if (!runState.logEnabled) return;
    if (!runState.logOpen) {
        const std::string name = runState.baseName + ".lm.log";
        // Binary mode matters because appendLogText writes the CRs itself; a text mode that
        // translates line ends would double them. The mode also empties a log left by an earlier
        // run.
        runState.logFile = std::fopen(name.c_str(), "wb");
        if (!runState.logFile) {
            std::printf("ERROR: cannot open/create log file.\n");
            // Switching the log off makes the error appear once instead of at every later line.
            runState.logEnabled = false;
            return;
        }
        runState.logOpen = true;
    }
    appendLogText(runState.logFile, text);
}

void closeLog() {
    // A second call does nothing. Call this after the last logLine: a later one would open the
    // file again and empty it.
    if (!runState.logOpen) return;
    std::fclose(runState.logFile);
    runState.logFile = nullptr;
    runState.logOpen = false;
}

// std::exit does not unwind the stack, so destructors of the callers' local objects do not run;
// the log is therefore closed here explicitly.
void fatalExit(int code) {
    closeLog();
    std::fflush(stdout);
    std::exit(code);
}

void loadMesh() {
    const std::string name = runState.baseName + ".1.briq";
    BriqFile& mesh = runState.sceneMesh;
    readBriqFile(name, mesh);
    if (!mesh.loaded) {
        std::printf("Error loading file [%s].\n", name.c_str());
        fatalExit(1);
    }
    std::printf("* 3D Data successfully loaded (%u tris in %u subsets).\n",
                unsigned{mesh.header.triangleCount}, unsigned{mesh.header.subsetCount});
    // Both counts come from the file's header. A count too large for memory throws bad_alloc, one
    // beyond the vector's own limit throws length_error, and both end the run with the same
    // message. Every subset starts as 0, not disabled.
    try {
        runState.disabledSubsets.assign(mesh.header.subsetCount, 0);
        runState.triangleTable.assign(mesh.header.triangleCount, TriangleData{});
    } catch (const std::bad_alloc&) {
        std::printf("ERROR: Not enough memory.\n");
        fatalExit(1);
    } catch (const std::length_error&) {
        std::printf("ERROR: Not enough memory.\n");
        fatalExit(1);
    }
}

bool runScript(ScriptRegistry& registry) {
    const std::string name = runState.baseName + ".scr";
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
        // An empty string means the line was accepted; any other text is the description to print,
        // and the first such line stops the script.
        const std::string error = evaluateLine(registry, line);
        if (!error.empty()) {
            std::printf("Error processing script on line %llu.\nDescription: %s\n", lineNumber,
                        error.c_str());
            std::fclose(file);
            return false;
        }
    }
    // readTextLine gives false both at the end and on a read error, so the error flag decides, and
    // it must be read before fclose ends the stream's life.
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed) {
        std::printf("Error reading file [%s].\n", name.c_str());
        return false;
    }
    return true;
}

void checkLightmapMaxSize() {
    if (LIGHTMAP.MAX_SIZE >= 0 && LIGHTMAP.MAX_SIZE <= 65535) return;
    std::printf("ERROR: lightmap.max_size is %d; it must lie between 0 and 65535.\n",
                static_cast<int>(LIGHTMAP.MAX_SIZE));
    fatalExit(1);
}

// The lumel size has to be settled first because the safe distance is derived from it: both unset
// gives 8 and 2, a lumel size of 16 gives 4. Only negative values count as unset, so an explicit 0
// stays.
void settleLumelSize() {
    if (LIGHTMAP.LUMEL_SIZE < 0) {
        LIGHTMAP.LUMEL_SIZE = 8.0f;
        logLine(kLumelSizeWarning);
    }
    if (COLLISION.SAFE_DISTANCE < 0) {
        COLLISION.SAFE_DISTANCE = LIGHTMAP.LUMEL_SIZE / 4.0f;
    }
}

// A setting of 0 or less selects the hardware count, itself raised to 1 when unknown. With setting
// 0, 8 hardware threads and 3 triangles the result is 3; with no triangles the last step lifts 0
// back to 1.
uint32_t lightingThreadCount(int32_t setting, unsigned hardwareThreads, uint32_t triangleCount) {
    uint64_t threads = setting > 0 ? uint64_t(setting) : std::max(hardwareThreads, 1u);
    threads = std::min<uint64_t>(threads, triangleCount);
    return uint32_t(std::max<uint64_t>(threads, 1));
}

// Needs the mesh loaded, since the triangle count limits the number of workers.
void createLightingWorkers() {
    const uint32_t count = lightingThreadCount(LIGHTMAP.THREADS, std::thread::hardware_concurrency(),
                                               runState.sceneMesh.header.triangleCount);
    try {
        runState.lightingWorkers.resize(count);
    } catch (const std::bad_alloc&) {
        std::printf("ERROR: Not enough memory.\n");
        fatalExit(1);
    } catch (const std::length_error&) {
        std::printf("ERROR: Not enough memory.\n");
        fatalExit(1);
    }
}

int writeResultMesh() {
    runState.outputName = runState.baseName + ".2" + ".briq";
    if (!writeBriqFile(runState.outputName, runState.sceneMesh)) {
        std::printf("Error writing file [%s].\n", runState.outputName.c_str());
        return 1;
    }
    return 0;
}

void releaseRunState() {
    releaseLights();
    releaseOctreeStage();
    releaseTextures();
    freeBriqFile(runState.sceneMesh);
    // Swapping with an empty temporary gives the memory back at once, whereas clear() would keep
    // the capacity.
    std::vector<uint8_t>().swap(runState.disabledSubsets);
    TriangleTable().swap(runState.triangleTable);
}

// ---------------------------------------------------------------------------
// The stages declared in bakelux.h live in their own units: loadTextures and
// releaseTextures in textures.cpp, buildOctreeStage, releaseOctreeStage and
// planTriangles in planning.cpp, allocateShadowSamples and writeLightmaps in
// lightmaps.cpp.
