// The tone curves that turn linear HDR light (1.0: the 255 of an 8-bit
// lightmap) into 8-bit texels, shared by the generator (LIGHTMAP.TONEMAP)
// and the preview (-exposure): exposure (v x 2^stops), the curve, then
// the nearest of 0 ... 255 to 255 x the value (halves to even).
//
// - Clamp: each channel on its own, min(v, 1).
// - Filmic: a shoulder on the brightest channel m = max(r, g, b), the
//   colour scaled as a whole so that its ratios stay:
//       f(m) = m                                       for m <= K
//       f(m) = K + (1 - K)(1 - e^(-(m - K)/(1 - K)))   for m > K
//   each channel c becoming c x f(m) / m, with K = 0.5.
#pragma once

#include <cstdint>

enum ToneCurve : int32_t {
    kToneClamp = 0,
    kToneFilmic = 1,
};

constexpr float kFilmicKnee = 0.5f;

// The film curve of m.
float filmicShoulder(float m);
// One texel (r, g, b) through exposure (its factor, 2^stops) and curve, as
// a 0xAARRGGBB colour with alpha 255.
uint32_t toneMapRgb(float r, float g, float b, float exposureScale, ToneCurve curve);
