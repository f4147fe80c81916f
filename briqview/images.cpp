// Page and texture loading; see images.h.
#include "briqview/images.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <cmath>

#include "briqview/exrpage.h"
#include "formats/image_decode.h"
#include "formats/run.h"
#include "formats/texture_names.h"

namespace {

// Invalid when there is no such file or it is no page image.
ArgbImage loadPageFile(const std::string& file) {
    // An empty name or a failed read returns a default image, so loadPage needs only one validity
    // test for missing, unreadable and undecodable files.
    std::vector<uint8_t> bytes;
    if (file.empty() || !readWholeFile(file, bytes)) return {};
    return decodePageImage(bytes);
}

// Errors here begin with a carriage return: they overwrite the progress text.

// The first page fixes the size; every page is square.
void checkPageSize(ViewerState& state, const ArgbImage& page, const std::string& name) {
    // pageCount is still 0 here for the first page, since loadPage raises it only at its end. The
    // first page's width then becomes the size for both axes, so a first page of 512x256 already
    // fails on its height.
    if (state.pageCount == 0) state.pageSize = page.width;
    if (page.width != state.pageSize || page.height != state.pageSize)
        failRun("\rERROR: Page [%s] has the wrong size (%ux%u, expected %ux%u).", printableName(name).c_str(),
                unsigned(page.width), unsigned(page.height), unsigned(state.pageSize), unsigned(state.pageSize));
}

// Every page is held whole, decoded at 4 bytes a texel, beside its file's
// bytes while it is decoded (at most 3 times the file, for 16-bit pages):
// a page the machine cannot hold with those before it is refused before
// it is read, rather than failing half-way as an unreadable file.
void checkPageFits(const ViewerState& state, const std::string& file, const std::string& name) {
    struct stat info;
    // A name that was not resolved, or that is no regular file, is passed over here; loadPageFile
    // then fails on it and loadPage reports the error.
    if (file.empty() || stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    uint64_t held = 0;
    // Entries not loaded yet have no pixels and add nothing.
    for (const ArgbImage& image : state.images) held += uint64_t(image.pixels.size()) * 4;
    // With three 4096x4096 pages held (201,326,592 bytes) and a 48,000,000-byte file next, need is
    // 345,326,592 bytes, shown as 0.35 GB.
    const uint64_t need = held + 3 * uint64_t(info.st_size), memory = machineMemoryBytes();
    // A memory size of 0 turns the check off instead of refusing every page.
    if (memory > 0 && need > memory)
        failRun("\rERROR: page [%s] needs about %.2f GB of memory with the pages before it, more than the %.2f GB "
                "this machine has; lower LIGHTMAP.MAX_SIZE and bake again.",
                printableName(name).c_str(), double(need) / 1e9, double(memory) / 1e9);
}

void loadPage(ViewerState& state, size_t entry) {
    std::string stored = textureName(state.mesh, entry);
    // The name comes out of the mesh file, so it is checked before it becomes part of a path. The
    // error names the mesh file, because the bad entry is in there.
    if (stored.empty() || !entryNameConfined(stored))
        failRun("\rERROR: file [%s] is not valid.", meshFileName(state).c_str());
    std::string name = pageFileName(state.baseName, stored);
    const std::string file = resolveFile(name);
    checkPageFits(state, file, name);
    ArgbImage page = loadPageFile(file);
    if (!page.valid || page.width == 0 || page.height == 0) failRun("\rError loading file [%s].", printableName(name).c_str());
    checkPageSize(state, page, name);
    // The EXR step works on the decoded 8-bit page and so comes after the size check. Stops become
    // a factor by powers of two: 0 gives 1, 2 gives 4, -1 gives 0.5.
    if (state.options.hdrPages) {
        const std::string exrName = exrPageFile(name);
        const std::string exr = resolveFile(exrName);
        if (exr.empty() || !applyExrPage(exr, float(std::exp2(state.options.exposureStops)), page))
            failRun("\rError loading file [%s].", printableName(exrName).c_str());
    }
    // The page goes to its table index, the number by which the drawing code looks images up. The
    // count rises only once everything has succeeded.
    state.images[entry] = std::move(page);
    ++state.pageCount;
}

std::vector<bool> usedTextures(const BriqFile& mesh) {
    std::vector<bool> used(mesh.header.textureCount, false);
    for (size_t s = 0; s < mesh.header.subsetCount; ++s) {
        uint16_t index = getSubset(mesh, s).textureIndex;
        // An index at or past the table's end marks nothing, which also keeps the write inside the
        // vector.
        if (index < used.size()) used[index] = true;
    }
    return used;
}

bool loadTexture(ViewerState& state, size_t entry) {
    std::string stored = textureName(state.mesh, entry);
    std::string name = textureFileName(state.baseName, stored);
    // Unlike in loadPage, a name that fails the check does not end the run: it counts as not found
    // and gives the warning below.
    std::string file = entryNameConfined(stored) ? resolveFile(name) : std::string();
    if (file.empty()) {
        std::printf("- Warning! Texture [%s] not found, drawn without it.\n", printableName(name).c_str());
        return false;
    }
    ArgbImage texture;
    if (!loadTextureFile(file, texture) || texture.width == 0 || texture.height == 0) {
        std::printf("- Warning! Texture [%s] is not a 32 bpp TGA file, drawn without it.\n",
                    printableName(file).c_str());
        return false;
    }
    // On the failure paths above, the entry keeps the empty image that loadPages put there, and
    // the rasteriser draws such a subset without a texture.
    state.images[entry] = std::move(texture);
    return true;
}

}  // namespace

// Must run before loadTextures and loadHdrPageFiles: it sizes state.images for the whole table,
// and both of them index into it.
void loadPages(ViewerState& state) {
    const BriqFile& mesh = state.mesh;
    state.images.assign(mesh.header.textureCount, ArgbImage{});
    std::vector<size_t> pageEntries;
    for (size_t i = 0; i < mesh.header.textureCount; ++i)
        if (getTexture(mesh, i).kind == 1) pageEntries.push_back(i);
    for (size_t n = 0; n < pageEntries.size(); ++n) {
        // The percentage counts finished pages, so four pages show 0, 25, 50 and 75. With no pages
        // the loop body never runs and nothing is divided by zero. The flush is needed as the text
        // has no newline.
        std::printf("\rLoading lightmap pages... %d%%   ", int(uint64_t(n) * 100 / pageEntries.size()));
        std::fflush(stdout);
        loadPage(state, pageEntries[n]);
    }
    std::printf("\r* Lightmap pages successfully loaded (%u pages of %ux%u).\n", unsigned(state.pageCount),
                unsigned(state.pageSize), unsigned(state.pageSize));
}

void loadTextures(ViewerState& state) {
    const ViewOptions& o = state.options;
    // Shading in these two views returns before it looks at a texture, so only the export would
    // use them.
    if ((o.shading.lightingOnly || o.shading.density) && !o.exportGltf) return;
    std::vector<bool> used = usedTextures(state.mesh);
    unsigned loaded = 0;
    for (size_t i = 0; i < used.size(); ++i)
        if (used[i] && loadTexture(state, i)) ++loaded;
    std::printf("* 2D Data successfully loaded (%u textures).\n", loaded);
}

void loadHdrPageFiles(ViewerState& state) {
    if (!state.options.exportGltf) return;
    const BriqFile& mesh = state.mesh;
    std::vector<std::pair<size_t, std::string>> exrPages;  // entry, file name
    bool anyFound = false;
    for (size_t i = 0; i < mesh.header.textureCount; ++i) {
        if (getTexture(mesh, i).kind != 1) continue;
        exrPages.push_back({i, exrPageFile(pageFileName(state.baseName, textureName(mesh, i)))});
        anyFound = anyFound || !resolveFile(exrPages.back().second).empty();
    }
    // Returning before the assign leaves hdrPageFiles empty, which tells "no HDR pages" apart from
    // a table with one slot per entry.
    if (!anyFound) return;
    state.hdrPageFiles.assign(mesh.header.textureCount, {});
    for (const auto& [entry, name] : exrPages) {
        const std::string file = resolveFile(name);
        // The expected size comes from the loaded 8-bit page, so loadPages must have run.
        const ArgbImage& page = state.images[entry];
        if (!file.empty()) state.hdrPageFiles[entry] = checkedExrPageBytes(file, page.width, page.height);
        // A file that was not found leaves its slot empty, just as a check that returns no bytes
        // does, so one test catches both.
        if (state.hdrPageFiles[entry].empty()) failRun("Error loading file [%s].", printableName(name).c_str());
    }
}
