// Meshport: converts a 3DS scene (base.3ds) into the mesh file base.1.briq
// and, with -scr, the light script base.scr. Runs the stages strictly one
// after another; any error prints one line and ends with exit code 1 (a
// broken 3DS file is found before anything is written).
#include <clocale>
#include <cstdio>
#include <locale>
#include <new>
#include <string>

#include "meshport/global.h"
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

// The light script must use "." as decimal point whatever the machine's
// regional settings, for printf and for streams alike.
void useClassicNumbers() {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
}

void readCommandLine(int argc, char** argv) {
    baseName = argv[1];
    if (argc < 3) return;
    std::string option = argv[2];
    for (char& c : option)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    scriptRequested = option == "-scr";
}

void loadScene() {
    std::printf("Loading 3DS file...");
    std::fflush(stdout);
    std::string name = baseName + ".3ds";
    loadChunkFile(name, sceneFile);
    if (!sceneFile.loaded) fatalError("Error loading file [%s].", name.c_str());
    std::printf("\r* 3DS file loaded successfully.\n");
}

void runStages() {
    loadScene();
    checkScene();
    if (scriptRequested) readLights();
    buildMesh();
    saveMesh();
    releaseMeshData();
    writeLightScript();
    freeChunkFile(sceneFile);
}

}  // namespace

int main(int argc, char** argv) {
    useClassicNumbers();
    clearBriqFile(outputMesh);
    std::printf("%s", kBanner);
    if (argc < 2) {
        std::printf("%s", kUsage);
        return 1;
    }
    readCommandLine(argc, argv);
    std::string error;
    try {
        runStages();
        std::printf("Done! ;)\n\n");
        return 0;
    } catch (const FatalError& e) {
        error = e.message;
    } catch (const ChunkError& e) {
        error = corruptFileMessage(e);
    } catch (const std::bad_alloc&) {
        error = "Not enough memory!";
    }
    std::printf("%s\n", error.c_str());
    return 1;
}
