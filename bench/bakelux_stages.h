// Runs the generator's main sequence in this process, for the measuring
// tools that need what Bakelux does not print: how many shadow rays it
// casts and how many lumels it lights, and the exact segments of those rays.
//
// bakeInProcess calls the same stages, in the same order and with the same
// option letters, as Bakelux's main program, on base.1.briq and base.scr in
// the working folder, and writes the same files. The stages' console text
// goes to base.bench.log instead of the console (so the tool's own output
// stays readable); if a stage ends the run, the process ends there with the
// stage's exit code and a pointer to that file on stderr.
//
// Every call the lighting stage makes to castShadowRay and shadeLightmap
// passes through a counting tap (the link option --wrap, see
// bench/CMakeLists.txt), so the counts include every ray however the stage
// is organised. The counters are atomic, so they stay right if the stage
// lights on several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bakelux/shadowc.h"

// One shadow ray as the lighting stage asked for it.
struct ShadowSegment {
    uint32_t ownTriangle;
    Vec3f from;  // the light's end
    Vec3f to;    // the lumel
};

struct BakeCounts {
    uint64_t triangles = 0;
    uint64_t shadowRays = 0;     // castShadowRay calls
    uint64_t shadedLumels = 0;   // pixels of the lightmaps that were lit (not copied)
    uint64_t lightmaps = 0;      // non-empty records written to base.lmdb
    uint64_t writtenLumels = 0;  // pixels of those records
};

// Sets the run's options from a word of Bakelux's option letters (A, F, H,
// S, any case); false for any other letter.
bool applyBakeOptions(const std::string& letters);

// When capture is not null, every ray of the next bakes is appended to it.
void captureShadowSegments(std::vector<ShadowSegment>* capture);

// The whole main sequence up to and including writing base.2.briq; the
// run's state (mesh, triangle table, octree, settings, lights) stays in
// place for the caller until releaseBake. afterScript, when given, runs
// right after the light script, to override a setting.
BakeCounts bakeInProcess(const std::string& base, const std::string& letters,
                         const std::function<void()>& afterScript = {});
void releaseBake();

// castShadowRay itself, past the tap: for timing it without the counter.
PackedColor castShadowRayUntapped(const ShadowScene& scene, ShadowWorker& worker, uint32_t ownTriangle,
                                  Vec3f from, Vec3f to);
