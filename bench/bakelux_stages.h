// Runs the generator in this process, for the measuring tools that need
// what Bakelux does not print: how many shadow rays it casts and how many
// lumels it lights (the lighting workers' own counters), and the exact
// segments of those rays.
//
// bakeInProcess calls runBakelux, the program's own driver, on base.1.briq
// and base.scr in the working folder with the given option letters, and
// writes the same files. The console text goes to base.bench.log instead
// of the console (so the tool's own output stays readable). With
// scriptExtra, the bake runs on a copy of the level named base.bench (its
// mesh, and its script with scriptExtra appended), so the level's own
// files stay as they are.
#pragma once

#include <cstdint>
#include <string>

#include "bakelux/driver/bakelux.h"

struct BakeCounts {
    uint64_t triangles = 0;
    uint64_t shadowRays = 0;     // rays the lighting workers cast
    uint64_t shadedLumels = 0;   // pixels of the lightmaps that were lit (not copied)
    uint64_t lightmaps = 0;      // non-empty records written to base.lmdb
    uint64_t writtenLumels = 0;  // pixels of those records
    // Indirect light: hemisphere rays and the wall seconds of whole-level
    // lighting (direct, sky, occlusion) and of the bounce passes.
    uint64_t skyRays = 0;
    uint64_t occlusionRays = 0;
    uint64_t bounceRays = 0;
    double levelLightingSeconds = 0;
    double bounceSeconds = 0;
    // The light grid's wall seconds, and the processor seconds (all threads)
    // of the three passes.
    double lightGridSeconds = 0;
    double levelLightingCpuSeconds = 0;
    double bounceCpuSeconds = 0;
    double lightGridCpuSeconds = 0;
};

// Bakes as described above into state, which the caller keeps (mesh,
// triangle table, octree, settings, lights, the segments recorded into
// state.shadowSegments when it was set). Throws RunError when the bake
// fails, or when base.2.briq could not be written, after saying so on
// stderr.
BakeCounts bakeInProcess(BakeluxState& state, const std::string& base, const std::string& letters,
                         const std::string& scriptExtra = "");
