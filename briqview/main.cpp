// Briqview, the lit level previewer: reads base.3.briq, its lightmap pages
// and, where they are found, the scene textures, and draws the lit level
// into base.preview.png, with all pages side by side in base.pages.png.
// Exit code 0 after "Done! ;)", 1 after the usage text or any error line.
#include <cstdio>
#include <new>

#include "briqview/driver.h"
#include "formats/run.h"

int main(int argc, char** argv) {
    ViewerState state;
    try {
        runBriqview(state, argc, argv);
    } catch (const RunError& error) {
        std::fwrite(error.text.data(), 1, error.text.size(), stdout);
        endRun(error.exitCode);
    } catch (const std::bad_alloc&) {
        // Memory ran out while the error itself was being put together.
        std::fputs("ERROR: Not enough memory.\n", stdout);
        endRun(1);
    }
    return 0;
}
