/*
 * Builds BMP headers from a width and height and writes them with or without pixel rows. createBmp
 * adds a pixel buffer to the headers from initBmpHeaders and marks the image valid, which the
 * whole-image writers require. A caller that streams its rows uses the headers alone and needs no
 * buffer. The header fields are encoded one by one, so struct padding never reaches the file.
 */
#include "formats/wbmp.h"

#include <cstring>
#include <new>

namespace {

// Advances the caller's pointer, so the order of calls in encodeHeaders is the layout on disk.
// memcpy is used because fields can be unaligned: fileSize starts at byte 2.
void put16(uint8_t*& at, uint16_t v) {
    std::memcpy(at, &v, 2);
    at += 2;
}

void put32(uint8_t*& at, uint32_t v) {
    std::memcpy(at, &v, 4);
    at += 4;
}

void encodeHeaders(const BmpImage& b, uint8_t* out) {
    uint8_t* at = out;
    *at++ = uint8_t(b.signature[0]);
    *at++ = uint8_t(b.signature[1]);
    put32(at, b.fileSize);
    put32(at, b.reserved);
    put32(at, b.dataOffset);
    put32(at, b.infoSize);
    put32(at, uint32_t(b.width));
    put32(at, uint32_t(b.height));
    put16(at, b.planes);
    put16(at, b.bitsPerPixel);
    put32(at, b.compression);
    put32(at, b.imageSize);
    put32(at, uint32_t(b.xResolution));
    put32(at, uint32_t(b.yResolution));
    put32(at, b.coloursUsed);
    put32(at, b.importantColours);
}

}  // namespace

void clearBmp(BmpImage& image) { image = BmpImage{}; }

void freeBmp(BmpImage& image) { clearBmp(image); }

bool initBmpHeaders(int32_t width, int32_t height, BmpImage& image) {
    // Clearing comes before the checks, so a refused size leaves no old headers or pixels behind.
    clearBmp(image);
    if (width < 0 || height < 0) return false;
    // A width of 5 needs 15 bytes, padded to 16. In 64 bits even the largest int32_t width and
    // height can't overflow the product, so the limit check below sees the true size.
    uint64_t stride = uint64_t(width) * 3;
    while (stride % 4 != 0) ++stride;
    uint64_t imageSize = stride * uint64_t(height);
    if (imageSize + kBmpHeadersSize > 0xFFFFFFFFu) return false;
    image.signature[0] = 'B';
    image.signature[1] = 'M';
    image.imageSize = uint32_t(imageSize);
    image.fileSize = uint32_t(kBmpHeadersSize + imageSize);
    image.dataOffset = kBmpHeadersSize;
    image.infoSize = 40;
    image.width = width;
    image.height = height;
    image.planes = 1;
    image.bitsPerPixel = 24;
    return true;
}

void createBmp(int32_t width, int32_t height, BmpImage& image) {
    if (!initBmpHeaders(width, height, image)) return;
    try {
        // resize fills the rows with zeros, padding included. If memory runs out the image is
        // cleared, and valid staying false is how the caller learns of it.
        image.pixels.resize(size_t(image.imageSize));
    } catch (const std::bad_alloc&) {
        clearBmp(image);
        return;
    }
    image.valid = true;
}

bool writeBmpHeaders(BinaryFile& file, const BmpImage& image) {
    uint8_t headers[kBmpHeadersSize];
    encodeHeaders(image, headers);
    return writeBlock(file, headers, 14) && writeBlock(file, headers + 14, 40);
}

bool writeBmp(BinaryFile& file, const BmpImage& image) {
    // The size check keeps the last write from reading past the end of pixels.
    if (!image.valid || image.pixels.size() < image.imageSize) return false;
    uint8_t headers[kBmpHeadersSize];
    encodeHeaders(image, headers);
    return writeBlock(file, headers, 14) && writeBlock(file, headers + 14, 40) &&
           writeBlock(file, image.pixels.data(), image.imageSize);
}

bool saveBmp(const std::string& name, const BmpImage& image) {
    if (!image.valid) return false;
    BinaryFile file;
    if (!openFile(name, kOpenWrite, file)) return false;
    bool ok = writeBmp(file, image);
    return closeFile(file) && ok;
}
