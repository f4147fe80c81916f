/*
 * Turns the packing result into the tables of the output mesh and writes them. The texture table
 * comes first, then the reordered triangles, then the subsets; OutputOrder carries the subset and
 * page of each appended triangle from the second step to the third. The triangle bytes come from
 * sourceMesh, whose lightmap coordinates packPages has already rewritten for the pages, so packing
 * must be finished before. writeOutputMesh relies on the counts and tables left in the state by
 * buildOutputMesh.
 */
#include "pagefold/outmesh.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/filez.h"
#include "pagefold/pageout.h"

namespace {

constexpr int32_t kMaxTableEntries = 0xFFFF;  // 16-bit counts in the header
constexpr uint16_t kPageKind = 1;

// Cuts after the last slash, so "maps/a" gives "a"; a name without a slash is returned whole.
std::string withoutDirectory(const std::string& name) {
    size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

void buildTextureTable(PackerState& state) {
    const BriqFile& mesh = state.sourceMesh;
    // Summed in 64 bits and checked before any narrowing: 65530 source textures and 6 pages make
    // 65536, one too many, and the run fails.
    int64_t count = int64_t(mesh.header.textureCount) + int64_t(state.pageTrees.size());
    if (count > kMaxTableEntries)
        failRun("ERROR: Too many textures for the mesh file (%lld).", (long long)count);
    state.outputTextureCount = int32_t(count);
    state.outputTextures.assign(size_t(count) * kTextureRecordSize, 0);
    // A mesh without textures has no table bytes (and std::copy, unlike
    // memcpy, takes the empty range from a null pointer).
    std::copy(mesh.textures.begin(), mesh.textures.end(), state.outputTextures.begin());
    for (size_t i = 0; i < state.pageTrees.size(); ++i) {
        std::string name = withoutDirectory(pageFileName(state, i));
        BriqTexture entry{};
        // Copies at most 255 bytes of the name; the rest of the zeroed entry stays zero.
        std::memcpy(entry.name, name.data(), std::min<size_t>(name.size(), 255));
        entry.kind = kPageKind;
        // Page i becomes entry textureCount + i, the index that writeSubsetRecord stores for it.
        std::memcpy(state.outputTextures.data() + (mesh.header.textureCount + i) * kTextureRecordSize, &entry,
                    sizeof entry);
    }
}

// Placed lightmaps by source subset, each subset's in page order and then
// in node-list order: those of subset s are placed[start[s] .. start[s + 1]).
struct PlacedLightmap {
    int32_t lightmap;
    int32_t page;
};

// A stable counting sort: pages and nodes are walked in order, then distributed by subset without
// changing their relative order.
void placedBySubset(const PackerState& state, std::vector<int32_t>& start, std::vector<PlacedLightmap>& placed) {
    size_t subsets = state.sourceMesh.header.subsetCount;
    start.assign(subsets + 1, 0);
    std::vector<PlacedLightmap> inPageOrder;
    for (size_t p = 0; p < state.pageTrees.size(); ++p)
        for (const PackNode& node : state.pageTrees[p].nodes)
            if (node.placedLightmap >= 0) {
                inPageOrder.push_back({node.placedLightmap, int32_t(p)});
                // Counted one slot up, so that the running sum gives start positions: counts 2, 0,
                // 3 become 0, 2, 2, 5. The subset is a valid index because packPages places no
                // lightmap whose subset is out of range.
                ++start[size_t(state.triangleSubset[size_t(node.placedLightmap)]) + 1];
            }
    for (size_t s = 0; s < subsets; ++s) start[s + 1] += start[s];
    placed.resize(inPageOrder.size());
    // Write cursors, one per subset; start itself must stay unchanged for the caller.
    std::vector<int32_t> next(start.begin(), start.end() - 1);
    for (const PlacedLightmap& entry : inPageOrder)
        placed[size_t(next[size_t(state.triangleSubset[size_t(entry.lightmap)])]++)] = entry;
}

void buildTriangleArray(PackerState& state, OutputOrder& order) {
    size_t triangles = triangleCount(state);
    state.outputVertices.assign(state.sourceMesh.triangles.size(), 0);
    order.entries.reserve(triangles);
    std::vector<int32_t> start;
    std::vector<PlacedLightmap> placed;
    placedBySubset(state, start, placed);
    for (size_t s = 0; s + 1 < start.size(); ++s)
        for (int32_t i = start[s]; i < start[s + 1]; ++i) {
            int32_t k = placed[size_t(i)].lightmap;
            int32_t page = placed[size_t(i)].page;
            // Sharers follow with the same subset and page, since sharing happens only within one
            // subset and they use the owner's rectangle. This keeps them in the owner's run.
            appendTriangle(state, order, size_t(k), int32_t(s), page);
            for (int32_t j = state.sharerStart[size_t(k)]; j < state.sharerStart[size_t(k) + 1]; ++j)
                appendTriangle(state, order, size_t(state.sharers[size_t(j)]), int32_t(s), page);
        }
    // These triangles have no place on a page and would otherwise be missing from the output. They
    // come in triangle order, not by subset, so source subsets 0, 1, 0 give three separate runs.
    for (size_t t = 0; t < triangles; ++t)
        if (state.lightmaps[t].width == 0 || state.lightmaps[t].height == 0)
            appendTriangle(state, order, t, state.triangleSubset[t], -1);
    // appendTriangle keeps counting past the end without writing, so too many triangles show up
    // here as well as too few.
    if (order.entries.size() != triangles) failRun("Error while sorting vertex buffer.");
}

void writeSubsetRecord(PackerState& state, size_t index, const SortEntry& run, size_t first, size_t length) {
    const BriqFile& mesh = state.sourceMesh;
    BriqSubset record{};
    record.firstTriangle = uint32_t(first);
    record.triangleCount = uint32_t(length);
    record.textureIndex = getSubset(mesh, size_t(run.subset)).textureIndex;
    // With 10 source textures, page 2 gets index 12, behind the source entries; a run without a
    // page gets kNoIndex.
    record.lightmapIndex = run.page < 0 ? kNoIndex : uint16_t(run.page + mesh.header.textureCount);
    // Records are spaced by the source header's record size; bytes of a slot beyond BriqSubset
    // stay zero.
    std::memcpy(state.outputSubsets.data() + index * mesh.header.subsetRecordSize, &record, sizeof record);
}

bool sameRun(const SortEntry& a, const SortEntry& b) { return a.subset == b.subset && a.page == b.page; }

void buildSubsetTable(PackerState& state, const OutputOrder& order) {
    const std::vector<SortEntry>& entries = order.entries;
    // The runs are counted first, so that the limit is checked and the table sized before a record
    // is written.
    int64_t runs = 0;
    for (size_t i = 0; i < entries.size(); ++i)
        if (i == 0 || !sameRun(entries[i - 1], entries[i])) ++runs;
    if (runs > kMaxTableEntries) failRun("ERROR: Too many subsets for the mesh file (%lld).", (long long)runs);
    state.outputSubsetCount = int32_t(runs);
    state.outputSubsets.assign(size_t(runs) * state.sourceMesh.header.subsetRecordSize, 0);
    size_t index = 0;
    // Entries (0,0), (0,0), (0,1), (1,1) give three records: first triangle 0 with length 2, then
    // 2 and 3 with length 1 each. Without entries the table stays empty.
    for (size_t first = 0; first < entries.size();) {
        size_t end = first + 1;
        while (end < entries.size() && sameRun(entries[first], entries[end])) ++end;
        writeSubsetRecord(state, index++, entries[first], first, end - first);
        first = end;
    }
}

}  // namespace

void appendTriangle(PackerState& state, OutputOrder& order, size_t t, int32_t subset, int32_t page) {
    size_t position = order.entries.size();
    order.entries.push_back({subset, page});
    // The entry is recorded before this test, which keeps the copy below inside outputVertices
    // while the count goes on.
    if (position >= triangleCount(state)) return;
    size_t bytes = 3 * size_t(state.sourceMesh.header.vertexRecordSize);
    std::memcpy(state.outputVertices.data() + position * bytes, state.sourceMesh.triangles.data() + t * bytes,
                bytes);
}

void buildOutputMesh(PackerState& state) {
    buildTextureTable(state);
    OutputOrder order;
    buildTriangleArray(state, order);
    buildSubsetTable(state, order);
}

void writeOutputMesh(PackerState& state) {
    std::string name = state.baseName + ".3" + ".briq";
    const BriqFile& mesh = state.sourceMesh;
    // Starts from the source header, so fields other than the two counts carry over. The triangle
    // count still holds because triangles are only reordered.
    BriqHeader header = mesh.header;
    // Both narrowing casts keep the value, as the builders refuse counts above 65535.
    header.textureCount = uint16_t(state.outputTextureCount);
    header.subsetCount = uint16_t(state.outputSubsetCount);
    BinaryFile file;
    // The mesh names the pages, so it takes its final name after them.
    bool ok = openFile(stageOutput(state.files, name, true), kOpenWrite, file) && writeBlock(file, &header, sizeof header) &&
              writeBlock(file, mesh.extraHeader.data(), mesh.extraHeader.size()) && writeBlock(file, "TEXT", 4) &&
              writeBlock(file, state.outputTextures.data(), state.outputTextures.size()) &&
              writeBlock(file, "SUBS", 4) &&
              writeBlock(file, state.outputSubsets.data(), state.outputSubsets.size()) &&
              writeBlock(file, "TRIS", 4) &&
              writeBlock(file, state.outputVertices.data(), state.outputVertices.size());
    // closeFile stands first so that it runs even after a failed write; a failed close also fails
    // the run.
    ok = closeFile(file) && ok;
    if (!ok) failRun("Error writing file [%s].", name.c_str());
}
