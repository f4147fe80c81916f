// Hemisphere sampling for indirect light: cosine-weighted ray directions
// about a surface normal, from a fixed low-discrepancy set keyed by what is
// sampled, so that a lumel's rays are the same on every run and whichever
// thread lights it, and no two lumels share a pattern.
//
// The N directions of one key are a rotated Hammersley set: sample i takes
// the azimuth 2 pi (i + a) / N, stratified exactly, and the radial
// coordinate from the base-2 radical inverse of i shifted by b, where a
// and b come from hashing the key (a Cranley-Patterson rotation). A
// cosine-weighted direction puts the unit square's uniform density on the
// disc and lifts it onto the hemisphere, so the fraction of the N rays
// that meet something estimates that something's projected solid angle
// over pi directly. Because the azimuth is stratified, a half-space cut by
// a plane through the normal (a tall wall at a floor's edge) is sampled
// with an error of at most one ray.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/briq.h"

// What a set of rays is for; part of the key, so that the sky light, the
// occlusion and each bounce draw patterns of their own.
enum RayPurpose : uint32_t {
    kSkyRays = 1,
    kOcclusionRays = 2,
    kBounceRays = 16,  // bounce pass k (from 0) uses kBounceRays + k
};

// The key of a lumel's ray set: triangle, lumel column and row, purpose.
uint32_t hemisphereKey(uint32_t triangle, uint32_t x, uint32_t y, uint32_t purpose);

// Base-2 radical inverse of i: its bits mirrored behind the binary point.
double radicalInverse2(uint32_t i);

// The unrotated set of `count` samples, worked out once per ray count:
// per sample the cosine and sine of its azimuth 2 pi i / count and its
// radical inverse. Lumels then rotate it (HemisphereFrame) with a few
// multiplications per ray instead of a sine and a cosine.
struct HemisphereSet {
    uint32_t count = 0;
    std::vector<double> cosPhi, sinPhi, radical;
};
HemisphereSet hemisphereSet(uint32_t count);

// One lumel's frame: an orthonormal basis about its normal and the
// rotation of the set drawn from its key.
struct HemisphereFrame {
    double t[3], b[3], n[3];
    double cosA, sinA;  // the azimuth's turn, 2 pi a / count
    double shift;       // added to the radical inverse, wrapped into 0 ... 1
};
HemisphereFrame hemisphereFrame(Vec3f n, uint32_t key, uint32_t count);

// Sample i (below set.count) of the set turned by frame: a unit direction
// on the hemisphere about the frame's normal, cosine-weighted.
Vec3f hemisphereDirection(const HemisphereSet& set, const HemisphereFrame& frame, uint32_t i);
// Samples first ... first + count - 1 into out, each equal to
// hemisphereDirection's (with AVX2, four at a time).
void hemisphereDirections(const HemisphereSet& set, const HemisphereFrame& frame, uint32_t first, uint32_t count,
                          Vec3f* out);

// The same for one sample on its own (builds the set; for tests).
Vec3f cosineDirection(Vec3f n, uint32_t i, uint32_t count, uint32_t key);
