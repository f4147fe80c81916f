// Shared helpers of the fuzz targets: the readers under test take file
// names or open files, so each input is written to a scratch folder first
// (on /dev/shm when there is one, to keep that cheap). The console output
// of the stages is sent to /dev/null so it doesn't slow the fuzzer down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// Once per process: silences standard output and creates the scratch
// folder (removed again at exit).
void initialise();

// Path of a file in the scratch folder.
std::string scratchPath(const std::string& name);

// Writes the bytes to path, replacing the file; aborts on failure, since a
// target that can't write its input would test nothing.
void writeFile(const std::string& path, const uint8_t* data, size_t size);

// Reads a whole file; empty when it can't be read.
std::string readFile(const std::string& path);

// Stops the run with a message when an invariant of a reader fails: this
// shows up as a crash with its input saved.
[[noreturn]] void invariantFailed(const char* what);

}  // namespace fuzzsupport

#define FUZZ_CHECK(condition) \
    do { \
        if (!(condition)) ::fuzzsupport::invariantFailed(#condition); \
    } while (0)
