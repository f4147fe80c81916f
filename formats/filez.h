// Binary files for the whole-block readers and writers of every format.
// A file is opened read-only (mode 0; regular files only) or
// created/emptied for writing (mode 1); a failed open gives false and leaves
// nothing open. Reads and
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

// Closes the file if open; false when buffered data could not be written.
bool closeFile(BinaryFile& file);

bool readBlock(BinaryFile& file, void* data, size_t bytes);
bool writeBlock(BinaryFile& file, const void* data, size_t bytes);

// Bytes left to read in a file opened for reading: readers compare declared
// sizes against this before they allocate.
uint64_t remainingBytes(const BinaryFile& file);
