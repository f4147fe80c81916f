// Run-wide state of the converter: command line, the loaded scene, what the
// stages read from it and the mesh they build. The driver owns it; the
// stages work on it one after another. A stage that fails calls fatalError,
// which throws FatalError for the driver to print as the run's one error
// line (exit code 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/briq.h"
#include "meshport/reader3ds.h"

struct Material {
    std::string name;         // upper case, at most kMaxNameLength characters
    std::string textureName;  // first texture map's file name, upper case; empty when none
    int32_t textureNumber = 0;  // 1-based entry in the output texture table; 0 when none
};

struct MeshVertex {  // y and z already exchanged into the mesh file's axes
    float x = 0, y = 0, z = 0, u = 0, v = 0;
};

struct MeshFace {
    uint32_t vertex[3] = {0, 0, 0};  // scene-wide vertex numbers, 3DS order c, b, a
    uint32_t material = 0;           // 0: none; n: materials[n - 1]
};

struct SceneLight {  // one omni or spot light as the scene gives it (3DS axes)
    std::string name;
    Vec3f position;
    uint32_t color = 0x00FFFFFF;
    float multiplier = 1.0f;
    float attenuationStart = 0.0f, attenuationEnd = 0.0f;
    bool spot = false;
    Vec3f target;
    float theta = 0.0f, phi = 0.0f;  // radians
};

// Names and texture file names longer than a mesh file texture entry can hold
// are cut to this length.
constexpr size_t kMaxNameLength = 255;

extern std::string baseName;
extern bool scriptRequested;

extern ChunkFile sceneFile;
extern ChunkPos editorChunk;

extern std::vector<Material> materials;
extern int32_t mapCount;  // materials with a texture map
extern std::vector<MeshVertex> vertices;
extern std::vector<MeshFace> faces;
extern uint32_t meshFirstFace;  // first face of the mesh being read
extern BriqFile outputMesh;

extern bool ambientFound;
extern uint32_t ambientColor;
extern std::vector<SceneLight> sceneLights;
extern int32_t lightCount;  // blocks written to the script, the ambient one included

struct FatalError {
    std::string message;
};

// Formats the error line (printf style) and throws FatalError.
[[noreturn]] void fatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The error line for a broken chunk structure.
std::string corruptFileMessage(const ChunkError& error);

// ASCII letters a to z upper-cased, then cut to kMaxNameLength.
std::string upperName(const std::string& name);

// Releases the output mesh and the material, vertex and face arrays.
void releaseMeshData();

// Everything back to the state at program start (tests run stages twice).
void resetRunState();
