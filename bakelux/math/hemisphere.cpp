// Cosine-weighted hemisphere directions. See hemisphere.h.
#include "bakelux/math/hemisphere.h"

#include <cmath>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define LMC_HEMISPHERE_AVX2 1
#endif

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

HemisphereSet hemisphereSet(uint32_t count) {
    HemisphereSet set;
    set.count = count;
    set.cosPhi.resize(count);
    set.sinPhi.resize(count);
    set.radical.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const double phi = 2.0 * M_PI * (double(i) / double(count));
        set.cosPhi[i] = std::cos(phi);
        set.sinPhi[i] = std::sin(phi);
        set.radical[i] = radicalInverse2(i);
    }
    return set;
}

HemisphereFrame hemisphereFrame(Vec3f n, uint32_t key, uint32_t count) {
    HemisphereFrame f;
    const double turn = 2.0 * M_PI * (unitFraction(key) / double(count));
    f.cosA = std::cos(turn);
    f.sinA = std::sin(turn);
    f.shift = unitFraction(mix32(key ^ 0x68E31DA4u));
    // An orthonormal basis about n without a branch near the poles
    // (Duff et al., "Building an Orthonormal Basis, Revisited").
    const double nx = n.x, ny = n.y, nz = n.z;
    const double sign = std::copysign(1.0, nz);
    const double p = -1.0 / (sign + nz);
    const double q = nx * ny * p;
    f.t[0] = 1.0 + sign * nx * nx * p;
    f.t[1] = sign * q;
    f.t[2] = -sign * nx;
    f.b[0] = q;
    f.b[1] = sign + ny * ny * p;
    f.b[2] = -ny;
    f.n[0] = nx;
    f.n[1] = ny;
    f.n[2] = nz;
    return f;
}

Vec3f hemisphereDirection(const HemisphereSet& set, const HemisphereFrame& f, uint32_t i) {
    // cos and sin of 2 pi (i + a) / count by the angle-sum rule.
    const double c = set.cosPhi[i] * f.cosA - set.sinPhi[i] * f.sinA;
    const double s = set.sinPhi[i] * f.cosA + set.cosPhi[i] * f.sinA;
    double r2 = set.radical[i] + f.shift;  // squared disc radius: uniform over the disc's area
    if (r2 >= 1.0) r2 -= 1.0;
    const double r = std::sqrt(r2), up = std::sqrt(1.0 - r2);
    const double dx = r * c, dy = r * s;
    return Vec3f{float(dx * f.t[0] + dy * f.b[0] + up * f.n[0]), float(dx * f.t[1] + dy * f.b[1] + up * f.n[1]),
                 float(dx * f.t[2] + dy * f.b[2] + up * f.n[2])};
}

Vec3f cosineDirection(Vec3f n, uint32_t i, uint32_t count, uint32_t key) {
    return hemisphereDirection(hemisphereSet(count), hemisphereFrame(n, key, count), i);
}

namespace {

#if defined(LMC_HEMISPHERE_AVX2)
// hemisphereDirection for samples first ... first + count - 1, four at a
// time in double lanes: lane for lane the same operations in the same
// order (vector square roots and conversions round as the scalar ones do),
// so every direction is bit for bit hemisphereDirection's.
[[gnu::target("avx2")]] void hemisphereDirectionsAvx2(const HemisphereSet& set, const HemisphereFrame& f,
                                                      uint32_t first, uint32_t count, Vec3f* out) {
    const __m256d cosA = _mm256_set1_pd(f.cosA), sinA = _mm256_set1_pd(f.sinA);
    const __m256d shift = _mm256_set1_pd(f.shift), one = _mm256_set1_pd(1.0);
    uint32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const uint32_t i = first + k;
        const __m256d cp = _mm256_loadu_pd(&set.cosPhi[i]), sp = _mm256_loadu_pd(&set.sinPhi[i]);
        const __m256d c = _mm256_sub_pd(_mm256_mul_pd(cp, cosA), _mm256_mul_pd(sp, sinA));
        const __m256d s = _mm256_add_pd(_mm256_mul_pd(sp, cosA), _mm256_mul_pd(cp, sinA));
        __m256d r2 = _mm256_add_pd(_mm256_loadu_pd(&set.radical[i]), shift);
        r2 = _mm256_blendv_pd(r2, _mm256_sub_pd(r2, one), _mm256_cmp_pd(r2, one, _CMP_GE_OQ));
        const __m256d r = _mm256_sqrt_pd(r2), up = _mm256_sqrt_pd(_mm256_sub_pd(one, r2));
        const __m256d dx = _mm256_mul_pd(r, c), dy = _mm256_mul_pd(r, s);
        alignas(16) float axis[3][4];
        for (int a = 0; a < 3; ++a) {
            const __m256d sum = _mm256_add_pd(
                _mm256_add_pd(_mm256_mul_pd(dx, _mm256_set1_pd(f.t[a])), _mm256_mul_pd(dy, _mm256_set1_pd(f.b[a]))),
                _mm256_mul_pd(up, _mm256_set1_pd(f.n[a])));
            _mm_store_ps(axis[a], _mm256_cvtpd_ps(sum));
        }
        for (int lane = 0; lane < 4; ++lane) out[k + lane] = Vec3f{axis[0][lane], axis[1][lane], axis[2][lane]};
    }
    for (; k < count; ++k) out[k] = hemisphereDirection(set, f, first + k);
}

// Asked during static initialisation, so the processor check is made
// ready first.
const bool kHemisphereAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

}  // namespace

void hemisphereDirections(const HemisphereSet& set, const HemisphereFrame& frame, uint32_t first, uint32_t count,
                          Vec3f* out) {
#if defined(LMC_HEMISPHERE_AVX2)
    if (kHemisphereAvx2) {
        hemisphereDirectionsAvx2(set, frame, first, count, out);
        return;
    }
#endif
    for (uint32_t k = 0; k < count; ++k) out[k] = hemisphereDirection(set, frame, first + k);
}
