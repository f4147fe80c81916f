/*
 * Gives the fuzz targets a scratch folder per process, file helpers and a way to stop on failure.
 * initialise must run first, since scratchPath builds on the folder name it stores. Setup and
 * write failures end in invariantFailed, which aborts, whereas readFile gives back an empty
 * string.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fuzzsupport {
namespace {

std::string scratchFolder;

void removeScratch() {
    std::error_code ignored;
    if (!scratchFolder.empty()) std::filesystem::remove_all(scratchFolder, ignored);
}

}  // namespace

void initialise() {
    // A non-empty name marks setup as done, so further calls change nothing.
    if (!scratchFolder.empty()) return;
    if (!std::freopen("/dev/null", "w", stdout)) invariantFailed("stdout to /dev/null");
    std::error_code error;
    std::string base = std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/lmc-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) invariantFailed("scratch folder");
    scratchFolder = pattern;
    std::atexit(removeScratch);
}

std::string scratchPath(const std::string& name) { return scratchFolder + "/" + name; }

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) invariantFailed("scratch file can't be created");
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    // fclose is tested first so that it runs even after a short write; it also reports errors from
    // flushing buffered data.
    if (std::fclose(file) != 0 || !ok) invariantFailed("scratch file can't be written");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void invariantFailed(const char* what) {
    std::fprintf(stderr, "fuzz invariant failed: %s\n", what);
    std::abort();
}

}  // namespace fuzzsupport
