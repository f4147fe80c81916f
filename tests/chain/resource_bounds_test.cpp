// Settings and names that used to take all the memory or mangle the
// console: the largest pages, an octree asked to cut forever, more lighting
// threads than any machine has, names with control bytes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/briqbuilder.h"
#include "tests/support/testutil.h"

namespace {

using testutil::TempDir;

struct MeasuredRun {
    int exitCode = -1;
    long peakKilobytes = 0;  // the program's largest resident set
    std::string output;
};

// Runs exe in dir and measures its peak memory (getrusage of the child);
// addressSpace > 0 caps the memory it may map, as a small machine would.
MeasuredRun measured(const std::string& exe, const std::vector<std::string>& args, const TempDir& dir,
                     rlim_t addressSpace = 0) {
    const std::string out = dir.file("console.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0 || !freopen(out.c_str(), "w", stdout)) _exit(127);
        const rlimit limit{addressSpace, addressSpace};
        if (addressSpace > 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    MeasuredRun run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKilobytes = usage.ru_maxrss;
    run.output = testutil::readText(out);
    return run;
}

void makeLevel(const TempDir& dir, const std::string& rooms, const std::string& extra) {
    ASSERT_EQ(testutil::runProgram(LEVELGEN_EXE, {dir.path.string(), "lvl", "--rooms", rooms}, ".").exitCode, 0);
    ASSERT_EQ(testutil::runProgram(MESHPORT_EXE, {"lvl", "-scr"}, dir.path.string()).exitCode, 0);
    testutil::writeText(dir.file("lvl.scr"), testutil::readText(dir.file("lvl.scr")) + "\n" + extra + "\n");
}

bool sanitized() {
    // Sanitizer runs keep large shadow memory: their peaks say nothing
    // about the program's own use.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// Pages of 16,384 texels a side: the packer makes them row by row, so it
// needs far less than one page (512 MiB at 16 bits).
TEST(ResourceBounds, HugePagesArePackedInLittleMemory) {
    TempDir dir;
    makeLevel(dir, "1", "LIGHTMAP.LUMEL_SIZE = 8\nLIGHTMAP.MAX_SIZE = 16384");
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl", "S"}, dir.path.string()).exitCode, 0);
    const MeasuredRun pack = measured(PAGEFOLD_EXE, {"lvl", "L"}, dir);
    ASSERT_EQ(pack.exitCode, 0) << pack.output;
    EXPECT_EQ(std::filesystem::file_size(dir.file("LVL.LM00001.TGA")), 18 + 16384ull * 16384 * 2);
    if (!sanitized()) {
        EXPECT_LT(pack.peakKilobytes, 256 * 1024) << "peak " << pack.peakKilobytes << " KiB";
    }
}

// An octree asked to cut every cell down to one triangle, 255 levels deep,
// stops at its bounds with a warning, in bounded memory, and the bake goes
// on; more lighting threads than the machine has are not started.
TEST(ResourceBounds, OctreeAndThreadSettingsCannotExhaustMemory) {
    TempDir dir;
    makeLevel(dir, "2",
              "LIGHTMAP.LUMEL_SIZE = 16\nOCTREE.MAX_LEVELS = 255\nOCTREE.MIN_TRIS = 1\n"
              "LIGHTMAP.THREADS = 2147483647");
    const MeasuredRun bake = measured(BAKELUX_EXE, {"lvl"}, dir);
    ASSERT_EQ(bake.exitCode, 0) << bake.output;
    EXPECT_NE(bake.output.find("- Warning! octree cells stop at 16 levels"), std::string::npos) << bake.output;
    EXPECT_NE(testutil::readText(dir.file("lvl.lm.log")).find("octree"), std::string::npos);
    if (!sanitized()) {
        EXPECT_LT(bake.peakKilobytes, 1024 * 1024) << "peak " << bake.peakKilobytes << " KiB";
    }
}

// A texture name with an escape sequence and a line feed reaches the
// console escaped: the error stays one line.
TEST(ResourceBounds, ControlBytesInNamesArePrintedEscaped) {
    TempDir dir;
    makeLevel(dir, "1", "LIGHTMAP.LUMEL_SIZE = 16");
    std::vector<uint8_t> mesh = testutil::readBytes(dir.file("lvl.1.briq"));
    const size_t entry = testutil::getU32(mesh, 8) + 4;  // the first texture name, after "TEXT"
    const std::string hostile = "\x1b[2Jwall\nevil";
    std::copy(hostile.begin(), hostile.end(), mesh.begin() + long(entry));
    mesh[entry + hostile.size()] = 0;
    testutil::writeBytes(dir.file("lvl.1.briq"), mesh);
    const testutil::RunResult run = testutil::runProgram(BAKELUX_EXE, {"lvl", "A"}, dir.path.string());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(testutil::splitLines(run.output).back(), "Error loading file [\\x1B[2Jwall\\x0Aevil.tga].");
}

// A sound texture larger than the memory left (12,000 texels a side, 549
// MiB: it can be read, but not also decoded) ends the bake with the memory
// line, not with one that calls the file bad.
TEST(ResourceBounds, ATextureBeyondTheMemoryLeftNamesMemory) {
    if (sanitized()) GTEST_SKIP() << "sanitizers map far more address space than any cap leaves";
    TempDir dir;
    makeLevel(dir, "1", "LIGHTMAP.LUMEL_SIZE = 16");
    std::vector<uint8_t> header(18, 0);
    header[2] = 2;                            // uncompressed true colour
    header[12] = header[14] = 12000 & 0xFF;   // width and height, 12000
    header[13] = header[15] = 12000 >> 8;
    header[16] = 32;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        if (entry.path().extension() != ".tga") continue;
        testutil::writeBytes(entry.path().string(), header);
        std::filesystem::resize_file(entry.path(), 18 + uint64_t(12000) * 12000 * 4);  // sparse
    }
    const MeasuredRun bake = measured(BAKELUX_EXE, {"lvl", "A"}, dir, rlim_t(900) << 20);
    EXPECT_EQ(bake.exitCode, 1);
    EXPECT_EQ(testutil::splitLines(bake.output).back(), "ERROR: Not enough memory.");
}

// A bake far beyond the machine (lumels of a ten-thousandth of a unit on
// lightmaps of up to 65535 lumels a side: terabytes of lightmaps) is
// refused before any lightmap is lit, with a line naming the setting; the
// earlier bake's files stay.
TEST(ResourceBounds, ABakeBeyondTheMachineIsRefusedBeforeItStarts) {
    TempDir dir;
    makeLevel(dir, "1", "LIGHTMAP.LUMEL_SIZE = 16");
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl", "S"}, dir.path.string()).exitCode, 0);
    const std::vector<uint8_t> database = testutil::readBytes(dir.file("lvl.lmdb"));
    testutil::writeText(dir.file("lvl.scr"), testutil::readText(dir.file("lvl.scr")) +
                                                 "\nLIGHTMAP.LUMEL_SIZE = 1E-4\nLIGHTMAP.MAX_SIZE = 65535\n");
    const MeasuredRun bake = measured(BAKELUX_EXE, {"lvl"}, dir);
    EXPECT_EQ(bake.exitCode, 1);
    const std::string line = testutil::splitLines(bake.output).back();
    EXPECT_EQ(line.rfind("ERROR: this bake ", 0), 0u) << line;
    EXPECT_NE(line.find("LIGHTMAP.LUMEL_SIZE = 0.0001"), std::string::npos) << line;
    EXPECT_NE(line.find("raise LIGHTMAP.LUMEL_SIZE."), std::string::npos) << line;
    EXPECT_EQ(testutil::readBytes(dir.file("lvl.lmdb")), database);
    EXPECT_FALSE(std::filesystem::exists(dir.file("lvl.lmdb.partial")));
}

// Twenty thousand copies of one triangle: every octree leaf the triangle
// touches would hold all of them. The build is refused before it takes
// the memory, with a line naming the cause and the settings.
TEST(ResourceBounds, CrowdedTrianglesCannotExhaustTheOctree) {
    TempDir dir;
    testutil::TestMesh mesh;
    for (int i = 0; i < 20000; ++i) mesh.triangle({0, 0, 0}, {0, 0, 512}, {512, 0, 0});
    testutil::writeBytes(dir.file("lvl.1.briq"), testutil::meshBytes(mesh));
    testutil::writeText(dir.file("lvl.scr"), "LIGHTMAP.LUMEL_SIZE = 64\n");
    const MeasuredRun bake = measured(BAKELUX_EXE, {"lvl"}, dir);
    EXPECT_EQ(bake.exitCode, 1);
    const std::string last = testutil::splitLines(bake.output).back();
    EXPECT_EQ(last.substr(last.find_last_of('\r') + 1),  // after the progress text it overwrites
              "ERROR: the octree would hold more than 5120000 triangle references (20000 triangles crowd the same "
              "cells); raise OCTREE.MIN_TRIS or lower OCTREE.MAX_LEVELS.");
    if (!sanitized()) {
        EXPECT_LT(bake.peakKilobytes, 512 * 1024) << "peak " << bake.peakKilobytes << " KiB";
    }
}

}  // namespace
