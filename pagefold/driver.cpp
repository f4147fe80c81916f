// The packer's fixed stage sequence; see driver.h.
#include "pagefold/driver.h"

#include <cstdio>
#include <new>

#include "pagefold/optimize.h"
#include "pagefold/outmesh.h"
#include "pagefold/packing.h"
#include "pagefold/pageout.h"

namespace {

void runStages(PackerState& state, int argc, const char* const* argv) {
    printBanner();
    parseCommandLine(state, argc, argv);
    lockRun(state.files, state.baseName);
    guardPageNames(state);
    loadMesh(state);
    loadLightmaps(state);
    loadHdrLightmaps(state);
    quantizeTo16Bit(state);
    optimizeUniform(state);
    shareIdentical(state);
    packPages(state);
    buildOutputMesh(state);
    writeOutputMesh(state);
    releaseOutputTables(state);
    releaseSourceMesh(state);
    savePages(state);
    removeStalePages(state);
    // The pages take their final names before the mesh that names them.
    commitOutputs(state.files);
    unlockRun(state.files);
    releaseImagesAndArrays(state);
    releasePageTrees(state);
    std::printf("Done! ;)\n\n");
}

}  // namespace

void runPagefold(PackerState& state, int argc, const char* const* argv) {
    // The stages let a failed allocation through; this is the one place
    // that turns it into the run's line.
    runAbandoningOnFailure(state.files, [&] {
        try {
            runStages(state, argc, argv);
        } catch (const std::bad_alloc&) {
            failOutOfMemory();
        }
    });
}
