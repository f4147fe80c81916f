// The stage sequence; see driver.h.
#include "briqview/driver.h"

#include <cstdio>
#include <new>

#include "briqview/gltf.h"
#include "briqview/images.h"
#include "briqview/probes.h"
#include "briqview/render.h"
#include "briqview/sheet.h"
#include "formats/run.h"

namespace {

// Runs the whole preview as one fixed sequence over a shared ViewerState. Each stage relies on
// what earlier ones left there: the lock needs the parsed base name, and checkMesh comes before
// the stages that use the mesh's indices. Output files are staged first and take effect only at
// commitOutputs, while the lock is still held.
void runStages(ViewerState& state, int argc, const char* const* argv) {
    printBanner();
    parseCommandLine(state, argc, argv);
    lockRun(state.files, state.baseName);
    loadMesh(state);
    checkMesh(state);
    loadPages(state);
    loadTextures(state);
    loadHdrPageFiles(state);
    loadLightGrid(state);
    setupCamera(state);
    renderPreview(state);
    renderProbes(state);
    savePreview(state);
    savePageSheet(state);
    saveGltf(state);
    commitOutputs(state.files);
    unlockRun(state.files);
    releaseAll(state);
    std::printf("Done! ;)\n\n");
}

}  // namespace

void runBriqview(ViewerState& state, int argc, const char* const* argv) {
    runAbandoningOnFailure(state.files, [&] {
        try {
            runStages(state, argc, argv);
        } catch (const std::bad_alloc&) {
            // Thrown inside the lambda, so runAbandoningOnFailure sees a failed run like any
            // other.
            failRunText("ERROR: Not enough memory.\n");
        }
    });
}
