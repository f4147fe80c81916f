#include "formats/tga.h"

#include <new>

#include "formats/bitmap.h"

namespace {

void put16(uint8_t* at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

uint16_t get16(const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); }

void encodeHeader(const TgaHeader& h, uint8_t* b) {
    b[0] = h.idLength;
    b[1] = h.colorMapType;
    b[2] = h.imageType;
    put16(b + 3, h.colorMapFirst);
    put16(b + 5, h.colorMapLength);
    b[7] = h.colorMapEntrySize;
    put16(b + 8, h.xOrigin);
    put16(b + 10, h.yOrigin);
    put16(b + 12, h.width);
    put16(b + 14, h.height);
    b[16] = h.pixelDepth;
    b[17] = h.descriptor;
}

TgaHeader decodeHeader(const uint8_t* b) {
    TgaHeader h;
    h.idLength = b[0];
    h.colorMapType = b[1];
    h.imageType = b[2];
    h.colorMapFirst = get16(b + 3);
    h.colorMapLength = get16(b + 5);
    h.colorMapEntrySize = b[7];
    h.xOrigin = get16(b + 8);
    h.yOrigin = get16(b + 10);
    h.width = get16(b + 12);
    h.height = get16(b + 14);
    h.pixelDepth = b[16];
    h.descriptor = b[17];
    return h;
}

bool readBody(BinaryFile& file, TgaImage& image) {
    const TgaHeader& h = image.header;
    if (h.idLength > 0 && !readBlock(file, image.imageId, h.idLength)) return false;
    uint64_t bytes = uint64_t(h.width) * 4 * h.height;
    // A header may claim more pixels than the file holds: refuse before allocating.
    if (bytes > remainingBytes(file)) return false;
    image.pixels.resize(size_t(bytes));
    return readBlock(file, image.pixels.data(), image.pixels.size());
}

}  // namespace

void clearTga(TgaImage& image) { image = TgaImage{}; }

void freeTga(TgaImage& image) { clearTga(image); }

void readTga(BinaryFile& file, TgaImage& image) {
    clearTga(image);
    uint8_t bytes[kTgaHeaderSize];
    if (!readBlock(file, bytes, sizeof bytes)) {
        freeTga(image);
        return;
    }
    image.header = decodeHeader(bytes);
    const TgaHeader& h = image.header;
    if (h.colorMapType != 0 || h.imageType != 2 || h.pixelDepth != 32) return;
    bool ok = false;
    try {
        ok = readBody(file, image);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        freeTga(image);
        return;
    }
    image.valid = true;
}

void loadTga(const std::string& name, TgaImage& image) {
    clearTga(image);
    BinaryFile file;
    if (!openFile(name, kOpenRead, file)) return;
    readTga(file, image);
    closeFile(file);
}

void orientTga(TgaImage& image, uint8_t wanted) {
    uint8_t d = image.header.descriptor;
    const TgaHeader& h = image.header;
    bool hasPixels = image.valid && image.pixels.size() >= size_t(h.width) * 4 * h.height;
    if (hasPixels && ((d ^ wanted) & 0x20)) flipRows(h.height, size_t(h.width) * 4, image.pixels.data());
    if (hasPixels && ((d ^ wanted) & 0x10)) flipColumns(h.width, h.height, 32, image.pixels.data());
    image.header.descriptor = uint8_t(wanted + (d & 0x0F));
}

void initTgaHeader(uint16_t width, uint16_t height, TgaHeader& header) {
    header = TgaHeader{};
    header.imageType = 2;
    header.width = width;
    header.height = height;
    header.pixelDepth = 32;
    header.descriptor = 0x2F;
}

bool writeTga(BinaryFile& file, const TgaImage& image) {
    if (!image.valid) return false;
    uint8_t bytes[kTgaHeaderSize];
    encodeHeader(image.header, bytes);
    if (!writeBlock(file, bytes, sizeof bytes)) return false;
    const TgaHeader& h = image.header;
    size_t count;
    if (h.pixelDepth == 16)
        count = size_t(h.width) * 2 * h.height;
    else if (h.pixelDepth == 32)
        count = size_t(h.width) * 4 * h.height;
    else
        return false;
    if (image.pixels.size() < count) return false;
    return writeBlock(file, image.pixels.data(), count);
}

bool saveTga(const std::string& name, const TgaImage& image) {
    if (!image.valid) return false;
    BinaryFile file;
    if (!openFile(name, kOpenWrite, file)) return false;
    bool ok = writeTga(file, image);
    return closeFile(file) && ok;
}
