// Fuzz target: the TGA texture reader (readTga) and the orientation step
// the generator applies to every texture (orientTga to top row first, left
// to right). A file that reads must hold exactly width x height 32-bit
// pixels; orienting must move each pixel to its mirrored place, and
// orienting back must restore the pixels as read.
#include <cstring>

#include "formats/tga.h"
#include "fuzz/fuzz_support.h"

namespace {

uint32_t pixelAt(const std::vector<uint8_t>& pixels, size_t width, size_t x, size_t y) {
    uint32_t value;
    std::memcpy(&value, pixels.data() + (y * width + x) * 4, 4);
    return value;
}

void checkOrientation(TgaImage& image) {
    const size_t width = image.header.width, height = image.header.height;
    const uint8_t stored = image.header.descriptor;
    const std::vector<uint8_t> original = image.pixels;
    orientTga(image, 0x20);
    FUZZ_CHECK(image.header.descriptor == uint8_t(0x20 + (stored & 0x0F)));
    FUZZ_CHECK(image.pixels.size() == original.size());
    const bool flipRows = (stored & 0x20) == 0, flipColumns = (stored & 0x10) != 0;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            size_t fromX = flipColumns ? width - 1 - x : x;
            size_t fromY = flipRows ? height - 1 - y : y;
            FUZZ_CHECK(pixelAt(image.pixels, width, x, y) == pixelAt(original, width, fromX, fromY));
        }
    orientTga(image, uint8_t(stored & 0x30));
    FUZZ_CHECK(image.pixels == original);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name = fuzzsupport::scratchPath("input.tga");
    fuzzsupport::writeFile(name, data, size);
    TgaImage image;
    loadTga(name, image);
    if (!image.valid) {
        FUZZ_CHECK(image.pixels.empty());
        // Orienting an image that did not read must leave it without pixels.
        orientTga(image, 0x20);
        FUZZ_CHECK(image.pixels.empty());
        return 0;
    }
    const TgaHeader& h = image.header;
    FUZZ_CHECK(h.colorMapType == 0 && h.imageType == 2 && h.pixelDepth == 32);
    FUZZ_CHECK(image.pixels.size() == size_t(h.width) * h.height * 4);
    FUZZ_CHECK(kTgaHeaderSize + h.idLength + image.pixels.size() <= size);
    FUZZ_CHECK(image.pixels.empty() ||
               std::memcmp(image.pixels.data(), data + kTgaHeaderSize + h.idLength, image.pixels.size()) == 0);
    checkOrientation(image);
    freeTga(image);
    return 0;
}
