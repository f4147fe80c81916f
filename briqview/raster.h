// The software rasteriser of the preview: draws textured, lightmapped
// triangles into an RGB picture with a depth buffer.
//
// - Triangles are clipped against a near plane in front of the eye only;
//   the picture's edges clip by limiting the pixels visited. A triangle is
//   seen from its front, the side its normal (p1 - p0) x (p2 - p0) points
//   to and the side the generator lit; its back is culled, as an engine
//   does, unless both sides are asked for.
// - A pixel is covered when its centre lies inside the triangle or on its
//   edge; the nearest surface wins, and of two at the same depth the one
//   drawn first.
// - Attributes are interpolated perspective-correctly (linearly in 1/z).
// - Lightmap pages are sampled bilinearly with their edges clamped: a
//   lightmap coordinate (s, t) of a P x P page falls on texel position
//   (s * P - 0.5, t * P - 0.5), row 0 at the top. Textures repeat and are
//   sampled at the nearest texel or bilinearly; with a texture, texels whose
//   alpha is below 128 are holes, as in an alpha-tested engine.
// - Colour: texture x lightmap; the lightmap alone where there is no texture
//   or in the lighting-only view (which ignores textures altogether); the
//   texture alone where there is no lightmap; mid-grey where there is
//   neither, or no lightmap in the lighting-only view.
// - The density view ignores textures and shows a checker of the lumel
//   grid (one square per page texel), and a warning colour where a surface
//   has no lightmap.
// - The background is a checker of two dark blues that no lit surface
//   shows, so unlit walls keep their outline.
#pragma once

#include <cstdint>
#include <vector>

#include "briqview/camera.h"
#include "formats/argb.h"

struct RgbImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // red, green, blue per pixel, row 0 at the top
};

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb8&) const = default;
};

constexpr Rgb8 kBackgroundDark{20, 36, 84}, kBackgroundLight{30, 52, 112};
constexpr uint32_t kBackgroundSquare = 16;  // pixels on a side
constexpr Rgb8 kNoLightmapGrey{128, 128, 128};
constexpr Rgb8 kLumelDark{112, 112, 112}, kLumelLight{208, 208, 208};
constexpr Rgb8 kMissingLightmap{255, 0, 255};

// The background at one pixel of the picture.
Rgb8 backgroundAt(uint32_t x, uint32_t y);

struct Framebuffer {
    RgbImage color;
    std::vector<float> inverseDepth;  // 1 / view distance, 0 where nothing is drawn
};

struct ViewVertex {
    Vec3d position;
    float textureU = 0, textureV = 0;
    float lightmapU = 0, lightmapV = 0;
};

struct ViewTriangle {
    ViewVertex vertex[3];
    int32_t texture = -1;   // index into the image table, -1 for none
    int32_t lightmap = -1;  // index into the image table, -1 for none
};

struct ShadeSettings {
    bool lightingOnly = false;
    bool bilinearTextures = false;
    bool twoSided = false;  // draw back faces too
    bool density = false;   // the lumel grid instead of the colours
};

// Everything one drawing call needs besides the triangle.
struct RasterContext {
    CameraView view;
    double nearPlane = 1e-3;  // view distance below which geometry is cut away
    const std::vector<ArgbImage>* images = nullptr;  // textures and pages by table index
    ShadeSettings settings;
};

// width x height pixels of the background colour, nothing drawn.
Framebuffer makeFramebuffer(uint32_t width, uint32_t height);

// Draws one triangle; true when it covered at least one pixel.
bool drawTriangle(Framebuffer& frame, const RasterContext& context, const ViewTriangle& triangle);

Rgb8 pixelAt(const RgbImage& image, uint32_t x, uint32_t y);

// Channel values 0 ... 255 as floats, in the order red, green, blue, alpha.
struct ColorF {
    float r = 0, g = 0, b = 0, a = 0;
};

ColorF sampleLightmap(const ArgbImage& page, float s, float t);
ColorF sampleTexture(const ArgbImage& texture, float s, float t, bool bilinear);
