// File names of the images a mesh names in its texture table, shared by the
// programs that read them beside the level. The names come from a system
// whose directory separator is the backslash, with a drive colon also
// ending the directory part: an entry is looked for in the base name's
// folder, backslashes turned into "/", first by its exact name, then as a
// file of the same name in another letter case. Names that would leave the
// base name's folder (absolute, with a drive, or with a ".." component)
// must not be looked up at all.
#pragma once

#include <string>

// Where a scene texture entry is looked for: the base name's directory part
// (up to and including its last separator or drive colon) and the entry
// with whatever follows the last dot of its final component replaced by
// ".tga" (".tga" appended when it has no dot).
std::string textureFileName(const std::string& baseName, const std::string& entryName);

// Where a lightmap page entry is looked for: the base name's directory part
// and the entry as it stands.
std::string pageFileName(const std::string& baseName, const std::string& entryName);

// False for a name that is absolute, carries a drive colon or has a ".."
// component, which would reach outside the base name's folder.
bool entryNameConfined(const std::string& entryName);

// The file to open for a wanted name: the name itself when it is a regular
// file, otherwise the regular file of its folder whose name matches in
// another ASCII letter case (the lowest by byte order when several do),
// otherwise empty.
std::string resolveFile(const std::string& name);
