// Run-wide state of the converter in one record, MeshportState: command
// line, the loaded scene, what the stages read from it and the mesh they
// build. The driver (runMeshport) owns one per run and hands it to every
// stage by reference; a test or fuzz target builds a fresh one instead of
// resetting anything. A stage that fails throws RunError (failRun,
// formats/run.h) or ChunkError; the driver turns the latter into RunError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/briq.h"
#include "formats/run_files.h"
#include "meshport/reader3ds.h"

// Texture file names longer than a mesh file texture entry can hold are cut
// to this length; material names are cut the same way, so that material
// groups still find them.
constexpr size_t kMaxTextureNameLength = 255;

struct Material {
    std::string name;         // upper case, at most kMaxTextureNameLength characters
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

struct MeshportState {
    // Command line.
    std::string baseName;          // stem of base.3ds, base.1.briq and base.scr
    bool scriptRequested = false;  // -scr given
    RunFiles files;                // the lock on the base name; outputs staged until the run succeeds

    // The scene, loaded whole, and its 3D editor chunk (set by checkScene).
    ChunkFile sceneFile;
    ChunkPos editorChunk = kNoChunk;

    // Mesh stages: what they read from the scene and the mesh they build
    // (released once base.1.briq is written).
    std::vector<Material> materials;
    int32_t mapCount = 0;  // materials with a texture map
    std::vector<MeshVertex> vertices;
    std::vector<MeshFace> faces;
    BriqFile outputMesh;

    // Light script: what readLights finds and writeLightScript counts.
    bool ambientFound = false;
    uint32_t ambientColor = 0;
    std::vector<SceneLight> sceneLights;
    int32_t lightCount = 0;  // blocks written to the script, the ambient one included
};

// The error line for a broken chunk structure (without line end).
std::string corruptFileMessage(const ChunkError& error);

// ASCII letters a to z upper-cased, then cut to kMaxTextureNameLength.
std::string upperName(const std::string& name);

// Releases the output mesh and the material, vertex and face arrays.
void releaseMeshData(MeshportState& state);
