// Triangle drawing and image sampling; see raster.h.
#include "briqview/raster.h"

#include <algorithm>
#include <cmath>

namespace {

// A vertex between clipping and drawing: view-space position and the four
// interpolated attributes.
struct ClipVertex {
    // z is the distance along the view direction. Attributes are linear in this space, so clipping
    // may interpolate them directly.
    Vec3d view;
    // Texture u and v, then lightmap u and v; shade relies on this order.
    double attr[4];
};

// After projection: screen position in pixels, 1 / z, and attributes / z.
struct ScreenVertex {
    // 1 / z and attribute / z are linear across the screen, while the attributes themselves are
    // not; fillTriangle interpolates these and divides afterwards.
    double x, y, invZ;
    double attrOverZ[4];
};

constexpr int kMaxClipped = 4;  // one plane cuts a triangle into at most a quad

ColorF unpack(PackedColor p) {
    return {float((p >> 16) & 0xFF), float((p >> 8) & 0xFF), float(p & 0xFF), float(p >> 24)};
}

ColorF mix(ColorF a, ColorF b, float f) {
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
}

// Position on one axis of a repeating texture, 0 <= result < 1.
double wrapUnit(double v) {
    if (!std::isfinite(v)) return 0;
    double f = v - std::floor(v);
    // For a tiny negative v such as -1e-20 the subtraction rounds to exactly 1, which would be
    // outside the range, so it becomes 0. An ordinary -0.25 gives 0.75.
    return f < 1 ? f : 0;
}

// C++'s % keeps the sign of i, hence the second step: with size 4, -1 becomes 3 and 5 becomes 1.
int wrapIndex(int64_t i, int size) { return int(((i % size) + size) % size); }

// Texels beyond either end repeat the edge texel.
int clampIndex(int64_t i, int size) { return int(std::clamp<int64_t>(i, 0, size - 1)); }

// Has no range check; callers pass positions already wrapped or clamped, in images that passed
// hasPixels.
PackedColor texel(const ArgbImage& image, int x, int y) { return image.pixels[size_t(y) * image.width + x]; }

// Bilinear blend of the four texels around texel position (x, y); `index`
// maps a texel number on each axis into the image.
template <typename IndexFn>
ColorF bilinear(const ArgbImage& image, double x, double y, IndexFn index) {
    // floor, unlike a cast, also rounds down below zero: x = -0.5 gives texel -1 with weight 0.5.
    // For x = 2.25, texel 2 counts 0.75 and texel 3 counts 0.25.
    double fx = std::floor(x), fy = std::floor(y);
    int64_t x0 = int64_t(fx), y0 = int64_t(fy);
    float ax = float(x - fx), ay = float(y - fy);
    int cx0 = index(x0, image.width), cx1 = index(x0 + 1, image.width);
    int cy0 = index(y0, image.height), cy1 = index(y0 + 1, image.height);
    ColorF top = mix(unpack(texel(image, cx0, cy0)), unpack(texel(image, cx1, cy0)), ax);
    ColorF bottom = mix(unpack(texel(image, cx0, cy1)), unpack(texel(image, cx1, cy1)), ax);
    return mix(top, bottom, ay);
}

// Requires a full pixel buffer as well as a size, since texel reads without checking.
bool hasPixels(const ArgbImage& image) {
    return image.valid && image.width > 0 && image.height > 0 &&
           image.pixels.size() >= size_t(image.width) * image.height;
}

const ArgbImage* imageOf(const RasterContext& context, int32_t index) {
    // A null result means "draw without this image", so shade needs no error path for a missing
    // entry.
    if (index < 0 || !context.images || size_t(index) >= context.images->size()) return nullptr;
    const ArgbImage& image = (*context.images)[size_t(index)];
    return hasPixels(image) ? &image : nullptr;
}

uint8_t toByte(float v) { return uint8_t(std::clamp(std::nearbyint(v), 0.0f, 255.0f)); }

Rgb8 toRgb(ColorF c) { return {toByte(c.r), toByte(c.g), toByte(c.b)}; }

// Light 255 leaves the texture as it is: texture 200 under light 128 gives 100.39, stored as 100.
Rgb8 modulate(ColorF texture, ColorF light) {
    return toRgb({texture.r * light.r / 255, texture.g * light.g / 255, texture.b * light.b / 255, 255});
}

ClipVertex clipVertexOf(const RasterContext& context, const ViewVertex& v) {
    return {toView(context.view, v.position), {v.textureU, v.textureV, v.lightmapU, v.lightmapV}};
}

ClipVertex between(const ClipVertex& a, const ClipVertex& b, double f) {
    ClipVertex r;
    r.view = a.view + (b.view - a.view) * f;
    for (int i = 0; i < 4; ++i) r.attr[i] = a.attr[i] + (b.attr[i] - a.attr[i]) * f;
    return r;
}

// Keeps the part of the triangle at or beyond the near plane; returns the
// corner count of what is left (0, 3 or 4).
int clipNear(const ClipVertex in[3], double nearPlane, ClipVertex out[kMaxClipped]) {
    // Walks the three edges in order, keeping each inside corner and adding a point where an edge
    // crosses the plane, so the winding is preserved. One corner inside gives 3 points, two give
    // 4.
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        const ClipVertex& a = in[i];
        const ClipVertex& b = in[(i + 1) % 3];
        bool aIn = a.view.z >= nearPlane, bIn = b.view.z >= nearPlane;
        if (aIn) out[count++] = a;
        // The two ends lie on different sides, so their z values differ and the divisor isn't
        // zero. With the plane at 1, a at 0.5 and b at 2.5, f is 0.25.
        if (aIn != bIn) out[count++] = between(a, b, (nearPlane - a.view.z) / (b.view.z - a.view.z));
    }
    return count;
}

// Divides by z, so clipNear has to run first.
ScreenVertex project(const CameraView& view, const ClipVertex& v, uint32_t width, uint32_t height) {
    ScreenVertex s;
    s.invZ = 1.0 / v.view.z;
    s.x = (v.view.x * view.scaleX * s.invZ + 1.0) * 0.5 * width;
    // View y points up but rows count down, hence the flip.
    s.y = (1.0 - v.view.y * view.scaleY * s.invZ) * 0.5 * height;
    for (int i = 0; i < 4; ++i) s.attrOverZ[i] = v.attr[i] * s.invZ;
    return s;
}

// Twice the signed area of the triangle a, b, point; the sign tells on which side of the edge the
// point lies.
double edge(const ScreenVertex& a, const ScreenVertex& b, double px, double py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// The colour of the surface at one pixel, or false for an alpha-tested hole.
// One square per page texel: the lumel that the lightmap sample mostly reads.
Rgb8 lumelChecker(const ArgbImage& page, double s, double t) {
    double x = std::isfinite(s) ? std::clamp(s * page.width, -1.0, double(page.width)) : 0.0;
    double y = std::isfinite(t) ? std::clamp(t * page.height, -1.0, double(page.height)) : 0.0;
    // Neighbouring squares differ in parity, and the & 1 keeps alternating for the -1 that
    // clamping allows. On a 10x10 page, (0.35, 0.12) is square (3, 1), sum 4, so dark.
    int64_t parity = (int64_t(std::floor(x)) + int64_t(std::floor(y))) & 1;
    return parity ? kLumelLight : kLumelDark;
}

// Tries the cases in order: density view, lighting only, no usable texture, then texture with or
// without a lightmap. Only the last can return false, so holes don't appear in the other views.
bool shade(const RasterContext& context, const ViewTriangle& triangle, const double attr[4], Rgb8& out) {
    const ArgbImage* lightmap = imageOf(context, triangle.lightmap);
    if (context.settings.density) {
        out = lightmap ? lumelChecker(*lightmap, attr[2], attr[3]) : kMissingLightmap;
        return true;
    }
    ColorF light;
    if (lightmap) light = sampleLightmap(*lightmap, float(attr[2]), float(attr[3]));
    if (context.settings.lightingOnly) {
        out = lightmap ? toRgb(light) : kNoLightmapGrey;
        return true;
    }
    const ArgbImage* texture = imageOf(context, triangle.texture);
    if (!texture) {
        out = lightmap ? toRgb(light) : kNoLightmapGrey;
        return true;
    }
    ColorF surface = sampleTexture(*texture, float(attr[0]), float(attr[1]), context.settings.bilinearTextures);
    // Whole alpha values split between 127 and 128; bilinear sampling can also give values in
    // between.
    if (surface.a < 127.5f) return false;
    out = lightmap ? modulate(surface, light) : toRgb(surface);
    return true;
}

// Fills the pixels whose centres the screen triangle covers; true when any
// pixel was written.
bool fillTriangle(Framebuffer& frame, const RasterContext& context, const ViewTriangle& triangle,
                  const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
    double area = edge(a, b, c.x, c.y);
    // A triangle seen edge-on has no area to divide by, and a non-finite one has no usable bounds.
    if (!std::isfinite(area) || area == 0) return false;
    uint32_t width = frame.color.width, height = frame.color.height;
    // Pixel centres sit at integer + 0.5.
    double minX = std::max(0.0, std::ceil(std::min({a.x, b.x, c.x}) - 0.5));
    // Of a span from 10.2 to 14.9, only pixels 10 to 14 have their centres inside.
    double maxX = std::min(double(width) - 1, std::floor(std::max({a.x, b.x, c.x}) - 0.5));
    double minY = std::max(0.0, std::ceil(std::min({a.y, b.y, c.y}) - 0.5));
    double maxY = std::min(double(height) - 1, std::floor(std::max({a.y, b.y, c.y}) - 0.5));
    // Written as a negation so that NaN fails too. Past this point the bounds are ordered and not
    // negative, so the casts to uint32_t are defined.
    if (!(minX <= maxX && minY <= maxY)) return false;
    // Makes the weights of covered pixels positive for either winding, which two-sided drawing
    // needs.
    double sign = area > 0 ? 1.0 : -1.0;
    double inverseArea = 1.0 / std::fabs(area);
    bool drawn = false;
    for (uint32_t y = uint32_t(minY); y <= uint32_t(maxY); ++y) {
        double py = y + 0.5;
        for (uint32_t x = uint32_t(minX); x <= uint32_t(maxX); ++x) {
            double px = x + 0.5;
            // Each weight comes from the edge opposite its corner, so it is largest at that
            // corner.
            double wa = edge(b, c, px, py) * sign, wb = edge(c, a, px, py) * sign, wc = edge(a, b, px, py) * sign;
            // Zero counts as covered, so triangles sharing an edge leave no gap; a pixel on the
            // edge may be tried by both, and the depth test decides.
            if (wa < 0 || wb < 0 || wc < 0) continue;
            wa *= inverseArea, wb *= inverseArea, wc *= inverseArea;
            double invZ = wa * a.invZ + wb * b.invZ + wc * c.invZ;
            size_t index = size_t(y) * width + x;
            // Compares as float, the precision stored, so a surface at equal depth doesn't replace
            // the one drawn first.
            if (!(float(invZ) > frame.inverseDepth[index])) continue;
            double attr[4];
            // Halfway on screen between z = 1 with attribute 0 and z = 3 with attribute 1, this
            // gives (1/6) / (2/3) = 0.25, not 0.5: the nearer end takes up more of the screen.
            for (int i = 0; i < 4; ++i)
                attr[i] = (wa * a.attrOverZ[i] + wb * b.attrOverZ[i] + wc * c.attrOverZ[i]) / invZ;
            Rgb8 colour;
            // A hole writes neither colour nor depth, so what lies behind it can still be drawn,
            // in any order.
            if (!shade(context, triangle, attr, colour)) continue;
            frame.inverseDepth[index] = float(invZ);
            uint8_t* out = frame.color.rgb.data() + index * 3;
            out[0] = colour.r, out[1] = colour.g, out[2] = colour.b;
            drawn = true;
        }
    }
    return drawn;
}

// The engine's back-face test, in world space so it holds for any camera.
bool facesAway(const RasterContext& context, const ViewTriangle& triangle) {
    Vec3d p0 = triangle.vertex[0].position;
    Vec3d normal = cross(triangle.vertex[1].position - p0, triangle.vertex[2].position - p0);
    // Edge-on and degenerate triangles, whose product is 0, count as facing away.
    return !(dot(normal, context.view.eye - p0) > 0);
}

}  // namespace

Rgb8 backgroundAt(uint32_t x, uint32_t y) {
    return ((x / kBackgroundSquare + y / kBackgroundSquare) & 1) ? kBackgroundLight : kBackgroundDark;
}

Framebuffer makeFramebuffer(uint32_t width, uint32_t height) {
    Framebuffer frame;
    frame.color.width = width;
    frame.color.height = height;
    size_t pixels = size_t(width) * height;
    frame.color.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        Rgb8 colour = backgroundAt(uint32_t(i % width), uint32_t(i / width));
        frame.color.rgb[i * 3] = colour.r;
        frame.color.rgb[i * 3 + 1] = colour.g;
        frame.color.rgb[i * 3 + 2] = colour.b;
    }
    // 0 stands for infinitely far, so any surface in front of the eye passes the first depth test.
    frame.inverseDepth.assign(pixels, 0.0f);
    return frame;
}

bool drawTriangle(Framebuffer& frame, const RasterContext& context, const ViewTriangle& triangle) {
    // Done before any corner is transformed, so culled triangles cost little.
    if (!context.settings.twoSided && facesAway(context, triangle)) return false;
    ClipVertex corners[3];
    for (int i = 0; i < 3; ++i) corners[i] = clipVertexOf(context, triangle.vertex[i]);
    ClipVertex clipped[kMaxClipped];
    int count = clipNear(corners, context.nearPlane, clipped);
    if (count < 3) return false;
    ScreenVertex screen[kMaxClipped];
    for (int i = 0; i < count; ++i)
        screen[i] = project(context.view, clipped[i], frame.color.width, frame.color.height);
    bool drawn = false;
    // Splits the clipped shape into a fan around corner 0: a quad becomes (0, 1, 2) and (0, 2, 3).
    // The call stands before "|| drawn" because the other order would skip the second triangle
    // once the first had drawn.
    for (int i = 1; i + 1 < count; ++i)
        drawn = fillTriangle(frame, context, triangle, screen[0], screen[i], screen[i + 1]) || drawn;
    return drawn;
}

// The caller must keep x and y inside the picture; nothing is checked here.
Rgb8 pixelAt(const RgbImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.rgb.data() + (size_t(y) * image.width + x) * 3;
    return {p[0], p[1], p[2]};
}

// Texel centres lie half a texel in, hence the shift by 0.5: on a page 4 wide, s = 0.5 becomes
// 1.5, an even blend of texels 1 and 2.
ColorF sampleLightmap(const ArgbImage& page, float s, float t) {
    // Far outside the page every coordinate reads the edge texel; keeping
    // the position near the page also keeps the integer conversion defined.
    double x = std::isfinite(s) ? std::clamp(double(s) * page.width - 0.5, -1.0, double(page.width)) : 0.0;
    double y = std::isfinite(t) ? std::clamp(double(t) * page.height - 0.5, -1.0, double(page.height)) : 0.0;
    return bilinear(page, x, y, clampIndex);
}

ColorF sampleTexture(const ArgbImage& texture, float s, float t, bool smooth) {
    double x = wrapUnit(s) * texture.width, y = wrapUnit(t) * texture.height;
    // The shift can reach -0.5, where wrapIndex joins the last texel to the first, so the repeat
    // shows no seam.
    if (smooth) return bilinear(texture, x - 0.5, y - 0.5, wrapIndex);
    // The minimum covers a product that rounds up to the full width or height.
    int column = std::min(int(x), texture.width - 1), row = std::min(int(y), texture.height - 1);
    return unpack(texel(texture, column, row));
}
