// HDR light and the tone curves. See hdr_color.h.
#include "bakelux/math/hdr_color.h"

#include <algorithm>
#include <cmath>

// Creates black float images and converts them to 8-bit ones texel by texel, with toneMapImage and
// toneMapTexel both ending in toneMapRgb, so a single texel and a whole image get the same result.
void createHdrImage(uint16_t width, uint16_t height, HdrImage& image) {
    image.width = width;
    image.height = height;
    // Widening first matters: 65535 x 65535 would overflow a 32-bit int.
    image.pixels.assign(size_t(width) * height, LinearColor{});
}

LinearColor linearOfPacked(PackedColor c) {
    return LinearColor{float(colorRed(c)) / 255.0f, float(colorGreen(c)) / 255.0f, float(colorBlue(c)) / 255.0f};
}

PackedColor toneMapTexel(LinearColor v, float exposureScale, ToneCurve curve) {
    return toneMapRgb(v.r, v.g, v.b, exposureScale, curve);
}

bool toneMapImage(const HdrImage& hdr, float exposureScale, ToneCurve curve, ArgbImage& image) {
    createImage(hdr.width, hdr.height, image);
    if (!image.valid) return false;
    // Bounded by both vectors, so a pixel count that disagrees with width x height is never read
    // past its end.
    for (size_t i = 0; i < image.pixels.size() && i < hdr.pixels.size(); ++i) {
        image.pixels[i] = toneMapTexel(hdr.pixels[i], exposureScale, curve);
    }
    return true;
}
