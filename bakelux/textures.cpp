// The texture stage and its release; see textures.h.
#include "bakelux/textures.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "bakelux/bakelux.h"
#include "formats/run.h"
#include "formats/tga.h"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string toForwardSlashes(std::string text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

// Everything up to and including the last separator or drive colon.
std::string directoryPart(const std::string& name) {
    const size_t end = name.find_last_of("\\/:");
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

// The name with whatever follows the last dot of its final component
// dropped, dot included, and ".tga" appended.
std::string withTgaExtension(const std::string& name) {
    const size_t componentStart = name.find_last_of("\\/:");
    const size_t dot = name.find_last_of('.');
    const bool dotInComponent = dot != std::string::npos && (componentStart == std::string::npos || dot > componentStart);
    return (dotInComponent ? name.substr(0, dot) : name) + ".tga";
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

void loadTexture(BakeluxState& state, size_t index) {
    const std::string entry = textureName(state.sceneMesh, index);
    const std::string name = textureFileName(state.baseName, entry);
    const std::string found = textureNameConfined(entry) ? resolveTextureFile(name) : std::string();
    if (found.empty() || !loadTextureImage(found, state.textureImages[index])) {
        failRun("Error loading file [%s].", name.c_str());
    }
}

}  // namespace

std::string textureFileName(const std::string& baseName, const std::string& entryName) {
    return toForwardSlashes(directoryPart(baseName) + withTgaExtension(entryName));
}

bool textureNameConfined(const std::string& entryName) {
    if (entryName.empty()) return true;
    if (isSeparator(entryName.front()) || entryName.find(':') != std::string::npos) return false;
    size_t start = 0;
    while (start <= entryName.size()) {
        size_t end = entryName.find_first_of("\\/", start);
        if (end == std::string::npos) end = entryName.size();
        if (entryName.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

std::string resolveTextureFile(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path path(name);
    if (fs::is_regular_file(path, error)) return name;

    const std::string wanted = path.filename().string();
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string best;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string candidate = it->path().filename().string();
        if (!equalIgnoringCase(candidate, wanted) || !it->is_regular_file(error)) continue;
        if (best.empty() || candidate < best) best = candidate;
    }
    if (best.empty()) return {};
    return path.has_parent_path() ? (path.parent_path() / best).string() : best;
}

bool loadTextureImage(const std::string& fileName, ArgbImage& image) {
    clearImage(image);
    TgaImage tga;
    loadTga(fileName, tga);
    if (!tga.valid) return false;
    orientTga(tga, 0x20);
    const size_t count = size_t(tga.header.width) * tga.header.height;
    if (tga.pixels.size() < count * 4) return false;
    try {
        image.pixels.resize(count);
    } catch (const std::bad_alloc&) {
        clearImage(image);
        return false;
    }
    // A 32-bit TGA pixel's bytes are blue, green, red, alpha: read as a
    // little-endian word it is already a PackedColor.
    if (count > 0) std::memcpy(image.pixels.data(), tga.pixels.data(), count * 4);
    image.tag = kArgbTag;
    image.flags = 0;
    image.width = tga.header.width;
    image.height = tga.header.height;
    image.valid = true;
    return true;
}

void loadTextures(BakeluxState& state) {
    createLightingWorkers(state);
    if (!state.shadowsEnabled || !state.alphaShadows) return;

    const size_t count = state.sceneMesh.header.textureCount;
    state.textureImages.assign(count, ArgbImage{});
    for (size_t i = 0; i < count; ++i) loadTexture(state, i);
    std::printf("* 2D Data successfully loaded (%u textures).\n", unsigned(count));
}
