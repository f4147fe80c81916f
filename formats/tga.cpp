// TGA writing; see tga.h.
#include "formats/tga.h"

namespace {

// Stores the low byte first whatever the host's byte order: 0x0102 becomes 02 01.
void put16(uint8_t* at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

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

}  // namespace

// Also drops the valid flag, so writeTga and saveTga refuse the image until it is set again.
void clearTga(TgaImage& image) { image = TgaImage{}; }

void freeTga(TgaImage& image) { clearTga(image); }

void initTgaHeader(uint16_t width, uint16_t height, TgaHeader& header) {
    header = TgaHeader{};
    header.imageType = 2;
    header.width = width;
    header.height = height;
    header.pixelDepth = 32;
    // Bit 5 is set and bit 4 clear, so pixels that follow must run top row first, left to right.
    header.descriptor = 0x2F;
}

bool writeTgaHeader(BinaryFile& file, const TgaHeader& header) {
    uint8_t bytes[kTgaHeaderSize];
    encodeHeader(header, bytes);
    return writeBlock(file, bytes, sizeof bytes);
}

bool writeTga(BinaryFile& file, const TgaImage& image) {
    if (!image.valid) return false;
    uint8_t bytes[kTgaHeaderSize];
    encodeHeader(image.header, bytes);
    if (!writeBlock(file, bytes, sizeof bytes)) return false;
    const TgaHeader& h = image.header;
    size_t count;
    // The byte count comes from the header, not from the vector: 4 x 2 pixels at 16 bits take 16
    // bytes. Widening to size_t comes first to keep the product out of int arithmetic. A shorter
    // vector is refused, and bytes beyond the count aren't written.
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
    // closeFile stands first so that the file is closed even after a failed write; a failing close
    // also makes the save fail.
    return closeFile(file) && ok;
}
