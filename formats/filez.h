// Binary files for the whole-block readers and writers of every format.
// A file is opened read-only (mode 0; regular files only) or
// created fresh for writing (mode 1, see createFreshFile); a failed open
// gives false and leaves nothing open. Reads and
// writes move whole blocks: a short read or a failed write is a failure.
// The handle closes itself when it goes out of scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum : int { kOpenRead = 0, kOpenWrite = 1 };

struct BinaryFile {
    std::FILE* handle = nullptr;
    uint64_t size = 0;      // bytes in the file when opened for reading
    uint64_t position = 0;  // bytes read or written so far

    BinaryFile() = default;
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;
    ~BinaryFile();
};

bool openFile(const std::string& name, int mode, BinaryFile& file);

// Creates name as a new file and opens it for writing: never an existing
// file, and never through a symbolic link at name (O_CREAT | O_EXCL |
// O_NOFOLLOW), so a link planted where a program writes cannot redirect its
// bytes. Readable by its owner only: a run gives its outputs their lasting
// permissions when it commits them. nullptr when it cannot be created.
std::FILE* createFreshFile(const std::string& name);

// Closes the file if open; false when buffered data could not be written.
bool closeFile(BinaryFile& file);

bool readBlock(BinaryFile& file, void* data, size_t bytes);
bool writeBlock(BinaryFile& file, const void* data, size_t bytes);

// Bytes left to read in a file opened for reading: readers compare declared
// sizes against this before they allocate.
uint64_t remainingBytes(const BinaryFile& file);
