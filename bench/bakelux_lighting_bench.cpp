// Bakelux lighting on a generated level of about 30,000 triangles: a 7 x 7
// grid of rooms (tiled floor, ceiling and walls with doorways, crates and a
// pillar in each, an alpha-tested fence in every other room), two omni
// lights and a spot light per room and one directional light over all.
// The octree uses the default settings, the lumel size is 8.
//
// ShadowRays casts a fixed set of shadow rays (random lumel points on
// random triangles toward the lights in front of them), opaque or alpha
// tested; rays/s is the figure. ShadeLumels lights the first 3,000
// triangles' lightmaps as the output stage does (light selection, then
// shading), with and without oversampling; lumels/s is the figure.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bakelux/level/Octree.h"
#include "bakelux/level/global.h"
#include "bakelux/lighting/light_selection.h"
#include "bakelux/lighting/shading.h"
#include "bakelux/script/lights.h"
#include "bakelux/level/planning.h"
#include "bakelux/rays/shadowc.h"
#include "formats/argb.h"
#include "formats/briq.h"

namespace {

// Builds a synthetic level in memory, lights it, and times shadow rays and lightmap shading over
// it. Tile grids become a mesh; the mesh and the lights then feed a triangle table, an octree and
// two ray scenes, all held by one Scene that the benchmarks share. Each benchmark fetches that
// scene before its timed loop, and the two that trace rays also prepare their worker there, so
// setup stays out of the figures. The random generators have fixed seeds, so repeated runs of one
// build measure the same work.
constexpr float kLumel = 8.0f;
constexpr int kRooms = 7;
constexpr float kRoom = 256.0f, kHeight = 128.0f;

struct Corner {
    Vec3f p;
    float s, t;
};
struct Tri {
    Corner c[3];
};

// a and b are fractions of u and v: 0, 0 gives p and 1, 1 the opposite corner of the rectangle.
Vec3f at(Vec3f p, Vec3f u, Vec3f v, float a, float b) {
    return {p.x + u.x * a + v.x * b, p.y + u.y * a + v.y * b, p.z + u.z * a + v.z * b};
}

// A rectangle of nu x nv tiles, two triangles each, facing along u x v.
void grid(std::vector<Tri>& out, Vec3f p, Vec3f u, Vec3f v, int nu, int nv) {
    for (int i = 0; i < nu; ++i) {
        for (int j = 0; j < nv; ++j) {
            // Both edges come from the tile index rather than from a running sum, so neighbouring
            // tiles share exactly equal coordinates and leave no cracks. With nu = 4, tile 1 spans
            // 0.25 to 0.5. The same fractions serve as s and t, so a texture runs once over the
            // whole rectangle, not once per tile.
            const float a0 = float(i) / nu, a1 = float(i + 1) / nu, b0 = float(j) / nv, b1 = float(j + 1) / nv;
            const Corner c00{at(p, u, v, a0, b0), a0, b0}, c10{at(p, u, v, a1, b0), a1, b0},
                c11{at(p, u, v, a1, b1), a1, b1}, c01{at(p, u, v, a0, b1), a0, b1};
            // Both triangles wind from u towards v, which gives them the u x v normal; swapping
            // two corners would turn one of them round.
            out.push_back({{c00, c10, c11}});
            out.push_back({{c00, c11, c01}});
        }
    }
}

// Five faces, ten triangles: the underside rests on the floor and is left out. u and v change
// order from face to face so that u x v points outward; the top takes z then x, which gives +y.
void crate(std::vector<Tri>& out, Vec3f lo, float size) {
    const float s = size;
    grid(out, {lo.x, lo.y + s, lo.z}, {0, 0, s}, {s, 0, 0}, 1, 1);
    grid(out, lo, {0, s, 0}, {s, 0, 0}, 1, 1);
    grid(out, {lo.x, lo.y, lo.z + s}, {s, 0, 0}, {0, s, 0}, 1, 1);
    grid(out, lo, {0, 0, s}, {0, s, 0}, 1, 1);
    grid(out, {lo.x + s, lo.y, lo.z}, {0, s, 0}, {0, 0, s}, 1, 1);
}

// A wall along u from p with a doorway in its middle third; it faces along
// u x up. Each room builds two of its walls; the next room's close the grid.
void wallWithDoor(std::vector<Tri>& out, Vec3f p, Vec3f u) {
    const Vec3f up{0, kHeight, 0};
    const Vec3f third{u.x / 3, u.y / 3, u.z / 3};
    grid(out, p, third, up, 4, 6);
    grid(out, at(p, u, up, 2.0f / 3, 0), third, up, 4, 6);
    // The lintel starts at 0.75 of 128, which is 96, and is 32 high, so it meets the ceiling. The
    // doorway below it is 96 high and 256 / 3, about 85, wide.
    const Vec3f lintel = at(p, u, up, 1.0f / 3, 0.75f);
    grid(out, lintel, third, {0, kHeight / 4, 0}, 4, 1);
}

struct Level {
    std::vector<Tri> opaque, fences;
};

// A room adds 698 opaque triangles: 288 for the floor, 72 for the ceiling, 208 for two walls and
// 130 for thirteen boxes. The 49 rooms and their fences come to 34,302.
Level makeLevel(std::mt19937& rng) {
    Level level;
    // The largest crate is 32 wide, so a low corner below 200 ends before 232 and stays at least
    // 24 clear of the room's far sides. Crates may still overlap one another.
    std::uniform_real_distribution<float> spot(24, kRoom - 56);
    for (int rx = 0; rx < kRooms; ++rx) {
        for (int rz = 0; rz < kRooms; ++rz) {
            const Vec3f o{rx * kRoom, 0, rz * kRoom};
            grid(level.opaque, o, {0, 0, kRoom}, {kRoom, 0, 0}, 12, 12);                      // floor
            grid(level.opaque, {o.x, kHeight, o.z}, {kRoom, 0, 0}, {0, 0, kRoom}, 6, 6);      // ceiling
            wallWithDoor(level.opaque, o, {kRoom, 0, 0});  // the room's low-z side
            wallWithDoor(level.opaque, o, {0, 0, kRoom});  // its low-x side
            for (int k = 0; k < 12; ++k) crate(level.opaque, {o.x + spot(rng), 0, o.z + spot(rng)}, 16 + float(k % 3) * 8);
            crate(level.opaque, {o.x + kRoom / 2 - 12, 0, o.z + kRoom / 2 - 12}, 24);
            if ((rx + rz) % 2 == 0) grid(level.fences, {o.x + 32, 0, o.z + 96}, {96, 0, 0}, {0, 64, 0}, 2, 1);
        }
    }
    return level;
}

BriqFile makeMesh(const Level& level) {
    BriqFile mesh;
    const uint32_t count = uint32_t(level.opaque.size() + level.fences.size());
    std::memcpy(mesh.header.magic, "BRIQ", 4);
    mesh.header.version = kBriqVersion;
    mesh.header.headerSize = 24;
    mesh.header.textureCount = 1;
    mesh.header.subsetCount = 2;
    mesh.header.triangleCount = count;
    mesh.header.subsetRecordSize = 12;
    mesh.header.vertexRecordSize = 28;
    mesh.textures.assign(kTextureRecordSize, 0);
    // Copies the nine letters without a terminator; the zero fill above ends the name.
    std::memcpy(mesh.textures.data(), "fence.bmp", 9);
    // Each record gives first triangle, triangle count, texture and lightmap. The ranges hold only
    // while the loop below writes all opaque triangles before the fences.
    const BriqSubset subsets[2] = {{0, uint32_t(level.opaque.size()), kNoIndex, kNoIndex},
                                   {uint32_t(level.opaque.size()), uint32_t(level.fences.size()), 0, kNoIndex}};
    mesh.subsets.assign(sizeof subsets, 0);
    std::memcpy(mesh.subsets.data(), subsets, sizeof subsets);
    mesh.triangles.assign(size_t(count) * 3 * 28, 0);
    size_t v = 0;
    for (const std::vector<Tri>* list : {&level.opaque, &level.fences}) {
        for (const Tri& t : *list) {
            // Vertices are not shared: triangle t owns vertices 3t to 3t + 2.
            for (const Corner& c : t.c) setVertex(mesh, v++, BriqVertex{c.p, c.s, c.t, 0, 0});
        }
    }
    mesh.loaded = true;
    return mesh;
}

// The lights, added as the script adds them.
LightLists addLights(std::mt19937& rng) {
    // The lights gather in state shared with the script code, so it is cleared before the first
    // one is added and emptied into the result at the end.
    resetLights();
    std::uniform_real_distribution<float> in(32, kRoom - 32);
    for (int rx = 0; rx < kRooms; ++rx) {
        for (int rz = 0; rz < kRooms; ++rz) {
            const float x = rx * kRoom, z = rz * kRoom;
            for (int k = 0; k < 2; ++k) {
                omniTemplate.position = {x + in(rng), 96, z + in(rng)};
                omniTemplate.attenuationStart = 96;
                // 384 is more than a room's 256, so these lights also reach into neighbouring
                // rooms.
                omniTemplate.attenuationEnd = 384;
                addOmniLight();
            }
            spotTemplate.position = {x + 32, 112, z + 32};
            spotTemplate.target = {x + in(rng), 0, z + in(rng)};
            spotTemplate.attenuationStart = 128;
            spotTemplate.attenuationEnd = 512;
            spotTemplate.theta = 0.4f;
            spotTemplate.phi = 0.7f;
            addSpotLight();
        }
    }
    directionalTemplate.direction = {0.3f, -1.0f, 0.2f};
    addDirectionalLight();
    return takeScriptLights();
}

// The whole prepared scene, built once.
struct Scene {
    BriqFile mesh;
    TriangleTable table;
    TriangleOctree octree;
    float diagonal = 0;
    std::vector<ArgbImage> textures;
    LightLists lights;
    LevelRayScene opaque, alpha;

    Scene() {
        std::mt19937 rng(2024);
        // The level and the lights draw from the same generator, so changing how many numbers
        // makeLevel takes also moves every light.
        mesh = makeMesh(makeLevel(rng));
        lights = addLights(rng);
        const uint32_t count = mesh.header.triangleCount;
        table.assign(count, TriangleData{});
        const std::vector<int32_t> subsets = triangleSubsets(mesh);
        for (uint32_t t = 0; t < count; ++t) {
            const int32_t subset = subsets[t];
            uint16_t texture = kNoIndex, lightmap = kNoIndex;
            subsetIndices(mesh, subset, texture, lightmap);
            table[t].textureIndex = texture;
            // planTriangle fills the table entry through its last argument, and its result decides
            // whether the triangle gets a lightmap.
            table[t].hasLightmap = planTriangle(mesh, t, kLumel, table[t]);
        }
        const BriqFile& m = mesh;
        const TriangleFetcher fetch = [&m](int32_t t) {
            const TriangleVertices v = triangleVertices(uint32_t(t));
            return TriangleCorners{getVertex(m, v.vertex0).position, getVertex(m, v.vertex1).position,
                                   getVertex(m, v.vertex2).position};
        };
        diagonal = buildSceneOctree(octree, int32_t(count), 25, 6, 0.0f, fetch).sceneDiagonal;
        // The fence: opaque bars on a clear background.
        ArgbImage fence;
        createImage(16, 16, fence);
        // The width of 16 is a multiple of 4, so the opaque texels line up into straight bars, a
        // quarter of the image. The rest have alpha 0x20, low but not zero.
        for (size_t i = 0; i < fence.pixels.size(); ++i) fence.pixels[i] = (i % 4 == 0) ? 0xFF404040u : 0x20808080u;
        textures.push_back(fence);
        // The two ray scenes differ only in the last argument, false for opaque and true for alpha
        // tested. The fence must already be in textures, as entry 0, the index its subset names.
        prepareLevelRayScene(opaque, octree, table, mesh, textures, kLumel / 4, false);
        prepareLevelRayScene(alpha, octree, table, mesh, textures, kLumel / 4, true);
    }
};

Scene& scene() {
    // Built on the first call, so whichever benchmark runs first pays for it, before its timed
    // loop starts.
    static Scene s;
    return s;
}

struct Ray {
    uint32_t own;
    Vec3f from, to;
};

// Lumel-like points on random triangles toward lights in front of them.
std::vector<Ray> makeRays(const Scene& s, size_t count) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<uint32_t> pick(0, s.mesh.header.triangleCount - 1);
    std::uniform_real_distribution<float> w(0.05f, 0.9f);
    std::vector<Ray> rays;
    while (rays.size() < count) {
        const uint32_t t = pick(rng);
        const TriangleData& tri = s.table[t];
        if (!tri.hasLightmap) continue;
        float a = w(rng), b = w(rng);
        // Keeps the point inside the triangle and off its edges. a = 0.8 and b = 0.6 become 0.35
        // and 0.6; since b stays below 0.9, the new a stays above 0.05.
        if (a + b > 0.95f) a = 0.95f - b;
        const Vec3f p0 = getVertex(s.mesh, tri.vertex0).position;
        const Vec3f p{p0.x + tri.edge1.x * a + tri.edge2.x * b, p0.y + tri.edge1.y * a + tri.edge2.y * b,
                      p0.z + tri.edge1.z * a + tri.edge2.z * b};
        for (const TOmni_Point& light : s.lights.omni) {
            const Vec3f d{light.position.x - p.x, light.position.y - p.y, light.position.z - p.z};
            const float dist2 = d.x * d.x + d.y * d.y + d.z * d.z;
            // Squared distances avoid a root, and only the sign of the dot product matters, so d
            // needs no normalizing.
            if (dist2 < light.attenuationEnd * light.attenuationEnd && d.x * tri.normal.x + d.y * tri.normal.y + d.z * tri.normal.z > 0)
                rays.push_back({t, light.position, p});
        }
        // Relies on addLights having added a directional light.
        const TDirectLight& sun = s.lights.directional[0];
        if (sun.toLight.x * tri.normal.x + sun.toLight.y * tri.normal.y + sun.toLight.z * tri.normal.z > 0) {
            // A directional light has no position, so the ray starts at a point displaced from the
            // lumel along toLight, scaled by the scene's diagonal.
            rays.push_back({t, {p.x + sun.toLight.x * s.diagonal, p.y + sun.toLight.y * s.diagonal,
                                p.z + sun.toLight.z * s.diagonal}, p});
        }
    }
    // One point can add many rays, so the last round may overshoot; the surplus is cut off.
    rays.resize(count);
    return rays;
}

void ShadowRays(benchmark::State& state) {
    Scene& s = scene();
    const LevelRayScene& shadows = state.range(0) ? s.alpha : s.opaque;
    // Static, so the opaque and alpha-tested runs cast the same rays and their figures compare
    // directly.
    static const std::vector<Ray> rays = makeRays(s, 200000);
    ShadowWorker worker;
    prepareShadowWorker(shadows, worker);
    size_t blocked = 0;
    for (auto _ : state) {
        // Only a result of exactly 0 counts as blocked.
        for (const Ray& r : rays) blocked += castShadowRay(shadows, worker, r.own, r.from, r.to) == 0;
    }
    benchmark::DoNotOptimize(blocked);
    state.counters["rays/s"] = benchmark::Counter(double(rays.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["blocked"] = double(blocked) / double(rays.size() * state.iterations());
    state.SetLabel(state.range(0) ? "alpha tested" : "opaque");
}
BENCHMARK(ShadowRays)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ShadeLumels(benchmark::State& state) {
    Scene& s = scene();
    LightingSetup setup;
    setup.triangles = &s.table;
    setup.mesh = &s.mesh;
    setup.lights = &s.lights;
    setup.shadows = &s.opaque;
    setup.shadowsEnabled = true;
    setup.highQualityShadows = state.range(0) != 0;
    setup.sceneDiagonal = s.diagonal;
    setup.ambient = 0x00101010;
    LightingWorker worker;
    prepareLightingWorker(setup, worker);
    // Fences come last in the mesh, so these are all opaque: four whole rooms (2,792 triangles)
    // and 208 floor triangles of the fifth.
    const uint32_t triangles = 3000;
    std::vector<ArgbImage> images(triangles);
    size_t lumels = 0;
    for (uint32_t t = 0; t < triangles; ++t) {
        const TriangleData& tri = s.table[t];
        // Images are allocated here, outside the timed loop, and reused by each iteration.
        // nearbyint sends halves to the even number by default, so a width of 20 gives 2.5 and
        // then 2 lumels.
        createImage(uint16_t(std::nearbyint(tri.width / kLumel)), uint16_t(std::nearbyint(tri.height / kLumel)), images[t]);
        lumels += images[t].pixels.size();
    }
    for (auto _ : state) {
        for (uint32_t t = 0; t < triangles; ++t) {
            // Selection comes first for each triangle, as shadeLightmap is given the worker and no
            // separate list of chosen lights; a false result skips the shading.
            if (!selectLights(setup, worker, t)) continue;
            const TriangleData& tri = s.table[t];
            shadeLightmap(setup, worker, t, images[t], tri.origin, tri.uSpan, tri.vSpan, tri.normal);
        }
    }
    state.counters["lumels/s"] = benchmark::Counter(double(lumels) * double(state.iterations()), benchmark::Counter::kIsRate);
    // The ray counter is read once after all iterations, hence the division by lumels times
    // iterations.
    state.counters["rays/lumel"] = double(worker.rays.rayCounter) / double(lumels * state.iterations());
    state.SetLabel(setup.highQualityShadows ? "oversampled (H)" : "plain");
}
BENCHMARK(ShadeLumels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reports the size of the scene through its counters; the loop only reads a stored size, so its
// time means nothing and one iteration is enough.
void SceneSize(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) benchmark::DoNotOptimize(s.table.size());
    state.counters["triangles"] = double(s.mesh.header.triangleCount);
    state.counters["cells"] = double(s.octree.nodes.size());
    state.counters["lights"] = double(lightCount(s.lights));
}
BENCHMARK(SceneSize)->Iterations(1);

}  // namespace
