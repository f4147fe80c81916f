// The previewer's file writing: an RGB picture as an 8-bit PNG file through
// libpng's simplified writing interface, and the export's files as whole
// blocks of bytes; both create the file fresh (createFreshFile). Also encodes an image of
// the file formats as PNG bytes in memory for the glTF export.
#pragma once

#include <string>

#include "briqview/raster.h"
#include "formats/argb.h"

// False when the picture is empty or the file can't be written.
bool writePng(const std::string& name, const RgbImage& image);

// The image as 8-bit RGBA (or RGB, dropping alpha) PNG bytes; empty when
// the image is empty or libpng fails.
std::vector<uint8_t> encodePng(const ArgbImage& image, bool withAlpha);

// False when the file can't be written whole.
bool writeFileBytes(const std::string& name, const std::vector<uint8_t>& bytes);
