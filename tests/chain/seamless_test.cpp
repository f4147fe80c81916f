// LIGHTMAP.SEAMLESS through the whole chain: a tiled floor under a light and
// a floating slab's shadow, baked, packed by Pagefold and read back from
// the pages bilinearly, as an engine reads them. Along every edge two floor
// tiles share, both sides must read the same light.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "formats/briq.h"
#include "formats/image_decode.h"
#include "tests/support/briqbuilder.h"
#include "tests/support/testutil.h"

using namespace testutil;

namespace {

// Six by six tiles of 20 units (not a multiple of the lumel size 8, so
// tile edges cross lumels), two triangles each, and a slab at height 30
// facing down that shadows part of the floor.
TestMesh tiledFloor() {
    TestMesh mesh;
    mesh.subsets.emplace_back();
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            const float x = float(i) * 20, z = float(j) * 20;
            mesh.floorQuad(x, z, x + 20, z + 20, 0);
        }
    }
    mesh.subsets.emplace_back();
    mesh.triangle({40, 30, 40}, {80, 30, 70}, {40, 30, 70});
    mesh.triangle({40, 30, 40}, {80, 30, 40}, {80, 30, 70});
    return mesh;
}

std::string floorScript(bool seamless) {
    std::string script =
        "LIGHTMAP.LUMEL_SIZE = 8\n"
        "OMNI_POINT.POSITION = 70, 90, 50\n"
        "OMNI_POINT.ATTENUATION = 60, 200\n"
        "OMNI_POINT.ADD\n"
        "DIRECTIONAL.DIRECTION = 1, -2, 0.5\n"
        "DIRECTIONAL.MULTIPLIER = 0.3\n"
        "DIRECTIONAL.ADD\n";
    if (seamless) script += "LIGHTMAP.SEAMLESS = TRUE\n";
    return script;
}

void bake(const TempDir& dir, const TestMesh& mesh, const std::string& script,
          const std::vector<std::string>& options = {}) {
    writeBytes(dir.file("base.1.briq"), meshBytes(mesh));
    writeText(dir.file("base.scr"), script);
    std::vector<std::string> args = {"base"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult run = runProgram(BAKELUX_EXE, args, dir.path.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
}

// A page read bilinearly at lightmap coordinates (u, v), per channel.
std::array<double, 3> readBilinear(const ArgbImage& page, double u, double v) {
    const double x = u * page.width - 0.5, y = v * page.height - 0.5;
    const double x0 = std::floor(x), y0 = std::floor(y);
    const double fx = x - x0, fy = y - y0;
    std::array<double, 3> out{0, 0, 0};
    for (int dy = 0; dy <= 1; ++dy) {
        for (int dx = 0; dx <= 1; ++dx) {
            const int px = std::clamp(int(x0) + dx, 0, int(page.width) - 1);
            const int py = std::clamp(int(y0) + dy, 0, int(page.height) - 1);
            const PackedColor c = page.pixels[size_t(py) * page.width + size_t(px)];
            const double weight = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
            for (int k = 0; k < 3; ++k) out[size_t(k)] += weight * double((c >> (16 - 8 * k)) & 0xFF);
        }
    }
    return out;
}

using Position = std::array<float, 3>;

Position positionOf(const BriqVertex& v) { return {v.position.x, v.position.y, v.position.z}; }

// The largest difference, in 1/255, between the two sides of every edge
// two floor triangles share, read from the packed pages at nine points
// along each edge.
double largestEdgeJump(const TempDir& dir) {
    BriqFile mesh;
    readBriqFile(dir.file("base.3.briq"), mesh);
    EXPECT_TRUE(mesh.loaded);
    std::map<uint16_t, ArgbImage> pages;
    std::vector<uint16_t> pageOf(mesh.header.triangleCount, kNoIndex);
    for (size_t s = 0; s < mesh.header.subsetCount; ++s) {
        const BriqSubset subset = getSubset(mesh, s);
        if (subset.lightmapIndex == kNoIndex) continue;
        if (!pages.count(subset.lightmapIndex)) {
            EXPECT_TRUE(loadTextureFile(dir.file(textureName(mesh, subset.lightmapIndex)), pages[subset.lightmapIndex]));
        }
        for (uint32_t t = subset.firstTriangle; t < subset.firstTriangle + subset.triangleCount; ++t) {
            pageOf[t] = subset.lightmapIndex;
        }
    }
    // Floor edges by their two end positions, lower one first.
    struct Side {
        uint32_t triangle;
        BriqVertex a, b;  // the edge's ends, in the key's order
    };
    std::map<std::pair<Position, Position>, std::vector<Side>> edges;
    for (uint32_t t = 0; t < mesh.header.triangleCount; ++t) {
        BriqVertex v[3];
        for (int k = 0; k < 3; ++k) v[k] = getVertex(mesh, 3 * size_t(t) + size_t(k));
        if (v[0].position.y != 0 || v[1].position.y != 0 || v[2].position.y != 0) continue;
        for (int k = 0; k < 3; ++k) {
            BriqVertex a = v[k], b = v[(k + 1) % 3];
            if (positionOf(b) < positionOf(a)) std::swap(a, b);
            edges[{positionOf(a), positionOf(b)}].push_back(Side{t, a, b});
        }
    }
    double largest = 0;
    int shared = 0;
    for (const auto& [key, sides] : edges) {
        if (sides.size() != 2) continue;
        ++shared;
        for (int step = 1; step <= 9; ++step) {
            const double f = step / 10.0;
            std::array<double, 3> seen[2];
            for (int k = 0; k < 2; ++k) {
                const Side& side = sides[size_t(k)];
                const double u = side.a.lightmapU + f * (side.b.lightmapU - side.a.lightmapU);
                const double v = side.a.lightmapV + f * (side.b.lightmapV - side.a.lightmapV);
                seen[k] = readBilinear(pages[pageOf[side.triangle]], u, v);
            }
            for (int c = 0; c < 3; ++c) largest = std::max(largest, std::fabs(seen[0][size_t(c)] - seen[1][size_t(c)]));
        }
    }
    EXPECT_EQ(shared, 6 * 5 * 2 + 36);  // tile sides and diagonals
    return largest;
}

double bakeAndMeasure(bool seamless) {
    TempDir dir;
    bake(dir, tiledFloor(), floorScript(seamless));
    const RunResult packed = runProgram(PAGEFOLD_EXE, {"base"}, dir.path.string());
    EXPECT_EQ(packed.exitCode, 0) << packed.output;
    return largestEdgeJump(dir);
}

}  // namespace

TEST(Seamless, SharedFloorEdgesReadTheSameLightOnBothSides) {
    const double before = bakeAndMeasure(false);
    const double after = bakeAndMeasure(true);
    EXPECT_GT(before, 4.0) << "the scene should show seams without the setting";
    EXPECT_LE(after, 2.0);
    std::printf("largest edge jump: %.2f without, %.2f with LIGHTMAP.SEAMLESS\n", before, after);
}

// Lighting the whole level first changes nothing by itself: triangles with
// no coplanar neighbour get the records of the streaming path, filtered or
// not. (The threading tests bake with the setting at several thread counts.)
TEST(Seamless, WholeLevelLightingMatchesStreaming) {
    TestMesh apart;
    apart.subsets.emplace_back();
    for (int i = 0; i < 5; ++i) {
        const float x = float(i) * 30;
        apart.triangle({x, 0, 0}, {x, 0, 20}, {x + 20, 0, 0});
        apart.triangle({x, 5, 30}, {x + 20, 5, 30}, {x, 25, 30});
    }
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"F"}, {"H"}}) {
        TempDir plain, seamless;
        bake(plain, apart, floorScript(false), options);
        bake(seamless, apart, floorScript(true), options);
        EXPECT_EQ(readBytes(plain.file("base.lmdb")), readBytes(seamless.file("base.lmdb")));
        EXPECT_EQ(readBytes(plain.file("base.2.briq")), readBytes(seamless.file("base.2.briq")));
    }
}
