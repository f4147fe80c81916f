// Closest point on a triangle's boundary, in single precision. Fails (no
// value) when an edge has zero length or the arithmetic overflows.
#pragma once

#include <optional>

#include "formats/briq.h"

// The point of the edges (P0, P1), (P1, P2), (P2, P0) nearest to p; on a tie
// the earlier edge wins.
std::optional<Vec3f> closestPointOnEdges(Vec3f p0, Vec3f p1, Vec3f p2, Vec3f p);
