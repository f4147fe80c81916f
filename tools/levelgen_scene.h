// Sample level in memory: materials, triangle meshes and lights in the 3DS
// frame (z up, right-handed), plus the builders that fill it.
//
// Contract:
// - Every position is a whole number of world units, so the scene converts
//   to floats exactly and the output is the same on every machine.
// - Front faces wind counter-clockwise around their outward normal.
// - Surfaces are cut into axis-aligned tiles; each tile is one quad of two
//   triangles whose corners fall on multiples of 8 where the sizes allow.
// - A mesh never holds more than 65,535 vertices or faces: a builder that
//   would pass that starts a new named object (name + "b", "c", ...).
// - buildLevel is deterministic for (rooms, seed): it uses its own PRNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace levelgen {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

struct IVec3 {  // local build coordinates, whole world units
    int x = 0, y = 0, z = 0;
};

struct Face {
    uint16_t a, b, c;  // counter-clockwise around the outward normal
    uint16_t material;  // index into Scene::materials
};

struct Mesh {
    std::string name;
    std::vector<Vec3> points;
    std::vector<float> u, v;  // one pair per point
    std::vector<Face> faces;
};

struct Material {
    std::string name;
    std::string mapName;  // empty: no texture map
    uint8_t red, green, blue;  // diffuse colour
};

struct Light {
    std::string name;
    Vec3 position;
    float red = 1, green = 1, blue = 1;
    float multiplier = 1;
    float innerRange = 0, outerRange = 0;  // attenuation is always switched on
    bool spot = false;
    Vec3 target;               // spots only
    float hotspot = 0, falloff = 0;  // degrees, spots only
};

struct Scene {
    std::vector<Material> materials;
    std::vector<Mesh> meshes;
    std::vector<Light> lights;
    float ambient[3] = {0, 0, 0};
};

// The materials every level uses, by index.
enum MaterialIndex : uint16_t { kFloor, kWall, kCrate, kFence, kStone, kMaterialCount };

// Quarter turns about a pivot, then a shift: places local geometry in the
// world without changing its winding.
struct Frame {
    int turns = 0;
    int pivotX = 0, pivotY = 0;
    int shiftX = 0, shiftY = 0;
};

Vec3 placePoint(const Frame& frame, IVec3 p);

// Where builders append: one named object, continued in a fresh object when
// the 16-bit counts would overflow.
struct MeshSink {
    Scene* scene = nullptr;
    std::string name;
    size_t meshIndex = 0;
    int parts = 0;
};

MeshSink openMesh(Scene& scene, const std::string& name);

// How a rectangle is tiled and textured. texU/texV are world units per
// texture repeat; 0 stretches the texture once over the whole rectangle.
struct Surface {
    uint16_t material;
    int tile = 64;
    int texU = 0, texV = 0;
};

// Rectangle from origin along the unit axes uDir (uLen units) and vDir
// (vLen units); its front side faces uDir x vDir.
void addRect(MeshSink& sink, const Frame& frame, IVec3 origin, IVec3 uDir, int uLen,
             IVec3 vDir, int vLen, const Surface& surface);

// Faces of a box that can be left out (hidden against the floor or a wall).
enum BoxFace : unsigned {
    kSkipBottom = 1, kSkipTop = 2, kSkipMinusX = 4, kSkipPlusX = 8,
    kSkipMinusY = 16, kSkipPlusY = 32
};

void addBox(MeshSink& sink, const Frame& frame, IVec3 lo, IVec3 hi, const Surface& sides,
            const Surface& top, unsigned skip);

// Solid staircase climbing along +x from (x0, y0), `width` wide along +y.
struct Stairs {
    int x0, y0, steps, depth, rise, width;
};
void addStairs(MeshSink& sink, const Frame& frame, const Stairs& stairs, const Surface& treads,
               const Surface& sides);

// Fence along +x at y: posts between two-sided see-through panels.
struct Fence {
    int x0, y, panels, panelLength, height, lift;
};
void addFence(MeshSink& sink, const Frame& frame, const Fence& fence, const Surface& panel,
              const Surface& posts);

// The whole sample level: `rooms` rooms in a square-ish grid.
Scene buildLevel(int rooms, uint64_t seed);

}  // namespace levelgen
