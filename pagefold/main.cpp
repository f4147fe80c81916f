// Pagefold, the lightmap packer: reads base.2.briq and base.lmdb, shrinks
// single-coloured lightmaps, shares identical ones, packs the rest into
// square pages and writes base.3.briq followed by the page image files.
// Exit code 0 after "Done! ;)", 1 after any error line.
#include <cstdio>
#include <new>

#include "pagefold/global.h"
#include "pagefold/optimize.h"
#include "pagefold/outmesh.h"
#include "pagefold/packing.h"
#include "pagefold/pageout.h"

namespace {

void runPacker(PackerState& state, int argc, const char* const* argv) {
    printBanner();
    parseCommandLine(state, argc, argv);
    loadMesh(state);
    loadLightmaps(state);
    quantizeTo16Bit(state);
    optimizeUniform(state);
    shareIdentical(state);
    packPages(state);
    buildOutputMesh(state);
    writeOutputMesh(state);
    // The mesh is complete on disk before the first page file is written.
    releaseOutputTables(state);
    releaseSourceMesh(state);
    savePages(state);
    releaseImagesAndArrays(state);
    releasePageTrees(state);
    std::printf("Done! ;)\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    PackerState state;
    try {
        runPacker(state, argc, argv);
    } catch (const std::bad_alloc&) {
        fatalExit("ERROR: Not enough memory.");
    }
    return 0;
}
