// Run-wide state of the packer and the driver's own steps: command line,
// loading base.2.briq and base.lmdb, the optional 16-bit reduction of the
// lightmaps, and the release of everything in a fixed order.
//
// One PackerState lives for the whole run; every stage takes it by
// reference. A stage either completes or throws RunError (formats/run.h)
// with its one console line and exit code 1. The per-triangle arrays
// always have one element per triangle of sourceMesh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/argb.h"
#include "formats/briq.h"
#include "formats/hdr_lmdb.h"
#include "formats/run_files.h"
#include "formats/run.h"

enum : uint8_t { kOutputTga32 = 0, kOutputTga16 = 1, kOutputBmp24 = 2 };

// Pixels that survive a 16-bit A1R5G5B5 page: alpha bit 7 and the top five
// bits of red, green and blue.
constexpr PackedColor kMask16Bit = 0x80F8F8F8u;

// Bounds on the free leaves of a subtree (or of a set of pages): the largest
// width, the largest height and the largest shorter side among them, each
// taken over all of them; all 0 when there is no free leaf. A free leaf's
// own bounds are its size, so for a single leaf the test is exact.
struct FreeSpace {
    int32_t width = 0, height = 0, shortSide = 0;
    bool operator==(const FreeSpace&) const = default;
};

// One rectangle of a page. A page's nodes live in its PageTree in creation
// order (the root first, the two children of a split appended as a pair),
// so that order is the page's node list and links are indices into it.
// With gutters (option P, see packing.h) a placed node is the lightmap's
// cell: the lightmap with its gutter, rounded to the 4-texel grid.
struct PackNode {
    int32_t placedLightmap = -1;  // lightmap placed exactly here (or its cell), -1 while none is
    int32_t firstChild = -1;      // -1 for a leaf; both children are set by a split
    int32_t secondChild = -1;
    int32_t parent = -1;          // -1 for the root
    int32_t x = 0, y = 0;         // first texel on the page
    int32_t width = 0, height = 0;
    // Free leaves below (the node itself when it is a free leaf): lets the
    // search skip subtrees that can't hold a lightmap.
    FreeSpace freeSpace;
};

struct PageTree {
    std::vector<PackNode> nodes;  // nodes[0] is the root
};

struct PackerState {
    std::string baseName;  // stem of every file name, may hold a directory
    uint8_t outputFormat = kOutputTga32;
    bool rotationAllowed = true;
    bool gutters = false;  // option P: every lightmap in a mipmap-safe cell (see packing.h)
    RunFiles files;  // the lock on the base name; outputs staged until the run succeeds

    BriqFile sourceMesh;

    // One element per triangle.
    std::vector<ArgbImage> lightmaps;
    // With an HDR database beside base.lmdb (base.hdr.lmdb): per triangle
    // its HDR lightmap, of the same size as lightmaps[i] and turned,
    // shared and reduced to a block with it; pages are then also written
    // as OpenEXR files. Empty without one.
    bool hdr = false;
    std::vector<HalfImage> hdrLightmaps;
    std::vector<int32_t> shareTarget;     // -1, or the lower-numbered identical lightmap
    std::vector<int32_t> triangleSubset;  // source subset holding the triangle
    std::vector<uint8_t> rotated;         // 1 once the lightmap has been turned

    // Triangles sharing each kept lightmap, ascending: those of lightmap k
    // are sharers[sharerStart[k] .. sharerStart[k + 1]). Built once from
    // shareTarget by packPages, so no stage scans all triangles per lightmap.
    std::vector<int32_t> sharerStart;
    std::vector<int32_t> sharers;

    int32_t pageSize = 0;
    // One per page: where each placed lightmap sits. The pages' texels are
    // made row by row only when a page is written.
    std::vector<PageTree> pageTrees;
    // The page roots' free space as a max tree over page numbers (leaf p at
    // pageSpaceLeaves + p, node i covering nodes 2i and 2i + 1), so that a
    // placement skips pages that can't hold its lightmap without visiting
    // each of them.
    std::vector<FreeSpace> pageSpace;
    size_t pageSpaceLeaves = 0;

    int32_t outputTextureCount = 0;
    int32_t outputSubsetCount = 0;
    std::vector<uint8_t> outputTextures;
    std::vector<uint8_t> outputSubsets;
    std::vector<uint8_t> outputVertices;
};

// Throws the run's memory error, "ERROR: Not enough memory.", without
// allocating: for a failed allocation, and for a buffer a format cannot
// hold, which the packer has always reported the same way.
[[noreturn]] void failOutOfMemory();

void printBanner();
// Without a base name fails the run with the usage text (exit code 1).
void parseCommandLine(PackerState& state, int argc, const char* const* argv);
void loadMesh(PackerState& state);
void loadLightmaps(PackerState& state);
// Reads base.hdr.lmdb when it is there: its records must be as many and of
// the same sizes as base.lmdb's, else the run fails with "ERROR: file
// [base.hdr.lmdb] does not match [base.lmdb]." (or the loading error of a
// damaged file). Prints "* HDR lightmaps successfully loaded." Nothing
// without the file.
void loadHdrLightmaps(PackerState& state);
void quantizeTo16Bit(PackerState& state);

// Prints the progress text "\r<label>... N%   " for step `done` of `total`
// (N = done x 100 / total, truncated). Every step prints its text, but only
// a new N is flushed: the texts in between equal the one already on screen.
void printProgress(const char* label, uint64_t done, uint64_t total, int& shown);

uint32_t triangleCount(const PackerState& state);
// (count x 100 / triangles) in double precision; 0 for a mesh without triangles.
double percentOfTriangles(const PackerState& state, int64_t count);

// Lightmap coordinates of one vertex record of a mesh's triangle array.
void getLightmapCoords(const BriqFile& mesh, size_t vertex, float& u, float& v);
void setLightmapCoords(BriqFile& mesh, size_t vertex, float u, float v);

// Release steps, in the order the driver calls them.
void releaseOutputTables(PackerState& state);
void releaseSourceMesh(PackerState& state);
void releaseImagesAndArrays(PackerState& state);
void releasePageTrees(PackerState& state);
