/*
 * Creates, reads, writes and combines ARGB images held in memory. The valid flag carries the
 * outcome: createImage and readImage return nothing, clear the image first and set valid last, so
 * callers must test it afterwards. writeImage refuses an image without it, whereas blitImage goes
 * by sizes and buffer lengths alone. Reading and writing share one raw header struct, followed
 * directly by the pixels.
 */
#include "formats/argb.h"

#include <cstring>
#include <new>

namespace {

struct RecordHeader {  // 12 bytes on disk
    uint32_t tag;
    uint32_t flags;
    uint16_t width;
    uint16_t height;
};
// The struct goes to and from the file as raw bytes, so padding would shift the pixels that
// follow.
static_assert(sizeof(RecordHeader) == 12);

}  // namespace

void clearImage(ArgbImage& image) { image = ArgbImage{}; }

void freeImage(ArgbImage& image) { clearImage(image); }

void createImage(uint16_t width, uint16_t height, ArgbImage& image) {
    clearImage(image);
    try {
        // Widened before multiplying, as 65535 * 65535 does not fit a 32-bit int.
        image.pixels.resize(size_t(width) * height);
    } catch (const std::bad_alloc&) {
        clearImage(image);
        return;
    }
    image.tag = kArgbTag;
    image.flags = 0;
    image.width = width;
    image.height = height;
    image.valid = true;
}

bool writeImage(BinaryFile& file, const ArgbImage& image) {
    if (!image.valid) return false;
    RecordHeader header{image.tag, image.flags, image.width, image.height};
    size_t count = size_t(image.width) * image.height;
    // A buffer shorter than width x height would be read past its end; surplus pixels are simply
    // not written.
    if (image.pixels.size() < count) return false;
    return writeBlock(file, &header, sizeof header) &&
           writeBlock(file, image.pixels.data(), count * sizeof(PackedColor));
}

void readImage(BinaryFile& file, ArgbImage& image) {
    clearImage(image);
    RecordHeader header;
    if (!readBlock(file, &header, sizeof header)) {
        freeImage(image);
        return;
    }
    image.tag = header.tag;
    image.flags = header.flags;
    image.width = header.width;
    image.height = header.height;
    // A wrong tag or nonzero flags leaves the header fields readable, but with no pixels and valid
    // false; the other failures clear the image.
    if (header.tag != kArgbTag || header.flags != 0) return;
    // Needs 64 bits: the largest record has 65535 * 65535 * 4 = 17,179,344,900 bytes of pixels.
    uint64_t bytes = uint64_t(header.width) * header.height * sizeof(PackedColor);
    if (bytes > remainingBytes(file)) {
        freeImage(image);
        return;
    }
    try {
        image.pixels.resize(size_t(header.width) * header.height);
    } catch (const std::bad_alloc&) {
        freeImage(image);
        return;
    }
    if (!readBlock(file, image.pixels.data(), size_t(bytes))) {
        freeImage(image);
        return;
    }
    image.valid = true;
}

void blitImage(const ArgbImage& source, ArgbImage& destination, uint32_t x, uint32_t y) {
    // The sums are made in 64 bits so that an x or y near the 32-bit limit cannot wrap round and
    // seem to fit.
    if (uint64_t(x) + source.width > destination.width || uint64_t(y) + source.height > destination.height)
        return;
    // An empty source copies nothing and may have no pixel buffer at all.
    if (source.width == 0 || source.height == 0) return;
    // Width and height are plain fields that may disagree with the buffers, so both lengths are
    // checked before raw copying.
    if (source.pixels.size() < size_t(source.width) * source.height ||
        destination.pixels.size() < size_t(destination.width) * destination.height)
        return;
    for (size_t r = 0; r < source.height; ++r) {
        const PackedColor* from = source.pixels.data() + r * source.width;
        PackedColor* to = destination.pixels.data() + (y + r) * destination.width + x;
        std::memcpy(to, from, size_t(source.width) * sizeof(PackedColor));
    }
}
