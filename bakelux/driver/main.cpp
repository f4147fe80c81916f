// Bakelux, the lightmap generator: reads base.1.briq and the light script
// base.scr, gives every triangle its own lit lightmap in base.lmdb and saves
// the mesh with lightmap coordinates as base.2.briq. Warnings also go to
// base.lm.log. Exit code 0 on success, 1 on any error.
//
// The run is runBakelux's fixed sequence of stages; a stage that fails
// throws its error line, which is printed here before the one early end.
#include <cstdio>
#include <new>

#include "bakelux/driver/bakelux.h"
#include "formats/run.h"

int main(int argc, char** argv) {
    BakeluxState state;
    try {
        return runBakelux(state, argc, argv);
    } catch (const RunError& error) {
        std::fputs(error.text.c_str(), stdout);
        fatalExit(state, error.exitCode);
    } catch (const std::bad_alloc&) {
        // Memory ran out while the error itself was being put together.
        std::fputs("ERROR: Not enough memory.\n", stdout);
        fatalExit(state, 1);
    }
}
