// Fuzz target: the packer's loading of base.2.briq and base.lmdb (loadMesh,
// loadLightmaps with readLmdbHeader and readImage) and the in-memory stages
// that follow on what was loaded: the 16-bit reduction, single-colour and
// shared lightmaps, and, for pages of at most kMaxPageSize texels, page
// packing and the output mesh tables. Files are not written.
//
// Input layout: one byte of options (bits 0-1 the output format, bit 2
// rotation off, bit 3 gutters), the mesh file's length as 32-bit little-endian, the mesh
// file, then the database.
//
// A failed run throws RunError, which must carry exit code 1.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "pagefold/global.h"
#include "pagefold/optimize.h"
#include "pagefold/outmesh.h"
#include "pagefold/packing.h"

namespace {

// Larger pages are allocated whole for every page opened; the fuzzer keeps
// to small ones so that its memory stays within bounds.
constexpr int32_t kMaxPageSize = 64;

void checkLoaded(const PackerState& state) {
    const BriqFile& mesh = state.sourceMesh;
    size_t triangles = mesh.header.triangleCount;
    FUZZ_CHECK(state.lightmaps.size() == triangles && state.shareTarget.size() == triangles &&
               state.triangleSubset.size() == triangles && state.rotated.size() == triangles);
    for (size_t t = 0; t < triangles; ++t) {
        const ArgbImage& image = state.lightmaps[t];
        FUZZ_CHECK(image.valid && image.pixels.size() == size_t(image.width) * image.height);
        FUZZ_CHECK(state.triangleSubset[t] >= 0 && state.triangleSubset[t] < int32_t(mesh.header.subsetCount));
    }
}

void checkPacked(const PackerState& state) {
    for (const PageTree& tree : state.pageTrees)
        for (const PackNode& node : tree.nodes) {
            FUZZ_CHECK(node.x >= 0 && node.y >= 0 && node.x + node.width <= state.pageSize &&
                       node.y + node.height <= state.pageSize);
            if (node.placedLightmap >= 0) {
                const ArgbImage& image = state.lightmaps[size_t(node.placedLightmap)];
                FUZZ_CHECK(cellSide(state, image.width) == node.width && cellSide(state, image.height) == node.height);
                // With gutters a cell is on the 4-texel grid, its sides
                // multiples of 4 unless it spans the page.
                if (state.gutters)
                    FUZZ_CHECK(node.x % kGutterGrid == 0 && node.y % kGutterGrid == 0 &&
                               (node.width % kGutterGrid == 0 || node.width == state.pageSize) &&
                               (node.height % kGutterGrid == 0 || node.height == state.pageSize));
            }
        }
    const BriqFile& mesh = state.sourceMesh;
    FUZZ_CHECK(state.outputVertices.size() == mesh.triangles.size());
    FUZZ_CHECK(state.outputSubsets.size() == size_t(state.outputSubsetCount) * mesh.header.subsetRecordSize);
    uint64_t covered = 0;
    for (int32_t s = 0; s < state.outputSubsetCount; ++s) {
        BriqSubset subset;
        std::memcpy(&subset, state.outputSubsets.data() + size_t(s) * mesh.header.subsetRecordSize, sizeof subset);
        FUZZ_CHECK(subset.firstTriangle == covered);
        covered += subset.triangleCount;
    }
    FUZZ_CHECK(covered == mesh.header.triangleCount);
}

void runPacker(PackerState& state) {
    loadMesh(state);
    loadLightmaps(state);
    checkLoaded(state);
    quantizeTo16Bit(state);
    optimizeUniform(state);
    shareIdentical(state);
    if (state.pageSize > kMaxPageSize) return;
    packPages(state);
    buildOutputMesh(state);
    checkPacked(state);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t options = data[0];
    uint32_t meshLength;
    std::memcpy(&meshLength, data + 1, 4);
    const uint8_t* rest = data + 5;
    const size_t restSize = size - 5;
    const size_t meshSize = std::min<size_t>(meshLength, restSize);

    PackerState state;
    state.baseName = fuzzsupport::scratchPath("base");
    state.outputFormat = uint8_t((options & 3) % 3);
    state.rotationAllowed = (options & 4) == 0;
    state.gutters = (options & 8) != 0;
    fuzzsupport::writeFile(state.baseName + ".2.briq", rest, meshSize);
    fuzzsupport::writeFile(state.baseName + ".lmdb", rest + meshSize, restSize - meshSize);
    try {
        runPacker(state);
    } catch (const RunError& error) {
        FUZZ_CHECK(error.exitCode == 1);
    }
    return 0;
}
