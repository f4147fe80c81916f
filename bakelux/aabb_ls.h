// Line segment/box tests by outcodes. The box is closed (a point on a face is
// inside) and given by its minimum and maximum corners, boxMin <= boxMax on
// every axis. Single precision; no state, no failure.
#pragma once

#include <cstdint>

#include "formats/briq.h"

// Outcode bits, one per face: set when the point lies strictly beyond it.
constexpr uint8_t kBeyondMaxX = 0x01;
constexpr uint8_t kBeyondMinX = 0x02;
constexpr uint8_t kBeyondMaxY = 0x04;
constexpr uint8_t kBeyondMinY = 0x08;
constexpr uint8_t kBeyondMaxZ = 0x10;
constexpr uint8_t kBeyondMinZ = 0x20;

// 0 when p lies inside the box or on its surface.
uint8_t outcode(Vec3f boxMin, Vec3f boxMax, Vec3f p);

// True when the closed segment a...b and the closed box share a point.
bool segmentTouchesBox(Vec3f boxMin, Vec3f boxMax, Vec3f a, Vec3f b);
