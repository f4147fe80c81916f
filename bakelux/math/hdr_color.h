// HDR light: lightmaps in linear floats (1.0 is the 255 of an 8-bit
// lightmap: what a white light at MULTIPLIER 1 gives a surface it falls on
// straight), and the tone curves (formats/tone_curve.h, shared with the
// preview) that turn such light into 8-bit lumels.
//
// A texel v (per channel, linear) becomes 8 bits in three steps: exposure
// (v x 2^EXPOSURE), the curve, and rounding (the nearest of 0 ... 255 to
// 255 x the curve's value, halves to even). The curves:
//
// - CLAMP: each channel on its own, min(v, 1): the 8-bit path's ceiling.
// - FILMIC: a shoulder on the brightest channel m = max(r, g, b), with
//   the colour scaled as a whole so that its ratios stay as they are:
//       f(m) = m                                   for m <= K
//       f(m) = K + (1 - K)(1 - e^(-(m - K)/(1 - K)))   for m > K
//   and each channel c becomes c x f(m) / m. K = 0.5: everything up to half
//   of white is kept as it is; above it the curve bends smoothly (same
//   slope at K) toward white, which it never quite reaches: a lumel is 255
//   only from m = K + (1 - K) ln(255 (1 - K) / 0.5), about 3.27 (4 2/3
//   stops above K), and no channel ever passes the brightest.
#pragma once

#include <cstdint>
#include <vector>

#include "bakelux/math/RGBColor.h"
#include "formats/argb.h"
#include "formats/tone_curve.h"

// A lightmap's light in floats, row after row from row 0.
struct HdrImage {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<LinearColor> pixels;
};

// An image of the size given, black; throws std::bad_alloc when memory runs
// out.
void createHdrImage(uint16_t width, uint16_t height, HdrImage& image);

inline LinearColor linearAdd(LinearColor a, LinearColor b) { return LinearColor{a.r + b.r, a.g + b.g, a.b + b.b}; }
// A packed colour's channels over 255.
LinearColor linearOfPacked(PackedColor c);

// One texel through exposure (its factor, 2^EXPOSURE) and curve, as the
// 8-bit lumel with alpha 255.
PackedColor toneMapTexel(LinearColor v, float exposureScale, ToneCurve curve);
// Every texel of hdr through toneMapTexel into image (created here).
// False when memory runs out.
bool toneMapImage(const HdrImage& hdr, float exposureScale, ToneCurve curve, ArgbImage& image);
