// Mesh extraction and output: materials, triangle meshes, subsets, base.1.briq.
#include "meshport/mesh.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "formats/run.h"
#include "meshport/global.h"
#include "meshport/reader3ds.h"

namespace {

// A 3DS chunk begins with a 16-bit id and a 32-bit length; its data follows.
constexpr uint32_t kHeaderBytes = 6;
constexpr uint32_t kVertexEntryBytes = 12;  // x, y, z floats
constexpr uint32_t kFaceEntryBytes = 8;     // a, b, c, flags
constexpr uint32_t kCoordEntryBytes = 8;    // u, v floats
constexpr size_t kMaxSubsets = 0xFFFF;      // the mesh header's 16-bit count

// Material names to their index; the first material of a name wins.
using MaterialIndex = std::unordered_map<std::string, uint32_t>;

std::string chunkString(const ChunkFile& scene, ChunkPos chunk) {
    return readString(scene, chunk, chunk + kHeaderBytes);
}

// Appends one material. A texture number is handed out in the order the materials are read, and
// fillTextureTable walks them in that same order, so number n belongs to table entry n - 1. Two
// materials naming the same texture file get an entry each.
void readMaterial(MeshportState& state, ChunkPos material) {
    const ChunkFile& scene = state.sceneFile;
    Material m;
    ChunkPos name = findChunk(scene, material, kNoChunk, kChunkMaterialName);
    if (name == kNoChunk) failRun("Error; cannot retrieve name for material #%d.", int(state.materials.size()));
    m.name = upperName(chunkString(scene, name));
    ChunkPos map = findChunk(scene, material, kNoChunk, kChunkTextureMap);
    ChunkPos file = map == kNoChunk ? kNoChunk : findChunk(scene, map, kNoChunk, kChunkMapName);
    if (file != kNoChunk) {
        m.textureName = upperName(chunkString(scene, file));
        if (!m.textureName.empty()) m.textureNumber = ++state.mapCount;
    }
    state.materials.push_back(std::move(m));
}

// The chunks of one triangle mesh, with counts already checked against
// their chunks (0 for a list that is absent).
struct MeshChunks {
    ChunkPos mesh = kNoChunk, vertexList = kNoChunk, faceList = kNoChunk, textureCoords = kNoChunk;
    uint32_t vertexCount = 0, faceCount = 0, coordCount = 0;
};

// Reads the 16-bit count at the start of a list's data and has the chunk checked for that many
// entries, so the loops over the list can rely on the count. The text in what names the list for
// the error.
uint32_t listCount(const ChunkFile& scene, ChunkPos list, uint32_t entryBytes, const char* what) {
    if (list == kNoChunk) return 0;
    uint16_t count = readU16(scene, list, list + kHeaderBytes);
    requireData(scene, list, list + kHeaderBytes + 2, uint64_t(count) * entryBytes, what);
    return count;
}

// Returns false for an object without a triangle mesh. Both passes of readMeshes come through
// here, so counting and reading work from the same checked counts.
bool findMeshChunks(const ChunkFile& scene, ChunkPos object, ChunkPos firstSub, MeshChunks& m) {
    m.mesh = findChunk(scene, object, firstSub, kChunkTriangleMesh);
    if (m.mesh == kNoChunk) return false;
    m.vertexList = findChunk(scene, m.mesh, kNoChunk, kChunkVertexList);
    m.faceList = findChunk(scene, m.mesh, kNoChunk, kChunkFaceList);
    m.textureCoords = findChunk(scene, m.mesh, kNoChunk, kChunkTextureCoords);
    m.vertexCount = listCount(scene, m.vertexList, kVertexEntryBytes, "its vertex list");
    m.faceCount = listCount(scene, m.faceList, kFaceEntryBytes, "its face list");
    m.coordCount = listCount(scene, m.textureCoords, kCoordEntryBytes, "its texture coordinate list");
    return true;
}

// Adds a mesh's counts to the totals; objects without a mesh (lights,
// cameras) add nothing.
void countMesh(const ChunkFile& scene, ChunkPos object, ChunkPos firstSub, const std::string& name,
               uint32_t& vertexTotal, uint32_t& faceTotal) {
    MeshChunks m;
    if (!findMeshChunks(scene, object, firstSub, m)) return;
    // A mesh without texture coordinates is accepted, and its vertices keep u and v at 0. Where
    // both lists exist the counts must agree, because readVertices uses one index for both.
    if (m.vertexList != kNoChunk && m.textureCoords != kNoChunk && m.vertexCount != m.coordCount)
        failRun("Vertices and texture coordinates does not match on mesh %s.", name.c_str());
    vertexTotal += m.vertexCount;
    faceTotal += m.faceCount;
}

void readVertices(const ChunkFile& scene, const MeshChunks& m, std::vector<MeshVertex>& vertices) {
    for (uint32_t i = 0; i < m.vertexCount; ++i) {
        // Entries start after the chunk header and the 16-bit count: vertex 2 lies 6 + 2 + 2 * 12
        // = 32 bytes into the chunk.
        uint32_t at = m.vertexList + kHeaderBytes + 2 + i * kVertexEntryBytes;
        MeshVertex v;
        v.x = readF32(scene, m.vertexList, at);
        v.z = readF32(scene, m.vertexList, at + 4);  // 3DS y is the mesh file's z
        v.y = readF32(scene, m.vertexList, at + 8);
        if (m.textureCoords != kNoChunk) {
            uint32_t uv = m.textureCoords + kHeaderBytes + 2 + i * kCoordEntryBytes;
            v.u = readF32(scene, m.textureCoords, uv);
            v.v = readF32(scene, m.textureCoords, uv + 4);
        }
        vertices.push_back(v);
    }
}

// Turns the mesh's own vertex numbers into scene-wide ones by adding base, the number of vertices
// stored before this mesh.
void readFaces(const ChunkFile& scene, const MeshChunks& m, uint32_t base, std::vector<MeshFace>& faces) {
    for (uint32_t i = 0; i < m.faceCount; ++i) {
        uint32_t at = m.faceList + kHeaderBytes + 2 + i * kFaceEntryBytes;
        uint32_t corner[3];
        for (uint32_t k = 0; k < 3; ++k) {
            corner[k] = readU16(scene, m.faceList, at + 2 * k);
            // Checked before base is added: afterwards a number too large for this mesh could
            // quietly point at a vertex of the next one.
            if (corner[k] >= m.vertexCount)
                throw ChunkError(kChunkFaceList, m.faceList,
                                 "face " + std::to_string(i) + " uses vertex " + std::to_string(corner[k]) +
                                     ", but the mesh has " + std::to_string(m.vertexCount) + " vertices");
        }
        MeshFace face;
        // Exchanging y and z mirrors the geometry, and reversing the corners keeps the faces
        // turned the same way. With base 100, corners 0, 1, 2 become 102, 101, 100.
        face.vertex[0] = corner[2] + base;
        face.vertex[1] = corner[1] + base;
        face.vertex[2] = corner[0] + base;
        faces.push_back(face);
    }
}

// Sets the material of the faces a group names (face numbers count from
// the mesh's first face, firstFace in the scene); a group for an unknown
// material is skipped with a warning.
void applyMaterialGroup(MeshportState& state, ChunkPos group, uint32_t firstFace, uint32_t meshFaceCount,
                        const MaterialIndex& index) {
    const ChunkFile& scene = state.sceneFile;
    uint32_t nameAt = group + kHeaderBytes;
    std::string name = upperName(readString(scene, group, nameAt));
    auto found = index.find(name);
    if (found == index.end()) {
        std::printf("Warning! material face list found for unknown material named [%s].\n",
                    printableName(name).c_str());
        return;
    }
    // The name has no fixed length, so the count is found by skipping over it.
    uint32_t countAt = skipString(scene, group, nameAt);
    uint16_t count = readU16(scene, group, countAt);
    requireData(scene, group, countAt + 2, uint64_t(count) * 2, "its face number list");
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t face = readU16(scene, group, countAt + 2 + 2 * i);
        // A larger number would reach past this mesh's faces into those of another mesh, or past
        // the end of the array.
        if (face >= meshFaceCount)
            throw ChunkError(kChunkMaterialGroup, group,
                             "it names face " + std::to_string(face) + ", but the mesh has " +
                                 std::to_string(meshFaceCount) + " faces");
        // The + 1 keeps 0 free for "no material". With firstFace 500, face 3 of the mesh is
        // faces[503]. If two groups name the same face, the later one wins.
        state.faces[firstFace + face].material = found->second + 1;
    }
}

void readMesh(MeshportState& state, ChunkPos object, ChunkPos firstSub, const MaterialIndex& index) {
    const ChunkFile& scene = state.sceneFile;
    // Both sizes must be taken before anything is appended, as they are the numbers this mesh's
    // first vertex and first face will get.
    uint32_t base = uint32_t(state.vertices.size());
    uint32_t firstFace = uint32_t(state.faces.size());
    MeshChunks m;
    if (!findMeshChunks(scene, object, firstSub, m)) return;
    readVertices(scene, m, state.vertices);
    // The vertices stay in the array even when the mesh has no faces; countMesh has counted them
    // as well.
    if (m.faceList == kNoChunk) return;
    readFaces(scene, m, base, state.faces);
    // The material groups are the face list's children, after its entries.
    uint32_t groups = m.faceList + kHeaderBytes + 2 + m.faceCount * kFaceEntryBytes;
    forEachChunk(scene, m.faceList, groups, kChunkMaterialGroup, [&](ChunkPos group, bool&) {
        applyMaterialGroup(state, group, firstFace, m.faceCount, index);
    });
}

MaterialIndex indexMaterials(const std::vector<Material>& materials) {
    MaterialIndex index;
    // emplace leaves an existing key alone. A later material of the same name therefore gets no
    // faces, though buildMesh still gives it a subset.
    for (uint32_t i = 0; i < materials.size(); ++i) index.emplace(materials[i].name, i);
    return index;
}

// True when the exponent bits are all set, the fraction is not zero and its top bit is clear.
// 0x7FA00000 qualifies; 0x7FC00000 is a quiet NaN and 0x7F800000 is infinity. Working on the bits
// avoids float arithmetic, which could quiet the value.
bool isSignallingNaN(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0 && (bits & 0x00400000u) == 0;
}

// Materials without a texture take no entry, so entry counts textures rather than materials and
// ends at mapCount, the size buildMesh gave the table.
void fillTextureTable(MeshportState& state) {
    size_t entry = 0;
    for (const Material& m : state.materials) {
        if (m.textureName.empty()) continue;
        BriqTexture t{};
        std::memcpy(t.name, m.textureName.data(), m.textureName.size());  // at most 255, zero after it
        t.kind = 0;
        std::memcpy(state.outputMesh.textures.data() + entry * kTextureRecordSize, &t, sizeof t);
        ++entry;
    }
}

// Face numbers grouped by subset, each group in face order: one counting
// pass instead of one scan of all faces per subset.
std::vector<uint32_t> facesBySubset(const std::vector<MeshFace>& faces, uint32_t materialOffset,
                                    size_t subsetCount, std::vector<uint32_t>& firsts) {
    // Counts go one slot to the right, so that the running sum turns firsts[j] into the start of
    // subset j and the extra last slot into the face total. For materials 1, 2, 1 with offset 1
    // the counts 0, 2, 1 become 0, 2, 3, and order ends up as 0, 2, 1.
    firsts.assign(subsetCount + 1, 0);
    for (const MeshFace& f : faces) ++firsts[f.material - materialOffset + 1];
    for (size_t j = 1; j <= subsetCount; ++j) firsts[j] += firsts[j - 1];
    std::vector<uint32_t> order(faces.size());
    // A copy of the starts is advanced while the faces are placed, because the caller still needs
    // firsts unchanged.
    std::vector<uint32_t> next(firsts.begin(), firsts.end() - 1);
    for (uint32_t i = 0; i < faces.size(); ++i) order[next[faces[i].material - materialOffset]++] = i;
    return order;
}

// With materialOffset 0, subset 0 holds the faces without a material and subset 1 is materials[0];
// with offset 1, subset 0 is already materials[0]. The 1-based texture number becomes a 0-based
// table index.
uint16_t subsetTexture(const std::vector<Material>& materials, size_t subset, uint32_t materialOffset) {
    if (subset == 0 && materialOffset == 0) return kNoIndex;
    const Material& m = materials[subset + materialOffset - 1];
    return m.textureNumber > 0 ? uint16_t(m.textureNumber - 1) : kNoIndex;
}

void fillSubsets(MeshportState& state, uint32_t materialOffset, size_t subsetCount) {
    std::vector<uint32_t> firsts;
    std::vector<uint32_t> order = facesBySubset(state.faces, materialOffset, subsetCount, firsts);
    size_t record = 0;
    for (size_t j = 0; j < subsetCount; ++j) {
        // The vertices are written out per corner, three records to a face, so a scene vertex used
        // by several faces is repeated. record runs on across the subsets and fills the array
        // exactly.
        for (uint32_t k = firsts[j]; k < firsts[j + 1]; ++k)
            for (uint32_t corner : state.faces[order[k]].vertex) emitVertex(state, corner, record++);
        BriqSubset s;
        s.firstTriangle = firsts[j];
        s.triangleCount = firsts[j + 1] - firsts[j];
        s.textureIndex = subsetTexture(state.materials, j, materialOffset);
        s.lightmapIndex = kNoIndex;
        setSubset(state.outputMesh, j, s);
    }
}

void fillHeader(MeshportState& state, size_t subsetCount) {
    BriqHeader& h = state.outputMesh.header;
    std::memcpy(h.magic, "BRIQ", 4);
    h.version = kBriqVersion;
    h.headerSize = 24;
    // The 16-bit casts lose nothing: buildMesh has limited the subsets to 65535, and there are no
    // more textures than materials and no more materials than subsets.
    h.textureCount = uint16_t(state.mapCount);
    h.subsetCount = uint16_t(subsetCount);
    h.triangleCount = uint32_t(state.faces.size());
    h.subsetRecordSize = sizeof(BriqSubset);
    h.vertexRecordSize = sizeof(BriqVertex);
    state.outputMesh.extraHeaderSize = 0;
}

}  // namespace

void checkScene(MeshportState& state) {
    const ChunkFile& scene = state.sceneFile;
    state.editorChunk = findChunk(scene, kMainChunk, kNoChunk, kChunkEditor);
    if (state.editorChunk == kNoChunk) failRun("Invalid 3DS file or file format not suported.");
    ChunkPos version = findChunk(scene, kMainChunk, kNoChunk, kChunkVersion);
    // The 64-bit type leaves room for -1 as "no version chunk", a value that no 32-bit version
    // number can equal.
    int64_t number = version == kNoChunk ? -1 : int64_t(readU32(scene, version, version + kHeaderBytes));
    if (number != 3) failRun("Error 3DS file version not found or not supported.");
    // Materials come first because readMeshes resolves the face groups by material name, and both
    // need the editor chunk found above.
    readMaterials(state);
    readMeshes(state);
}

void readMaterials(MeshportState& state) {
    state.materials.clear();
    state.mapCount = 0;
    // Without a callback the walk just counts, which lets the array be reserved before the second
    // walk fills it.
    uint32_t count = forEachChunk(state.sceneFile, state.editorChunk, kNoChunk, kChunkMaterial);
    if (count > 0) {
        state.materials.reserve(count);
        forEachChunk(state.sceneFile, state.editorChunk, kNoChunk, kChunkMaterial,
                     [&](ChunkPos material, bool&) { readMaterial(state, material); });
    }
    std::printf("* %d materials found.\n", int(state.materials.size()));
}

void readMeshes(MeshportState& state) {
    const ChunkFile& scene = state.sceneFile;
    // The first pass adds up the counts and rejects mismatched meshes before any vertex is stored;
    // the second fills arrays reserved at their final size.
    uint32_t vertexTotal = 0, faceTotal = 0;
    forEachNamedObject(scene, [&](ChunkPos object, ChunkPos firstSub, const std::string& name, bool&) {
        countMesh(scene, object, firstSub, name, vertexTotal, faceTotal);
    });
    if (vertexTotal == 0 || faceTotal == 0) failRun("Error; cannot find enough vertex or faces.");
    state.vertices.clear();
    state.faces.clear();
    state.vertices.reserve(vertexTotal);
    state.faces.reserve(faceTotal);
    MaterialIndex index = indexMaterials(state.materials);
    forEachNamedObject(scene, [&](ChunkPos object, ChunkPos firstSub, const std::string&, bool&) {
        readMesh(state, object, firstSub, index);
    });
    std::printf("* %u vertices and %u faces found.\n", uint32_t(state.vertices.size()),
                uint32_t(state.faces.size()));
}

void buildMesh(MeshportState& state) {
    // Stays 1 when every face has a material, which leaves out the subset for faces without one.
    // With 3 materials that gives 3 subsets; a single face without a material makes it 4, with
    // that face in subset 0.
    uint32_t materialOffset = 1;
    for (const MeshFace& f : state.faces)
        if (f.material == 0) materialOffset = 0;
    size_t subsetCount = state.materials.size() + 1 - materialOffset;
    // The limit must be tested before the header is filled, where the count is cut to 16 bits.
    if (subsetCount > kMaxSubsets)
        failRun("Error; too many materials: %zu subsets do not fit the mesh file (at most %zu).", subsetCount,
                kMaxSubsets);
    BriqFile& mesh = state.outputMesh;
    clearBriqFile(mesh);
    mesh.textures.assign(size_t(state.mapCount) * kTextureRecordSize, 0);
    mesh.subsets.assign(subsetCount * sizeof(BriqSubset), 0);
    mesh.triangles.assign(state.faces.size() * 3 * sizeof(BriqVertex), 0);
    fillHeader(state, subsetCount);
    fillTextureTable(state);
    fillSubsets(state, materialOffset, subsetCount);
    mesh.loaded = true;
}

// Writes one scene vertex into the given output record. A vertex flagged for its coordinates keeps
// the zeros of the fresh record, and the warning repeats for each face corner that uses it.
void emitVertex(MeshportState& state, uint32_t vertex, size_t record) {
    const MeshVertex& v = state.vertices[vertex];
    BriqVertex out{};
    out.position = {v.x, v.y, v.z};
    if (isSignallingNaN(v.v)) {
        std::printf("Warning! Texture coordinates for vertex #%d are invalid!\n", int(vertex));
    } else {
        out.textureU = v.u;
        // The mesh file takes v with its sign turned, so 0.25 is stored as -0.25.
        out.textureV = -v.v;
    }
    setVertex(state.outputMesh, record, out);
}

void saveMesh(MeshportState& state) {
    std::printf("Saving BRIQ file...");
    std::fflush(stdout);
    std::string name = state.baseName + ".1.briq";
    // Writes to the staged output; the file takes its final place when runMeshport commits the
    // run.
    if (!writeBriqFile(stageOutput(state.files, name), state.outputMesh)) failRun("Error writing file [%s].", name.c_str());
    std::printf("\r* BRIQ file saved successfully.\n");
}
