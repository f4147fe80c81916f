// HDR pages (-exposure): the OpenEXR page that Pagefold writes beside each
// 8-bit page when the bake kept HDR light, read and turned into the 8-bit
// texels the preview draws, through the exposure and the film curve.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/argb.h"

// The EXR page beside 8-bit page file `pageFile` ("LEVEL.LM00001.TGA" ->
// "LEVEL.LM00001.EXR"; the same folder).
std::string exrPageFile(const std::string& pageFile);

// Reads the EXR page `file` (half or float R, G, B; its data window must be
// page.width x page.height) and replaces page's texels by its light times
// exposureScale through the film curve. False, with page untouched, when
// the file is missing, damaged or of another size.
bool applyExrPage(const std::string& file, float exposureScale, ArgbImage& page);

// The bytes of the EXR page `file` for the glTF file, once the page has
// been read through as applyExrPage reads it (the browser decodes them
// again); empty when the file is missing, damaged or not width x height.
std::vector<uint8_t> checkedExrPageBytes(const std::string& file, uint32_t width, uint32_t height);
