// Camera framing and axes; see camera.h.
#include "briqview/camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

bool finite(Vec3d p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

Vec3d operator+(Vec3d a, Vec3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3d operator-(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d operator*(Vec3d a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec3d a, Vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3d cross(Vec3d a, Vec3d b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(Vec3d a) { return std::sqrt(dot(a, a)); }

Vec3d normalized(Vec3d a) {
    double l = length(a);
    return l > 0 ? a * (1.0 / l) : Vec3d{};
}

void addPoint(Bounds& bounds, Vec3d p) {
    if (!finite(p)) return;
    if (bounds.empty) {
        bounds.min = bounds.max = p;
        bounds.empty = false;
        return;
    }
    bounds.min = {std::min(bounds.min.x, p.x), std::min(bounds.min.y, p.y), std::min(bounds.min.z, p.z)};
    bounds.max = {std::max(bounds.max.x, p.x), std::max(bounds.max.y, p.y), std::max(bounds.max.z, p.z)};
}

Vec3d autoViewDirection() {
    double pitch = radians(kAutoPitchDegrees), yaw = radians(kAutoYawDegrees);
    return {-std::cos(pitch) * std::sin(yaw), std::sin(pitch), -std::cos(pitch) * std::cos(yaw)};
}

Camera frameBounds(const Bounds& bounds, double fovDegrees, double aspect) {
    Vec3d centre{}, halfSize{1, 1, 1};
    if (!bounds.empty) {
        centre = (bounds.min + bounds.max) * 0.5;
        halfSize = (bounds.max - bounds.min) * 0.5;
    }
    // A flat or single-point scene still gets a picture of some size.
    double radius = std::max(length(halfSize), 1e-3 * std::max({1.0, std::fabs(centre.x), std::fabs(centre.y),
                                                                  std::fabs(centre.z)}));
    double halfV = radians(fovDegrees) / 2;
    double halfH = std::atan(std::tan(halfV) * aspect);
    double distance = radius / std::sin(std::min(halfV, halfH));
    Camera camera;
    camera.target = centre;
    camera.eye = centre + autoViewDirection() * distance;
    camera.fovDegrees = fovDegrees;
    return camera;
}

CameraView viewOf(const Camera& camera, double aspect) {
    CameraView view;
    view.eye = camera.eye;
    view.forward = normalized(camera.target - camera.eye);
    Vec3d worldUp{0, 1, 0};
    if (length(cross(worldUp, view.forward)) < 1e-9) worldUp = {0, 0, 1};
    view.right = normalized(cross(worldUp, view.forward));
    view.up = cross(view.forward, view.right);
    double tanHalf = std::tan(radians(camera.fovDegrees) / 2);
    view.scaleY = 1.0 / tanHalf;
    view.scaleX = 1.0 / (tanHalf * aspect);
    return view;
}

Vec3d toView(const CameraView& view, Vec3d p) {
    Vec3d d = p - view.eye;
    return {dot(d, view.right), dot(d, view.up), dot(d, view.forward)};
}
