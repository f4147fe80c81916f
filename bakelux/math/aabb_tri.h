// Triangle/box overlap: the separating-axis test of Tomas Akenine-Moller, in
// its published order and with its published comparisons (plane taken as a
// normal and a distance). The box is closed (touching its surface counts) and
// given by its centre and non-negative half-extents. Single precision; the
// test never divides and never fails. A degenerate triangle overlaps whenever
// no edge or box axis separates it.
#pragma once

#include "formats/briq.h"

bool triangleOverlapsBox(Vec3f center, Vec3f halfSize, Vec3f p0, Vec3f p1, Vec3f p2);

// The three box-axis tests of triangleOverlapsBox alone, with the same
// arithmetic: true means the triangle's extent misses the box along x, y or
// z, so triangleOverlapsBox is false. A cheap early rejection for callers
// that test many triangles against one box.
bool triangleBoxAxesSeparate(Vec3f center, Vec3f halfSize, Vec3f p0, Vec3f p1, Vec3f p2);
