// PNG output; see pngout.h.
#include "briqview/pngout.h"

#include <png.h>

#include <cstring>

bool writePng(const std::string& name, const RgbImage& image) {
    if (image.width == 0 || image.height == 0 || image.rgb.size() < size_t(image.width) * image.height * 3)
        return false;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGB;
    bool ok = png_image_write_to_file(&png, name.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}
