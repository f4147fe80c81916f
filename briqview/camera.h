// The preview camera: a pin-hole camera given by its eye point, the point
// it looks at and its vertical field of view, and the automatic framing that
// places it outside the scene's bounding box looking down at 30 degrees so
// that the whole box is in the picture.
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
    Vec3d right, up, forward;  // orthonormal; forward points at the target
    double scaleX = 1, scaleY = 1;  // 1 / tan of the half field of view, across and up
};

constexpr double kAutoPitchDegrees = 30;
// Seen from the front-left corner of the box, as a level designer walks in.
constexpr double kAutoYawDegrees = 35;

// The direction from the scene towards the automatic eye: 30 degrees above
// the horizon.
Vec3d autoViewDirection();
// Eye far enough along autoViewDirection from the box centre that the box's
// bounding sphere fits the picture both ways; an empty box frames the unit
// sphere at the origin.
Camera frameBounds(const Bounds& bounds, double fovDegrees, double aspect);

// The camera's axes for an image of the given aspect (width / height).
// When the view runs straight up or down, the z axis stands in for up.
CameraView viewOf(const Camera& camera, double aspect);

// View-space position: x right, y up, z the distance in front of the eye.
Vec3d toView(const CameraView& view, Vec3d point);
