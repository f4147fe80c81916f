// Fuzz target: the lightmap database header and the image record reader
// (readLmdbHeader, readImage), read the way the packer reads a database:
// the header, then records until the declared count or the first record
// that is rejected. A valid record must hold exactly width x height pixels,
// and the valid records must write back as the bytes they were read from.
#include <cstring>

#include "formats/argb.h"
#include "formats/lmdb.h"
#include "fuzz/fuzz_support.h"

namespace {

void checkImage(const ArgbImage& image, size_t available) {
    size_t pixels = size_t(image.width) * image.height;
    FUZZ_CHECK(image.tag == kArgbTag && image.flags == 0);
    FUZZ_CHECK(image.pixels.size() == pixels);
    FUZZ_CHECK(kImageRecordHeaderSize + pixels * sizeof(PackedColor) <= available);

    // Blitting into an image of its own size at the corners that do and
    // don't fit exercises the bounds checks with the record's own sizes.
    ArgbImage target;
    createImage(image.width, image.height, target);
    FUZZ_CHECK(target.valid);
    blitImage(image, target, 0, 0);
    FUZZ_CHECK(target.pixels == image.pixels);
    blitImage(image, target, 1, 0);
    blitImage(image, target, 0, 1);
    blitImage(image, target, 0xFFFFFFFFu, 0xFFFFFFFFu);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name = fuzzsupport::scratchPath("input.lmdb");
    fuzzsupport::writeFile(name, data, size);
    BinaryFile file;
    FUZZ_CHECK(openFile(name, kOpenRead, file));
    LmdbHeader header;
    if (!readLmdbHeader(file, header)) {
        FUZZ_CHECK(size < kLmdbHeaderSize);
        return 0;
    }
    // The packer compares the count with its mesh's triangle count; here the
    // header's own count stands in for it.
    if (!lmdbHeaderValid(header, header.count)) return 0;
    // The valid records, written again one after the other, must give back
    // the bytes they were read from.
    std::string copy = fuzzsupport::scratchPath("records.argb");
    BinaryFile out;
    FUZZ_CHECK(openFile(copy, kOpenWrite, out));
    size_t offset = kLmdbHeaderSize;
    for (uint32_t i = 0; i < header.count; ++i) {
        ArgbImage image;
        readImage(file, image);
        if (!image.valid) {
            FUZZ_CHECK(image.pixels.empty());
            break;
        }
        checkImage(image, size - offset);
        offset += kImageRecordHeaderSize + image.pixels.size() * sizeof(PackedColor);
        FUZZ_CHECK(file.position == offset);
        FUZZ_CHECK(writeImage(out, image));
    }
    closeFile(file);
    FUZZ_CHECK(closeFile(out));
    std::string written = fuzzsupport::readFile(copy);
    FUZZ_CHECK(written.size() == offset - kLmdbHeaderSize);
    FUZZ_CHECK(written.empty() || std::memcmp(written.data(), data + kLmdbHeaderSize, written.size()) == 0);
    return 0;
}
