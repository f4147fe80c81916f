// Builders and room layout of the sample level; see levelgen_scene.h.
#include "tools/levelgen_scene.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace levelgen {

namespace {

// Marks a sink that has no mesh yet; no real index reaches this value.
constexpr size_t kNoMesh = static_cast<size_t>(-1);
// With at most 65,535 points the highest index is 65,534, so the uint16_t corners of a face can
// address every point.
constexpr size_t kMaxPerMesh = 65535;  // 3DS counts are 16-bit

// splitmix64: tiny, well mixed, and the same on every library version.
struct Rng {
    uint64_t state;
};

uint64_t nextRandom(Rng& rng) {
    uint64_t z = (rng.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Needs hi >= lo. For -4 to 4 the remainder is taken by 9, giving 0 to 8, and lo is then added.
// Each call uses up exactly one draw.
int randomInt(Rng& rng, int lo, int hi) {  // inclusive range
    return lo + static_cast<int>(nextRandom(rng) % static_cast<uint64_t>(hi - lo + 1));
}

// Each room draws from its own stream, so room k looks the same whatever
// the number of rooms.
Rng roomRng(uint64_t seed, int room) {
    // The multiplier is odd, so for a given seed different rooms get different starting states.
    // The seed and the room number are the only inputs.
    Rng rng{seed ^ (0xD1B54A32D192ED03ull * static_cast<uint64_t>(room + 1))};
    nextRandom(rng);
    return rng;
}

IVec3 scaled(IVec3 d, int s) { return {d.x * s, d.y * s, d.z * s}; }
IVec3 sum(IVec3 a, IVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Tile boundary k of n over a length, rounded to the 8-unit grid so that
// tiles start on lumel lines.
int splitAt(int length, int n, int k) {
    if (k >= n) return length;
    // Works in whole 8-unit cells and rounds to the nearest one. A length of 88 in 2 tiles has 11
    // cells, so boundary 1 is 8 * ((11 + 1) / 2) = 48 and the tiles measure 48 and 40. The last
    // boundary is the exact length, even off the grid.
    int cells = length / 8;
    return 8 * ((cells * k + n / 2) / n);
}

// Returns a mesh that can take the whole surface, starting another one when the current mesh would
// overflow, so a surface is never split. The first part carries the plain name and the second gets
// the suffix b. The reference points into scene.meshes and may dangle once another mesh is added.
Mesh& meshWithRoom(MeshSink& sink, size_t points, size_t faces) {
    // Such a surface would not fit into an empty mesh either, so opening a new one could not help.
    if (points > kMaxPerMesh || faces > kMaxPerMesh)
        throw std::runtime_error("a single surface is too large for one mesh");
    Scene& scene = *sink.scene;
    bool fits = sink.meshIndex != kNoMesh &&
                scene.meshes[sink.meshIndex].points.size() + points <= kMaxPerMesh &&
                scene.meshes[sink.meshIndex].faces.size() + faces <= kMaxPerMesh;
    if (!fits) {
        Mesh mesh;
        mesh.name = sink.name;
        if (sink.parts > 0) mesh.name += static_cast<char>('a' + sink.parts);
        sink.parts++;
        scene.meshes.push_back(std::move(mesh));
        sink.meshIndex = scene.meshes.size() - 1;
    }
    return scene.meshes[sink.meshIndex];
}

}  // namespace

// Turns the point counter-clockwise in quarter steps around the pivot, then shifts it. The pivot
// is therefore in local coordinates. With the pivot at 512, 512 and one turn, the corner (0, 0)
// goes to (1024, 0) before the shift. Integer arithmetic keeps shared corners exactly equal.
Vec3 placePoint(const Frame& frame, IVec3 p) {
    int dx = p.x - frame.pivotX, dy = p.y - frame.pivotY;
    for (int t = 0; t < (frame.turns & 3); t++) {
        int old = dx;
        dx = -dy;
        dy = old;
    }
    return {static_cast<float>(frame.pivotX + dx + frame.shiftX),
            static_cast<float>(frame.pivotY + dy + frame.shiftY), static_cast<float>(p.z)};
}

// A sink that never receives a surface adds no mesh to the scene, as when all four pillars are
// left out. The sink keeps a pointer to the scene, which must stay in place while the sink is in
// use.
MeshSink openMesh(Scene& scene, const std::string& name) {
    MeshSink sink;
    sink.scene = &scene;
    sink.name = name;
    sink.meshIndex = kNoMesh;  // created on the first surface
    return sink;
}

// Builds a grid of quads with shared vertices, starting at origin. The front side looks along uDir
// x vDir, so swapping the two directions flips the surface. A 1024 x 1024 floor with 64-unit tiles
// gives 16 x 16 quads: 289 points and 512 triangles.
void addRect(MeshSink& sink, const Frame& frame, IVec3 origin, IVec3 uDir, int uLen,
             IVec3 vDir, int vLen, const Surface& surface) {
    // Rounds up, so a remainder gets a tile as well: a height of 160 with 96-unit tiles makes 2
    // tiles of 80.
    int nu = (uLen + surface.tile - 1) / surface.tile;
    int nv = (vLen + surface.tile - 1) / surface.tile;
    if (nu < 1) nu = 1;
    if (nv < 1) nv = 1;
    Mesh& mesh = meshWithRoom(sink, static_cast<size_t>((nu + 1) * (nv + 1)),
                              static_cast<size_t>(2 * nu * nv));
    // A positive size repeats the texture every that many units, so 1024 over 128 runs from 0 to
    // 8. Zero stretches one copy over the whole surface.
    float texU = static_cast<float>(surface.texU > 0 ? surface.texU : uLen);
    float texV = static_cast<float>(surface.texV > 0 ? surface.texV : vLen);

    // The mesh may already hold other surfaces, so the indexes of this grid start after their
    // points.
    size_t first = mesh.points.size();
    for (int j = 0; j <= nv; j++) {
        int sv = splitAt(vLen, nv, j);
        for (int i = 0; i <= nu; i++) {
            int su = splitAt(uLen, nu, i);
            mesh.points.push_back(placePoint(frame, sum(origin, sum(scaled(uDir, su), scaled(vDir, sv)))));
            mesh.u.push_back(static_cast<float>(su) / texU);
            mesh.v.push_back(static_cast<float>(sv) / texV);
        }
    }
    auto at = [&](int i, int j) { return static_cast<uint16_t>(first + j * (nu + 1) + i); };
    for (int j = 0; j < nv; j++) {
        for (int i = 0; i < nu; i++) {
            // Both triangles span the quad's full rectangle, so they share
            // one lightmap frame.
            mesh.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), surface.material});
            mesh.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1), surface.material});
        }
    }
}

// For each face the origin and the two directions are chosen so that their cross product points
// out of the box. The skip bits name sides in the local frame, before any turn, and are meant for
// faces hidden by the floor or a neighbour. The bottom, when built, uses the top surface.
void addBox(MeshSink& sink, const Frame& frame, IVec3 lo, IVec3 hi, const Surface& sides,
            const Surface& top, unsigned skip) {
    const IVec3 px{1, 0, 0}, nx{-1, 0, 0}, py{0, 1, 0}, ny{0, -1, 0}, pz{0, 0, 1};
    int dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    if (!(skip & kSkipTop)) addRect(sink, frame, {lo.x, lo.y, hi.z}, px, dx, py, dy, top);
    // The directions are swapped compared with the top, which turns the face downwards.
    if (!(skip & kSkipBottom)) addRect(sink, frame, lo, py, dy, px, dx, top);
    // Side faces run counter-clockwise seen from above, texture upright.
    if (!(skip & kSkipMinusY)) addRect(sink, frame, lo, px, dx, pz, dz, sides);
    if (!(skip & kSkipPlusX)) addRect(sink, frame, {hi.x, lo.y, lo.z}, py, dy, pz, dz, sides);
    if (!(skip & kSkipPlusY)) addRect(sink, frame, {hi.x, hi.y, lo.z}, nx, dx, pz, dz, sides);
    if (!(skip & kSkipMinusX)) addRect(sink, frame, {lo.x, hi.y, lo.z}, ny, dy, pz, dz, sides);
}

// The stairs climb towards +x, and each step is a column standing on the floor. The riser covers
// only the part above the previous tread, while both sides reach down to z = 0. With a rise of 24,
// the third step has a riser from 48 to 72 and sides from 0 to 72.
void addStairs(MeshSink& sink, const Frame& frame, const Stairs& s, const Surface& treads,
               const Surface& sides) {
    const IVec3 px{1, 0, 0}, nx{-1, 0, 0}, py{0, 1, 0}, ny{0, -1, 0}, pz{0, 0, 1};
    for (int i = 0; i < s.steps; i++) {
        int x = s.x0 + s.depth * i;
        int top = s.rise * (i + 1);
        addRect(sink, frame, {x, s.y0 + s.width, s.rise * i}, ny, s.width, pz, s.rise, sides);
        addRect(sink, frame, {x, s.y0, top}, px, s.depth, py, s.width, treads);
        addRect(sink, frame, {x, s.y0, 0}, px, s.depth, pz, top, sides);
        addRect(sink, frame, {x + s.depth, s.y0 + s.width, 0}, nx, s.depth, pz, top, sides);
    }
    // No back face: the layout always puts a landing of the same height there.
}

// A fence of n panels has n + 1 posts, and neighbouring panels share one. Posts are 8 units
// square, stand on the floor and end 8 units above the panels.
void addFence(MeshSink& sink, const Frame& frame, const Fence& f, const Surface& panel,
              const Surface& posts) {
    const IVec3 px{1, 0, 0}, nx{-1, 0, 0}, pz{0, 0, 1};
    int postTop = f.lift + f.height + 8;
    for (int k = 0; k <= f.panels; k++) {
        int x = f.x0 + k * f.panelLength;
        addBox(sink, frame, {x - 4, f.y - 4, 0}, {x + 4, f.y + 4, postTop}, posts, posts,
               kSkipBottom);
    }
    for (int k = 0; k < f.panels; k++) {
        // The panel runs from post face to post face, so half a post is taken off at both ends: a
        // spacing of 96 leaves 88 units.
        int xa = f.x0 + k * f.panelLength + 4;
        int length = f.panelLength - 8;
        // Two-sided: one face towards -y, one towards +y, in the same plane.
        addRect(sink, frame, {xa, f.y, f.lift}, px, length, pz, f.height, panel);
        addRect(sink, frame, {xa + length, f.y, f.lift}, nx, length, pz, f.height, panel);
    }
}

// ---------------------------------------------------------------------------
// Room layout. A room is 1024 x 1024 units with 128-unit gaps between rooms;
// each of its four quadrants is built in the south-west quadrant's local
// frame and turned into place around the room centre.

namespace {

constexpr int kRoomSize = 1024;
constexpr int kRoomPitch = kRoomSize + 128;
constexpr int kWallThick = 16;
constexpr int kWallHeight = 128;
// The opening must stay centred (448 + 576 = 1024), because the walls are made by quarter turns
// and the doors of neighbouring rooms have to line up with the corridor between them.
constexpr int kDoorLo = 448, kDoorHi = 576;

const Surface kFloorSurface{kFloor, 64, 128, 128};
const Surface kWallSurface{kWall, 64, 128, 128};
const Surface kStoneSurface{kStone, 64, 128, 128};
const Surface kFenceSurface{kFence, 48, 48, 48};
// Coarser tiles on some surfaces give the packer a spread of lightmap sizes.
const Surface kCorridorSurface{kFloor, 128, 128, 128};
const Surface kLandingTop{kFloor, 128, 128, 128};
const Surface kLandingSides{kWall, 128, 128, 128};
const Surface kPillarSurface{kStone, 96, 128, 128};
// The zero texture sizes put exactly one crate image on each face, whatever the size of the crate.
const Surface kCrateSurface{kCrate, 96, 0, 0};

// The order matters: addRoom draws a number from 1 to 3 for the fourth quadrant, which can give
// crates, a fence or nothing, but not a second staircase.
enum Feature { kStairsFeature, kCratesFeature, kFenceFeature, kEmptyFeature };

struct RoomPlace {
    int number;      // 1-based, in object names
    Frame room;      // room frame, no turn
    Frame quadrant[4];
};

std::string objectName(const char* prefix, int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%03d", prefix, number);
    return text;
}

// Sets only what both kinds of light share; fenceSpot and crateSpot turn the result into a spot
// afterwards.
Light makeLight(const std::string& name, Vec3 position, float r, float g, float b, float mult,
                float inner, float outer) {
    Light light;
    light.name = name;
    light.position = position;
    light.red = r, light.green = g, light.blue = b;
    light.multiplier = mult;
    light.innerRange = inner, light.outerRange = outer;
    return light;
}

void addWalls(Scene& scene, const RoomPlace& place) {
    MeshSink sink = openMesh(scene, objectName("WAL", place.number));
    // The four walls are one wall turned four times: each covers its corner
    // on one end only, so they meet without overlapping.
    for (int turn = 0; turn < 4; turn++) {
        Frame frame = place.room;
        frame.turns = turn;
        frame.pivotX = frame.pivotY = kRoomSize / 2;
        addBox(sink, frame, {0, 0, 0}, {kDoorLo, kWallThick, kWallHeight}, kWallSurface,
               kStoneSurface, kSkipBottom);
        // Ends at 1008, because the wall of the next turn fills the last 16 units of the corner.
        // The end face would lie hidden against that wall, hence kSkipPlusX.
        addBox(sink, frame, {kDoorHi, 0, 0}, {kRoomSize - kWallThick, kWallThick, kWallHeight},
               kWallSurface, kStoneSurface, kSkipBottom | kSkipPlusX);
    }
}

// A room builds only the corridors on its east and north sides, so each connection is made once.
// The strips fill the 128-unit gap exactly and consist of floor only.
void addCorridors(Scene& scene, const RoomPlace& place, bool east, bool north) {
    if (!east && !north) return;
    MeshSink sink = openMesh(scene, objectName("COR", place.number));
    const IVec3 px{1, 0, 0}, py{0, 1, 0};
    int gap = kRoomPitch - kRoomSize;
    if (east) addRect(sink, place.room, {kRoomSize, kDoorLo, 0}, px, gap, py, kDoorHi - kDoorLo, kCorridorSurface);
    if (north) addRect(sink, place.room, {kDoorLo, kRoomSize, 0}, px, kDoorHi - kDoorLo, py, gap, kCorridorSurface);
}

void addPillars(Scene& scene, const RoomPlace& place, Rng& rng) {
    MeshSink sink = openMesh(scene, objectName("PIL", place.number));
    for (int q = 0; q < 4; q++) {
        if (randomInt(rng, 0, 3) == 0) continue;
        // Gives 160, 192 or 224, so a pillar always rises above the 128-unit walls.
        int height = 160 + 32 * randomInt(rng, 0, 2);
        addBox(sink, place.quadrant[q], {328, 328, 0}, {376, 376, height}, kPillarSurface,
               kPillarSurface, kSkipBottom);
    }
}

void addStairsFeature(Scene& scene, const RoomPlace& place, const Frame& frame, Rng& rng) {
    MeshSink sink = openMesh(scene, objectName("STA", place.number));
    Stairs stairs{64, 48, 6, 32, 24, 128};
    addStairs(sink, frame, stairs, kFloorSurface, kStoneSurface);
    int landingTop = stairs.steps * stairs.rise;
    int landingX = stairs.x0 + stairs.steps * stairs.depth;
    // The landing continues at the height of the last step and closes the open back of the stairs.
    // Its own face on that side would be hidden, so it is skipped.
    addBox(sink, frame, {landingX, stairs.y0, 0}, {landingX + 96, stairs.y0 + stairs.width, landingTop},
           kLandingSides, kLandingTop, kSkipBottom | kSkipMinusX);
    float warm = static_cast<float>(randomInt(rng, 0, 4)) / 20.0f;
    Light light = makeLight(objectName("OMNI", place.number) + "B", placePoint(frame, {160, 224, 232}),
                            0.7f + warm, 0.8f, 1.0f, 0.8f, 96.0f, 448.0f);
    scene.lights.push_back(light);
}

void addCratesFeature(MeshSink& sink, const Frame& frame, Rng& rng) {
    const Surface& crate = kCrateSurface;
    int placed = 0;
    // Slots form a 3 x 3 grid of 128-unit cells starting at 32. Slot 8 would cover 288 to 416,
    // where the pillar stands at 328 to 376.
    for (int slot = 0; slot < 8; slot++) {  // slot 8 would hold the pillar
        // Guarantees at least three crates: a slot may stay empty only while placed plus the slots
        // left, this one included, exceeds 3. If slots 0 to 4 were empty, slot 5 sees 0 + 3 and
        // must be filled, as must 6 and 7. The draw happens in either case.
        if (randomInt(rng, 0, 1) == 0 && placed + (8 - slot) > 3) continue;
        static const int kSizes[3] = {48, 64, 96};
        int size = kSizes[randomInt(rng, 0, 2)];
        // The free space in the cell limits the random offset, so crates of different slots cannot
        // overlap. A 48-unit crate can move by 0 to 80 in steps of 8.
        int slack = 128 - size;
        int x = 32 + 128 * (slot % 3) + 8 * randomInt(rng, 0, slack / 8);
        int y = 32 + 128 * (slot / 3) + 8 * randomInt(rng, 0, slack / 8);
        addBox(sink, frame, {x, y, 0}, {x + size, y + size, size}, crate, crate, kSkipBottom);
        if (size >= 64 && randomInt(rng, 0, 2) == 0) {
            // Keeps the upper 48-unit crate within the lower one: it moves by at most 16 on a
            // 64-unit crate and 48 on a 96-unit one.
            int sx = x + 8 * randomInt(rng, 0, (size - 48) / 8);
            addBox(sink, frame, {sx, y, size}, {sx + 48, y + 48, size + 48}, crate, crate, kSkipBottom);
        }
        placed++;
    }
}

void addFenceFeature(MeshSink& sink, const Frame& frame) {
    Fence fence{64, 256, 3, 96, 96, 8};
    addFence(sink, frame, fence, kFenceSurface, kStoneSurface);
}

Light fenceSpot(const std::string& name, const Frame& frame, Rng& rng) {
    // Low and behind the fence, so its see-through shadow falls across the floor.
    Light light = makeLight(name, placePoint(frame, {208, 48, 160}), 1.0f, 0.95f, 0.8f,
                            1.2f + static_cast<float>(randomInt(rng, 0, 3)) / 10.0f, 256.0f, 768.0f);
    light.spot = true;
    // The light, the middle of the fence and the target share x = 208, so the beam crosses the
    // fence plane at y = 256 head-on.
    light.target = placePoint(frame, {208, 416, 0});
    light.hotspot = 35.0f;
    light.falloff = 50.0f;
    return light;
}

Light crateSpot(const std::string& name, const Frame& frame, Rng& rng) {
    Light light = makeLight(name, placePoint(frame, {64, 64, 352}), 0.8f, 0.9f, 1.0f,
                            1.0f + static_cast<float>(randomInt(rng, 0, 3)) / 10.0f, 256.0f, 896.0f);
    light.spot = true;
    // The target is the centre of the crate grid, 32 + 3 * 128 / 2 = 224.
    light.target = placePoint(frame, {224, 224, 0});
    light.hotspot = 30.0f;
    light.falloff = 45.0f;
    return light;
}

// All random choices of a room come from one generator, so the order of the calls is part of the
// result. Adding, removing or moving a draw changes everything after it in the same room, but no
// other room.
void addRoom(Scene& scene, const RoomPlace& place, bool east, bool north, uint64_t seed) {
    Rng rng = roomRng(seed, place.number);
    MeshSink floor = openMesh(scene, objectName("FLR", place.number));
    addRect(floor, place.room, {0, 0, 0}, {1, 0, 0}, kRoomSize, {0, 1, 0}, kRoomSize, kFloorSurface);
    addCorridors(scene, place, east, north);
    addWalls(scene, place);
    addPillars(scene, place, rng);

    // Every room gets stairs, crates and a fence; the fourth quadrant varies.
    Feature features[4] = {kStairsFeature, kCratesFeature, kFenceFeature,
                           static_cast<Feature>(randomInt(rng, 1, 3))};
    // A Fisher-Yates shuffle: each position from the last down swaps with a random one at or below
    // it.
    for (int i = 3; i > 0; i--) std::swap(features[i], features[randomInt(rng, 0, i)]);

    // Both sinks stay open across the quadrants, so a second set of crates or fences joins the
    // same mesh instead of creating another one under the same name.
    MeshSink crates = openMesh(scene, objectName("CRT", place.number));
    MeshSink fences = openMesh(scene, objectName("FNC", place.number));
    int spots = 0;
    for (int q = 0; q < 4; q++) {
        const Frame& frame = place.quadrant[q];
        std::string spotName = objectName("SPOT", place.number) + static_cast<char>('A' + spots);
        switch (features[q]) {
        case kStairsFeature:
            addStairsFeature(scene, place, frame, rng);
            break;
        case kCratesFeature:
            addCratesFeature(crates, frame, rng);
            // Crates and fences can fill three quadrants together, but a room gets two spots, A
            // and B. The third such quadrant skips the call and therefore its random draw too.
            if (spots < 2) {
                scene.lights.push_back(crateSpot(spotName, frame, rng));
                spots++;
            }
            break;
        case kFenceFeature:
            addFenceFeature(fences, frame);
            if (spots < 2) {
                scene.lights.push_back(fenceSpot(spotName, frame, rng));
                spots++;
            }
            break;
        case kEmptyFeature:
            break;
        }
    }

    // The lamp moves up to 64 units from the room centre on each axis. Separate initialisers fix
    // which draw comes first; as arguments of one call their order would be unspecified.
    int jx = 16 * randomInt(rng, -4, 4), jy = 16 * randomInt(rng, -4, 4);
    float tint = static_cast<float>(randomInt(rng, 0, 5)) / 20.0f;
    scene.lights.push_back(makeLight(objectName("OMNI", place.number) + "A",
                                     placePoint(place.room, {512 + jx, 512 + jy, 176}), 1.0f,
                                     0.8f + tint, 0.6f + tint, 1.1f, 192.0f,
                                     768.0f + 64.0f * static_cast<float>(randomInt(rng, 0, 3))));
}

// Rooms fill the grid row by row. With 3 columns, index 4 becomes room 5 in column 1, row 1,
// shifted by 1152 on both axes. The quadrants differ only in their number of turns about the room
// centre.
RoomPlace roomPlace(int index, int columns) {
    RoomPlace place;
    place.number = index + 1;
    place.room.shiftX = (index % columns) * kRoomPitch;
    place.room.shiftY = (index / columns) * kRoomPitch;
    for (int q = 0; q < 4; q++) {
        place.quadrant[q] = place.room;
        place.quadrant[q].turns = q;
        place.quadrant[q].pivotX = place.quadrant[q].pivotY = kRoomSize / 2;
    }
    return place;
}

// Faces store a position in this list, so its order must agree with the material constants used by
// the surfaces.
void addMaterials(Scene& scene) {
    scene.materials = {
        {"FLOOR", "floor.tga", 150, 140, 120},
        {"WALL", "wall.tga", 170, 90, 70},
        {"CRATE", "crate.tga", 160, 120, 60},
        {"FENCE", "fence.tga", 140, 150, 160},
        {"STONE", "", 180, 180, 170},  // untextured
    };
}

}  // namespace

Scene buildLevel(int rooms, uint64_t seed) {
    Scene scene;
    addMaterials(scene);
    scene.ambient[0] = 0.10f, scene.ambient[1] = 0.10f, scene.ambient[2] = 0.12f;
    // Finds the smallest square grid that holds all rooms: 5 rooms need 3 columns, which leaves
    // the second row partly empty.
    int columns = 1;
    while (columns * columns < rooms) columns++;
    for (int i = 0; i < rooms; i++) {
        // A corridor is built only towards a room that exists. With 5 rooms in 3 columns, room
        // index 1 has a northern neighbour (4), while index 2 has none, and index 4 has none to
        // the east although its row has space.
        bool east = (i % columns) + 1 < columns && i + 1 < rooms;
        bool north = i + columns < rooms;
        addRoom(scene, roomPlace(i, columns), east, north, seed);
    }
    return scene;
}

}  // namespace levelgen
