// The tone curves. See tone_curve.h.
#include "formats/tone_curve.h"

#include <algorithm>
#include <cmath>

namespace {

uint32_t byteOf(float v) {
    const float k = std::nearbyint(v * 255.0f);
    // The range is settled before the cast, because converting an out-of-range float to an integer
    // is undefined.
    if (!(k > 0.0f)) return 0;  // also NaN
    return k >= 255.0f ? 255u : uint32_t(k);
}

}  // namespace

float filmicShoulder(float m) {
    if (!(m > kFilmicKnee)) return m;
    const float room = 1.0f - kFilmicKnee;
    return kFilmicKnee + room * (1.0f - std::exp(-(m - kFilmicKnee) / room));
}

uint32_t toneMapRgb(float r, float g, float b, float exposureScale, ToneCurve curve) {
    r *= exposureScale;
    g *= exposureScale;
    b *= exposureScale;
    if (curve == kToneFilmic) {
        const float m = std::max({r, g, b});
        if (m > kFilmicKnee && std::isfinite(m)) {
            // With m = 1 the shoulder gives about 0.816, so (1, 0.5, 0) becomes (0.816, 0.408, 0),
            // bytes 208, 104 and 0.
            const float k = filmicShoulder(m) / m;
            r *= k;
            g *= k;
            b *= k;
        } else if (m > kFilmicKnee) {
            // Scaling would fail here: the factor would be 1 / infinity = 0, and infinity x 0 is
            // NaN, which byteOf turns into black.
            r = g = b = 1.0f;  // infinite light is white
        }
    }
    return 0xFF000000u | byteOf(r) << 16 | byteOf(g) << 8 | byteOf(b);
}
