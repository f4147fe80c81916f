// Fuzz target: the texture reader every program loads 32-bit TGA textures
// with (decodeTextureImage, top row first, left to right). A file that
// reads must hold exactly width x height pixels, each the stored pixel at
// its mirrored place as the descriptor's origin bits say; a file that does
// not read gives the empty, invalid image.
#include <cstring>
#include <vector>

#include "formats/image_decode.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kHeaderBytes = 18;

uint16_t get16(const uint8_t* b) { return uint16_t(b[0] | (b[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const ArgbImage image = decodeTextureImage(bytes);
    if (!image.valid) {
        FUZZ_CHECK(image.pixels.empty() && image.width == 0 && image.height == 0);
        return 0;
    }
    FUZZ_CHECK(size >= kHeaderBytes && data[1] == 0 && data[2] == 2 && data[16] == 32);
    const size_t width = get16(data + 12), height = get16(data + 14);
    FUZZ_CHECK(image.width == width && image.height == height && image.pixels.size() == width * height);
    const size_t start = kHeaderBytes + data[0];
    FUZZ_CHECK(start + width * height * 4 <= size);
    const bool flipRows = (data[17] & 0x20) == 0, flipColumns = (data[17] & 0x10) != 0;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const size_t fromX = flipColumns ? width - 1 - x : x, fromY = flipRows ? height - 1 - y : y;
            uint32_t stored;
            std::memcpy(&stored, data + start + (fromY * width + fromX) * 4, 4);
            FUZZ_CHECK(image.pixels[y * width + x] == stored);
        }
    return 0;
}
