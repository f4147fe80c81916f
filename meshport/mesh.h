// Mesh extraction and output: checks the loaded scene, reads its materials
// and triangle meshes into the state's arrays, builds the output mesh (one
// triangle per face with vertices of its own, one subset per material and a
// leading one for faces without material, the materials' texture table) and
// writes base.1.briq.
//
// Axes: the 3DS y and z are exchanged and every face's vertex order reversed
// (a, b, c becomes c, b, a); texture v is negated. Vertex numbers are
// scene-wide and 32-bit. Needs the scene loaded (state.sceneFile); every
// failure ends the run through failRun (RunError) or ChunkError; an array
// that can't be allocated throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "meshport/global.h"

// The scene must have a 3D editor chunk and version 3; then readMaterials
// and readMeshes.
void checkScene(MeshportState& state);
void readMaterials(MeshportState& state);
void readMeshes(MeshportState& state);
void buildMesh(MeshportState& state);
void saveMesh(MeshportState& state);

// Writes vertex record `record` of the output mesh from scene vertex
// `vertex`: texture v negated, both texture coordinates 0 (with a warning)
// when v is a signalling NaN.
void emitVertex(MeshportState& state, uint32_t vertex, size_t record);
