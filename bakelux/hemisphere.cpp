// Cosine-weighted hemisphere directions. See hemisphere.h.
#include "bakelux/hemisphere.h"

#include <cmath>

namespace {

// A 32-bit finaliser with good avalanche (every input bit flips about half
// the output bits), so neighbouring lumels get unrelated rotations.
uint32_t mix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

double unitFraction(uint32_t bits) { return double(bits) * 0x1p-32; }

double wrap01(double x) { return x - std::floor(x); }

}  // namespace

uint32_t hemisphereKey(uint32_t triangle, uint32_t x, uint32_t y, uint32_t purpose) {
    uint32_t h = mix32(triangle ^ 0x9E3779B9u);
    h = mix32(h ^ x);
    h = mix32(h ^ (y * 0x85EBCA6Bu));
    return mix32(h ^ (purpose * 0xC2B2AE35u));
}

double radicalInverse2(uint32_t i) {
    i = (i << 16) | (i >> 16);
    i = ((i & 0x00FF00FFu) << 8) | ((i & 0xFF00FF00u) >> 8);
    i = ((i & 0x0F0F0F0Fu) << 4) | ((i & 0xF0F0F0F0u) >> 4);
    i = ((i & 0x33333333u) << 2) | ((i & 0xCCCCCCCCu) >> 2);
    i = ((i & 0x55555555u) << 1) | ((i & 0xAAAAAAAAu) >> 1);
    return unitFraction(i);
}

Vec3f cosineDirection(Vec3f n, uint32_t i, uint32_t count, uint32_t key) {
    const double a = unitFraction(key), b = unitFraction(mix32(key ^ 0x68E31DA4u));
    const double phi = 2.0 * M_PI * ((double(i) + a) / double(count));
    const double r2 = wrap01(radicalInverse2(i) + b);  // squared disc radius: uniform over the disc's area
    const double r = std::sqrt(r2), up = std::sqrt(1.0 - r2);
    const double dx = r * std::cos(phi), dy = r * std::sin(phi);
    // An orthonormal basis about n without a branch near the poles
    // (Duff et al., "Building an Orthonormal Basis, Revisited").
    const double nx = n.x, ny = n.y, nz = n.z;
    const double sign = std::copysign(1.0, nz);
    const double p = -1.0 / (sign + nz);
    const double q = nx * ny * p;
    const double tx = 1.0 + sign * nx * nx * p, ty = sign * q, tz = -sign * nx;
    const double bx = q, by = sign + ny * ny * p, bz = -ny;
    return Vec3f{float(dx * tx + dy * bx + up * nx), float(dx * ty + dy * by + up * ny),
                 float(dx * tz + dy * bz + up * nz)};
}
