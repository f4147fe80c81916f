// Pagefold, the lightmap packer: reads base.2.briq and base.lmdb, shrinks
// single-coloured lightmaps, shares identical ones, packs the rest into
// square pages and writes base.3.briq followed by the page image files.
// Exit code 0 after "Done! ;)", 1 after any error line.
#include <cstdio>
#include <cstdlib>

#include "pagefold/driver.h"

namespace {

// The run's only way out besides returning from main: what the stages
// printed is flushed before the process ends.
[[noreturn]] void endRun(int exitCode) {
    std::fflush(stdout);
    std::exit(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
    PackerState state;
    try {
        runPagefold(state, argc, argv);
    } catch (const RunError& error) {
        std::fwrite(error.text.data(), 1, error.text.size(), stdout);
        endRun(error.exitCode);
    }
    return 0;
}
