// Page and texture image readers; see image_decode.h.
#include "formats/image_decode.h"

#include <cstring>
#include <new>

#include "formats/bitmap.h"
#include "formats/filez.h"

namespace {

constexpr size_t kTgaHeaderBytes = 18;
constexpr size_t kBmpHeaderBytes = 54;

// Neither this nor get32 checks the range; callers compare the vector's size with the header size
// first.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    // Each byte is widened to unsigned before its shift, since a top byte of 128 or more would not
    // fit a signed int.
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// Five bits widened to eight so that 0 stays 0 and 31 becomes 255.
uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }

// Bit 15 is alpha, then come five bits each of red, green and blue. 0xFC00 has alpha set and red
// 31, and becomes 0xFFFF0000.
PackedColor from16Bit(uint16_t p) {
    uint32_t alpha = (p & 0x8000) ? 0xFFu : 0u;
    return (alpha << 24) | (widen5((p >> 10) & 0x1F) << 16) | (widen5((p >> 5) & 0x1F) << 8) | widen5(p & 0x1F);
}

ArgbImage newImage(uint32_t width, uint32_t height) {
    ArgbImage image;
    // The casts lose nothing: TGA sides come from 16-bit fields and decodeBmp has limited its own
    // to 65535. Callers test image.valid to see whether the pixels could be had.
    createImage(uint16_t(width), uint16_t(height), image);
    return image;
}

// Converts the stored pixels, row by row in file order, then turns them into
// top-row-first, left-to-right order as the descriptor's bits 4 and 5 say.
ArgbImage tgaPixels(const std::vector<uint8_t>& bytes, size_t start, uint32_t width, uint32_t height,
                    uint32_t depth, uint8_t descriptor) {
    ArgbImage image = newImage(width, height);
    if (!image.valid) return image;
    size_t count = size_t(width) * height;
    if (depth == 32) {
        // The file's byte order is blue, green, red, alpha, which on a little-endian host is
        // already a PackedColor, so the block is copied as it stands.
        if (count > 0) std::memcpy(image.pixels.data(), bytes.data() + start, count * 4);
    } else {
        for (size_t i = 0; i < count; ++i) image.pixels[i] = from16Bit(get16(bytes, start + 2 * i));
    }
    uint8_t* raw = reinterpret_cast<uint8_t*>(image.pixels.data());
    // Without bit 5 the first stored row is the bottom one. A failed flip returns an invalid image
    // instead of one that is upside down.
    if (!(descriptor & 0x20) && !flipRows(height, size_t(width) * 4, raw)) return ArgbImage{};
    if (descriptor & 0x10) flipColumns(width, height, 32, raw);
    return image;
}

}  // namespace

namespace {

// Where a TGA's pixels start when its header is one we read and the bytes
// hold all of its pixels; 0 otherwise.
size_t tgaPixelStart(const std::vector<uint8_t>& bytes, bool allow16Bit) {
    if (bytes.size() < kTgaHeaderBytes) return 0;
    uint8_t idLength = bytes[0], colorMapType = bytes[1], imageType = bytes[2];
    uint32_t width = get16(bytes, 12), height = get16(bytes, 14);
    uint32_t depth = bytes[16];
    // Type 2 is uncompressed true colour; a colour map would also shift the pixels away from the
    // start worked out below.
    if (colorMapType != 0 || imageType != 2) return 0;
    if (depth != 32 && !(allow16Bit && depth == 16)) return 0;
    size_t start = kTgaHeaderBytes + idLength;
    // The product is taken in 64 bits, as 65535 x 65535 x 4 does not fit 32. A 2 x 2 image of
    // depth 32 with a 4-byte ID starts at 22 and needs 16 bytes more, so the file must hold at
    // least 38.
    uint64_t pixelBytes = uint64_t(width) * height * (depth / 8);
    // Testing start first keeps the subtraction from wrapping. An accepted start is at least 18,
    // which leaves 0 free to mean refusal.
    if (start > bytes.size() || pixelBytes > bytes.size() - start) return 0;
    return start;
}

}  // namespace

ArgbImage decodeTga(const std::vector<uint8_t>& bytes, bool allow16Bit) {
    const size_t start = tgaPixelStart(bytes, allow16Bit);
    if (start == 0) return {};
    return tgaPixels(bytes, start, get16(bytes, 12), get16(bytes, 14), bytes[16], bytes[17]);
}

ArgbImage decodeBmp(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kBmpHeaderBytes || bytes[0] != 'B' || bytes[1] != 'M') return {};
    uint32_t dataOffset = get32(bytes, 10);
    uint32_t infoSize = get32(bytes, 14);
    int32_t width = int32_t(get32(bytes, 18));
    int32_t height = int32_t(get32(bytes, 22));
    uint16_t planes = get16(bytes, 26), bits = get16(bytes, 28);
    uint32_t compression = get32(bytes, 30);
    if (infoSize < 40 || planes != 1 || bits != 24 || compression != 0) return {};
    // A negative height stores the top row first.
    bool topDown = height < 0;
    // Widened before negating, because the lowest 32-bit value has no positive counterpart.
    int64_t rows = topDown ? -int64_t(height) : int64_t(height);
    if (width < 0 || width > 0xFFFF || rows > 0xFFFF) return {};
    // Rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes and are stored in 12.
    uint64_t stride = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
    // The last row must have its padding too, or the file is refused.
    if (dataOffset > bytes.size() || stride * uint64_t(rows) > bytes.size() - dataOffset) return {};

    ArgbImage image = newImage(uint32_t(width), uint32_t(rows));
    if (!image.valid) return image;
    for (int64_t r = 0; r < rows; ++r) {
        // r counts rows as stored and row is the place in the image: with 3 rows stored bottom-up,
        // r = 0 goes to row 2.
        size_t row = size_t(topDown ? r : rows - 1 - r);
        const uint8_t* in = bytes.data() + dataOffset + size_t(r) * stride;
        PackedColor* out = image.pixels.data() + row * size_t(width);
        for (int32_t x = 0; x < width; ++x, in += 3)
            out[x] = 0xFF000000u | (uint32_t(in[2]) << 16) | (uint32_t(in[1]) << 8) | in[0];
    }
    return image;
}

ArgbImage decodePageImage(const std::vector<uint8_t>& bytes) {
    // No readable TGA is lost to this test: its second byte would be 77 as colour map type, and
    // tgaPixelStart accepts 0 alone.
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return decodeBmp(bytes);
    return decodeTga(bytes, true);
}

ArgbImage decodeTextureImage(const std::vector<uint8_t>& bytes) { return decodeTga(bytes, false); }

bool readWholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
    bytes.clear();
    BinaryFile file;
    if (!openFile(name, kOpenRead, file)) return false;
    try {
        // The size comes from the opened file itself, so the buffer is filled by a single read.
        bytes.resize(size_t(remainingBytes(file)));
    } catch (const std::bad_alloc&) {
        closeFile(file);
        throw;
    }
    // An empty file counts as read and gives an empty vector, which the decoders then refuse by
    // size.
    bool ok = bytes.empty() || readBlock(file, bytes.data(), bytes.size());
    closeFile(file);
    return ok;
}

bool loadTextureFile(const std::string& fileName, ArgbImage& image) {
    // Cleared before the file is tried, so that a failed read leaves no earlier picture behind.
    clearImage(image);
    std::vector<uint8_t> bytes;
    if (!readWholeFile(fileName, bytes)) return false;
    image = decodeTextureImage(bytes);
    // A texture whose header and size are sound only fails for want of
    // memory: say so, rather than call the file bad.
    if (!image.valid && tgaPixelStart(bytes, false) != 0) throw std::bad_alloc();
    return image.valid;
}
