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

// Sample i (0 <= i < count) of the set `key`: a unit direction on the
// hemisphere about the unit normal n, cosine-weighted.
Vec3f cosineDirection(Vec3f n, uint32_t i, uint32_t count, uint32_t key);
