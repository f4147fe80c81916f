// 3DS and TGA encoding of the sample level; see levelgen_output.h.
#include "tools/levelgen_output.h"

#include <cstring>
#include <stdexcept>

namespace levelgen {

namespace {

using Bytes = std::vector<uint8_t>;

void putU8(Bytes& out, uint8_t v) { out.push_back(v); }
// Low byte first, the order both 3DS and TGA files use. Shifting instead of copying memory gives
// the same bytes on a host of any byte order.
void putU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies the bit pattern, not the value: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
void putF32(Bytes& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putU32(out, bits);
}
void putString(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}
void putVec(Bytes& out, Vec3 v) {
    putF32(out, v.x);
    putF32(out, v.y);
    putF32(out, v.z);
}

// A chunk's length covers its header, data and children, so it is written
// as a placeholder and patched when the chunk ends.
size_t beginChunk(Bytes& out, uint16_t id) {
    // The handle is an offset, not a pointer, because the vector may move its storage while the
    // chunk grows. It has to reach endChunk unchanged.
    size_t start = out.size();
    putU16(out, id);
    putU32(out, 0);
    return start;
}
// Nested chunks must be closed innermost first, and before anything outside the chunk is appended,
// since all bytes from start to the current end count as its content. The patch skips the two id
// bytes. A chunk holding one float gets 6 + 4 = 10; an empty one gets 6.
void endChunk(Bytes& out, size_t start) {
    uint32_t length = static_cast<uint32_t>(out.size() - start);
    for (int i = 0; i < 4; i++) out[start + 2 + i] = static_cast<uint8_t>(length >> (8 * i));
}

void writeFloatChunk(Bytes& out, uint16_t id, float value) {
    size_t c = beginChunk(out, id);
    putF32(out, value);
    endChunk(out, c);
}

void writeColorF(Bytes& out, float r, float g, float b) {
    size_t c = beginChunk(out, 0x0010);
    putF32(out, r);
    putF32(out, g);
    putF32(out, b);
    endChunk(out, c);
}

// The name written here is the key that the material groups of each mesh refer to, so both places
// must take it from the same Material. The plain diffuse colour is written for textured materials
// as well.
void writeMaterial(Bytes& out, const Material& m) {
    size_t entry = beginChunk(out, 0xAFFF);
    size_t name = beginChunk(out, 0xA000);
    putString(out, m.name);
    endChunk(out, name);
    size_t diffuse = beginChunk(out, 0xA020);
    size_t rgb = beginChunk(out, 0x0011);  // 24-bit colour
    putU8(out, m.red);
    putU8(out, m.green);
    putU8(out, m.blue);
    endChunk(out, rgb);
    endChunk(out, diffuse);
    // An untextured material gets no map chunk at all, rather than one with an empty file name.
    if (!m.mapName.empty()) {
        size_t map = beginChunk(out, 0xA200);
        size_t percent = beginChunk(out, 0x0030);
        putU16(out, 100);
        endChunk(out, percent);
        size_t file = beginChunk(out, 0xA300);
        putString(out, m.mapName);
        endChunk(out, file);
        endChunk(out, map);
    }
    endChunk(out, entry);
}

// Scans the face list once per material and writes the indexes of the matching faces. A face whose
// material index lies outside scene.materials would end up in no group. The 16-bit casts lose
// nothing because writeMesh has already limited the face count.
void writeMaterialGroups(Bytes& out, const Scene& scene, const Mesh& mesh) {
    for (size_t m = 0; m < scene.materials.size(); m++) {
        std::vector<uint16_t> faces;
        for (size_t f = 0; f < mesh.faces.size(); f++)
            if (mesh.faces[f].material == m) faces.push_back(static_cast<uint16_t>(f));
        // A material this mesh does not use leaves no group behind.
        if (faces.empty()) continue;
        size_t group = beginChunk(out, 0x4130);
        putString(out, scene.materials[m].name);
        putU16(out, static_cast<uint16_t>(faces.size()));
        for (uint16_t f : faces) putU16(out, f);
        endChunk(out, group);
    }
}

// Expects u and v to hold one entry for each point. The size check comes before the first byte of
// the object, because larger counts would be cut to 16 bits below; the exception passes through
// encode3ds to its caller.
void writeMesh(Bytes& out, const Scene& scene, const Mesh& mesh) {
    if (mesh.points.size() > 65535 || mesh.faces.size() > 65535)
        throw std::runtime_error("mesh " + mesh.name + " is too large for 3DS");
    size_t object = beginChunk(out, 0x4000);
    putString(out, mesh.name);
    size_t tri = beginChunk(out, 0x4100);

    size_t points = beginChunk(out, 0x4110);
    putU16(out, static_cast<uint16_t>(mesh.points.size()));
    for (Vec3 p : mesh.points) putVec(out, p);
    endChunk(out, points);

    size_t uvs = beginChunk(out, 0x4140);
    putU16(out, static_cast<uint16_t>(mesh.points.size()));
    for (size_t i = 0; i < mesh.points.size(); i++) {
        putF32(out, mesh.u[i]);
        putF32(out, mesh.v[i]);
    }
    endChunk(out, uvs);

    size_t axes = beginChunk(out, 0x4160);  // local axes: identity at the origin
    // Three axis vectors, then the origin. placePoint has already put the points at their final
    // level coordinates, so a mesh carries no transform of its own.
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (float f : identity) putF32(out, f);
    endChunk(out, axes);

    // The face list comes last: its material groups are its children.
    size_t faces = beginChunk(out, 0x4120);
    putU16(out, static_cast<uint16_t>(mesh.faces.size()));
    for (const Face& f : mesh.faces) {
        putU16(out, f.a);
        putU16(out, f.b);
        putU16(out, f.c);
        putU16(out, 0x0007);  // all three edges visible
    }
    writeMaterialGroups(out, scene, mesh);
    endChunk(out, faces);

    endChunk(out, tri);
    endChunk(out, object);
}

void writeLight(Bytes& out, const Light& light) {
    size_t object = beginChunk(out, 0x4000);
    putString(out, light.name);
    size_t chunk = beginChunk(out, 0x4600);
    putVec(out, light.position);
    writeColorF(out, light.red, light.green, light.blue);
    // Only a spot gets this child chunk; its absence is what marks a light as an omni.
    if (light.spot) {
        size_t spot = beginChunk(out, 0x4610);
        putVec(out, light.target);
        putF32(out, light.hotspot);
        putF32(out, light.falloff);
        endChunk(out, spot);
    }
    // A flag chunk: its presence carries the meaning, so it is closed at once and has no data.
    size_t attenuate = beginChunk(out, 0x4625);
    endChunk(out, attenuate);
    writeFloatChunk(out, 0x4659, light.innerRange);
    writeFloatChunk(out, 0x465A, light.outerRange);
    writeFloatChunk(out, 0x465B, light.multiplier);
    endChunk(out, chunk);
    endChunk(out, object);
}

// --- textures ---------------------------------------------------------------

// Small integer hash for texel noise.
uint32_t hash2(int x, int y, uint32_t salt) {
    // The casts to unsigned make overflow wrap in a defined way. Each caller passes its own salt
    // (1 to 5), so two textures do not show the same noise at the same texel.
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^ salt;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    return h ^ (h >> 15);
}

// Without the clamp a negative channel would set all the bits above it, and one over 255 would
// spill into the next channel.
uint32_t argb(int a, int r, int g, int b) {
    auto clamp = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    return clamp(a) << 24 | clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

// Tiles are 32 texels wide, so the 64-texel image holds a 2 x 2 checkerboard and repeats without a
// break. Grout takes only the first row and column of a tile, which keeps it one texel wide across
// the image border too. The noise n runs from -12 to 11.
uint32_t floorTexel(int x, int y) {
    bool grout = x % 32 == 0 || y % 32 == 0;
    int n = static_cast<int>(hash2(x, y, 1) % 24) - 12;
    int shade = ((x / 32 + y / 32) % 2) ? 150 : 128;
    if (grout) shade = 70;
    return argb(255, shade + n + 12, shade + n + 4, shade + n - 8);
}

// Bricks are 16 x 8 texels, with mortar in their last row and column. Odd rows are shifted by half
// a brick: in row 1 the joint falls at x = 7, since 7 + 8 = 15, while in row 0 it is at x = 15.
uint32_t wallTexel(int x, int y) {
    int row = y / 8;
    int bx = (x + (row % 2) * 8) % 16;
    bool mortar = y % 8 == 7 || bx == 15;
    int n = static_cast<int>(hash2(x, y, 2) % 20) - 10;
    // Hashes the brick's column and row instead of the texel, so the whole brick shares one tone;
    // n then adds the grain.
    int brick = static_cast<int>(hash2((x + (row % 2) * 8) / 16, row, 3) % 30);
    if (mortar) return argb(255, 190 + n, 185 + n, 170 + n);
    return argb(255, 150 + brick + n, 70 + brick / 2 + n, 50 + n);
}

// The frame is five texels wide on every side (0 to 4 and 59 to 63). Frame and brace are tested
// before the seams and so cover them; the seams at y = 0 and y = 60 vanish under the frame.
uint32_t crateTexel(int x, int y) {
    bool frame = x < 5 || x > 58 || y < 5 || y > 58;
    bool brace = x - y >= -3 && x - y <= 3;
    bool seam = y % 12 == 0;
    int n = static_cast<int>(hash2(x, y, 4) % 16);
    if (frame || brace) return argb(255, 120 + n, 80 + n, 40);
    if (seam) return argb(255, 90, 60, 30);
    return argb(255, 180 + n, 135 + n, 80 + n / 2);
}

// Wire mesh: solid wires, half-transparent wire edges, clear holes.
uint32_t fenceTexel(int x, int y) {
    auto cover = [](int p) {
        int d = p % 32;
        if (d >= 14 && d <= 17) return 255;
        if (d == 13 || d == 18) return 128;
        return 0;
    };
    // Taking the larger cover keeps a wire solid where it crosses a hole or the soft edge of
    // another wire.
    int alpha = cover(x) > cover(y) ? cover(x) : cover(y);
    int n = static_cast<int>(hash2(x, y, 5) % 20);
    // Clear texels keep the wire's colour, so a filtered lookup at an edge does not blend towards
    // black.
    return argb(alpha, 150 + n, 155 + n, 165 + n);
}

// Rows form the outer loop, which yields the top-row-first order that Texture promises and
// encodeTga declares.
Texture makeTexture(const std::string& fileName, uint32_t (*texel)(int, int)) {
    Texture t{fileName, 64, 64, {}};
    for (int y = 0; y < t.height; y++)
        for (int x = 0; x < t.width; x++) t.pixels.push_back(texel(x, y));
    return t;
}

}  // namespace

// The main and editor chunks stay open around everything they contain and are closed last.
// Materials precede the meshes that name them.
std::vector<uint8_t> encode3ds(const Scene& scene) {
    Bytes out;
    size_t main = beginChunk(out, 0x4D4D);
    size_t version = beginChunk(out, 0x0002);
    putU32(out, 3);
    endChunk(out, version);

    size_t editor = beginChunk(out, 0x3D3D);
    size_t meshVersion = beginChunk(out, 0x3D3E);
    putU32(out, 3);
    endChunk(out, meshVersion);
    for (const Material& m : scene.materials) writeMaterial(out, m);
    writeFloatChunk(out, 0x0100, 1.0f);  // master scale
    size_t ambient = beginChunk(out, 0x2100);
    writeColorF(out, scene.ambient[0], scene.ambient[1], scene.ambient[2]);
    endChunk(out, ambient);
    for (const Mesh& mesh : scene.meshes) writeMesh(out, scene, mesh);
    for (const Light& light : scene.lights) writeLight(out, light);
    endChunk(out, editor);

    endChunk(out, main);
    return out;
}

// The result follows the order of scene.materials. A map name that is missing from the table
// produces no image and no error, so a new textured material needs a painter here as well.
std::vector<Texture> makeTextures(const Scene& scene) {
    struct Painter {
        const char* mapName;
        uint32_t (*texel)(int, int);
    };
    static const Painter kPainters[] = {{"floor.tga", floorTexel}, {"wall.tga", wallTexel},
                                        {"crate.tga", crateTexel}, {"fence.tga", fenceTexel}};
    std::vector<Texture> textures;
    for (const Material& m : scene.materials) {
        if (m.mapName.empty()) continue;
        for (const Painter& painter : kPainters)
            if (m.mapName == painter.mapName) textures.push_back(makeTexture(m.mapName, painter.texel));
    }
    return textures;
}

// An 18-byte header followed directly by the pixels: a 64 x 64 image takes 18 + 4 * 4096 = 16,402
// bytes.
std::vector<uint8_t> encodeTga(const Texture& t) {
    Bytes out;
    putU8(out, 0);  // no image id
    putU8(out, 0);  // no colour map
    putU8(out, 2);  // uncompressed true colour
    // These five bytes must be present even without a colour map, since the header has a fixed
    // layout.
    for (int i = 0; i < 5; i++) putU8(out, 0);  // colour map spec
    putU16(out, 0);
    putU16(out, 0);  // origin
    putU16(out, static_cast<uint16_t>(t.width));
    putU16(out, static_cast<uint16_t>(t.height));
    putU8(out, 32);
    putU8(out, 0x28);  // 8 alpha bits, top row first
    for (uint32_t p : t.pixels) putU32(out, p);  // bytes blue, green, red, alpha
    return out;
}

}  // namespace levelgen
