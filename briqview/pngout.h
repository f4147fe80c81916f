// Writing an RGB picture as an 8-bit PNG file through libpng's simplified
// writing interface. Replaces an existing file.
#pragma once

#include <string>

#include "briqview/raster.h"

// False when the picture is empty or the file can't be written.
bool writePng(const std::string& name, const RgbImage& image);
