// HDR light and the tone curves. See hdr_color.h.
#include "bakelux/math/hdr_color.h"

#include <algorithm>
#include <cmath>

namespace {

unsigned byteOf(float v) {
    const float k = std::nearbyint(v * 255.0f);
    if (!(k > 0.0f)) return 0;  // also NaN
    return k >= 255.0f ? 255u : unsigned(k);
}

}  // namespace

void createHdrImage(uint16_t width, uint16_t height, HdrImage& image) {
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * height, LinearColor{});
}

LinearColor linearOfPacked(PackedColor c) {
    return LinearColor{float(colorRed(c)) / 255.0f, float(colorGreen(c)) / 255.0f, float(colorBlue(c)) / 255.0f};
}

float filmicShoulder(float m) {
    if (!(m > kFilmicKnee)) return m;
    const float room = 1.0f - kFilmicKnee;
    return kFilmicKnee + room * (1.0f - std::exp(-(m - kFilmicKnee) / room));
}

PackedColor toneMapTexel(LinearColor v, float exposureScale, ToneCurve curve) {
    LinearColor e{v.r * exposureScale, v.g * exposureScale, v.b * exposureScale};
    if (curve == kToneFilmic) {
        const float m = std::max({e.r, e.g, e.b});
        if (m > kFilmicKnee && std::isfinite(m)) {
            const float k = filmicShoulder(m) / m;
            e = LinearColor{e.r * k, e.g * k, e.b * k};
        } else if (m > kFilmicKnee) {
            e = LinearColor{1.0f, 1.0f, 1.0f};  // infinite light is white
        }
    }
    return colorRgb(byteOf(e.r), byteOf(e.g), byteOf(e.b)) | kAlphaOpaque;
}

bool toneMapImage(const HdrImage& hdr, float exposureScale, ToneCurve curve, ArgbImage& image) {
    createImage(hdr.width, hdr.height, image);
    if (!image.valid) return false;
    for (size_t i = 0; i < image.pixels.size() && i < hdr.pixels.size(); ++i) {
        image.pixels[i] = toneMapTexel(hdr.pixels[i], exposureScale, curve);
    }
    return true;
}
