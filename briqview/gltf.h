// The glTF export: the final mesh as one binary glTF 2.0 file (base.glb)
// that engines, Blender and the walk-through page (briqview/walkpage) read.
//
// - One mesh with one primitive per subset that has triangles, in subset
//   order; the triangles are taken in file order as the preview draws them.
//   Positions are in the mesh's units, y up. The mesh is left-handed, glTF
//   right-handed: z is negated, and each triangle's corners are listed as
//   0, 2, 1 so the lit side stays the front (counter-clockwise) face.
// - TEXCOORD_0: texture coordinates; TEXCOORD_1: lightmap coordinates. Both
//   keep the mesh's convention, (0, 0) at the first texel of the image's top
//   row, which is glTF's too.
// - Images are PNG inside the file: each loaded scene texture as RGBA, each
//   lightmap page as RGB. Scene textures repeat (nearest or, with
//   bilinear filtering asked for, linear, no mipmaps); pages are clamped and
//   linear.
// - One material per subset, unlit (KHR_materials_unlit), back faces culled.
//   A textured subset has the texture as base colour and is alpha-tested at
//   0.5 (alpha below 128 is a hole). glTF has no lightmap slot, so the
//   subset's page is named in the material's extras:
//       "extras": {"lightmap": {"index": T, "texCoord": 1}}
//   with T an index into the file's textures, like a glTF textureInfo. The
//   final colour is base colour x lightmap, as in the preview.
// - HDR pages: when the pages have OpenEXR twins, each is carried as it is
//   (a buffer view behind the images, once per page) and named in the
//   extras of every material on that page, beside the 8-bit one:
//       "hdrLightmap": {"bufferView": V, "mimeType": "image/x-exr", "texCoord": 1}
//   glTF has no EXR images, so the bytes are no glTF image.
// - The light grid: base.lightgrid's bytes as they are, a buffer view
//   named in the scene's extras: {"lightGrid": {"bufferView": V}}. Its
//   points and coefficients stay in the mesh's coordinates (left-handed):
//   a glTF position (x, y, z) is the grid's (x, y, -z).
// - Non-finite coordinates are written as 0 (glTF allows no NaN).
#pragma once

#include <cstdint>
#include <vector>

#include "briqview/global.h"

// What the file carries beside the level when the bake made it.
struct GltfExtras {
    // The OpenEXR page's bytes by mesh table entry (empty: none).
    std::vector<std::vector<uint8_t>> hdrPages;
    // base.lightgrid's bytes (empty: none).
    std::vector<uint8_t> lightGrid;
};

// The file's bytes; empty when the level does not fit a glTF file (4 GiB).
std::vector<uint8_t> buildGlb(const BriqFile& mesh, const std::vector<ArgbImage>& images, bool bilinearTextures,
                              const GltfExtras& extras = {});

// The stage: writes base.glb and, beside it, the walk-through page.
void saveGltf(ViewerState& state);
