#include "pagefold/pageout.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "formats/bitmap.h"
#include "formats/tga.h"
#include "formats/wbmp.h"

namespace {

void saveTgaPage(PackerState& state, const ArgbImage& page, const std::string& name) {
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
    if (!saveTga(stageOutput(state.files, name), image)) failRun("Error writing file [%s].", name.c_str());
    freeTga(image);
}

void saveBmpPage(PackerState& state, const ArgbImage& page, const std::string& name) {
    BmpImage image;
    createBmp(page.width, page.height, image);
    if (!image.valid) failOutOfMemory();
    size_t stride = page.height == 0 ? 0 : image.imageSize / page.height;
    convertTo24Bit(page.pixels.data(), image.pixels.data(), stride, page.height, page.width);
    // A BMP stores its bottom row first.
    if (!flipRows(page.height, stride, image.pixels.data())) failOutOfMemory();
    if (!saveBmp(stageOutput(state.files, name), image)) failRun("Error writing file [%s].", name.c_str());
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
            saveBmpPage(state, state.pages[i], name);
        else
            saveTgaPage(state, state.pages[i], name);
    }
    std::printf("\r* Destination lightmaps successfully saved.\n");
}

namespace {

// The page number of a page file name of this base ("BASE.LM00012.TGA" or
// ".BMP"), 0 when the name is no such file.
size_t stalePageNumber(const std::string& file, const std::string& prefix) {
    if (file.size() != prefix.size() + 9 || file.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string extension = file.substr(prefix.size() + 5);
    if (extension != ".TGA" && extension != ".BMP") return 0;
    size_t number = 0;
    for (size_t i = prefix.size(); i < prefix.size() + 5; ++i) {
        if (file[i] < '0' || file[i] > '9') return 0;
        number = number * 10 + size_t(file[i] - '0');
    }
    return number;
}

}  // namespace

void removeStalePages(PackerState& state) {
    namespace fs = std::filesystem;
    // pageFileName's own form, cut before the number: "<folder>/BASE.LM".
    const std::string first = pageFileName(state, 0);
    const size_t slash = first.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : first.substr(0, slash + 1);
    const std::string prefix = first.substr(folder.size(), first.size() - folder.size() - 9);
    std::error_code error;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        if (stalePageNumber(file, prefix) > state.pages.size()) removeOnCommit(state.files, folder + file);
    }
}
