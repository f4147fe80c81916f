/*
 * Turns the command line into settings, loads the packer's input into PackerState and later
 * empties that state piece by piece. The steps build on each other: the command line gives the
 * base name from which the file names are formed, the mesh gives the triangle count that sizes the
 * per-triangle arrays, and the HDR images are checked against the lightmaps loaded before them.
 * Entry i of those arrays belongs to triangle i throughout. A failed load ends the run by
 * throwing, with the message prepared in advance where memory may have run out. Small helpers for
 * progress, percentages and the lightmap coordinates inside raw vertex records serve the other
 * stages.
 */
#include "pagefold/global.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>

#include "formats/filez.h"
#include "formats/lmdb.h"

#include <sys/stat.h>

namespace {

// Printed by every run without arguments, so it stays as it has always
// been: option P is documented in the README only.
constexpr const char* kUsage =
    "  USAGE: Pagefold.exe base_name [quality settings]\n"
    "\n"
    "  Where base_name is the filename without extension of the files\n"
    "  used as input. Quality settings can be the following (type they together):\n"
    "\n"
    "    B - Output 24 bpp Windows BMP files.\n"
    "    L - Output 16 bpp TGA files.\n"
    "    R - Disable lightmap rotation.\n"
    "\n"
    "  Default output files are 32 bpp Truevision TGA files.\n"
    "\n"
    "  Example: Pagefold.exe stage1 lr\n"
    "\n"
    "  See Pagefold.txt for details.\n"
    "\n";

// Expects an upper-case letter. An unknown one is only reported and the run goes on. B and L set
// the same field, so the later one wins: "BL" gives 16 bpp TGA.
void applyOption(PackerState& state, char letter) {
    switch (letter) {
        case 'B':
            state.outputFormat = kOutputBmp24;
            std::printf(">> Output set to 24 bpp Windows BMP files.\n");
            break;
        case 'L':
            state.outputFormat = kOutputTga16;
            std::printf(">> Output set to 16 bpp TGA files.\n");
            break;
        case 'R':
            state.rotationAllowed = false;
            std::printf(">> Disabled lightmap rotation.\n");
            break;
        case 'P':
            state.gutters = true;
            std::printf(">> Enabled lightmap gutters.\n");
            break;
        default:
            std::printf("ERROR: Unkown quality setting: %c\n", letter);
            break;
    }
}

// Takes its count from the mesh header, so the mesh must be loaded first. shareTarget starts at
// -1, which is no triangle's index.
void sizeTriangleArrays(PackerState& state) {
    size_t count = triangleCount(state);
    state.lightmaps.assign(count, ArgbImage{});
    state.shareTarget.assign(count, -1);
    state.triangleSubset = triangleSubsets(state.sourceMesh);
    state.rotated.assign(count, 0);
}

void readLightmapRecords(PackerState& state, BinaryFile& file, std::string& loadError) {
    uint32_t count = triangleCount(state);
    // No percentage equals -1, so the very first call already flushes its line to the console.
    int shown = -1;
    for (uint32_t i = 0; i < count; ++i) {
        printProgress("Loading lightmaps", i, count, shown);
        readImage(file, state.lightmaps[i]);
        // readImage reports failure through the image's valid flag. Moving the message out of the
        // caller's string is fine because failRunText does not return.
        if (!state.lightmaps[i].valid) failRunText(std::move(loadError));
    }
}

// Made when the program starts, so that the run can end with this line even
// when no memory is left to build it; rethrowing copies nothing.
const std::exception_ptr kOutOfMemory = std::make_exception_ptr(RunError{"ERROR: Not enough memory.\n", 1});

}  // namespace

void failOutOfMemory() { std::rethrow_exception(kOutOfMemory); }

void printBanner() { std::printf("Pagefold v0.2b - lightmap page packer\n\n"); }

void parseCommandLine(PackerState& state, int argc, const char* const* argv) {
    // argv[0] is the program itself, so fewer than two entries means no base name; the usage text
    // then ends the run the way an error does.
    if (argc < 2) failRunText(kUsage);
    state.baseName = argv[1];
    if (argc < 3) return;
    // All letters are taken from this one argument, in either case: "lr" applies L and then R. The
    // unsigned char cast is needed because toupper is undefined for negative values.
    for (const char* c = argv[2]; *c; ++c) applyOption(state, char(std::toupper((unsigned char)*c)));
    std::printf("\n");
}

void loadMesh(PackerState& state) { loadRunMesh(state.baseName + ".2.briq", state.sourceMesh); }

// Needs loadMesh to have run. Sizes the arrays, rejects a mesh with a triangle in no subset, then
// reads one image per triangle.
void loadLightmaps(PackerState& state) {
    // A mesh too large for memory fails here, before the subset check.
    sizeTriangleArrays(state);
    for (int32_t subset : state.triangleSubset)
        if (subset < 0) failRun("Error creating subset list (3D file corrupted?).");

    std::string name = state.baseName + ".lmdb";
    // Built before the file is read: a record (or the file itself) that
    // fails because memory ran out is still the file's error, and by then
    // there may be no memory left to build the line; it is moved, not
    // copied, into the RunError.
    std::string loadError = "Error loading file [" + name + "].\n";
    BinaryFile file;
    if (!openFile(name, kOpenRead, file)) failRunText(std::move(loadError));
    LmdbHeader header;
    if (!readLmdbHeader(file, header)) failRunText(std::move(loadError));
    // Checked against the mesh's triangle count because record i is taken as the lightmap of
    // triangle i without any further link between the two files.
    if (!lmdbHeaderValid(header, triangleCount(state))) failRun("ERROR: file [%s] is not valid.", name.c_str());
    // The page size comes from the lightmap database, not from the command line.
    state.pageSize = int32_t(header.maxSize);

    readLightmapRecords(state, file, loadError);
    closeFile(file);
    // The carriage return puts this line over the last progress output, which ended without a line
    // break.
    std::printf("\r* Source lightmaps successfully loaded.\n");
}

// HDR input is optional: when the file is absent the function returns quietly and state.hdr stays
// as it was. Must follow loadLightmaps, whose images give the number and sizes expected here.
void loadHdrLightmaps(PackerState& state) {
    const std::string name = hdrDatabaseName(state.baseName);
    struct stat info;
    // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
    // present and goes on to openFile instead of being skipped as absent.
    if (lstat(name.c_str(), &info) != 0) return;
    std::string loadError = "Error loading file [" + name + "].\n";
    BinaryFile file;
    if (!openFile(name, kOpenRead, file)) failRunText(std::move(loadError));
    if (!readHdrLmdbHeader(file, triangleCount(state))) failRun("ERROR: file [%s] is not valid.", name.c_str());
    state.hdrLightmaps.assign(state.lightmaps.size(), HalfImage{});
    for (size_t i = 0; i < state.lightmaps.size(); ++i) {
        HalfImage& image = state.hdrLightmaps[i];
        if (!readHalfImage(file, image)) failRunText(std::move(loadError));
        // Both images of a triangle must agree in width and in height; 16 x 8 against 8 x 16 fails
        // although the pixel count is equal.
        if (image.width != state.lightmaps[i].width || image.height != state.lightmaps[i].height) {
            failRun("ERROR: file [%s] does not match [%s.lmdb].", name.c_str(), state.baseName.c_str());
        }
    }
    closeFile(file);
    // Set only after every record has been read and matched, so a true flag means a complete set.
    state.hdr = true;
    std::printf("* HDR lightmaps successfully loaded.\n");
}

// Runs before optimizeUniform and shareIdentical, so lightmaps that differ only in bits the 16-bit
// format drops are already equal when those stages see them. Other output formats keep their
// pixels unchanged.
void quantizeTo16Bit(PackerState& state) {
    if (state.outputFormat != kOutputTga16) return;
    for (ArgbImage& image : state.lightmaps)
        for (PackedColor& pixel : image.pixels) pixel &= kMask16Bit;
}

// total must not be 0; the lightmap loop meets this because it makes no call for an empty mesh.
// The 64-bit product can't overflow for 32-bit counts. With done running from 0 to total - 1,
// three triangles show 0, 33 and 66, never 100.
void printProgress(const char* label, uint64_t done, uint64_t total, int& shown) {
    int percent = int(done * 100 / total);
    std::printf("\r%s... %d%%   ", label, percent);
    // The text is printed on each call, but the costly flush happens only when the percentage has
    // changed.
    if (percent == shown) return;
    std::fflush(stdout);
    shown = percent;
}

uint32_t triangleCount(const PackerState& state) { return state.sourceMesh.header.triangleCount; }

double percentOfTriangles(const PackerState& state, int64_t count) {
    uint32_t total = triangleCount(state);
    // One triangle of 8 gives 12.5; an empty mesh gives 0 rather than the NaN of 0 / 0.
    return total == 0 ? 0.0 : double(count) * 100.0 / double(total);
}

// The triangles are held as raw bytes, so the floats are copied out at their offsets in BriqVertex
// instead of through a cast pointer. vertex is not range-checked here and must be a vertex of the
// mesh.
void getLightmapCoords(const BriqFile& mesh, size_t vertex, float& u, float& v) {
    const uint8_t* record = mesh.triangles.data() + vertexOffset(mesh, vertex);
    std::memcpy(&u, record + offsetof(BriqVertex, lightmapU), sizeof u);
    std::memcpy(&v, record + offsetof(BriqVertex, lightmapV), sizeof v);
}

// Counterpart of getLightmapCoords: overwrites just these two floats and leaves the rest of the
// vertex record as it was.
void setLightmapCoords(BriqFile& mesh, size_t vertex, float u, float v) {
    uint8_t* record = mesh.triangles.data() + vertexOffset(mesh, vertex);
    std::memcpy(record + offsetof(BriqVertex, lightmapU), &u, sizeof u);
    std::memcpy(record + offsetof(BriqVertex, lightmapV), &v, sizeof v);
}

// The counts are zeroed together with the tables so that they never describe entries that are
// gone. Call it only after the output mesh has been written.
void releaseOutputTables(PackerState& state) {
    state.outputTextures = {};
    state.outputSubsets = {};
    state.outputVertices = {};
    state.outputTextureCount = 0;
    state.outputSubsetCount = 0;
}

// The lightmaps are left alone here, as the driver saves the pages after this call.
void releaseSourceMesh(PackerState& state) { freeBriqFile(state.sourceMesh); }

void releaseImagesAndArrays(PackerState& state) {
    // Each image is freed before the array that holds it is emptied. triangleCount no longer
    // matters by now, so the loop goes by the array itself.
    for (ArgbImage& image : state.lightmaps) freeImage(image);
    state.lightmaps = {};
    state.shareTarget = {};
    state.rotated = {};
    state.triangleSubset = {};
    state.sharerStart = {};
    state.sharers = {};
}

// The leaf count goes back to 0 along with the page space it belongs to.
void releasePageTrees(PackerState& state) {
    state.pageTrees = {};
    state.pageSpace = {};
    state.pageSpaceLeaves = 0;
}
