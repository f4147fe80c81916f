// Closest point on a line segment, in single precision. Fails (no value)
// when the segment's ends coincide or the arithmetic overflows.
#pragma once

#include <optional>

#include "formats/briq.h"

// The point of segment a...b nearest to p.
std::optional<Vec3f> closestPointOnSegment(Vec3f a, Vec3f b, Vec3f p);
