// Run-wide state of the converter: the corrupt-file line, names, releasing
// the mesh data.
#include "meshport/global.h"

#include <cstdio>

std::string corruptFileMessage(const ChunkError& error) {
    // Holds the fixed part with its two numbers; the problem text is joined as a string, so its
    // length is not bound by this buffer.
    char head[96];
    std::snprintf(head, sizeof head, "Error; corrupt 3DS file: chunk 0x%04X at offset %u: ", error.id,
                  error.offset);
    return head + error.problem + ".";
}

std::string upperName(const std::string& name) {
    std::string upper = name.substr(0, kMaxTextureNameLength);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return upper;
}

void releaseMeshData(MeshportState& state) {
    freeBriqFile(state.outputMesh);
    // Swapping with an empty temporary frees the memory, whereas clear() would keep the capacity.
    std::vector<Material>().swap(state.materials);
    std::vector<MeshVertex>().swap(state.vertices);
    std::vector<MeshFace>().swap(state.faces);
    state.mapCount = 0;
}
