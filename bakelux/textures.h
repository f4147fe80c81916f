// Alpha textures: with alpha shadows on (option A, shadows not switched off)
// the texture stage loads one image per entry of the mesh's texture table,
// in table order, from 32-bit uncompressed TGA files beside the base name,
// turned top row first. The same stage creates the run's lighting workers
// (one per lighting thread); each grows its filter work image as it
// filters.
//
// Texture names come from a system whose directory separator is the
// backslash: a backslash (or a drive colon) ends the directory part of the
// base name, backslashes become "/", and when the exact file is missing a
// file of the same name in another letter case is taken. Names that would
// leave the base name's folder (absolute, with a drive, or with a ".."
// component) are not looked up. A texture that cannot be loaded ends the
// run with "Error loading file [name]." naming the file looked for.
#pragma once

#include <string>

#include "formats/argb.h"

// The file looked for for texture entry `entryName`: the directory part of
// baseName, then the entry's name with its extension replaced by ".tga",
// backslashes turned into "/".
std::string textureFileName(const std::string& baseName, const std::string& entryName);

// Whether a texture entry's name stays inside the base name's folder.
bool textureNameConfined(const std::string& entryName);

// The existing file for `name`: name itself, else the file in name's folder
// whose name matches in ASCII letters without regard to case (the first in
// byte order if several do); empty when there is none.
std::string resolveTextureFile(const std::string& name);

// Loads a 32-bit uncompressed true-colour TGA file into image, top row first;
// false (image cleared) when the file is missing, unreadable or of another
// kind.
bool loadTextureImage(const std::string& fileName, ArgbImage& image);
