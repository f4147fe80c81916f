// The automatic camera: from outside the scene's box, 30 degrees down, with
// every point in the picture and the outermost ones balanced; the axes of an
// explicit camera.
#include "briqview/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

struct Extent {
    double left = 1e9, right = -1e9, bottom = 1e9, top = -1e9;
};

// Normalised screen positions (-1 ... 1 across the picture) of the points.
Extent screenExtent(const Camera& camera, double aspect, const std::vector<Vec3d>& points) {
    CameraView view = viewOf(camera, aspect);
    Extent e;
    for (const Vec3d& p : points) {
        Vec3d v = toView(view, p);
        EXPECT_GT(v.z, 0);
        e.left = std::min(e.left, v.x * view.scaleX / v.z);
        e.right = std::max(e.right, v.x * view.scaleX / v.z);
        e.bottom = std::min(e.bottom, v.y * view.scaleY / v.z);
        e.top = std::max(e.top, v.y * view.scaleY / v.z);
    }
    return e;
}

bool inside(const Bounds& b, Vec3d p) {
    return p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y && p.z >= b.min.z &&
           p.z <= b.max.z;
}

std::vector<Vec3d> boxCorners(Vec3d lo, Vec3d hi) {
    std::vector<Vec3d> c;
    for (int i = 0; i < 8; ++i)
        c.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    return c;
}

double pitchDegrees(const Camera& c) {
    Vec3d d = normalized(c.target - c.eye);
    return std::asin(-d.y) * 180 / std::numbers::pi;
}

TEST(FramePoints, LooksDownAtThirtyDegreesWithTheSceneFillingThePicture) {
    struct Case {
        Vec3d lo, hi;
        double fov, aspect;
    };
    const Case cases[] = {
        {{0, 0, 0}, {2176, 224, 1024}, 40, 16.0 / 9},  // a wide, flat level
        {{-5, -5, -5}, {5, 5, 5}, 60, 1},               // a cube
        {{0, 0, 0}, {10, 300, 10}, 40, 16.0 / 9},       // a tall tower
        {{100, 0, 100}, {101, 0, 101}, 90, 0.5},        // a flat square
    };
    for (const Case& c : cases) {
        std::vector<Vec3d> corners = boxCorners(c.lo, c.hi);
        Camera camera = framePoints(corners, c.fov, c.aspect);
        Bounds box;
        for (const Vec3d& p : corners) addPoint(box, p);
        EXPECT_FALSE(inside(box, camera.eye));
        EXPECT_NEAR(pitchDegrees(camera), kAutoPitchDegrees, 1e-6);
        EXPECT_EQ(camera.fovDegrees, c.fov);
        Extent e = screenExtent(camera, c.aspect, corners);
        // Every point inside the margin; the tighter axis touches it and both
        // axes are balanced about the centre.
        EXPECT_LE(std::max({-e.left, e.right, -e.bottom, e.top}), kFrameMargin + 1e-9);
        EXPECT_NEAR(std::max(e.right, e.top), kFrameMargin, 1e-6);
        EXPECT_NEAR(e.left, -e.right, 1e-6);
        EXPECT_NEAR(e.bottom, -e.top, 1e-6);
    }
}

TEST(FramePoints, StaysOutsideTheBoxOfAnyScene) {
    // Scattered points seen through a wide lens: the tight fit alone would
    // put the eye inside the box of many of them.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-100, 100);
    for (int scene = 0; scene < 200; ++scene) {
        std::vector<Vec3d> points(3 + scene % 6);
        for (Vec3d& p : points) p = {coordinate(random), coordinate(random) * 0.2, coordinate(random)};
        double fov = scene % 2 ? 170 : 120, aspect = scene % 3 ? 16.0 / 9 : 0.75;
        Camera camera = framePoints(points, fov, aspect);
        Bounds box;
        for (const Vec3d& p : points) addPoint(box, p);
        EXPECT_FALSE(inside(box, camera.eye)) << "scene " << scene;
        EXPECT_NEAR(pitchDegrees(camera), kAutoPitchDegrees, 1e-6);
        Extent e = screenExtent(camera, aspect, points);
        EXPECT_LE(std::max({-e.left, e.right, -e.bottom, e.top}), kFrameMargin + 1e-9) << "scene " << scene;
    }
}

TEST(ExitDistance, MeasuresToTheFarSideFromInsideOnly) {
    Bounds box;
    addPoint(box, {0, 0, 0});
    addPoint(box, {10, 4, 2});
    EXPECT_DOUBLE_EQ(exitDistance(box, {1, 1, 1}, {1, 0, 0}), 9);
    EXPECT_DOUBLE_EQ(exitDistance(box, {1, 1, 1}, {0, -1, 0}), 1);
    EXPECT_DOUBLE_EQ(exitDistance(box, {11, 1, 1}, {-1, 0, 0}), 0);
    EXPECT_DOUBLE_EQ(exitDistance(Bounds{}, {1, 1, 1}, {1, 0, 0}), 0);
}

TEST(FramePoints, IgnoresPointsThatAreNotFinite) {
    std::vector<Vec3d> points = boxCorners({-1, -1, -1}, {1, 1, 1});
    Camera plain = framePoints(points, 40, 1);
    points.push_back({NAN, 0, 0});
    points.push_back({0, INFINITY, 0});
    Camera withBad = framePoints(points, 40, 1);
    EXPECT_EQ(withBad.eye.x, plain.eye.x);
    EXPECT_EQ(withBad.eye.y, plain.eye.y);
    EXPECT_EQ(withBad.eye.z, plain.eye.z);
}

TEST(FramePoints, GivesEveryEmptyOrSinglePointSceneADistance) {
    for (const std::vector<Vec3d>& points : {std::vector<Vec3d>{}, std::vector<Vec3d>{{3, 4, 5}}}) {
        Camera camera = framePoints(points, 40, 1);
        EXPECT_GT(length(camera.target - camera.eye), 0);
        EXPECT_TRUE(std::isfinite(camera.eye.x) && std::isfinite(camera.eye.y) && std::isfinite(camera.eye.z));
    }
}

TEST(ViewOf, KeepsTheLeftHandedMeshUnmirrored) {
    // Looking along +z with y up, +x is on the right in a left-handed frame.
    Camera camera{{0, 0, -10}, {0, 0, 0}, 90};
    CameraView view = viewOf(camera, 2);
    Vec3d right = toView(view, {1, 0, 0}), up = toView(view, {0, 1, -10 + 1});
    EXPECT_NEAR(right.x, 1, 1e-12);
    EXPECT_NEAR(up.y, 1, 1e-12);
    EXPECT_NEAR(view.scaleY, 1, 1e-12);
    EXPECT_NEAR(view.scaleX, 0.5, 1e-12);
}

TEST(ViewOf, LooksStraightDownWithZAsUp) {
    Camera camera{{0, 10, 0}, {0, 0, 0}, 90};
    CameraView view = viewOf(camera, 1);
    Vec3d p = toView(view, {1, 0, 2});
    EXPECT_NEAR(p.x, 1, 1e-12);
    EXPECT_NEAR(p.y, 2, 1e-12);
    EXPECT_NEAR(p.z, 10, 1e-12);
}

}  // namespace
