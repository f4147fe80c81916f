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

// 0 when p lies inside the box or on its surface. Without branches: the
// box's minimum never exceeds its maximum, so at most one bit per axis is
// set.
inline uint8_t outcode(Vec3f boxMin, Vec3f boxMax, Vec3f p) {
    return uint8_t((p.x > boxMax.x) * kBeyondMaxX | (p.x < boxMin.x) * kBeyondMinX |
                   (p.y > boxMax.y) * kBeyondMaxY | (p.y < boxMin.y) * kBeyondMinY |
                   (p.z > boxMax.z) * kBeyondMaxZ | (p.z < boxMin.z) * kBeyondMinZ);
}

namespace segment_box_detail {
// The segment's coordinate along one axis where it crosses a face plane:
// multiply first, then divide, then add.
inline float crossing(float a, float b, float faceOffset, float span) { return (b - a) * faceOffset / span + a; }

inline bool within(float v, float lo, float hi) { return lo <= v && v <= hi; }
}  // namespace segment_box_detail

// True when the closed segment a...b and the closed box share a point.
// Inline: the shadow-ray walk tests every cell it visits with it.
inline bool segmentTouchesBox(Vec3f boxMin, Vec3f boxMax, Vec3f a, Vec3f b) {
    using namespace segment_box_detail;
    const uint8_t ca = outcode(boxMin, boxMax, a);
    if (ca == 0) return true;
    const uint8_t cb = outcode(boxMin, boxMax, b);
    if (cb == 0) return true;
    if (ca & cb) return false;
    // b lies on the inner side of every face that a lies beyond, so none of
    // these spans is zero and each crossing lies on the segment.
    if (ca & (kBeyondMaxX | kBeyondMinX)) {
        const float face = (ca & kBeyondMaxX) ? boxMax.x : boxMin.x;
        const float offset = face - a.x, span = b.x - a.x;
        if (within(crossing(a.y, b.y, offset, span), boxMin.y, boxMax.y) &&
            within(crossing(a.z, b.z, offset, span), boxMin.z, boxMax.z))
            return true;
    }
    if (ca & (kBeyondMaxY | kBeyondMinY)) {
        const float face = (ca & kBeyondMaxY) ? boxMax.y : boxMin.y;
        const float offset = face - a.y, span = b.y - a.y;
        if (within(crossing(a.x, b.x, offset, span), boxMin.x, boxMax.x) &&
            within(crossing(a.z, b.z, offset, span), boxMin.z, boxMax.z))
            return true;
    }
    if (ca & (kBeyondMaxZ | kBeyondMinZ)) {
        const float face = (ca & kBeyondMaxZ) ? boxMax.z : boxMin.z;
        const float offset = face - a.z, span = b.z - a.z;
        if (within(crossing(a.x, b.x, offset, span), boxMin.x, boxMax.x) &&
            within(crossing(a.y, b.y, offset, span), boxMin.y, boxMax.y))
            return true;
    }
    return false;
}
