// The output mesh base.3.briq. buildOutputMesh appends one texture entry per
// page (its file name without directory, kind 1) to the source texture
// table, reorders the triangles (by source subset, then page, then the
// page's node list; every sharer right after its owner, ascending;
// triangles without lightmap last, in triangle order) and cuts the result
// into one subset per run of equal (source subset, page). writeOutputMesh
// writes it with the source header's other fields and extra header bytes.
// Runs after packPages; both counts must fit the 16-bit header fields.
#pragma once

#include <vector>

#include "pagefold/global.h"

// Where one triangle of the output array came from.
struct SortEntry {
    int32_t subset;
    int32_t page;  // -1 for a triangle without lightmap
};

struct OutputOrder {
    std::vector<SortEntry> entries;  // one per appended triangle
};

void buildOutputMesh(PackerState& state);
// Copies source triangle t to the next free position of outputVertices and
// records where it came from; past the triangle count it only counts.
void appendTriangle(PackerState& state, OutputOrder& order, size_t t, int32_t subset, int32_t page);
void writeOutputMesh(PackerState& state);
