// Reading the image files of a level into ArgbImages with row 0 at the top:
// lightmap pages as the packer writes them (uncompressed TGA of 32 or 16
// bits per pixel, any origin, or uncompressed 24-bit BMP, bottom-up or
// top-down) and scene textures (uncompressed 32-bit TGA only, any origin).
// Every file is untrusted: declared sizes are checked against the bytes
// there are before anything is allocated, and a file that is short,
// compressed, colour-mapped or of another depth is refused; a TGA's ID
// field is skipped. Images larger than 65535 pixels on a side don't fit an
// ArgbImage and are refused too. 16-bit A1R5G5B5 texels are widened by
// repeating their top bits (0x1F becomes 0xFF), their alpha bit becomes 0
// or 255; 24-bit texels get alpha 255. Running out of memory refuses the
// image rather than throwing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/argb.h"

// The image in bytes, whichever of the three page forms it is: a BMP when
// the bytes start with "BM", a TGA otherwise. The result is invalid when the
// bytes are no such image.
ArgbImage decodePageImage(const std::vector<uint8_t>& bytes);
// A 32-bit TGA texture; any other form is invalid.
ArgbImage decodeTextureImage(const std::vector<uint8_t>& bytes);

ArgbImage decodeTga(const std::vector<uint8_t>& bytes, bool allow16Bit);
ArgbImage decodeBmp(const std::vector<uint8_t>& bytes);

// Reads a whole file; false when it can't be opened or read, std::bad_alloc
// when it does not fit in memory.
bool readWholeFile(const std::string& name, std::vector<uint8_t>& bytes);

// Loads a scene texture file (decodeTextureImage of the whole file) into
// image, top row first; false, the image cleared, when the file is missing,
// unreadable or of another kind; std::bad_alloc when it is sound but does
// not fit in memory.
bool loadTextureFile(const std::string& fileName, ArgbImage& image);
