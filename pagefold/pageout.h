// Page files: one image per page, named from the base name and the page
// number from 1 ("base.lm00001.tga", the file-name part upper-cased, the
// directory part kept as given). 32-bit TGA by default, 16-bit A1R5G5B5 TGA
// or 24-bit BMP (bottom row first, rows padded to four bytes) on request;
// every file shows page row 0 at the top. A page is made and written row
// by row from the lightmaps placed on it, so no page is ever held whole:
// the packer's memory does not grow with the page size.
#pragma once

#include <string>
#include <vector>

#include "pagefold/global.h"

// The OpenEXR page beside it: "BASE.LM00001.EXR".
std::string exrPageFileName(const PackerState& state, size_t page);
std::string pageFileName(const PackerState& state, size_t page);
void savePages(PackerState& state);
// Row y of page p as it is written: the lightmaps placed across it (with
// their gutters, see packing.h), opaque white elsewhere (pageSize texels).
std::vector<PackedColor> pageRow(const PackerState& state, size_t page, uint32_t y);
// Page files of this base numbered beyond this run's pages (in either
// format), left by an earlier run: removed when the run commits.
void removeStalePages(PackerState& state);

// Page names are upper case, so bases that differ only in letter case
// ("lvl", "LVL") name the same pages. Takes the lock of the upper-cased base
// too, so two such runs never write pages at once, and refuses a base whose
// case twin in the folder already has a final mesh naming those pages.
void guardPageNames(PackerState& state);
