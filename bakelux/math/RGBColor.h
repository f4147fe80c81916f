// Colour arithmetic on PackedColor values (0xAARRGGBB). Every operation works
// on the red, green and blue bytes only, each channel on its own, and gives
// alpha 0; the shading loop sets alpha when it stores a lumel.
#pragma once

#include "formats/argb.h"

constexpr PackedColor kColorWhite = 0x00FFFFFF;  // lets a light through unchanged
constexpr PackedColor kColorBlack = 0x00000000;  // blocks it
constexpr PackedColor kAlphaOpaque = 0xFF000000;

constexpr unsigned colorRed(PackedColor c) { return (c >> 16) & 0xFF; }
constexpr unsigned colorGreen(PackedColor c) { return (c >> 8) & 0xFF; }
constexpr unsigned colorBlue(PackedColor c) { return c & 0xFF; }
constexpr PackedColor colorRgb(unsigned r, unsigned g, unsigned b) { return (r << 16) | (g << 8) | b; }

// Per channel min(a + b, 255).
PackedColor colorAdd(PackedColor a, PackedColor b);
// Per channel the smaller byte.
PackedColor colorMin(PackedColor a, PackedColor b);
// Per channel the sum of the five bytes divided by 5, rounded down.
PackedColor colorAverage5(PackedColor a, PackedColor b, PackedColor c, PackedColor d, PackedColor e);

// A colour in floats, one value per channel (light sums, reflectances).
struct LinearColor {
    float r = 0, g = 0, b = 0;
};
