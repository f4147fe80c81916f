// Line segment/box tests; see aabb_ls.h.
#include "bakelux/aabb_ls.h"

namespace {

uint8_t axisBits(float v, float lo, float hi, uint8_t beyondMax, uint8_t beyondMin) {
    if (v > hi) return beyondMax;
    if (v < lo) return beyondMin;
    return 0;
}

// The segment's coordinate along one axis where it crosses a face plane:
// multiply first, then divide, then add.
float crossing(float a, float b, float faceOffset, float span) {
    return (b - a) * faceOffset / span + a;
}

bool within(float v, float lo, float hi) { return lo <= v && v <= hi; }

}  // namespace

uint8_t outcode(Vec3f boxMin, Vec3f boxMax, Vec3f p) {
    return axisBits(p.x, boxMin.x, boxMax.x, kBeyondMaxX, kBeyondMinX) |
           axisBits(p.y, boxMin.y, boxMax.y, kBeyondMaxY, kBeyondMinY) |
           axisBits(p.z, boxMin.z, boxMax.z, kBeyondMaxZ, kBeyondMinZ);
}

bool segmentTouchesBox(Vec3f boxMin, Vec3f boxMax, Vec3f a, Vec3f b) {
    uint8_t ca = outcode(boxMin, boxMax, a);
    if (ca == 0) return true;
    uint8_t cb = outcode(boxMin, boxMax, b);
    if (cb == 0) return true;
    if (ca & cb) return false;

    // b lies on the inner side of every face that a lies beyond, so none of
    // these spans is zero and each crossing lies on the segment.
    if (ca & (kBeyondMaxX | kBeyondMinX)) {
        float face = (ca & kBeyondMaxX) ? boxMax.x : boxMin.x;
        float offset = face - a.x, span = b.x - a.x;
        float y = crossing(a.y, b.y, offset, span);
        float z = crossing(a.z, b.z, offset, span);
        if (within(y, boxMin.y, boxMax.y) && within(z, boxMin.z, boxMax.z)) return true;
    }
    if (ca & (kBeyondMaxY | kBeyondMinY)) {
        float face = (ca & kBeyondMaxY) ? boxMax.y : boxMin.y;
        float offset = face - a.y, span = b.y - a.y;
        float x = crossing(a.x, b.x, offset, span);
        float z = crossing(a.z, b.z, offset, span);
        if (within(x, boxMin.x, boxMax.x) && within(z, boxMin.z, boxMax.z)) return true;
    }
    if (ca & (kBeyondMaxZ | kBeyondMinZ)) {
        float face = (ca & kBeyondMaxZ) ? boxMax.z : boxMin.z;
        float offset = face - a.z, span = b.z - a.z;
        float x = crossing(a.x, b.x, offset, span);
        float y = crossing(a.y, b.y, offset, span);
        if (within(x, boxMin.x, boxMax.x) && within(y, boxMin.y, boxMax.y)) return true;
    }
    return false;
}
