/*
 * Gives tests a scratch folder, file and byte-vector round trips, and a way to run a program and
 * inspect its result. The put functions append to a vector and the get functions read back at an
 * offset, in the same byte order, so a test can build a binary file and check one with matching
 * calls. A program run forks, captures output through a pipe until it closes, then collects the
 * exit status; parent and child each work out the error file's name from the same two process ids.
 */
#include "tests/support/testutil.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testutil {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lmc-test-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    // Errors go into ec because an exception leaving a destructor would end the test program.
    std::error_code ec;
    // Tests may make files read-only; give the owner rights back first.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // The iterator visits only what is inside the folder, so the folder itself needs its own call.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

std::vector<uint8_t> readBytes(const std::string& name) {
    // A file that cannot be opened yields an empty vector, the same as an empty file.
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string readText(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

bool fileExists(const std::string& name) { return std::filesystem::exists(name); }

void putU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
// Low byte first: 0x1234 is appended as 34 12.
void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void putF32(std::vector<uint8_t>& out, float v) {
    uint32_t bits;
    // Copies the bit pattern instead of converting the value: 1.0f becomes 0x3F800000, appended as
    // 00 00 80 3F.
    std::memcpy(&bits, &v, 4);
    putU32(out, bits);
}
void putText(std::vector<uint8_t>& out, const std::string& text) {
    for (char c : text) out.push_back(uint8_t(c));
}

uint16_t getU16(const std::vector<uint8_t>& in, size_t at) {
    // at() throws std::out_of_range when the value would run past the end.
    return uint16_t(in.at(at) | (in.at(at + 1) << 8));
}
uint32_t getU32(const std::vector<uint8_t>& in, size_t at) {
    // Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
    // would reach the sign bit.
    return uint32_t(in.at(at)) | uint32_t(in.at(at + 1)) << 8 | uint32_t(in.at(at + 2)) << 16 |
           uint32_t(in.at(at + 3)) << 24;
}
float getF32(const std::vector<uint8_t>& in, size_t at) {
    uint32_t bits = getU32(in, at);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

namespace {

// The programs write nothing to their error output, so whatever arrives
// there is a sanitizer's report or a crash message. With
// LMC_PROGRAM_STDERR_DIR set (the sanitizer runs set it), each run's error
// output goes to a file of its own in that folder, kept only when not
// empty; otherwise it is discarded.
std::string stderrFileFor(pid_t parent, pid_t child) {
    const char* dir = std::getenv("LMC_PROGRAM_STDERR_DIR");
    // Unset and empty both give an empty name, which runProgram takes as "discard" and dropIfEmpty
    // as "nothing to do".
    if (!dir || !*dir) return {};
    return std::string(dir) + "/program-stderr." + std::to_string(parent) + "." + std::to_string(child);
}

void dropIfEmpty(const std::string& name) {
    std::error_code ec;
    if (!name.empty() && std::filesystem::file_size(name, ec) == 0 && !ec) std::filesystem::remove(name, ec);
}

}  // namespace

RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& dir) {
    RunResult result;
    int fds[2];
    // Without a pipe nothing is started, and the caller gets exitCode -1 and no output.
    if (pipe(fds) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        const std::string errorFile = stderrFileFor(getppid(), getpid());
        // 127 reports a failed chdir as well as a failed execv below. _exit skips the exit
        // handlers and stream flushing inherited from the test process.
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        const int errors = errorFile.empty() ? devnull : open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Falls back to /dev/null when the error file cannot be opened.
        dup2(errors >= 0 ? errors : devnull, STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    // The parent must give up its write end, or read would never see end of file. Reading comes
    // before waitpid because a child that fills the pipe blocks until someone drains it.
    close(fds[1]);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by a signal skips this and keeps exitCode -1.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    // Only after the wait is the child's error output complete enough to judge as empty.
    dropIfEmpty(stderrFileFor(getpid(), pid));
    return result;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // Text ending in a line end adds no empty last line: "a\r\nb\n" gives "a" and "b", and
            // empty text gives no lines.
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        // The end > start test keeps an empty line from looking at the character before its own
        // start.
        size_t stop = (end > start && text[end - 1] == '\r') ? end - 1 : end;
        lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace testutil
