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
#include "bakelux/passes/ranks.h"
#include "formats/run.h"

namespace {

// Ranks other than 0 print nothing (rank 0's console is the run's), only
// their errors, on stderr with the rank's number.
void silenceOtherRanks(const RankInfo& ranks) {
    if (ranks.rank == 0) return;
    if (!std::freopen("/dev/null", "w", stdout)) std::fclose(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    BakeluxState state;
    state.ranks = startRanks(argc, argv);
    silenceOtherRanks(state.ranks);
    try {
        const int code = runBakelux(state, argc, argv);
        finishRanks();
        return code;
    } catch (const RunError& error) {
        if (state.ranks.rank != 0) std::fprintf(stderr, "rank %d: %s", state.ranks.rank, error.text.c_str());
        std::fputs(error.text.c_str(), stdout);
        fatalExit(state, error.exitCode);
    } catch (const std::bad_alloc&) {
        // Memory ran out while the error itself was being put together.
        std::fputs("ERROR: Not enough memory.\n", stdout);
        fatalExit(state, 1);
    }
}
