// Test helpers: a temporary folder that removes itself, whole-file reading
// and writing, little-endian byte building, and running a real program in a
// folder with its standard output captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testutil {

// A fresh folder under the system's temporary directory, removed with its
// contents when the object goes out of scope.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path;
    std::string file(const std::string& name) const { return (path / name).string(); }
};

std::vector<uint8_t> readBytes(const std::string& name);
void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes);
std::string readText(const std::string& name);
void writeText(const std::string& name, const std::string& text);
bool fileExists(const std::string& name);

// Appends little-endian values to a byte vector.
void putU8(std::vector<uint8_t>& out, uint8_t v);
void putU16(std::vector<uint8_t>& out, uint16_t v);
void putU32(std::vector<uint8_t>& out, uint32_t v);
void putF32(std::vector<uint8_t>& out, float v);
void putText(std::vector<uint8_t>& out, const std::string& text);  // no terminator

uint16_t getU16(const std::vector<uint8_t>& in, size_t at);
uint32_t getU32(const std::vector<uint8_t>& in, size_t at);
float getF32(const std::vector<uint8_t>& in, size_t at);

struct RunResult {
    int exitCode = -1;    // -1 when the program did not end normally
    std::string output;   // everything written to standard output
};

// Runs exe with args in folder dir (stdin empty; stderr discarded, or kept
// in LMC_PROGRAM_STDERR_DIR when that is set).
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& dir);

// Splits output into lines at "\n", dropping a "\r" before it; the last
// piece is kept even without a line end.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace testutil
