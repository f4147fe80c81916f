// Fuzz target: the mesh file reader (readBriqFile) and the record access
// the programs build on it. A file that loads must have tables of exactly
// the sizes its header declares and must write back byte for byte; a file
// that does not load must leave the mesh cleared.
#include <cstring>

#include "formats/briq.h"
#include "fuzz/fuzz_support.h"

namespace {

size_t loadedBytes(const BriqFile& mesh) {
    return 24 + mesh.extraHeader.size() + 4 + mesh.textures.size() + 4 + mesh.subsets.size() + 4 +
           mesh.triangles.size();
}

void checkLoaded(const BriqFile& mesh, const uint8_t* data, size_t size) {
    const BriqHeader& h = mesh.header;
    FUZZ_CHECK(h.headerSize >= 24 && h.subsetRecordSize >= 12 && h.vertexRecordSize >= 28);
    FUZZ_CHECK(mesh.extraHeaderSize == h.headerSize - 24 && mesh.extraHeader.size() == mesh.extraHeaderSize);
    FUZZ_CHECK(mesh.textures.size() == size_t(h.textureCount) * kTextureRecordSize);
    FUZZ_CHECK(mesh.subsets.size() == size_t(h.subsetCount) * h.subsetRecordSize);
    FUZZ_CHECK(mesh.triangles.size() == size_t(h.triangleCount) * 3 * h.vertexRecordSize);
    FUZZ_CHECK(loadedBytes(mesh) <= size);

    const std::vector<int32_t> subsets = triangleSubsets(mesh);
    FUZZ_CHECK(subsets.size() == h.triangleCount);
    for (int32_t subset : subsets) FUZZ_CHECK(subset == -1 || (subset >= 0 && subset < int32_t(h.subsetCount)));
    for (int32_t s = -1; s <= int32_t(h.subsetCount); ++s) {
        uint16_t texture, lightmap;
        subsetIndices(mesh, s, texture, lightmap);
    }
    for (size_t t = 0; t < h.textureCount; ++t) FUZZ_CHECK(textureName(mesh, t).size() <= 256);
    float sum = 0;
    for (size_t v = 0; v < size_t(h.triangleCount) * 3; ++v) sum += getVertex(mesh, v).lightmapU;
    (void)sum;

    std::string copy = fuzzsupport::scratchPath("copy.briq");
    FUZZ_CHECK(writeBriqFile(copy, mesh));
    std::string written = fuzzsupport::readFile(copy);
    FUZZ_CHECK(written.size() == loadedBytes(mesh));
    FUZZ_CHECK(std::memcmp(written.data(), data, written.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name = fuzzsupport::scratchPath("input.briq");
    fuzzsupport::writeFile(name, data, size);
    BriqFile mesh;
    readBriqFile(name, mesh);
    if (mesh.loaded) {
        checkLoaded(mesh, data, size);
    } else {
        FUZZ_CHECK(mesh.textures.empty() && mesh.subsets.empty() && mesh.triangles.empty() &&
                   mesh.extraHeader.empty() && mesh.header.triangleCount == 0);
    }
    freeBriqFile(mesh);
    return 0;
}
