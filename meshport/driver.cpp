// The converter's run: command line and the stages in order; see driver.h.
#include "meshport/driver.h"

#include <cstdio>
#include <new>
#include <string>

#include "formats/run.h"
#include "meshport/mesh.h"
#include "meshport/reader3ds.h"
#include "meshport/script.h"

namespace {

const char kBanner[] = "Meshport v0.1a - 3DS scene to BRIQ mesh and light script converter\n\n";

const char kUsage[] =
    "  USAGE: Meshport.exe base_name [-scr]\n"
    "\n"
    "  Where base_name is the filename without extension of the file\n"
    "  used as input. And [-scr] is an optional parameter that enables\n"
    "  light info output to a .SCR file. Example:\n"
    "\n"
    "    Meshport map -scr\n"
    "\n"
    "  Warning! Existing files will be overwritten.\n"
    "  See Meshport.txt for details.\n"
    "\n";

// Needs argc of at least 2, which runMeshport checks first. The option is compared in lower case,
// so -SCR works too; another word in its place is ignored without a message.
void readCommandLine(MeshportState& state, int argc, const char* const* argv) {
    state.baseName = argv[1];
    if (argc < 3) return;
    std::string option = argv[2];
    for (char& c : option)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    state.scriptRequested = option == "-scr";
}

void loadScene(MeshportState& state) {
    std::printf("Loading 3DS file...");
    // The progress text has no line end, so it needs the flush to show during the load; the \r of
    // the success line then overwrites it.
    std::fflush(stdout);
    std::string name = state.baseName + ".3ds";
    loadChunkFile(name, state.sceneFile);
    if (!state.sceneFile.loaded) failRun("Error loading file [%s].", name.c_str());
    std::printf("\r* 3DS file loaded successfully.\n");
}

// The order matters: checkScene fills the materials, vertices and faces that buildMesh turns into
// the output mesh, and saveMesh must have written that mesh before releaseMeshData drops it.
void runStages(MeshportState& state) {
    loadScene(state);
    checkScene(state);
    if (state.scriptRequested) readLights(state);
    buildMesh(state);
    saveMesh(state);
    releaseMeshData(state);
    writeLightScript(state);
    freeChunkFile(state.sceneFile);
}

}  // namespace

int runMeshport(MeshportState& state, int argc, const char* const* argv) {
    std::printf("%s", kBanner);
    if (argc < 2) {
        std::printf("%s", kUsage);
        return 1;
    }
    readCommandLine(state, argc, argv);
    // The stages' own failures are RunError already and pass through; a
    // failed run leaves the files as they were.
    runAbandoningOnFailure(state.files, [&] {
        // This inner try turns ChunkError and bad_alloc into RunError before they leave the
        // lambda, so the surrounding call sees one kind of failure.
        try {
            lockRun(state.files, state.baseName);
            runStages(state);
            // Reached when no stage has thrown, so a half-finished run does not commit its staged
            // outputs.
            commitOutputs(state.files);
        } catch (const ChunkError& error) {
            failRun("%s", corruptFileMessage(error).c_str());
        } catch (const std::bad_alloc&) {
            failRunText("Not enough memory!\n");
        }
    });
    unlockRun(state.files);
    std::printf("Done! ;)\n\n");
    return 0;
}
