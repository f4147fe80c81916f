// Briqview, the lit level previewer: reads base.3.briq, its lightmap pages
// and, where they are found, the scene textures, and draws the lit level
// into base.preview.png, with all pages side by side in base.pages.png.
// Exit code 0 after "Done! ;)", 1 after any error line.
#include <cstdio>
#include <new>

#include "briqview/global.h"
#include "briqview/images.h"
#include "briqview/render.h"
#include "briqview/sheet.h"

namespace {

void runViewer(ViewerState& state, int argc, const char* const* argv) {
    printBanner();
    parseCommandLine(state, argc, argv);
    loadMesh(state);
    checkMesh(state);
    loadPages(state);
    loadTextures(state);
    setupCamera(state);
    renderPreview(state);
    savePreview(state);
    savePageSheet(state);
    releaseAll(state);
    std::printf("Done! ;)\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    ViewerState state;
    try {
        runViewer(state, argc, argv);
    } catch (const std::bad_alloc&) {
        fatalExit("ERROR: Not enough memory.");
    }
    return 0;
}
