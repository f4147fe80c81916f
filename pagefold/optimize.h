// Shrinking and sharing lightmaps before packing. optimizeUniform replaces
// every single-coloured lightmap of at least two texels by a 3 x 3 block of
// its colour and points its triangle at the block's centre; shareIdentical
// then points every lightmap that equals a lower-numbered one of the same
// subset (same width, height and pixels) at the lowest such one. Run after the 16-bit reduction, in
// this order.
#pragma once

#include "pagefold/global.h"

void optimizeUniform(PackerState& state);
void shareIdentical(PackerState& state);

// True when the lightmap has at least two texels, all equal.
bool isSingleColoured(const ArgbImage& image);
