// Run-wide state of the previewer and the driver's own steps: command line,
// loading and checking base.3.briq, and the end of the run.
//
// One ViewerState lives for the whole run; every stage takes it by
// reference. A stage either completes or fails the run by throwing
// RunError (formats/run.h) with its one console line, exit code 1; only
// main ends the process, through endRun. Once the mesh is checked, every
// subset's texture and lightmap index is 0xFFFF or names an entry of the
// right kind, and the subsets cover exactly the triangle array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "briqview/camera.h"
#include "briqview/raster.h"
#include "formats/argb.h"
#include "formats/briq.h"
#include "formats/lightgrid.h"
#include "formats/run_files.h"

constexpr uint32_t kMaxImageSide = 8192;
constexpr double kMinFov = 1, kMaxFov = 170;

struct ViewOptions {
    bool eyeSet = false, targetSet = false;
    Vec3d eye, target;
    // Narrow enough that the near side of a level doesn't dwarf the far side.
    double fovDegrees = 40;
    uint32_t width = 1280, height = 720;
    ShadeSettings shading;
    bool exportGltf = false;  // also write base.glb and base.html
    // -exposure: the pages are read from their HDR (OpenEXR) form, times
    // 2^exposureStops, through the film curve.
    bool hdrPages = false;
    double exposureStops = 0;
    // -probes: the light grid's points drawn as small spheres lit by their
    // own harmonics.
    bool drawProbes = false;
};

struct ViewerState {
    std::string baseName;  // stem of every file name, may hold a directory
    ViewOptions options;
    RunFiles files;        // the lock on the base name; pictures staged until the run succeeds

    BriqFile mesh;
    // One image per texture table entry: the page for an entry of kind 1,
    // the scene texture for one of kind 0 when it could be loaded; invalid
    // otherwise.
    std::vector<ArgbImage> images;
    uint32_t pageCount = 0;
    uint32_t pageSize = 0;

    // base.lightgrid, loaded when there are probes to draw or a glTF file
    // to carry it (empty grid otherwise).
    ProbeGrid grid;
    // The OpenEXR pages' bytes by texture table entry, for the glTF file
    // when the pages have them (all empty otherwise).
    std::vector<std::vector<uint8_t>> hdrPageFiles;

    Camera camera;
    Framebuffer frame;
};

// Ends the process after flushing the console: the program's one way out.
[[noreturn]] void endRun(int exitCode);

void printBanner();
// Without a base name fails the run with the usage text (exit code 1); a
// bad option or value fails it with its error line.
void parseCommandLine(ViewerState& state, int argc, const char* const* argv);
void loadMesh(ViewerState& state);
void checkMesh(ViewerState& state);

std::string meshFileName(const ViewerState& state);
std::string previewFileName(const ViewerState& state);
std::string pageSheetFileName(const ViewerState& state);
std::string gltfFileName(const ViewerState& state);
std::string walkPageFileName(const ViewerState& state);
std::string lightGridFileName(const ViewerState& state);

void releaseAll(ViewerState& state);
