// File names of the images a mesh names in its texture table. The names
// come from a system whose directory separator is the backslash, with a
// drive colon also ending the directory part; files are looked up beside
// the base name, first by their exact name, then by a file of the same name
// in another letter case. Names that would leave the base name's folder
// (absolute, with a drive, or with a ".." component) are refused.
#pragma once

#include <string>

// Everything up to and including the last separator or drive colon; empty
// when there is none.
std::string directoryPart(const std::string& name);

// The name with whatever follows the last dot of its final component
// dropped, dot included, and ".tga" appended.
std::string withTgaExtension(const std::string& name);

// Where a scene texture entry is looked for: the base name's directory part
// and the entry with its extension replaced by ".tga", backslashes turned
// into this system's separator.
std::string textureFileName(const std::string& baseName, const std::string& entryName);

// Where a lightmap page entry is looked for: the base name's directory part
// and the entry as it stands.
std::string pageFileName(const std::string& baseName, const std::string& entryName);

// False for a name that is absolute, carries a drive colon or has a ".."
// component, which would reach outside the base name's folder.
bool entryNameConfined(const std::string& entryName);

// The file to open for a wanted name: the name itself when such a file
// exists, otherwise the file of its folder whose name matches in another
// letter case (the lowest by byte order when several do), otherwise empty.
std::string resolveFile(const std::string& name);
