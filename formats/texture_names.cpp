// Texture and page file names; see texture_names.h.
#include "formats/texture_names.h"

#include <filesystem>
#include <system_error>

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string toForwardSlashes(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// Everything up to and including the last separator or drive colon; empty
// when there is none.
std::string directoryPart(const std::string& name) {
    // For "maps/a.x" the cut falls after the slash and gives "maps/"; a bare name gives an empty
    // string, so joined names stay relative.
    size_t end = name.find_last_of("\\/:");
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

// The name with whatever follows the last dot of its final component
// dropped, dot included, and ".tga" appended.
std::string withTgaExtension(const std::string& name) {
    size_t componentStart = name.find_last_of("\\/:");
    size_t dot = name.find_last_of('.');
    // A dot before the last separator belongs to a folder, not an extension: "v1.2/wall" has its
    // dot at 2 and separator at 4, so it becomes "v1.2/wall.tga", while "wall.old.bmp" becomes
    // "wall.old.tga".
    bool dotInComponent = dot != std::string::npos && (componentStart == std::string::npos || dot > componentStart);
    return (dotInComponent ? name.substr(0, dot) : name) + ".tga";
}

}  // namespace

std::string textureFileName(const std::string& baseName, const std::string& entryName) {
    return toForwardSlashes(directoryPart(baseName) + withTgaExtension(entryName));
}

std::string pageFileName(const std::string& baseName, const std::string& entryName) {
    return toForwardSlashes(directoryPart(baseName) + entryName);
}

bool entryNameConfined(const std::string& entryName) {
    if (entryName.empty()) return true;
    if (isSeparator(entryName.front()) || entryName.find(':') != std::string::npos) return false;
    size_t start = 0;
    // Walks the components between separators. The end test includes size() so that an empty last
    // component is handled too, after which start is size() + 1 and the loop ends. Only a
    // component of exactly ".." is refused: "a/../b" fails at its second component, "a..b" passes.
    while (start <= entryName.size()) {
        size_t end = entryName.find_first_of("\\/", start);
        if (end == std::string::npos) end = entryName.size();
        if (entryName.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

std::string resolveFile(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path path(name);
    // The error_code overload makes a missing file a plain false instead of an exception.
    if (fs::is_regular_file(path, error)) return name;

    const std::string wanted = path.filename().string();
    // A bare name has no parent path, so the current folder is listed; the result is then returned
    // without a "./" prefix.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string best;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string candidate = it->path().filename().string();
        if (!equalIgnoringCase(candidate, wanted) || !it->is_regular_file(error)) continue;
        // Directory listing order is unspecified, so taking the lowest name keeps the choice the
        // same from run to run.
        if (best.empty() || candidate < best) best = candidate;
    }
    if (best.empty()) return {};
    return path.has_parent_path() ? (path.parent_path() / best).string() : best;
}
