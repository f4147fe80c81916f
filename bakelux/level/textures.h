// Alpha textures: with alpha shadows on (option A) wherever rays are traced
// (shadows, or indirect light also without them) the texture stage loads
// one image per entry of the mesh's texture table, in table order, from
// 32-bit uncompressed TGA files beside the base name, turned top row first.
// Bounced light reads the textures' colours too; there a texture that
// cannot be loaded only gets a warning.
//
// Where an entry is looked for, and which names are refused, is the
// formats' texture_names unit: backslash names, ".tga" in place of the
// extension, another letter case when the exact file is missing, nothing
// outside the base name's folder. A texture that cannot be loaded for the
// alpha test ends the run with "Error loading file [name]." naming the file
// looked for.
#pragma once

#include "bakelux/level/run_state.h"

// Loads state.textureImages when the options and settings need them.
void loadTextures(BakeluxState& state);
