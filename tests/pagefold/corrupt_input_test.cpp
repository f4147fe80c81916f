// The packer on inputs whose declared sizes and counts don't fit their
// files: one error line and exit code 1, decided before anything large is
// allocated; counts that only look large but add up still pack.
#include <gtest/gtest.h>

#include <functional>

#include "tests/pagefold/scene.h"

namespace {

using scene::gradient;
using scene::withLightmap;

// Two triangles in one subset, lightmaps 2 x 2; the database's records
// start at byte 14, the mesh's header fields at 0.
scene::Scene twoTriangles() {
    scene::Scene s;
    s.maxSize = 16;
    s.addSubset(0, {withLightmap(gradient(2, 2, 1)), withLightmap(gradient(2, 2, 50))});
    return s;
}

void setU16(std::vector<uint8_t>& bytes, size_t at, uint16_t v) {
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
}

void setU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
}

struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>& briq, std::vector<uint8_t>& lmdb)> spoil;
    int exitCode;
    const char* lastLineEnd;
};

}  // namespace

TEST(PagefoldCorruptInput, DeclaredSizesBeyondTheFile) {
    constexpr size_t kFirstSubsetCount = 24 + 4 + 258 + 4 + 4;
    const Case cases[] = {
        {"record of 65535 x 65535 texels",
         [](auto&, auto& lmdb) {
             setU16(lmdb, 14 + 8, 0xFFFF);
             setU16(lmdb, 14 + 10, 0xFFFF);
         },
         1,
         "\rLoading lightmaps... 0%   Error loading file [base.lmdb]."},
        {"second record wider than the bytes left", [](auto&, auto& lmdb) { setU16(lmdb, 14 + 28 + 8, 0xFFFF); }, 1,
         "\rLoading lightmaps... 50%   Error loading file [base.lmdb]."},
        {"database count 4G", [](auto&, auto& lmdb) { setU32(lmdb, 8, 0xFFFFFFFF); }, 1,
         "ERROR: file [base.lmdb] is not valid."},
        {"mesh with 4G triangles", [](auto& briq, auto&) { setU32(briq, 16, 0xFFFFFFFF); }, 1,
         "Error loading file [base.2.briq]."},
        {"extra header of 4G bytes", [](auto& briq, auto&) { setU32(briq, 8, 0xFFFFFFFF); }, 1,
         "Error loading file [base.2.briq]."},
        {"vertex records of 64 KiB", [](auto& briq, auto&) { setU16(briq, 22, 0xFFFF); }, 1,
         "Error loading file [base.2.briq]."},
        {"subset records of 64 KiB", [](auto& briq, auto&) { setU16(briq, 20, 0xFFFF); }, 1,
         "Error loading file [base.2.briq]."},
        // A subset claiming 4G triangles covers both; the sum of the counts
        // must not wrap around.
        {"subset count 4G", [](auto& briq, auto&) { setU32(briq, kFirstSubsetCount, 0xFFFFFFFF); }, 0, "Done! ;)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        scene::Scene s = twoTriangles();
        std::vector<uint8_t> briq = scene::briqBytes(s), lmdb = scene::lmdbBytes(s);
        c.spoil(briq, lmdb);
        testutil::writeBytes(dir.file("base.2.briq"), briq);
        testutil::writeBytes(dir.file("base.lmdb"), lmdb);
        testutil::RunResult run = testutil::runProgram(PAGEFOLD_EXE, {"base"}, dir.path.string());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        std::vector<std::string> lines = testutil::splitLines(run.output);
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().ends_with(c.lastLineEnd)) << lines.back();
        EXPECT_EQ(testutil::fileExists(dir.file("base.3.briq")), c.exitCode == 0);
    }
}
