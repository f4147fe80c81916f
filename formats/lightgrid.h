// The light grid file (base.lightgrid): a uniform grid of light probes over
// a level, each the spherical harmonics (bands 0 ... 2, nine coefficients
// per colour channel) of the light arriving at its point, and the lookup
// that every reader uses (Bakelux's tests, the Lightgrid sampler).
//
// Layout, little-endian throughout:
//
//   0   "LGRD"
//   4   u32 version (1)
//   8   f32 origin x, y, z      (the point of index 0, 0, 0)
//   20  f32 spacing x, y, z     (above 0)
//   32  u32 count x, y, z       (each 1 or more)
//   44  u32 bytes per point (112)
//   48  the points, x fastest, then y, then z: per point 27 f32, the
//       coefficients L[k] for k = 0 ... 8 each as red, green, blue
//       (L[k].r at 12 k), then u32 flags (bit 0: inside geometry).
//
// The coefficients are those of the incoming radiance in the lightmaps'
// units, over the real basis Y[k] (shBasis), scaled so that a surface with
// unit normal n facing light from every direction of radiance C gets C:
// irradiance(n) = sum over k of A[band(k)] L[k] Y[k](n), A = 1, 2/3, 1/4,
// each channel at least 0 (probeIrradiance). 255 is what a white light at
// MULTIPLIER 1 gives a surface it falls on straight.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/briq.h"

constexpr uint32_t kLightgridVersion = 1;
constexpr size_t kLightgridHeaderSize = 48;
constexpr size_t kLightgridPointSize = 112;
// The most points a grid may have (1.9 GB of points): a bound on what a
// reader allocates and on what Bakelux bakes.
constexpr uint64_t kMaxLightgridPoints = uint64_t(1) << 24;
constexpr uint32_t kProbeInside = 1;  // flag: the point lies inside geometry

// One probe: nine RGB coefficients, c[3 k + channel].
struct ProbeCoefficients {
    std::array<float, 27> c{};
};

struct ProbeGrid {
    float origin[3] = {0, 0, 0};
    float spacing[3] = {1, 1, 1};
    uint32_t counts[3] = {0, 0, 0};
    std::vector<ProbeCoefficients> probes;  // x fastest, then y, then z
    std::vector<uint32_t> flags;            // per probe
};

struct Rgb {
    float r = 0, g = 0, b = 0;
};

// The nine basis functions at unit direction d: 0.282095; 0.488603 y, z,
// x; 1.092548 xy, yz; 0.315392 (3 z^2 - 1); 1.092548 xz;
// 0.546274 (x^2 - y^2).
std::array<float, 9> shBasis(Vec3f d);

// The irradiance a probe's coefficients give for unit normal n, in the
// lightmaps' units, each channel at least 0.
Rgb probeIrradiance(const ProbeCoefficients& probe, Vec3f n);

// The grid's irradiance at world point p for unit normal n: the
// coefficients of the eight points around p blended trilinearly, points
// flagged inside geometry left out and the other weights scaled to sum to
// 1 (when all eight are flagged, all eight are used); p outside the grid
// is moved onto its nearest face. Then probeIrradiance.
Rgb sampleProbeGrid(const ProbeGrid& grid, Vec3f p, Vec3f n);

// The file's bytes for grid.
std::vector<uint8_t> probeGridBytes(const ProbeGrid& grid);
// Writes grid to a file created fresh at name (createFreshFile); false on
// any failure.
bool writeProbeGrid(const std::string& name, const ProbeGrid& grid);
// Reads and checks a light grid file; on failure the empty grid and a
// reason in error.
bool readProbeGrid(const std::string& name, ProbeGrid& grid, std::string& error);
// The same from bytes in memory.
bool parseProbeGrid(const std::vector<uint8_t>& bytes, ProbeGrid& grid, std::string& error);
