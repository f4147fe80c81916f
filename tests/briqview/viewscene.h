// Builds the inputs of the previewer for tests: final meshes with page
// entries and lightmap coordinates, page files in the three forms the packer
// writes and 32-bit TGA textures (tests/formats/imagebytes.h), and reading
// back the PNG pictures.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/argb.h"
#include "formats/briq.h"
#include "tests/formats/imagebytes.h"
#include "tests/support/testutil.h"

namespace viewscene {

using testutil::putF32;
using testutil::putText;
using testutil::putU16;
using testutil::putU32;
using testutil::putU8;

struct Entry {
    std::string name;
    uint16_t kind = 0;
};

struct Subset {
    uint16_t textureIndex = kNoIndex;
    uint16_t lightmapIndex = kNoIndex;
    std::vector<BriqVertex> vertices;  // three per triangle
};

struct Mesh {
    std::vector<Entry> entries;
    std::vector<Subset> subsets;
};

// A vertex whose texture and lightmap coordinates are both (s, t).
inline BriqVertex vertex(float x, float y, float z, float s, float t) { return {{x, y, z}, s, t, s, t}; }

// The floor square from (-h, y, -h) to (h, y, h) as two triangles, its
// coordinates running s = 0 ... 1 along x and t = 0 ... 1 from z = h down to
// z = -h, so that seen from above with +z at the top of the picture the
// square shows its image upright.
inline void addFloor(Subset& subset, float h, float y) {
    BriqVertex a = vertex(-h, y, h, 0, 0), b = vertex(h, y, h, 1, 0);
    BriqVertex c = vertex(h, y, -h, 1, 1), d = vertex(-h, y, -h, 0, 1);
    subset.vertices.insert(subset.vertices.end(), {a, b, c, a, c, d});
}

inline std::vector<uint8_t> meshBytes(const Mesh& mesh) {
    uint32_t triangles = 0;
    for (const Subset& s : mesh.subsets) triangles += uint32_t(s.vertices.size() / 3);
    std::vector<uint8_t> out;
    putText(out, "BRIQ");
    putU32(out, 4);
    putU32(out, 24);
    putU16(out, uint16_t(mesh.entries.size()));
    putU16(out, uint16_t(mesh.subsets.size()));
    putU32(out, triangles);
    putU16(out, 12);
    putU16(out, 28);
    putText(out, "TEXT");
    for (const Entry& e : mesh.entries) {
        std::string name = e.name;
        name.resize(256, '\0');
        putText(out, name);
        putU16(out, e.kind);
    }
    putText(out, "SUBS");
    uint32_t first = 0;
    for (const Subset& s : mesh.subsets) {
        uint32_t count = uint32_t(s.vertices.size() / 3);
        putU32(out, first);
        putU32(out, count);
        putU16(out, s.textureIndex);
        putU16(out, s.lightmapIndex);
        first += count;
    }
    putText(out, "TRIS");
    for (const Subset& s : mesh.subsets)
        for (const BriqVertex& v : s.vertices) {
            putF32(out, v.position.x);
            putF32(out, v.position.y);
            putF32(out, v.position.z);
            putF32(out, v.textureU);
            putF32(out, v.textureV);
            putF32(out, v.lightmapU);
            putF32(out, v.lightmapV);
        }
    return out;
}

using imagebytes::bmp24;
using imagebytes::filled;
using imagebytes::image;
using imagebytes::tga16;
using imagebytes::tga32;

struct Png {
    bool loaded = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;

    PackedColor at(uint32_t x, uint32_t y) const {
        const uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
};

// Decodes a PNG file to 8-bit RGB with libpng.
inline Png readPng(const std::string& name) {
    Png out;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, name.c_str())) return out;
    png.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&png);
        return out;
    }
    out.width = png.width;
    out.height = png.height;
    out.loaded = true;
    return out;
}

}  // namespace viewscene
