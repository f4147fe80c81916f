// base.lightgrid. See light_grid_file.h.
#include "bakelux/output/light_grid_file.h"

#include <cstdio>

#include "formats/run.h"
#include "formats/run_files.h"

// The grid goes to the staged path, while messages use the plain name.
void writeLightGridFile(BakeluxState& state, const ProbeGrid& grid) {
    const std::string name = state.baseName + ".lightgrid";
    if (!writeProbeGrid(stageOutput(state.files, name), grid)) failRun("Error writing file [%s].", name.c_str());
    size_t inside = 0;
    // Masks the one bit, since a flag word may carry others, and counts a point once whatever the
    // bit's value.
    for (uint32_t f : grid.flags) inside += (f & kProbeInside) ? 1 : 0;
    std::printf("* Light grid: %u x %u x %u points (%zu inside geometry).\n", grid.counts[0], grid.counts[1],
                grid.counts[2], inside);
}
