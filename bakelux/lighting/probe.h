// Light probes: the light arriving at a point from every direction, as the
// spherical harmonics of formats/lightgrid.h. This unit holds what a probe
// takes from the lighting context alone: the lamps (each a point of light
// in its direction, with its shadow ray) and the probe's ray directions;
// the pass over the grid (passes/light_grid) adds what the rays meet.
//
// A lamp whose light reaches the point with intensity I (what a surface
// facing it straight would get, before its shadow) is a delta of radiance
// in its direction l: its coefficients are pi I Y[k](l), so that the
// irradiance for a normal n is I max(0, n . l) up to the error of the
// three bands (at most 0.094 I, at n perpendicular to l; 6.25 % above I at
// n = l).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bakelux/lighting/lighting_setup.h"
#include "formats/lightgrid.h"

// The probe's sums: per coefficient k and channel c, entry 3 k + c.
using ProbeSums = std::array<double, 27>;

// Adds radiance (r, g, b) times weight arriving from unit direction d.
void addRadiance(ProbeSums& sums, Vec3f d, double r, double g, double b, double weight);

// The radiance of up to kRadianceBatch rays of one probe, ray i arriving
// from unit direction dirs[i] with colour light[i].
constexpr uint32_t kRadianceBatch = 32;
struct RadianceBatch {
    uint32_t count = 0;
    Vec3f dirs[kRadianceBatch];
    LinearColor light[kRadianceBatch];
};

// Adds every ray of batch at weight 1, as addRadiance would one at a time
// but in floats: each coefficient's batch sum is gathered in eight lanes
// (ray i in lane i mod 8, the lanes added in order into the double sums),
// which the compiler turns into vector arithmetic. A batch's sums are of
// at most 32 terms, so floats lose nothing the stored floats would keep.
void addRadianceBatch(ProbeSums& sums, const RadianceBatch& batch);

// Adds every enabled lamp of setup that reaches p, masked by its shadow ray
// when shadows are on and the lamp casts them (rays from the lamp's end,
// as a lumel's are). Point lights beyond their range add nothing. hdr: the
// lamps evaluated as HDR light is (no ceiling, the colour a filter), else
// as 8-bit light is.
void addLampsToProbe(const LightingSetup& setup, LightingWorker& worker, Vec3f p, bool hdr, ProbeSums& sums);

// N directions spread evenly over the sphere: y steps through the
// midpoints of N equal bands of height (y = 1 - (2 i + 1) / N, equal
// solid angles); the azimuth turns by the golden angle from one group of
// four bands to the next, and within a group the bands lie 0, 1/2, 1/4
// and 3/4 of a turn on from it, so that light depending on height alone
// (a sky over a floor) is held without the spiral's azimuthal error; a
// probe turns the whole set about the y axis by an angle drawn from its
// key. Each direction stands for 4 pi / N of solid angle.
// order: the directions' indices in the order a probe casts them, the
// bands taken in bit-reversed order, so that the first N / 2^k of them are
// themselves spread over the whole sphere (one in every 2^k bands).
struct SphereSet {
    uint32_t count = 0;
    std::vector<double> y, radius, cosPhi, sinPhi;
    std::vector<uint32_t> order;
};
SphereSet sphereSet(uint32_t count);

// Direction i of set turned by the key's angle.
struct SphereTurn {
    double cosA = 1, sinA = 0;
};
SphereTurn sphereTurn(uint32_t key);
Vec3f sphereDirection(const SphereSet& set, SphereTurn turn, uint32_t i);
