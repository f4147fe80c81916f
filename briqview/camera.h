// The preview camera: a pin-hole camera given by its eye point, the point
// it looks at and its vertical field of view, and the automatic framing that
// places it outside the scene's bounding box looking down at 30 degrees so
// that the whole scene fills the picture.
//
// The mesh is y-up and, since the converter exchanged the 3DS y and z axes,
// left-handed: the camera's right-hand axis is up x forward, which shows the
// scene unmirrored. Work is in double precision; nothing here needs the
// file formats' float rounding.
#pragma once

#include <vector>

#include "formats/briq.h"

struct Vec3d {
    double x = 0, y = 0, z = 0;
};

Vec3d operator+(Vec3d a, Vec3d b);
Vec3d operator-(Vec3d a, Vec3d b);
Vec3d operator*(Vec3d a, double s);
double dot(Vec3d a, Vec3d b);
Vec3d cross(Vec3d a, Vec3d b);
double length(Vec3d a);
Vec3d normalized(Vec3d a);  // the zero vector stays zero

struct Bounds {
    Vec3d min, max;
    bool empty = true;  // no finite point seen yet
};

void addPoint(Bounds& bounds, Vec3d point);  // ignores points with a NaN or infinite coordinate

struct Camera {
    Vec3d eye, target;
    double fovDegrees = 60;  // vertical, between the top and bottom edges
};

// Camera axes and the scale from view space to normalised screen space.
struct CameraView {
    Vec3d eye;
    double fovDegrees = 60;
    Vec3d right, up, forward;  // orthonormal; forward points at the target
    double scaleX = 1, scaleY = 1;  // 1 / tan of the half field of view, across and up
};

constexpr double kAutoPitchDegrees = 30;
// Seen from the front-left corner of the box, as a level designer walks in.
constexpr double kAutoYawDegrees = 35;

// The direction from the scene towards the automatic eye: 30 degrees above
// the horizon.
Vec3d autoViewDirection();
// The scene takes up to this part of the picture's half width and half
// height.
constexpr double kFrameMargin = 0.92;

// Automatic framing of a set of points: the view direction is fixed
// (autoViewDirection); the eye is moved back from the points' box centre
// just far enough, and sideways as needed, that every point lies within the
// margin, the outermost points balanced about the picture's centre on both
// axes. If that leaves the eye inside the points' bounding box, it backs out
// along the line of sight until it is outside. Points with a NaN or
// infinite coordinate are ignored; no points frame the cube from -1 to 1.
Camera framePoints(const std::vector<Vec3d>& points, double fovDegrees, double aspect);

// The automatic camera for a box alone (its eight corners).
Camera frameBounds(const Bounds& bounds, double fovDegrees, double aspect);

// How far from `from` along `direction` (a unit vector) the box ends; 0
// when the point lies outside the box.
double exitDistance(const Bounds& bounds, Vec3d from, Vec3d direction);

// The camera's axes for an image of the given aspect (width / height).
// When the view runs straight up or down, the z axis stands in for up.
CameraView viewOf(const Camera& camera, double aspect);

// View-space position: x right, y up, z the distance in front of the eye.
Vec3d toView(const CameraView& view, Vec3d point);
