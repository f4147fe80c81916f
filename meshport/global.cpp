// Run-wide state of the converter and its one error path.
#include "meshport/global.h"

#include <cstdarg>
#include <cstdio>

std::string baseName;
bool scriptRequested = false;

ChunkFile sceneFile;
ChunkPos editorChunk = kNoChunk;

std::vector<Material> materials;
int32_t mapCount = 0;
std::vector<MeshVertex> vertices;
std::vector<MeshFace> faces;
uint32_t meshFirstFace = 0;
BriqFile outputMesh;

bool ambientFound = false;
uint32_t ambientColor = 0;
std::vector<SceneLight> sceneLights;
int32_t lightCount = 0;

void fatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    throw FatalError{text};
}

std::string corruptFileMessage(const ChunkError& error) {
    char head[96];
    std::snprintf(head, sizeof head, "Error; corrupt 3DS file: chunk 0x%04X at offset %u: ", error.id,
                  error.offset);
    return head + error.problem + ".";
}

std::string upperName(const std::string& name) {
    std::string upper = name.substr(0, kMaxNameLength);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return upper;
}

void releaseMeshData() {
    freeBriqFile(outputMesh);
    std::vector<Material>().swap(materials);
    std::vector<MeshVertex>().swap(vertices);
    std::vector<MeshFace>().swap(faces);
    mapCount = 0;
    meshFirstFace = 0;
}

void resetRunState() {
    releaseMeshData();
    freeChunkFile(sceneFile);
    baseName.clear();
    scriptRequested = false;
    editorChunk = kNoChunk;
    ambientFound = false;
    ambientColor = 0;
    std::vector<SceneLight>().swap(sceneLights);
    lightCount = 0;
}
