// Showcase scenes for the README's before/after pictures of the clean
// lightmap settings, written straight as meshes (base.1.briq) with their
// light scripts (base.scr), so Bakelux can run on them without Meshport:
//
//   leaks   a house with 15-unit walls and a roof, sun from outside; the
//           roof faces down only, so a camera above looks into the room
//   seams   a floor of 20-unit tiles (not a multiple of the lumel size)
//           under a lamp and a floating slab's shadow
//   smooth  a sphere and a round column on a floor, lit from the side
//   props   a vase of small triangles (most below the safe distance) on a
//           floor of 20-unit tiles beside a 15-unit wall, low sun and a lamp
//
// Usage: Showcase <folder>. The scripts hold no clean setting; the caller
// adds them for the "after" bake. Not part of the delivered programs.
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "formats/briq.h"

namespace {

struct Scene {
    std::vector<BriqVertex> vertices;  // three per triangle, one subset
};

Vec3f add(Vec3f a, Vec3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3f scale(Vec3f a, float k) { return {a.x * k, a.y * k, a.z * k}; }

void triangle(Scene& scene, Vec3f a, Vec3f b, Vec3f c) {
    for (Vec3f p : {a, b, c}) scene.vertices.push_back(BriqVertex{p, 0, 0, 0, 0});
}

// The rectangle p, p + u, p + u + v, p + v facing along u x v.
void quad(Scene& scene, Vec3f p, Vec3f u, Vec3f v) {
    triangle(scene, p, add(p, u), add(add(p, u), v));
    triangle(scene, p, add(add(p, u), v), add(p, v));
}

// A box without its bottom, every face outward.
void box(Scene& scene, Vec3f lo, Vec3f hi) {
    const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    quad(scene, {lo.x, hi.y, lo.z}, {0, 0, dz}, {dx, 0, 0});
    quad(scene, {lo.x, lo.y, lo.z}, {0, dy, 0}, {dx, 0, 0});
    quad(scene, {lo.x, lo.y, hi.z}, {dx, 0, 0}, {0, dy, 0});
    quad(scene, {lo.x, lo.y, lo.z}, {0, 0, dz}, {0, dy, 0});
    quad(scene, {hi.x, lo.y, lo.z}, {0, dy, 0}, {0, 0, dz});
}

// A floor rectangle at y from (x0, z0) to (x1, z1), facing up.
void floorRect(Scene& scene, float x0, float z0, float x1, float z1, float y = 0) {
    quad(scene, {x0, y, z0}, {0, 0, z1 - z0}, {x1 - x0, 0, 0});
}

Vec3f spherePoint(Vec3f centre, float radius, int band, int bands, int slice, int slices) {
    const double theta = std::numbers::pi * band / bands, phi = 2 * std::numbers::pi * slice / slices;
    const Vec3f unit{float(std::sin(theta) * std::cos(phi)), float(std::cos(theta)),
                     float(std::sin(theta) * std::sin(phi))};
    return add(centre, scale(unit, radius));
}

void sphere(Scene& scene, Vec3f centre, float radius, int bands, int slices) {
    for (int b = 0; b < bands; ++b) {
        for (int s = 0; s < slices; ++s) {
            const Vec3f p00 = spherePoint(centre, radius, b, bands, s, slices);
            const Vec3f p01 = spherePoint(centre, radius, b, bands, s + 1, slices);
            const Vec3f p10 = spherePoint(centre, radius, b + 1, bands, s, slices);
            const Vec3f p11 = spherePoint(centre, radius, b + 1, bands, s + 1, slices);
            if (b > 0) triangle(scene, p00, p01, p10);
            if (b < bands - 1) triangle(scene, p01, p11, p10);
        }
    }
}

// A round column standing on y = 0, its sides outward and a lid.
void column(Scene& scene, float cx, float cz, float radius, float height, int sides) {
    for (int s = 0; s < sides; ++s) {
        const double a0 = 2 * std::numbers::pi * s / sides, a1 = 2 * std::numbers::pi * (s + 1) / sides;
        const Vec3f b0{cx + radius * float(std::cos(a0)), 0, cz + radius * float(std::sin(a0))};
        const Vec3f b1{cx + radius * float(std::cos(a1)), 0, cz + radius * float(std::sin(a1))};
        const Vec3f t0{b0.x, height, b0.z}, t1{b1.x, height, b1.z};
        triangle(scene, b0, t1, b1);
        triangle(scene, b0, t0, t1);
        triangle(scene, {cx, height, cz}, t1, t0);
    }
}

Scene leaks() {
    Scene scene;
    floorRect(scene, 0, 0, 200, 200);  // the room's floor, up to the walls' inner faces
    // The ground around the house, up to the walls' outer faces.
    floorRect(scene, -215, -215, 415, -15);
    floorRect(scene, -215, 215, 415, 415);
    floorRect(scene, -215, -15, -15, 215);
    floorRect(scene, 215, -15, 415, 215);
    box(scene, {-15, 0, -15}, {0, 80, 215});
    box(scene, {200, 0, -15}, {215, 80, 215});
    box(scene, {0, 0, -15}, {200, 80, 0});
    box(scene, {0, 0, 200}, {200, 80, 215});
    quad(scene, {0, 80, 0}, {200, 0, 0}, {0, 0, 200});  // the roof between the walls, facing down into the room
    return scene;
}

Scene seams() {
    Scene scene;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) floorRect(scene, float(i) * 20, float(j) * 20, float(i + 1) * 20, float(j + 1) * 20);
    }
    quad(scene, {60, 40, 60}, {70, 0, 0}, {0, 0, 50});  // the slab, facing down (a camera above sees through it)
    return scene;
}

// A vase turned about the vertical axis at (cx, cz): `slices` around and
// `rings` up its profile, standing on y = 0, every face outward.
void vase(Scene& scene, float cx, float cz, int slices, int rings) {
    auto radius = [](double h) { return 14 + 10 * std::sin(h * 5.5 + 0.6) + 6 * h; };  // h 0 ... 1
    auto at = [&](int ring, int slice) {
        const double h = double(ring) / rings, a = 2 * std::numbers::pi * slice / slices;
        const double r = radius(h);
        return Vec3f{cx + float(r * std::cos(a)), float(70 * h), cz + float(r * std::sin(a))};
    };
    for (int ring = 0; ring < rings; ++ring) {
        for (int slice = 0; slice < slices; ++slice) {
            const Vec3f p00 = at(ring, slice), p01 = at(ring, slice + 1);
            const Vec3f p10 = at(ring + 1, slice), p11 = at(ring + 1, slice + 1);
            triangle(scene, p00, p10, p11);
            triangle(scene, p00, p11, p01);
        }
    }
}

Scene props() {
    Scene scene;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) floorRect(scene, float(i) * 20, float(j) * 20, float(i + 1) * 20, float(j + 1) * 20);
    }
    box(scene, {-15, 0, -15}, {0, 60, 215});  // a wall along the floor's west edge
    vase(scene, 100, 100, 72, 36);
    return scene;
}

Scene smooth() {
    Scene scene;
    floorRect(scene, -150, -150, 250, 150);
    sphere(scene, {0, 60, 0}, 60, 10, 20);
    column(scene, 150, 0, 35, 140, 14);
    return scene;
}

const char* leaksScript =
    "LIGHTMAP.LUMEL_SIZE = 32\n"
    "AMBIENT_GLOBAL.COLOR = $00303030\n"
    "DIRECTIONAL.DIRECTION = -1, -0.7, -0.4\n"
    "DIRECTIONAL.ADD\n";

const char* seamsScript =
    "LIGHTMAP.LUMEL_SIZE = 8\n"
    "AMBIENT_GLOBAL.COLOR = $00202020\n"
    "OMNI_POINT.POSITION = 120, 110, 90\n"
    "OMNI_POINT.ATTENUATION = 60, 240\n"
    "OMNI_POINT.ADD\n"
    "DIRECTIONAL.DIRECTION = 1, -2, 0.5\n"
    "DIRECTIONAL.MULTIPLIER = 0.3\n"
    "DIRECTIONAL.ADD\n";

const char* propsScript =
    "LIGHTMAP.LUMEL_SIZE = 8\n"
    "AMBIENT_GLOBAL.COLOR = $00202020\n"
    "DIRECTIONAL.DIRECTION = 1, -0.6, 0.5\n"
    "DIRECTIONAL.MULTIPLIER = 0.9\n"
    "DIRECTIONAL.ADD\n"
    "OMNI_POINT.POSITION = 160, 90, 40\n"
    "OMNI_POINT.ATTENUATION = 40, 200\n"
    "OMNI_POINT.MULTIPLIER = 0.5\n"
    "OMNI_POINT.ADD\n";

const char* smoothScript =
    "LIGHTMAP.LUMEL_SIZE = 4\n"
    "AMBIENT_GLOBAL.COLOR = $00282828\n"
    "DIRECTIONAL.DIRECTION = -0.7, -0.8, 0.6\n"
    "DIRECTIONAL.MULTIPLIER = 0.9\n"
    "DIRECTIONAL.ADD\n";

bool writeScene(const std::filesystem::path& folder, const std::string& base, const Scene& scene,
                const char* script) {
    BriqFile mesh;
    std::memcpy(mesh.header.magic, "BRIQ", 4);
    mesh.header.version = kBriqVersion;
    mesh.header.headerSize = sizeof(BriqHeader);
    mesh.header.subsetCount = 1;
    mesh.header.triangleCount = uint32_t(scene.vertices.size() / 3);
    mesh.header.subsetRecordSize = sizeof(BriqSubset);
    mesh.header.vertexRecordSize = sizeof(BriqVertex);
    mesh.subsets.resize(sizeof(BriqSubset));
    mesh.triangles.resize(scene.vertices.size() * sizeof(BriqVertex));
    mesh.loaded = true;
    setSubset(mesh, 0, BriqSubset{0, mesh.header.triangleCount, kNoIndex, kNoIndex});
    for (size_t v = 0; v < scene.vertices.size(); ++v) setVertex(mesh, v, scene.vertices[v]);
    if (!writeBriqFile((folder / (base + ".1.briq")).string(), mesh)) return false;
    std::ofstream out(folder / (base + ".scr"), std::ios::binary);
    out << script;
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("Usage: Showcase <folder>\n");
        return 1;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const bool ok = writeScene(folder, "leaks", leaks(), leaksScript) &&
                    writeScene(folder, "seams", seams(), seamsScript) &&
                    writeScene(folder, "smooth", smooth(), smoothScript) &&
                    writeScene(folder, "props", props(), propsScript);
    if (!ok) {
        std::printf("Cannot write the scenes into %s\n", folder.string().c_str());
        return 1;
    }
    return 0;
}
