/*
 * Wraps a C stdio stream in a struct that carries the handle, the size at opening and a running
 * byte position. Opening fills the three fields, block reads and writes advance the position by
 * what was really moved, and closing resets them so that the struct can be opened again. The size
 * stays 0 for a file being written, so the remaining count has meaning for reading alone.
 */
#include "formats/filez.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

BinaryFile::~BinaryFile() { closeFile(*this); }

bool openFile(const std::string& name, int mode, BinaryFile& file) {
    // Runs before the arguments are checked, so even a refused open drops the file held before.
    closeFile(file);
    if (name.empty() || (mode != kOpenRead && mode != kOpenWrite)) return false;
    std::FILE* handle = mode == kOpenRead ? std::fopen(name.c_str(), "rb") : createFreshFile(name);
    if (!handle) return false;
    uint64_t size = 0;
    if (mode == kOpenRead) {
        // A folder opens for reading too, with a meaningless size: only
        // regular files are read.
        struct stat info;
        if (fstat(fileno(handle), &info) != 0 || !S_ISREG(info.st_mode)) {
            std::fclose(handle);
            return false;
        }
        // The size bounds every allocation a reader makes from declared counts.
        if (std::fseek(handle, 0, SEEK_END) != 0) {
            std::fclose(handle);
            return false;
        }
        long end = std::ftell(handle);
        if (end < 0 || std::fseek(handle, 0, SEEK_SET) != 0) {
            std::fclose(handle);
            return false;
        }
        size = uint64_t(end);
    }
    file.handle = handle;
    file.size = size;
    file.position = 0;
    return true;
}

std::FILE* createFreshFile(const std::string& name) {
    if (name.empty()) return nullptr;
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* handle = fdopen(fd, "wb");
    // fdopen takes over the descriptor on success alone; after a failure it still has to be closed
    // here.
    if (!handle) close(fd);
    return handle;
}

bool closeFile(BinaryFile& file) {
    if (!file.handle) return true;
    // fclose writes out the last buffered bytes, so a full disk may show up here first. The handle
    // is gone even when it fails, hence the reset in both cases.
    bool ok = std::fclose(file.handle) == 0;
    file.handle = nullptr;
    file.size = 0;
    file.position = 0;
    return ok;
}

bool readBlock(BinaryFile& file, void* data, size_t bytes) {
    if (!file.handle) return false;
    if (bytes == 0) return true;
    size_t got = std::fread(data, 1, bytes, file.handle);
    file.position += got;
    return got == bytes;
}

bool writeBlock(BinaryFile& file, const void* data, size_t bytes) {
    if (!file.handle) return false;
    if (bytes == 0) return true;
    size_t put = std::fwrite(data, 1, bytes, file.handle);
    file.position += put;
    return put == bytes;
}

uint64_t remainingBytes(const BinaryFile& file) {
    // A file that grew after opening can be read past its recorded size; the comparison keeps the
    // unsigned subtraction from wrapping.
    return file.position < file.size ? file.size - file.position : 0;
}
