// Camera framing and axes; see camera.h.
#include "briqview/camera.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

namespace {

// A point in the automatic view's axes, relative to the box centre.
struct AxisPoint {
    double across, upward, depth;
};

// The sideways shift along one axis that puts the outermost points on both
// sides of the picture's centre at the same angle, for a fixed distance.
// The difference of the two sides falls as the shift grows, so bisection
// between the least and the largest offset finds it.
double balancedShift(const std::vector<AxisPoint>& points, double AxisPoint::*offset, double distance) {
    double low = 1e308, high = -1e308;
    for (const AxisPoint& p : points) low = std::min(low, p.*offset), high = std::max(high, p.*offset);
    for (int i = 0; i < 60 && low < high; ++i) {
        double shift = (low + high) / 2;
        double ahead = -1e308, behind = -1e308;
        for (const AxisPoint& p : points) {
            double slope = (p.*offset - shift) / (p.depth + distance);
            ahead = std::max(ahead, slope);
            behind = std::max(behind, -slope);
        }
        (ahead > behind ? low : high) = shift;
    }
    return (low + high) / 2;
}

// The least distance back from the box centre at which, with the best
// sideways shift, every point lies within the margin on one axis: the
// limits (offset - shift) * scale <= margin * (depth + distance) on both
// sides are linear, and the shift that balances them gives the distance.
double leastDistance(const std::vector<AxisPoint>& points, double AxisPoint::*offset, double scale) {
    double ahead = -1e308, behind = -1e308;
    for (const AxisPoint& p : points) {
        ahead = std::max(ahead, p.*offset * scale - kFrameMargin * p.depth);
        behind = std::max(behind, -(p.*offset) * scale - kFrameMargin * p.depth);
    }
    return (ahead + behind) / 2 / kFrameMargin;
}

}  // namespace

Camera framePoints(const std::vector<Vec3d>& points, double fovDegrees, double aspect) {
    Bounds box;
    for (const Vec3d& p : points) addPoint(box, p);
    if (box.empty) {
        addPoint(box, {-1, -1, -1});
        addPoint(box, {1, 1, 1});
    }
    Vec3d origin = (box.min + box.max) * 0.5;
    Camera camera;
    camera.fovDegrees = fovDegrees;
    camera.target = origin;
    camera.eye = origin + autoViewDirection();
    CameraView view = viewOf(camera, aspect);

    std::vector<AxisPoint> local;
    local.reserve(points.size());
    for (const Vec3d& p : points) {
        if (!finite(p)) continue;
        Vec3d d = p - origin;
        local.push_back({dot(d, view.right), dot(d, view.up), dot(d, view.forward)});
    }
    if (local.empty()) local.push_back({0, 0, 0});

    double nearest = 1e308;
    for (const AxisPoint& p : local) nearest = std::min(nearest, p.depth);
    double scale =
        std::max({1.0, std::fabs(origin.x), std::fabs(origin.y), std::fabs(origin.z), length(box.max - box.min)});
    // Every point at least a little in front of the eye, even a lone one.
    double distance = std::max({leastDistance(local, &AxisPoint::across, view.scaleX),
                                leastDistance(local, &AxisPoint::upward, view.scaleY), 1e-3 * scale - nearest});
    double shiftX = balancedShift(local, &AxisPoint::across, distance);
    double shiftY = balancedShift(local, &AxisPoint::upward, distance);

    camera.target = origin + view.right * shiftX + view.up * shiftY;
    camera.eye = camera.target - view.forward * distance;
    // Backing out along the line of sight keeps every point in the picture
    // and only makes the scene a little smaller.
    double exit = exitDistance(box, camera.eye, view.forward * -1.0);
    if (exit > 0) camera.eye = camera.eye - view.forward * (exit * (1 + 1e-9) + 1e-9 * scale);
    return camera;
}

Camera frameBounds(const Bounds& bounds, double fovDegrees, double aspect) {
    std::vector<Vec3d> corners;
    if (!bounds.empty)
        for (int i = 0; i < 8; ++i)
            corners.push_back({(i & 1) ? bounds.max.x : bounds.min.x, (i & 2) ? bounds.max.y : bounds.min.y,
                               (i & 4) ? bounds.max.z : bounds.min.z});
    return framePoints(corners, fovDegrees, aspect);
}

double exitDistance(const Bounds& bounds, Vec3d from, Vec3d direction) {
    if (bounds.empty) return 0;
    double low[3] = {bounds.min.x, bounds.min.y, bounds.min.z};
    double high[3] = {bounds.max.x, bounds.max.y, bounds.max.z};
    double p[3] = {from.x, from.y, from.z};
    double d[3] = {direction.x, direction.y, direction.z};
    double exit = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        if (p[axis] < low[axis] || p[axis] > high[axis]) return 0;
        if (d[axis] > 0) exit = std::min(exit, (high[axis] - p[axis]) / d[axis]);
        if (d[axis] < 0) exit = std::min(exit, (low[axis] - p[axis]) / d[axis]);
    }
    return std::isfinite(exit) ? exit : 0;
}

CameraView viewOf(const Camera& camera, double aspect) {
    CameraView view;
    view.eye = camera.eye;
    view.fovDegrees = camera.fovDegrees;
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
