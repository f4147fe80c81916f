// The generator's run-wide state and the driver steps around the stages:
// the log (logLine), the one early exit (fatalExit), loading the mesh,
// running the light script, settling the lumel size and safe distance,
// saving base.2.briq and the final release. main.cpp runs them, and the
// stages between them, in their fixed order.
//
// Stages read and write the state through runState; the settings and light
// lists are in units sse and lights. Console output goes to stdout; only
// lines passed to logLine also reach base.lm.log, which the first of them
// creates.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bakelux/Octree.h"
#include "bakelux/global.h"
#include "bakelux/lights.h"
#include "bakelux/scrlang.h"
#include "formats/briq.h"

struct BakeluxState {
    std::string baseName;             // first argument, put in front of every file name
    bool shadowsEnabled = true;       // option S clears it
    bool alphaShadows = false;        // option A sets it
    bool highQualityShadows = false;  // option H sets it
    bool filterEnabled = true;        // option F clears it

    bool logEnabled = true;           // logLine also writes to the log file
    bool logOpen = false;             // the log file has been created
    std::FILE* logFile = nullptr;     // baseName + ".lm.log" once logOpen

    BriqFile sceneMesh;                    // base.1.briq; saved as base.2.briq
    std::vector<uint8_t> disabledSubsets;  // one 0/1 entry per subset of sceneMesh
    TriangleTable triangleTable;           // one record per triangle of sceneMesh
    TriangleOctree octree;                 // built by the octree stage when shadows are on
    float sceneDiagonal = 0.0f;            // length of the octree root's diagonal; 0 without it
    std::vector<ArgbImage> textureImages;  // one per texture entry, with alpha shadows only
    std::vector<LightingWorker> lightingWorkers;  // one per lighting thread, filter work images included
    std::string outputName;                // base.2.briq's name, set when it is written
};

extern BakeluxState runState;

// Prints text as a line and appends it to the log file, creating that on
// first use. Line breaks inside text are kept; the file gets CR LF ones.
void logLine(const std::string& text);

// Closes the log file if open and ends the program with code.
[[noreturn]] void fatalExit(int code);

// Closes the log file if open (the end of a normal run).
void closeLog();

// Loads baseName + ".1.briq" and sizes disabledSubsets and the triangle
// table; ends the run with its message on failure.
void loadMesh();

// Applies baseName + ".scr" line by line; prints the failing line's number
// and error text and gives false on the first error, or when the file
// cannot be opened or read.
bool runScript(ScriptRegistry& registry);

// Ends the run when LIGHTMAP.MAX_SIZE does not fit the 16-bit lightmap
// and page sizes of the image and database formats.
void checkLightmapMaxSize();

// An unset (negative) lumel size becomes 8 with a logged warning; then an
// unset safe distance becomes a quarter of the lumel size.
void settleLumelSize();

// How many threads light the lightmaps: the script's LIGHTMAP.THREADS, 0
// meaning one per hardware thread (one when that number is unknown, 0), and
// never more than there are triangles (but at least one).
uint32_t lightingThreadCount(int32_t setting, unsigned hardwareThreads, uint32_t triangleCount);

// One lighting worker per lighting thread of this run; ends the run with
// "ERROR: Not enough memory." when they cannot be had.
void createLightingWorkers();

// Writes sceneMesh to baseName + ".2.briq"; gives the exit code the run ends
// with (1 after printing the error when the write failed).
int writeResultMesh();

// Releases everything the run allocated, in the fixed order: light lists,
// octree, textures, mesh, disabledSubsets, triangle table.
void releaseRunState();

// The stages of the main sequence, called in this order after the settling
// step, each exactly once; each decides from the options whether it has
// work. A stage that fails prints its message and calls fatalExit(1).
void loadTextures();           // lighting workers and their filter work images; textures with option A and shadows
void buildOctreeStage();       // the octree over all triangles when shadows are on
void allocateShadowSamples();  // the workers' oversampling buffers start empty (they grow as lit)
void planTriangles();          // triangle table and the vertices' lightmap coordinates
void writeLightmaps();         // lights, filters and writes every lightmap to base.lmdb
// Their releases, called by releaseRunState.
void releaseOctreeStage();
void releaseTextures();        // lighting workers, filter work images and texture images
