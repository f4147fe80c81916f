// PNG output; see pngout.h.
#include "briqview/pngout.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/filez.h"

bool writePng(const std::string& name, const RgbImage& image) {
    // The cast comes first so that the product is computed in size_t. libpng reads three bytes for
    // each pixel, so a shorter buffer must be refused here.
    if (image.width == 0 || image.height == 0 || image.rgb.size() < size_t(image.width) * image.height * 3)
        return false;
    png_image png;
    // libpng's simplified interface wants the structure zeroed, with only the version and the
    // picture's description filled in.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGB;
    std::FILE* file = createFreshFile(name);
    if (!file) return false;
    // The zero before the null colour map is the row stride; it tells libpng that rows are packed
    // without padding.
    bool ok = png_image_write_to_stdio(&png, file, 0, image.rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    // fclose stands first so the file is closed even after a failed write, and an error while
    // flushing still counts.
    return std::fclose(file) == 0 && ok;
}

std::vector<uint8_t> encodePng(const ArgbImage& image, bool withAlpha) {
    size_t pixels = size_t(image.width) * image.height;
    if (pixels == 0 || image.pixels.size() < pixels) return {};
    int channels = withAlpha ? 4 : 3;
    std::vector<uint8_t> bytes(pixels * size_t(channels));
    for (size_t i = 0; i < pixels; ++i) {
        // Alpha sits in the top byte: 0x80FF4020 becomes 255, 64, 32 and, when asked for, 128.
        PackedColor c = image.pixels[i];
        uint8_t* out = bytes.data() + i * size_t(channels);
        out[0] = uint8_t(c >> 16), out[1] = uint8_t(c >> 8), out[2] = uint8_t(c);
        if (withAlpha) out[3] = uint8_t(c >> 24);
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    std::vector<uint8_t> encoded;
    // The first call only measures; the second writes.
    if (png_image_write_to_memory(&png, nullptr, &size, 0, bytes.data(), 0, nullptr) && size > 0) {
        encoded.resize(size);
        if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, bytes.data(), 0, nullptr)) encoded.clear();
        // Trims to the size the second call reports; the minimum keeps a cleared result empty
        // after a failure.
        encoded.resize(std::min<size_t>(encoded.size(), size));
    }
    png_image_free(&png);
    return encoded;
}

bool writeFileBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::FILE* file = createFreshFile(name);
    if (!file) return false;
    // An empty block succeeds and leaves an empty file, since 0 bytes written equals 0 asked for.
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}
