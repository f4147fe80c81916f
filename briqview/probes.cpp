// Light grid probes; see probes.h.
#include "briqview/probes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "formats/run.h"
#include "formats/tone_curve.h"

namespace {

// Neighbours along the tightest axis are one spacing apart and each sphere takes 0.2 of it, so a
// gap of 0.6 spacings stays between them.
constexpr double kRadiusOfSpacing = 0.2;

// The pixel box a sphere may cover: the projections of its bounding
// cube's corners (all in front of the eye, else the sphere is skipped).
struct PixelBox {
    // Both ends are inclusive, so the defaults (0 to -1) describe an empty box.
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

bool sphereBox(const CameraView& view, Vec3d centre, double radius, uint32_t width, uint32_t height, PixelBox& box) {
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (int k = 0; k < 8; ++k) {
        // The three low bits of k pick the signs: k = 5 is +x, -y, +z.
        const Vec3d corner = centre + Vec3d{k & 1 ? radius : -radius, k & 2 ? radius : -radius,
                                            k & 4 ? radius : -radius};
        const Vec3d v = toView(view, corner);
        // One corner too close to the eye plane, or behind it, drops the whole sphere, because its
        // projection would be meaningless. The limit scales with the radius (0.01 for radius 10),
        // and the negated test also drops NaN.
        if (!(v.z > radius * 1e-3)) return false;
        const double x = (v.x * view.scaleX / v.z + 1.0) * 0.5 * width;
        const double y = (1.0 - v.y * view.scaleY / v.z) * 0.5 * height;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    // Pixel centres sit at integer + 0.5; a box off the picture (however
    // far: a grid's numbers are the file's) comes out empty.
    auto clamped = [](double v, double hi) { return int(std::clamp(v, -1.0, hi)); };
    // A span from 10.2 to 14.9 gives pixels 10 to 14, whose centres are 10.5 to 14.5. Clamping
    // happens in double, before the conversion to int, which would be undefined for huge values.
    box.x0 = clamped(std::ceil(minX - 0.5), double(width));
    box.y0 = clamped(std::ceil(minY - 0.5), double(height));
    box.x1 = clamped(std::floor(maxX - 0.5), double(width) - 1);
    box.y1 = clamped(std::floor(maxY - 0.5), double(height) - 1);
    // A box left of the picture has x1 = -1, so raising x0 to 0 keeps it empty.
    box.x0 = std::max(box.x0, 0), box.y0 = std::max(box.y0, 0);
    return box.x0 <= box.x1 && box.y0 <= box.y1;
}

// One probe's sphere, pixel by pixel: the eye ray's first hit, its depth
// against what is drawn, the irradiance for the normal there.
bool drawSphere(Framebuffer& frame, const CameraView& view, Vec3d centre, double radius,
                const ProbeCoefficients& probe, bool hdr, float exposureScale) {
    const uint32_t width = frame.color.width, height = frame.color.height;
    PixelBox box;
    if (!sphereBox(view, centre, radius, width, height, box)) return false;
    const Vec3d toCentre = centre - view.eye;
    bool drawn = false;
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x) {
            // Undoes the projection used in sphereBox, so the ray passes through the pixel's
            // centre. At width 640, pixel 0 maps to -0.9984375 before the division by scaleX.
            const double sx = ((x + 0.5) / width * 2.0 - 1.0) / view.scaleX;
            const double sy = (1.0 - (y + 0.5) / height * 2.0) / view.scaleY;
            const Vec3d ray = normalized(view.forward + view.right * sx + view.up * sy);
            // The ray has unit length, so this is the distance to the point on it nearest the
            // sphere's centre; miss is the squared distance from there to the centre. A sphere of
            // radius 1 centred 5 straight ahead gives along = 5, miss = 0 and t = 4.
            const double along = dot(toCentre, ray);
            const double miss = dot(toCentre, toCentre) - along * along;
            if (miss > radius * radius) continue;
            const double t = along - std::sqrt(radius * radius - miss);
            // The near hit lies at or behind the eye when the eye is inside the sphere or the
            // sphere is behind it.
            if (!(t > 0)) continue;
            const Vec3d hit = view.eye + ray * t;
            // Depth is measured along the view direction, not along the ray, to match the 1 / z
            // that fillTriangle stores.
            const float inverseDepth = float(1.0 / dot(hit - view.eye, view.forward));
            const size_t index = size_t(y) * width + size_t(x);
            // Larger means nearer, and on a tie the surface already drawn stays.
            if (!(inverseDepth > frame.inverseDepth[index])) continue;
            // The hit is one radius from the centre, so this division gives a unit normal.
            const Vec3d n = (hit - centre) * (1.0 / radius);
            const Rgb light = probeIrradiance(probe, Vec3f{float(n.x), float(n.y), float(n.z)});
            // Irradiance is in the lightmaps' 0 ... 255; the curves take 1.0 for 255.
            const uint32_t c = toneMapRgb(light.r / 255.0f, light.g / 255.0f, light.b / 255.0f,
                                          hdr ? exposureScale : 1.0f, hdr ? kToneFilmic : kToneClamp);
            // Storing the depth lets later spheres be hidden by this one.
            frame.inverseDepth[index] = inverseDepth;
            uint8_t* out = &frame.color.rgb[index * 3];
            out[0] = uint8_t(c >> 16), out[1] = uint8_t(c >> 8), out[2] = uint8_t(c);
            drawn = true;
        }
    return drawn;
}

}  // namespace

void loadLightGrid(ViewerState& state) {
    const ViewOptions& o = state.options;
    if (!o.drawProbes && !o.exportGltf) return;
    const std::string name = lightGridFileName(state);
    struct stat info;
    // The file's existence is tested apart from its contents: a missing file fails only when
    // probes are to be drawn, while one that is there but unreadable as a grid fails for the
    // export too.
    if (stat(name.c_str(), &info) != 0) {
        if (o.drawProbes) failRun("Error loading file [%s].", printableName(name).c_str());
        return;
    }
    std::string why;
    if (!readProbeGrid(name, state.grid, why))
        failRun("ERROR: file [%s] is not valid (%s).", printableName(name).c_str(), why.c_str());
    std::printf("* Light grid loaded (%u x %u x %u points).\n", unsigned(state.grid.counts[0]),
                unsigned(state.grid.counts[1]), unsigned(state.grid.counts[2]));
}

uint32_t drawProbeSpheres(Framebuffer& frame, const CameraView& view, const ProbeGrid& grid, bool hdr,
                          float exposureScale) {
    const double radius =
        kRadiusOfSpacing * std::min({double(grid.spacing[0]), double(grid.spacing[1]), double(grid.spacing[2])});
    uint32_t drawn = 0;
    // Runs over the points with x fastest, then y, then z. In a 4x5x6 grid, point (1, 2, 3) is 1 +
    // 4 * (2 + 5 * 3) = 69. It is stepped in the loop header, so the continue for skipped points
    // can't put it out of step.
    size_t i = 0;
    for (uint32_t z = 0; z < grid.counts[2]; ++z)
        for (uint32_t y = 0; y < grid.counts[1]; ++y)
            for (uint32_t x = 0; x < grid.counts[0]; ++x, ++i) {
                if (grid.flags[i] & kProbeInside) continue;
                const Vec3d centre{double(grid.origin[0]) + double(x) * grid.spacing[0],
                                   double(grid.origin[1]) + double(y) * grid.spacing[1],
                                   double(grid.origin[2]) + double(z) * grid.spacing[2]};
                // drawSphere's bool adds 1 for a sphere with at least one pixel written.
                drawn += drawSphere(frame, view, centre, radius, grid.probes[i], hdr, exposureScale);
            }
    return drawn;
}

// Needs the grid from loadLightGrid and a frame that already holds the level's colours and depths,
// or the spheres would not be hidden by walls.
void renderProbes(ViewerState& state) {
    const ViewOptions& o = state.options;
    if (!o.drawProbes) return;
    const CameraView view = viewOf(state.camera, double(o.width) / double(o.height));
    const uint32_t drawn =
        drawProbeSpheres(state.frame, view, state.grid, o.hdrPages, float(std::exp2(o.exposureStops)));
    // The two printed counts need not add up to the grid's points: probes that are hidden or off
    // the picture are in neither.
    size_t inside = 0;
    for (uint32_t flags : state.grid.flags) inside += (flags & kProbeInside) != 0;
    std::printf("* Probes drawn (%u visible; %zu inside geometry left out).\n", unsigned(drawn), inside);
}
