// Fuzz target: the image readers of formats/image_decode.h that the preview
// uses, for lightmap pages (TGA of 32 or 16 bits per pixel in any row
// order, or 24-bit BMP bottom-up or top-down) and scene textures (32-bit
// TGA). An image that reads must hold exactly width x height pixels; a
// texture must also read as a page, to the same pixels, since the page
// reader accepts every texture form.
#include "formats/image_decode.h"
#include "fuzz/fuzz_support.h"

namespace {

void checkShape(const ArgbImage& image) {
    if (!image.valid) return;
    FUZZ_CHECK(image.tag == kArgbTag);
    FUZZ_CHECK(image.pixels.size() == size_t(image.width) * image.height);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const ArgbImage page = decodePageImage(bytes);
    checkShape(page);
    const ArgbImage texture = decodeTextureImage(bytes);
    checkShape(texture);
    if (texture.valid) {
        FUZZ_CHECK(page.valid);
        FUZZ_CHECK(page.width == texture.width && page.height == texture.height);
        FUZZ_CHECK(page.pixels == texture.pixels);
    }
    return 0;
}
