#include "pagefold/pageout.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "formats/bitmap.h"
#include "formats/tga.h"
#include "formats/wbmp.h"

namespace {

void saveTgaPage(const PackerState& state, const ArgbImage& page, const std::string& name) {
    TgaImage image;
    clearTga(image);
    initTgaHeader(page.width, page.height, image.header);
    size_t texels = size_t(page.width) * page.height;
    if (state.outputFormat == kOutputTga16) {
        image.pixels.resize(texels * 2);
        convertTo16Bit(page.pixels.data(), image.pixels.data(), page.width, page.height);
        image.header.pixelDepth = 16;
    } else {
        image.pixels.resize(texels * 4);
        std::memcpy(image.pixels.data(), page.pixels.data(), texels * 4);
    }
    image.valid = true;
    if (!saveTga(name, image)) failRun("Error writing file [%s].", name.c_str());
    freeTga(image);
}

void saveBmpPage(const ArgbImage& page, const std::string& name) {
    BmpImage image;
    createBmp(page.width, page.height, image);
    if (!image.valid) failOutOfMemory();
    size_t stride = page.height == 0 ? 0 : image.imageSize / page.height;
    convertTo24Bit(page.pixels.data(), image.pixels.data(), stride, page.height, page.width);
    // A BMP stores its bottom row first.
    if (!flipRows(page.height, stride, image.pixels.data())) failOutOfMemory();
    if (!saveBmp(name, image)) failRun("Error writing file [%s].", name.c_str());
    freeBmp(image);
}

}  // namespace

std::string pageFileName(const PackerState& state, size_t page) {
    char number[32];
    std::snprintf(number, sizeof number, ".lm%5.5llu.", (unsigned long long)page + 1);
    std::string name = state.baseName + number + (state.outputFormat == kOutputBmp24 ? "bmp" : "tga");
    // Only the file-name part: directory names on this system tell case apart.
    size_t slash = name.find_last_of('/');
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < name.size(); ++i)
        if (name[i] >= 'a' && name[i] <= 'z') name[i] = char(name[i] - 'a' + 'A');
    return name;
}

void savePages(PackerState& state) {
    size_t count = state.pages.size();
    int shown = -1;
    for (size_t i = 0; i < count; ++i) {
        printProgress("Saving lightmaps", i, count, shown);
        std::string name = pageFileName(state, i);
        if (state.outputFormat == kOutputBmp24)
            saveBmpPage(state.pages[i], name);
        else
            saveTgaPage(state, state.pages[i], name);
    }
    std::printf("\r* Destination lightmaps successfully saved.\n");
}
