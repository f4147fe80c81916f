// Bakelux, the lightmap generator: reads base.1.briq and the light script
// base.scr, gives every triangle its own lit lightmap in base.lmdb and saves
// the mesh with lightmap coordinates as base.2.briq. Warnings also go to
// base.lm.log. Exit code 0 on success, 1 on any error.
//
// The main sequence below is fixed: the stages run strictly one after the
// other, each either completes or ends the run through fatalExit.
#include <cstdio>
#include <string>

#include "bakelux/bakelux.h"
#include "bakelux/scrlang.h"
#include "bakelux/sse.h"

namespace {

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

// One option letter, already upper-cased; unknown letters are reported and
// the run goes on.
void applyOption(char letter) {
    switch (letter) {
        case 'A':
            runState.alphaShadows = true;
            std::printf(">> Alpha channel ENABLED.\n");
            break;
        case 'F':
            runState.filterEnabled = false;
            std::printf(">> Lightmap filtering DISABLED.\n");
            break;
        case 'H':
            runState.highQualityShadows = true;
            std::printf(">> Hight quality shadows ENABLED.\n");
            break;
        case 'S':
            runState.shadowsEnabled = false;
            std::printf(">> Shadows DISABLED.\n");
            break;
        default:
            std::printf("ERROR: Unkown quality setting: %c\n", letter);
            break;
    }
}

void readCommandLine(int argc, char** argv) {
    if (argc < 2) {
        std::printf("%s\n", kUsage);
        fatalExit(1);
    }
    runState.baseName = argv[1];
    if (argc < 3) return;
    for (char letter : upperCaseAscii(argv[2])) applyOption(letter);
    std::printf("\n");
}

// The registry lives from here until the script has run; the settings and
// light lists it wrote stay.
void applyLightScript() {
    ScriptRegistry registry;
    if (!registerScriptObjects(registry)) {
        releaseRegistry(registry);
        std::printf("Error initializing script language.\n");
        fatalExit(1);
    }
    std::printf("* Script language initialized.\n");

    // The mesh comes before the script: LIGHTMAP.DISABLE_SUBSET needs the
    // subset table.
    loadMesh();

    if (!runScript(registry)) {
        releaseRegistry(registry);
        std::printf("Error running script file.\n");
        fatalExit(1);
    }
    std::printf("* Script file successfully processed.\n");
    releaseRegistry(registry);
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("Bakelux v0.2b - lightmap generator\n\n");
    readCommandLine(argc, argv);
    applyLightScript();

    checkLightmapMaxSize();
    settleLumelSize();

    loadTextures();
    buildOctreeStage();
    allocateShadowSamples();
    planTriangles();
    writeLightmaps();

    const int exitCode = writeResultMesh();
    releaseRunState();
    closeLog();
    std::printf("Done! ;)\n\n");
    std::fflush(stdout);
    return exitCode;
}
