// Page packing: places every kept lightmap (non-empty, not shared) on square
// pages of pageSize x pageSize texels, subset by subset in triangle order,
// with one binary free-space tree per page. A subset starts its search on
// the last page that exists when it begins. The first free leaf in
// depth-first order (first child first) that holds the lightmap as it is,
// or turned by 90 degrees when rotation is allowed, takes it; the leaf is
// split until a rectangle of exactly the lightmap's size remains. Placing a
// lightmap records it in that leaf (the page's texels are made only when
// the page is written, see pageout) and rewrites the lightmap coordinates
// of its triangle and of every triangle sharing it into page coordinates.
// A lightmap larger than a page fails the run.
#pragma once

#include "pagefold/global.h"

void packPages(PackerState& state);
void placeLightmap(PackerState& state, int32_t lightmap, size_t firstPage);
// Places the lightmap in the subtree of node on the page; false when no
// free leaf there can hold it.
bool insertIntoNode(PackerState& state, int32_t lightmap, size_t page, int32_t node);
// Rewrites triangle t's coordinates from lightmap k's 0..1 range into the
// page, for lightmap k placed at column x, row y.
void remapTriangle(PackerState& state, size_t t, size_t k, int32_t x, int32_t y);
// Fills sharerStart and sharers from shareTarget.
void buildSharerLists(PackerState& state);
