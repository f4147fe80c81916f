// Runs the real Meshport on a scene in a fresh folder and collects what it
// printed and wrote (base name "map").
#pragma once

#include <string>
#include <vector>

#include "formats/briq.h"
#include "tests/meshport/chunkwriter.h"
#include "tests/support/testutil.h"

struct SceneRun {
    testutil::RunResult run;
    std::vector<std::string> lines;  // console output split at line ends
    bool meshWritten = false;
    bool scriptWritten = false;
    BriqFile mesh;       // map.1.briq when written
    std::string script;  // map.scr when written, CR LF kept
};

inline SceneRun runBytes(const std::vector<uint8_t>& file, const std::vector<std::string>& args = {"map"}) {
    testutil::TempDir dir;
    testutil::writeBytes(dir.file("map.3ds"), file);
    SceneRun result;
    result.run = testutil::runProgram(MESHPORT_EXE, args, dir.path.string());
    result.lines = testutil::splitLines(result.run.output);
    result.meshWritten = testutil::fileExists(dir.file("map.1.briq"));
    result.scriptWritten = testutil::fileExists(dir.file("map.scr"));
    if (result.meshWritten) readBriqFile(dir.file("map.1.briq"), result.mesh);
    if (result.scriptWritten) result.script = testutil::readText(dir.file("map.scr"));
    return result;
}

inline SceneRun runScene(const chunkwriter::Chunk& scene, const std::vector<std::string>& args = {"map"}) {
    return runBytes(chunkwriter::bytes(scene), args);
}

// True when the console output holds exactly this line.
inline bool hasLine(const SceneRun& r, const std::string& line) {
    for (const std::string& l : r.lines)
        if (l == line) return true;
    return false;
}
