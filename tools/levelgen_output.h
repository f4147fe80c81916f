// File output of the sample level: the scene as an Autodesk 3DS file
// (version 3) and its textures as uncompressed 32-bit TGA files.
//
// Contract:
// - encode3ds writes the chunk tree main / version / editor (mesh version,
//   materials, master scale, ambient light, named objects: meshes, then
//   lights). Every length is back-patched once its chunk is complete.
// - Meshes hold at most 65,535 points and faces (checked by the builders).
// - Texture images are procedural, 64 x 64, top row first (descriptor 0x28);
//   the fence has transparent holes (alpha 0) and soft wire edges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/levelgen_scene.h"

namespace levelgen {

std::vector<uint8_t> encode3ds(const Scene& scene);

struct Texture {
    std::string fileName;
    int width, height;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, top row first
};

// One texture per textured material, named after its map.
std::vector<Texture> makeTextures(const Scene& scene);
std::vector<uint8_t> encodeTga(const Texture& texture);

}  // namespace levelgen
