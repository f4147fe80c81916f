// The whole tool chain as a level designer runs it: Meshport, Bakelux and
// Pagefold one after the other on a generated level, with every option set
// of the generator and every page form of the packer. Checks the contracts
// between the programs' files, that every triangle's corners sample its own
// lightmap's texels on the pages, and with the packer's gutters (P) that
// the pages' first two mip levels keep the lightmaps apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "formats/briq.h"
#include "tests/support/pagecheck.h"
#include "tests/support/testutil.h"

using namespace testutil;

namespace {

struct ChainCase {
    const char* bake;  // Bakelux option letters
    const char* pack;  // Pagefold option letters
};

// The sample level's 3DS file and textures, generated once for all cases.
class Chain : public ::testing::TestWithParam<ChainCase> {
protected:
    static void SetUpTestSuite() {
        level = new TempDir;
        RunResult made = runProgram(LEVELGEN_EXE, {level->path.string(), "level", "--rooms", "1"}, level->path.string());
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    static void TearDownTestSuite() {
        delete level;
        level = nullptr;
    }

    void SetUp() override {
        for (const auto& entry : std::filesystem::directory_iterator(level->path))
            std::filesystem::copy(entry.path(), dir.path / entry.path().filename());
    }

    RunResult run(const char* exe, std::vector<std::string> args) {
        RunResult result = runProgram(exe, args, dir.path.string());
        EXPECT_EQ(result.exitCode, 0) << exe << "\n" << result.output;
        EXPECT_NE(result.output.find("Done! ;)\n"), std::string::npos) << result.output;
        return result;
    }

    BriqFile load(const std::string& name) {
        BriqFile mesh;
        readBriqFile(dir.file(name), mesh);
        EXPECT_TRUE(mesh.loaded) << name;
        return mesh;
    }

    static TempDir* level;
    TempDir dir;
};

TempDir* Chain::level = nullptr;

// Walks the database: its header names one record per triangle, and the
// records fill the file exactly.
void expectOneRecordPerTriangle(const std::vector<uint8_t>& db, uint32_t triangles) {
    ASSERT_GE(db.size(), 14u);
    EXPECT_EQ(std::string(db.begin(), db.begin() + 4), "LMDB");
    EXPECT_EQ(getU32(db, 4), 1u);
    ASSERT_EQ(getU32(db, 8), triangles);
    size_t at = 14;
    for (uint32_t t = 0; t < triangles; ++t) {
        ASSERT_LE(at + 12, db.size()) << "record " << t;
        EXPECT_EQ(std::string(db.begin() + long(at), db.begin() + long(at) + 4), "ARGB");
        EXPECT_EQ(getU32(db, at + 4), 0u);
        at += 12 + size_t(getU16(db, at + 8)) * getU16(db, at + 10) * 4;
    }
    EXPECT_EQ(at, db.size());
}

// The meshes agree byte for byte outside the vertices' lightmap coordinates.
void expectSameApartFromLightmapCoordinates(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                            const BriqFile& mesh) {
    ASSERT_EQ(a.size(), b.size());
    const size_t stride = mesh.header.vertexRecordSize;
    const size_t trianglesAt = a.size() - mesh.triangles.size();
    for (size_t i = 0; i < a.size(); ++i) {
        const bool lightmapField = i >= trianglesAt && (i - trianglesAt) % stride >= 20 &&
                                   (i - trianglesAt) % stride < 28;
        if (!lightmapField && a[i] != b[i]) {
            ADD_FAILURE() << "byte " << i << " differs";
            return;
        }
    }
}

// Each triangle's bytes with its lightmap coordinates blanked, sorted: equal
// lists mean the same triangles in some order.
std::vector<std::string> triangleKeys(const BriqFile& mesh) {
    const size_t stride = mesh.header.vertexRecordSize;
    std::vector<std::string> keys;
    for (size_t t = 0; t < mesh.header.triangleCount; ++t) {
        std::string key(reinterpret_cast<const char*>(mesh.triangles.data() + t * 3 * stride), 3 * stride);
        for (size_t v = 0; v < 3; ++v) std::memset(key.data() + v * stride + 20, 0, 8);
        keys.push_back(std::move(key));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

size_t expectedPageFileSize(const std::string& pack, uint32_t page) {
    if (pack.find('B') != std::string::npos || pack.find('b') != std::string::npos) {
        uint32_t stride = (3 * page + 3) / 4 * 4;
        return 54 + size_t(stride) * page;
    }
    const bool sixteen = pack.find('L') != std::string::npos || pack.find('l') != std::string::npos;
    return 18 + size_t(page) * page * (sixteen ? 2 : 4);
}

}  // namespace

TEST_P(Chain, FilesAgreeAcrossPrograms) {
    const ChainCase& c = GetParam();
    run(MESHPORT_EXE, {"level", "-scr"});
    run(BAKELUX_EXE, c.bake[0] ? std::vector<std::string>{"level", c.bake} : std::vector<std::string>{"level"});
    run(PAGEFOLD_EXE, c.pack[0] ? std::vector<std::string>{"level", c.pack} : std::vector<std::string>{"level"});

    const BriqFile first = load("level.1.briq");
    const BriqFile second = load("level.2.briq");
    const BriqFile third = load("level.3.briq");
    ASSERT_TRUE(first.loaded && second.loaded && third.loaded);
    const uint32_t triangles = first.header.triangleCount;

    const std::vector<uint8_t> db = readBytes(dir.file("level.lmdb"));
    expectOneRecordPerTriangle(db, triangles);
    const uint32_t pageSize = getU16(db, 12);
    EXPECT_EQ(pageSize, 256u);

    expectSameApartFromLightmapCoordinates(readBytes(dir.file("level.1.briq")), readBytes(dir.file("level.2.briq")),
                                           first);
    ASSERT_EQ(third.header.triangleCount, triangles);
    EXPECT_EQ(triangleKeys(third), triangleKeys(second));

    // The texture table keeps the scene's textures and ends with the pages.
    const uint16_t sceneTextures = first.header.textureCount;
    ASSERT_GT(third.header.textureCount, sceneTextures);
    for (size_t i = 0; i < sceneTextures; ++i) EXPECT_EQ(textureName(third, i), textureName(first, i));
    for (size_t i = sceneTextures; i < third.header.textureCount; ++i) {
        EXPECT_EQ(getTexture(third, i).kind, 1);
        const std::string name = textureName(third, i);
        ASSERT_TRUE(fileExists(dir.file(name))) << name;
        const std::vector<uint8_t> page = readBytes(dir.file(name));
        EXPECT_EQ(page.size(), expectedPageFileSize(c.pack, pageSize)) << name;
        if (name.ends_with(".BMP")) {
            EXPECT_EQ(page[0], 'B');
            EXPECT_EQ(getU32(page, 18), pageSize);
        } else {
            EXPECT_EQ(page[2], 2);
            EXPECT_EQ(getU16(page, 12), pageSize);
            EXPECT_EQ(getU16(page, 14), pageSize);
        }
    }

    // Every lit triangle points into a page of the table, inside the page.
    uint32_t lit = 0;
    uint64_t first_ = 0;
    for (size_t s = 0; s < third.header.subsetCount; ++s) {
        const BriqSubset subset = getSubset(third, s);
        EXPECT_EQ(subset.firstTriangle, first_);
        first_ += subset.triangleCount;
        if (subset.lightmapIndex == kNoIndex) continue;
        ASSERT_GE(subset.lightmapIndex, sceneTextures);
        ASSERT_LT(subset.lightmapIndex, third.header.textureCount);
        for (uint32_t t = subset.firstTriangle; t < subset.firstTriangle + subset.triangleCount; ++t) {
            ++lit;
            for (size_t v = 3 * size_t(t); v < 3 * size_t(t) + 3; ++v) {
                const BriqVertex vertex = getVertex(third, v);
                EXPECT_TRUE(vertex.lightmapU > 0 && vertex.lightmapU < 1) << t;
                EXPECT_TRUE(vertex.lightmapV > 0 && vertex.lightmapV < 1) << t;
            }
        }
    }
    EXPECT_EQ(first_, triangles);
    EXPECT_EQ(lit, triangles);  // the level has no degenerate triangle

    // Each corner samples its own lightmap's texel on the page; with P
    // (gutters) the pages' first two mip levels keep the lightmaps apart.
    const pagecheck::PackedLevel packed = pagecheck::readPackedLevel(dir.path.string(), "level");
    ASSERT_EQ(packed.error, "");
    EXPECT_EQ(packed.triangles.size(), triangles);
    const pagecheck::Findings corners = pagecheck::checkCorners(packed);
    EXPECT_TRUE(corners.failures.empty()) << pagecheck::describe(corners);
    EXPECT_GT(corners.checked, 2 * triangles);
    const std::string pack = c.pack;
    if (pack.find('P') != std::string::npos || pack.find('p') != std::string::npos) {
        const pagecheck::Findings mips = pagecheck::checkMipIsolation(packed);
        EXPECT_TRUE(mips.failures.empty()) << pagecheck::describe(mips);
        EXPECT_GT(mips.blocks, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(OptionSets, Chain,
                         ::testing::Values(ChainCase{"", ""}, ChainCase{"AH", "L"}, ChainCase{"F", "B"},
                                           ChainCase{"S", "R"}, ChainCase{"A", "BR"}, ChainCase{"H", "lr"},
                                           ChainCase{"", "P"}, ChainCase{"AH", "LP"}, ChainCase{"F", "BRP"},
                                           ChainCase{"S", "pr"}),
                         [](const auto& info) {
                             std::string name = std::string("bake_") + (info.param.bake[0] ? info.param.bake : "0") +
                                                "_pack_" + (info.param.pack[0] ? info.param.pack : "0");
                             return name;
                         });
