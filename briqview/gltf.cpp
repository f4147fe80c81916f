// Binary glTF export; see gltf.h.
#include "briqview/gltf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "briqview/pngout.h"
#include "briqview/walkpage.h"
#include "formats/run.h"

namespace {

// Builds a binary glTF file from the mesh, its images and the optional HDR pages and light grid,
// then stages it for output. GlbBuilder collects JSON fragments and one binary chunk side by side,
// and fragments refer to each other by their position in its arrays, so the order of appending is
// part of the format. buildGlb writes the vertex data first, then the PNG images, then the HDR
// pages and the grid, and composes the JSON last, when all offsets and sizes are final. saveGltf
// feeds it from the run's state and goes on to the walk-through page.
constexpr uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr uint32_t kBinChunk = 0x004E4942;   // "BIN\0"
// Positions in the samplers array that documentOf writes; the two must keep the same order.
constexpr int kLightmapSampler = 0, kTextureSampler = 1;

// Shortest text that reads back as the same float.
std::string number(float v) {
    // Nine significant digits tell any two floats apart. The buffer has ample room: a long case
    // such as -1.17549435e-38 takes 15 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

// Texture names come from the mesh file: only printable ASCII is kept.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The escape goes in just ahead of the character, which the next line then appends.
        if (c == '"' || c == '\\') out += '\\';
        if (c >= 0x20 && c < 0x7F) out += c;
    }
    return out + "\"";
}

// Keeps NaN and infinity out of the vertex data and so out of the bounds, since JSON has no way to
// write them.
float finiteOr0(float v) { return std::isfinite(v) ? v : 0.0f; }

void appendFloats(std::vector<uint8_t>& bin, const float* values, size_t count) {
    size_t at = bin.size();
    bin.resize(at + count * sizeof(float));
    std::memcpy(bin.data() + at, values, count * sizeof(float));
}

void padTo4(std::vector<uint8_t>& bytes, uint8_t fill) {
    while (bytes.size() % 4) bytes.push_back(fill);
}

// Low byte first, as GLB requires: 0x46546C67 comes out as 67 6C 54 46, the letters "glTF".
void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The JSON arrays as they grow, and the binary chunk behind them.
struct GlbBuilder {
    std::vector<uint8_t> bin;
    std::vector<std::string> bufferViews, accessors, images, textures, materials, primitives;
    std::vector<int> textureOfEntry;  // glTF texture per mesh table entry, -1 until used
    // Becomes the images array in the same order, so an index here is already the glTF image
    // index.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> pngs;  // name and bytes per image
};

// Returns the new view's index. Target 34962 marks vertex attributes; images and other blobs must
// go without a target.
int addBufferView(GlbBuilder& b, size_t offset, size_t length, bool vertexData) {
    b.bufferViews.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                            ",\"byteLength\":" + std::to_string(length) +
                            (vertexData ? ",\"target\":34962}" : "}"));
    return int(b.bufferViews.size()) - 1;
}

// An accessor of `count` float vectors of `width` components, written to
// the binary chunk; positions carry their bounds, as glTF asks.
int addVectors(GlbBuilder& b, const std::vector<float>& values, int width, bool withBounds) {
    size_t count = values.size() / size_t(width);
    // Needs no padding: only whole floats have been appended up to this point, so the offset is a
    // multiple of 4. Images, whose lengths are arbitrary, therefore have to wait until all
    // vertices are in.
    size_t offset = b.bin.size();
    appendFloats(b.bin, values.data(), values.size());
    int view = addBufferView(b, offset, values.size() * sizeof(float), true);
    std::string accessor = "{\"bufferView\":" + std::to_string(view) +
                           ",\"componentType\":5126,\"count\":" + std::to_string(count) + ",\"type\":\"VEC" +
                           std::to_string(width) + "\"";
    if (withBounds) {
        std::string low, high;
        for (int axis = 0; axis < width; ++axis) {
            // The start values survive only when there are no vectors, and infinity isn't valid
            // JSON. buildGlb avoids this by skipping empty subsets.
            float lo = std::numeric_limits<float>::infinity(), hi = -lo;
            for (size_t i = 0; i < count; ++i) {
                lo = std::min(lo, values[i * size_t(width) + size_t(axis)]);
                hi = std::max(hi, values[i * size_t(width) + size_t(axis)]);
            }
            if (axis) low += ',', high += ',';
            low += number(lo);
            high += number(hi);
        }
        accessor += ",\"min\":[" + low + "],\"max\":[" + high + "]";
    }
    b.accessors.push_back(accessor + "}");
    return int(b.accessors.size()) - 1;
}

// The glTF texture of a mesh table entry, its image encoded on first use;
// -1 when the entry has no usable image.
int textureOf(GlbBuilder& b, const BriqFile& mesh, const std::vector<ArgbImage>& images, uint16_t entry) {
    // An index past the table, as kNoIndex is for a subset without an image, ends here before it
    // can be used as a subscript.
    if (entry >= images.size() || !images[entry].valid) return -1;
    if (b.textureOfEntry[entry] >= 0) return b.textureOfEntry[entry];
    bool page = getTexture(mesh, entry).kind == 1;
    std::vector<uint8_t> png = encodePng(images[entry], !page);
    // The entry stays at -1, so the subset is exported as if it had no such image.
    if (png.empty()) return -1;
    b.pngs.push_back({textureName(mesh, entry), std::move(png)});
    // The source is the slot just filled in pngs; the matching images entry is written later by
    // addImages.
    b.textures.push_back("{\"sampler\":" + std::to_string(page ? kLightmapSampler : kTextureSampler) +
                         ",\"source\":" + std::to_string(b.pngs.size() - 1) + "}");
    b.textureOfEntry[entry] = int(b.textures.size()) - 1;
    return b.textureOfEntry[entry];
}

// The images go behind all vertex data, each starting on 4 bytes.
void addImages(GlbBuilder& b) {
    for (const auto& [name, png] : b.pngs) {
        padTo4(b.bin, 0);
        size_t offset = b.bin.size();
        b.bin.insert(b.bin.end(), png.begin(), png.end());
        int view = addBufferView(b, offset, png.size(), false);
        b.images.push_back("{\"name\":" + quoted(name) + ",\"bufferView\":" + std::to_string(view) +
                           ",\"mimeType\":\"image/png\"}");
    }
}

// Lightmaps have no place in a core glTF material, so they travel in extras, where other viewers
// ignore them. The grey factor is linear, as glTF expects: ((128/255 + 0.055) / 1.055)^2.4 is
// about 0.21586.
std::string materialOf(size_t subset, int texture, int lightmap, int hdrView) {
    std::string m = "{\"name\":\"subset " + std::to_string(subset) + "\",\"pbrMetallicRoughness\":{";
    // A surface with neither image is the preview's mid-grey (128 in sRGB).
    if (texture >= 0)
        m += "\"baseColorTexture\":{\"index\":" + std::to_string(texture) + "},";
    else if (lightmap < 0)
        m += "\"baseColorFactor\":[0.2158605,0.2158605,0.2158605,1],";
    m += "\"metallicFactor\":0,\"roughnessFactor\":1}";
    // Cut-out transparency: texels with alpha below one half are dropped and the rest drawn
    // opaque, so no depth sorting is needed.
    if (texture >= 0) m += ",\"alphaMode\":\"MASK\",\"alphaCutoff\":0.5";
    m += ",\"extensions\":{\"KHR_materials_unlit\":{}}";
    if (lightmap >= 0) {
        m += ",\"extras\":{\"lightmap\":{\"index\":" + std::to_string(lightmap) + ",\"texCoord\":1}";
        if (hdrView >= 0)
            m += ",\"hdrLightmap\":{\"bufferView\":" + std::to_string(hdrView) +
                 ",\"mimeType\":\"image/x-exr\",\"texCoord\":1}";
        m += "}";
    }
    return m + "}";
}

// One subset's triangles as a primitive: positions mirrored in z, corners
// 0, 2, 1.
void addPrimitive(GlbBuilder& b, const BriqFile& mesh, size_t firstTriangle, uint32_t count, int material) {
    std::vector<float> positions, uv0, uv1;
    positions.reserve(size_t(count) * 9);
    uv0.reserve(size_t(count) * 6);
    uv1.reserve(size_t(count) * 6);
    // glTF is right-handed, hence the mirrored z. Mirroring alone would turn each triangle's
    // winding round; swapping two corners turns it back, so front faces stay front faces. Triangle
    // 2 reads vertices 6, 8 and 7.
    for (size_t t = firstTriangle; t < firstTriangle + count; ++t)
        for (int corner : {0, 2, 1}) {
            BriqVertex v = getVertex(mesh, t * 3 + size_t(corner));
            positions.insert(positions.end(),
                             {finiteOr0(v.position.x), finiteOr0(v.position.y), -finiteOr0(v.position.z)});
            uv0.insert(uv0.end(), {finiteOr0(v.textureU), finiteOr0(v.textureV)});
            uv1.insert(uv1.end(), {finiteOr0(v.lightmapU), finiteOr0(v.lightmapV)});
        }
    int position = addVectors(b, positions, 3, true);
    int texcoord0 = addVectors(b, uv0, 2, false);
    int texcoord1 = addVectors(b, uv1, 2, false);
    b.primitives.push_back("{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                           ",\"TEXCOORD_0\":" + std::to_string(texcoord0) + ",\"TEXCOORD_1\":" +
                           std::to_string(texcoord1) + "},\"material\":" + std::to_string(material) + "}");
}

std::string joined(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += items[i];
    }
    return out + "]";
}

// Bytes behind everything else, starting on 4 bytes, as a buffer view.
int addBlob(GlbBuilder& b, const std::vector<uint8_t>& bytes) {
    padTo4(b.bin, 0);
    const size_t offset = b.bin.size();
    b.bin.insert(b.bin.end(), bytes.begin(), bytes.end());
    return addBufferView(b, offset, bytes.size(), false);
}

// A subset's material until the buffer views of the HDR pages are known.
struct PendingMaterial {
    size_t subset;
    int texture, lightmap;
    int hdrEntry;  // mesh table entry of its HDR page, -1 for none
};

// Call this only after the binary chunk has its final padding, because the buffer's byteLength is
// taken from its current size.
std::string documentOf(const GlbBuilder& b, bool bilinearTextures, int gridView) {
    std::string texFilter = bilinearTextures ? "9729" : "9728";
    std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"Briqview\"}";
    json += ",\"extensionsUsed\":[\"KHR_materials_unlit\"]";
    // glTF doesn't allow empty arrays or a buffer of zero length, so a level without triangles
    // becomes a single empty scene. The binary chunk is empty in that case too.
    if (b.primitives.empty()) return json + ",\"scene\":0,\"scenes\":[{}]}";
    json += ",\"scene\":0,\"scenes\":[{\"nodes\":[0]";
    if (gridView >= 0) json += ",\"extras\":{\"lightGrid\":{\"bufferView\":" + std::to_string(gridView) + "}}";
    json += "}],\"nodes\":[{\"name\":\"level\",\"mesh\":0}]";
    json += ",\"meshes\":[{\"name\":\"level\",\"primitives\":" + joined(b.primitives) + "}]";
    json += ",\"materials\":" + joined(b.materials);
    json += ",\"accessors\":" + joined(b.accessors);
    json += ",\"bufferViews\":" + joined(b.bufferViews);
    json += ",\"buffers\":[{\"byteLength\":" + std::to_string(b.bin.size()) + "}]";
    if (!b.images.empty()) {
        // Sampler 0 clamps at the edges and is always linear, for lightmap pages; sampler 1
        // repeats and follows the bilinear option, for scene textures.
        json += ",\"samplers\":[{\"magFilter\":9729,\"minFilter\":9729,\"wrapS\":33071,\"wrapT\":33071},"
                "{\"magFilter\":" + texFilter + ",\"minFilter\":" + texFilter + ",\"wrapS\":10497,\"wrapT\":10497}]";
        json += ",\"images\":" + joined(b.images) + ",\"textures\":" + joined(b.textures);
    }
    return json + "}";
}

}  // namespace

std::vector<uint8_t> buildGlb(const BriqFile& mesh, const std::vector<ArgbImage>& images, bool bilinearTextures,
                              const GltfExtras& extras) {
    GlbBuilder b;
    b.textureOfEntry.assign(mesh.header.textureCount, -1);
    std::vector<PendingMaterial> pending;
    size_t first = 0;
    for (size_t s = 0; s < mesh.header.subsetCount; ++s) {
        BriqSubset subset = getSubset(mesh, s);
        // An empty subset would yield a primitive without vertices. Skipping it makes material
        // numbers differ from subset numbers, which is why PendingMaterial keeps the subset's own
        // index for the name.
        if (subset.triangleCount == 0) continue;
        int texture = textureOf(b, mesh, images, subset.textureIndex);
        int lightmap = textureOf(b, mesh, images, subset.lightmapIndex);
        // Tied to a usable 8-bit page, since materialOf writes the HDR reference only inside the
        // lightmap's extras.
        const bool hdr = lightmap >= 0 && subset.lightmapIndex < extras.hdrPages.size() &&
                         !extras.hdrPages[subset.lightmapIndex].empty();
        pending.push_back({s, texture, lightmap, hdr ? int(subset.lightmapIndex) : -1});
        // The material index is the slot just added to pending. The loop that writes the materials
        // runs in the same order, so the two stay matched.
        addPrimitive(b, mesh, first, subset.triangleCount, int(pending.size()) - 1);
        first += subset.triangleCount;
    }
    addImages(b);
    // The HDR pages and the grid follow the images, each page once.
    std::vector<int> hdrViewOfEntry(mesh.header.textureCount, -1);
    for (const PendingMaterial& m : pending) {
        int hdrView = -1;
        if (m.hdrEntry >= 0) {
            // A reference, so that the first subset on a page records its view and later ones
            // reuse it: two subsets on entry 3 store its bytes once.
            int& view = hdrViewOfEntry[size_t(m.hdrEntry)];
            if (view < 0) view = addBlob(b, extras.hdrPages[size_t(m.hdrEntry)]);
            hdrView = view;
        }
        b.materials.push_back(materialOf(m.subset, m.texture, m.lightmap, hdrView));
    }
    // Without primitives the document declares no buffer views, so the grid is left out as well.
    const int gridView = b.primitives.empty() || extras.lightGrid.empty() ? -1 : addBlob(b, extras.lightGrid);
    padTo4(b.bin, 0);
    std::vector<uint8_t> json;
    std::string text = documentOf(b, bilinearTextures, gridView);
    json.assign(text.begin(), text.end());
    // GLB chunks must end on 4 bytes; the JSON is filled with spaces to stay valid text, the
    // binary chunk with zeros.
    padTo4(json, ' ');
    // 12 bytes of file header and 8 for each chunk's length and type. With 300 bytes of JSON and
    // 1000 of binary data the total is 12 + 8 + 300 + 8 + 1000 = 1328.
    uint64_t total = 12 + 8 + uint64_t(json.size()) + (b.bin.empty() ? 0 : 8 + uint64_t(b.bin.size()));
    // GLB stores its length in 32 bits. The empty result is how saveGltf learns that the level
    // didn't fit.
    if (total > std::numeric_limits<uint32_t>::max()) return {};
    std::vector<uint8_t> out;
    out.reserve(size_t(total));
    appendU32(out, kGlbMagic);
    appendU32(out, 2);
    appendU32(out, uint32_t(total));
    appendU32(out, uint32_t(json.size()));
    appendU32(out, kJsonChunk);
    out.insert(out.end(), json.begin(), json.end());
    if (!b.bin.empty()) {
        appendU32(out, uint32_t(b.bin.size()));
        appendU32(out, kBinChunk);
        out.insert(out.end(), b.bin.begin(), b.bin.end());
    }
    return out;
}

void saveGltf(ViewerState& state) {
    if (!state.options.exportGltf) return;
    std::string name = gltfFileName(state);
    GltfExtras extras;
    // Lent by move to spare a copy of whole image files; the pages go back to the state right
    // after the build, before anything can fail the run.
    extras.hdrPages = std::move(state.hdrPageFiles);
    if (!state.grid.probes.empty()) extras.lightGrid = probeGridBytes(state.grid);
    std::vector<uint8_t> glb = buildGlb(state.mesh, state.images, state.options.shading.bilinearTextures, extras);
    state.hdrPageFiles = std::move(extras.hdrPages);  // the walk-through page asks for them
    if (glb.empty()) failRun("ERROR: The level is too large for a glTF file (4 GiB).");
    // Written to the staged path, while messages show the final name; the file gets that name only
    // if the run succeeds.
    if (!writeFileBytes(stageOutput(state.files, name), glb)) failRun("Error writing file [%s].", name.c_str());
    if (!state.hdrPageFiles.empty()) std::printf("* HDR pages added to the glTF file.\n");
    if (!extras.lightGrid.empty()) std::printf("* Light grid added to the glTF file.\n");
    std::printf("* glTF file saved as [%s].\n", name.c_str());
    saveWalkPage(state);
}
