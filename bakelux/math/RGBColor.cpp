// Colour arithmetic; see RGBColor.h.
#include "bakelux/math/RGBColor.h"

#include <algorithm>

// Works on packed colours by unpacking each channel, computing in unsigned and repacking with
// colorRgb, which does not mask, so each result must stay within 255: 200 + 100 is capped to 255
// instead of spilling into the next byte.
PackedColor colorAdd(PackedColor a, PackedColor b) {
    return colorRgb(std::min(colorRed(a) + colorRed(b), 255u), std::min(colorGreen(a) + colorGreen(b), 255u),
                    std::min(colorBlue(a) + colorBlue(b), 255u));
}

PackedColor colorMin(PackedColor a, PackedColor b) {
    return colorRgb(std::min(colorRed(a), colorRed(b)), std::min(colorGreen(a), colorGreen(b)),
                    std::min(colorBlue(a), colorBlue(b)));
}

PackedColor colorAverage5(PackedColor a, PackedColor b, PackedColor c, PackedColor d, PackedColor e) {
    const unsigned r = colorRed(a) + colorRed(b) + colorRed(c) + colorRed(d) + colorRed(e);
    const unsigned g = colorGreen(a) + colorGreen(b) + colorGreen(c) + colorGreen(d) + colorGreen(e);
    const unsigned bl = colorBlue(a) + colorBlue(b) + colorBlue(c) + colorBlue(d) + colorBlue(e);
    // Five bytes sum to at most 1275, so each quotient fits a byte.
    return colorRgb(r / 5, g / 5, bl / 5);
}
