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
//
// Gutters (option P): an engine that builds mipmaps with a 2 x 2 box filter
// averages aligned 2 x 2 texel blocks for level 1 and aligned 4 x 4 blocks
// (of the page) for level 2, and block compression works on the same 4 x 4
// blocks. A gutter of two texels alone would keep level 1 clean, but a 4 x 4
// block may still straddle two padded lightmaps unless they meet on the
// 4-texel grid. So with P every lightmap takes a cell: two texels of gutter
// on each side, each side of the cell rounded up to a multiple of 4, and
// cells are packed at positions that are multiples of 4 (all cell sides
// being multiples of 4, every split of the page's tree falls on the grid).
// The lightmap sits two texels in from the cell's top left corner; the rest
// of the cell (two texels above and to the left, two to five below and to
// the right) repeats the lightmap's nearest edge texel. Every aligned 2 x 2
// and 4 x 4 block of the page thus lies inside one cell or outside all of
// them, and the first two mip levels never mix two lightmaps. A cell side
// that would be larger than the page (a lightmap side within 3 texels of
// the page's, when that is a multiple of 4) is cut to the page's side
// instead: the cell then spans the page in that direction, so no other cell
// meets it there, and its gutter is what is left (the lightmap at
// min(2, page - size) from the edge).
// Lightmap coordinates address the lightmap's own texels where it sits
// within its cell, exactly as without gutters; only the packing changes.
#pragma once

#include "pagefold/global.h"

constexpr int32_t kGutterTexels = 2;
constexpr int32_t kGutterGrid = 4;

// The side of the page rectangle that a lightmap side of `texels` takes:
// the side itself without gutters, its cell's side with them.
int32_t cellSide(const PackerState& state, int32_t texels);
// Where a lightmap side of `texels` starts within a cell side of `cell`:
// 0 without gutters (the cell is the lightmap), 2 or less with them.
int32_t offsetInCell(int32_t texels, int32_t cell);

void packPages(PackerState& state);
void placeLightmap(PackerState& state, int32_t lightmap, size_t firstPage);
// Places the lightmap in the subtree of node on the page; false when no
// free leaf there can hold it.
bool insertIntoNode(PackerState& state, int32_t lightmap, size_t page, int32_t node);
// Rewrites triangle t's coordinates from lightmap k's 0..1 range into the
// page, for lightmap k's first texel at column x, row y (inside its cell
// with gutters).
void remapTriangle(PackerState& state, size_t t, size_t k, int32_t x, int32_t y);
// Fills sharerStart and sharers from shareTarget.
void buildSharerLists(PackerState& state);
