// Run errors and the shared mesh loading step; see run.h.
#include "formats/run.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <vector>

void failRun(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the pass that writes the text needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One byte more for the terminating null; a negative length (a formatting error) counts as 0,
    // so just the line end is thrown.
    std::vector<char> text(size_t(length > 0 ? length : 0) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    throw RunError{std::string(text.data()) + "\n", 1};
}

void failRunText(std::string text, int exitCode) { throw RunError{std::move(text), exitCode}; }

std::string printableName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    // Unsigned, so bytes from 128 up (UTF-8 sequences) compare as above 32 and are kept.
    for (unsigned char c : name) {
        if (c >= 32 && c != 127) {
            out += char(c);
            continue;
        }
        // Four characters and the null: byte 27 becomes \x1B.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(c));
        out += escaped;
    }
    return out;
}

void loadRunMesh(const std::string& name, BriqFile& mesh) {
    readBriqFile(name, mesh);
    if (!mesh.loaded) failRun("Error loading file [%s].", name.c_str());
    std::printf("* 3D Data successfully loaded (%u tris in %u subsets).\n", unsigned(mesh.header.triangleCount),
                unsigned(mesh.header.subsetCount));
}

namespace {

// The number after key in a /proc style file (in kB), or the first number
// of the file when key is empty; 0 when there is none ("max" included).
uint64_t readMemoryFigure(const char* file, const std::string& key) {
    std::ifstream in(file);
    // The control group's figure is already in bytes, so it is not scaled; "max" fails the
    // extraction and gives 0.
    if (key.empty()) {
        uint64_t value = 0;
        return (in >> value) ? value : 0;
    }
    std::string word;
    while (in >> word) {
        // Words are split at white space, so key must include the colon.
        if (word != key) continue;
        uint64_t kilobytes = 0;
        // From kB to bytes: 2048 gives 2097152.
        return (in >> kilobytes) ? kilobytes * 1024 : 0;
    }
    return 0;
}

}  // namespace

uint64_t machineMemoryBytes() {
    uint64_t bytes = readMemoryFigure("/proc/meminfo", "MemTotal:");
    const uint64_t limit = readMemoryFigure("/sys/fs/cgroup/memory.max", "");
    // A limit of 0 means none was read; a limit alone still serves when the physical memory is
    // unknown.
    if (limit > 0 && (bytes == 0 || limit < bytes)) bytes = limit;
    return bytes;
}
