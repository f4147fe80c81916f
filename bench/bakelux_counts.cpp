// bakelux_counts: bakes a level in this process exactly as Bakelux would
// (its own driver, the same option letters, the same files written) and
// prints what the generator does not: the shadow rays it cast and the
// lumels it lit.
//
//   bakelux_counts <base_name> [option letters]
//
// Output, one line, for scripts/bench.sh to read:
//   triangles=T rays=R shaded_lumels=L lightmaps=M lumels=N sky_rays=S
//   occlusion_rays=O bounce_rays=B lighting_s=X bounce_s=Y lightgrid_s=G
//   lighting_cpu_s=XC bounce_cpu_s=YC lightgrid_cpu_s=GC
// lighting_s, bounce_s and lightgrid_s are the wall seconds of whole-level
// lighting, of the bounce passes and of the light grid (each 0 when the
// script does not ask for it), the _cpu_s figures the processor seconds
// every thread of the process used in them.
// shaded_lumels counts the pixels of the lightmaps that were lit (a lightmap
// copied from the one before it costs no rays and is not counted); lumels
// counts every pixel written to base.lmdb. The bake's own console text goes
// to base_name.bench.log. Exit code 0, or the generator's exit code when the
// bake fails.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "bench/bakelux_stages.h"
#include "formats/run.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bakelux_counts <base_name> [option letters]\n");
        return 1;
    }
    BakeluxState state;
    BakeCounts counts;
    try {
        counts = bakeInProcess(state, argv[1], argc == 3 ? argv[2] : "");
    } catch (const RunError& error) {
        return error.exitCode;
    }
    std::printf("triangles=%" PRIu64 " rays=%" PRIu64 " shaded_lumels=%" PRIu64 " lightmaps=%" PRIu64
                " lumels=%" PRIu64 " sky_rays=%" PRIu64 " occlusion_rays=%" PRIu64 " bounce_rays=%" PRIu64
                " lighting_s=%.3f bounce_s=%.3f lightgrid_s=%.3f lighting_cpu_s=%.3f bounce_cpu_s=%.3f"
                " lightgrid_cpu_s=%.3f\n",
                counts.triangles, counts.shadowRays, counts.shadedLumels, counts.lightmaps, counts.writtenLumels,
                counts.skyRays, counts.occlusionRays, counts.bounceRays, counts.levelLightingSeconds,
                counts.bounceSeconds, counts.lightGridSeconds, counts.levelLightingCpuSeconds, counts.bounceCpuSeconds,
                counts.lightGridCpuSeconds);
    return 0;
}
