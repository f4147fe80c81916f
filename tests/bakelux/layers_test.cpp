// Bakelux's layers run one way: a unit includes only from its own layer or
// below (math, script, level, rays, lighting, passes, output, driver), and
// no two units include each other, directly or round a longer cycle. And
// every setting of the settings table is documented in the README's script
// table and named in the script fuzzer's seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bakelux/script/sse.h"

namespace {

namespace fs = std::filesystem;

// The position in this list is the layer's rank, and the include check compares ranks alone, so a
// new layer must be inserted at its place in the order, not appended.
const std::vector<std::string> kLayers = {"math", "script", "level", "rays", "lighting", "passes", "output", "driver"};

// Gives -1 for a folder that isn't a layer. The caller reports a file lying in such a folder; as
// an included layer, -1 is below every rank and never counts as above.
int layerRank(const std::string& layer) {
    const auto at = std::find(kLayers.begin(), kLayers.end(), layer);
    return at == kLayers.end() ? -1 : int(at - kLayers.begin());
}

// A file that can't be opened reads as an empty string, not an error, so the settings test asserts
// that its texts aren't empty before searching them.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Unit name ("layer/unit") to the units it includes.
std::map<std::string, std::set<std::string>> includeGraph(std::vector<std::string>& misplaced) {
    const fs::path root = fs::path(LMC_SOURCE_DIR) / "bakelux";
    std::map<std::string, std::set<std::string>> graph;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path& path = entry.path();
        if (path.extension() != ".h" && path.extension() != ".cpp") continue;
        // Only the immediate parent folder counts: script/sse.h has the layer "script", while a
        // file in a folder nested deeper would be judged by that inner folder's name.
        const std::string layer = path.parent_path().filename().string();
        if (layerRank(layer) < 0) {
            misplaced.push_back(path.string() + " lies in no layer folder");
            continue;
        }
        // A header and its source share the stem, so they become one node holding the includes of
        // both.
        const std::string unit = layer + "/" + path.stem().string();
        // Indexing creates the node even when the unit includes nothing, so it still counts in the
        // graph's size.
        graph[unit];
        std::istringstream lines(readText(path));
        const std::string prefix = "#include \"bakelux/";
        for (std::string line; std::getline(lines, line);) {
            // Matches only at the very start of a line, so an indented or differently spaced
            // include isn't seen.
            if (line.compare(0, prefix.size(), prefix) != 0) continue;
            // "layer/unit.h"
            const std::string rest = line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
            // For bakelux/script/sse.h, rest is "script/sse.h", the included layer "script" and
            // the target "script/sse".
            const std::string includedLayer = rest.substr(0, rest.find('/'));
            const std::string target = rest.substr(0, rest.rfind('.'));
            // Equal ranks pass: a unit in rays (3) may include rays, but including lighting (4) is
            // reported.
            if (layerRank(includedLayer) > layerRank(layer)) {
                misplaced.push_back(unit + " includes " + target + " from a layer above");
            }
            // A source including its own header would otherwise be an edge from the node to itself
            // and be reported as a cycle.
            if (target != unit) graph[unit].insert(target);
        }
    }
    return graph;
}

TEST(BakeluxLayers, IncludesRunDownwardAndFormNoCycle) {
    std::vector<std::string> misplaced;
    const auto graph = includeGraph(misplaced);
    // Guards against passing on nothing, as a wrong root or filter would leave few units to check.
    EXPECT_GT(graph.size(), 30u);
    for (const std::string& m : misplaced) ADD_FAILURE() << m;

    // Depth-first search; a unit met again while still on the path closes a cycle.
    std::map<std::string, int> state;  // 1: on the path, 2: done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& unit) {
        state[unit] = 1;
        path.push_back(unit);
        const auto found = graph.find(unit);
        if (found != graph.end()) {
            for (const std::string& next : found->second) {
                // Indexing gives an unmet unit state 0, which sends it to the branch below; state
                // 2 is skipped, so each unit is walked once.
                if (state[next] == 1) {
                    std::string cycle;
                    // With a, b, c on the path and c including a, this prints "a -> b -> c -> a";
                    // units on the path before the repeated one are left out.
                    for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) cycle += *it + " -> ";
                    ADD_FAILURE() << "include cycle: " << cycle << next;
                } else if (state[next] == 0) {
                    visit(next);
                }
            }
        }
        path.pop_back();
        state[unit] = 2;
    };
    for (const auto& [unit, includes] : graph) {
        if (state[unit] == 0) visit(unit);
    }
}

TEST(SettingsTable, EverySettingIsInTheReadmeAndTheFuzzSeed) {
    const std::string readme = readText(fs::path(LMC_SOURCE_DIR) / "README.md");
    const std::string seeds = readText(fs::path(LMC_SOURCE_DIR) / "fuzz" / "make_seeds.sh");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(seeds.empty());
    for (const SettingRow& row : settingsTable()) {
        const std::string name = std::string(row.object) + "." + row.property;
        // The backticks and bars demand a table cell, so a mention in prose doesn't count.
        EXPECT_NE(readme.find("| `" + name + "` |"), std::string::npos) << name << " has no row in the README's table";
        // The trailing " =" keeps a longer property name with the same beginning from matching.
        EXPECT_NE(seeds.find(name + " ="), std::string::npos) << name << " is not in the script fuzzer's seed";
        EXPECT_GT(std::string(row.meaning).size(), 8u) << name;
    }
}

TEST(SettingsTable, RangesRefuseWithTheirOwnLines) {
    ScriptRegistry registry;
    // Settings are globals shared with other tests, hence a reset here and another at the end.
    resetScriptState();
    ASSERT_TRUE(registerScriptObjects(registry));
    struct Case {
        const char* line;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {"LIGHTMAP.THREADS = -1",
         "LIGHTMAP.THREADS is -1: the number of lighting threads must be 0 (one per hardware thread) or more."},
        {"LIGHTMAP.THREADS = 0", ""},
        {"LIGHTMAP.SMOOTHING_ANGLE = 181", "LIGHTMAP.SMOOTHING_ANGLE must be 0 (flat) ... 180 degrees."},
        {"LIGHTMAP.SAMPLES = 17", "LIGHTMAP.SAMPLES is 17: the shadow samples per lumel must be 1 ... 16 (N x N rays)."},
        {"SKYLIGHT.RAYS = 0", "SKYLIGHT.RAYS is 0: the rays per lumel must be 1 ... 65536."},
        {"SKYLIGHT.RAYS = 65536", ""},
        {"SKYLIGHT.MULTIPLIER = -1", "SKYLIGHT.MULTIPLIER is -1.000000: it must be a finite number, 0 or more."},
        {"AMBIENT_OCCLUSION.STRENGTH = 1.5", "AMBIENT_OCCLUSION.STRENGTH is 1.500000: it must be 0 ... 1."},
        {"BOUNCE.COUNT = 17", "BOUNCE.COUNT is 17: the bounces must be 0 ... 16."},
        {"BOUNCE.COUNT = 16", ""},
        {"BOUNCE.SCALE = 3E38", "BOUNCE.SCALE is 300000000549775575777803994281145270272.000000: it must be 0 ... 1000."},
        {"BOUNCE.SCALE = 1000", ""},
        {"OCTREE.MIN_TRIS = -7", ""},
        {"LIGHTMAP.EXPOSURE = 33", "LIGHTMAP.EXPOSURE must be -32 ... 32 stops."},
        {"LIGHTMAP.EXPOSURE = -2.5", ""},
        {"LIGHTMAP.TONEMAP = aces", "ACES is not one of CLAMP, FILMIC."},
        {"LIGHTMAP.TONEMAP = 1", "1 is not one of CLAMP, FILMIC."},
        {"LIGHTMAP.TONEMAP = Filmic", ""},
        {"LIGHTGRID.RAYS = 0", "LIGHTGRID.RAYS is 0: the rays per light grid point must be 1 ... 65536."},
        {"LIGHTGRID.SPACING = 16, -1, 16",
         "LIGHTGRID.SPACING must be three finite numbers above 0, or 0, 0, 0 (no light grid)."},
        {"LIGHTGRID.SPACING = 16, 8, 4", ""},
        {"LIGHTGRID.SPACING = 0, 0, 0", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluateLine(registry, c.line), c.error) << c.line;
    // The cases run in order on one state, and the last to touch TONEMAP is the accepted "Filmic",
    // which also shows that case doesn't matter.
    EXPECT_EQ(LIGHTMAP.TONEMAP, kToneFilmic);
    // A property's own action runs after its check: the sky turns on.
    EXPECT_EQ(evaluateLine(registry, "SKYLIGHT.COLOR = $00FF0000"), "");
    EXPECT_TRUE(SKYLIGHT.ENABLED);
    releaseRegistry(registry);
    resetScriptState();
}

}  // namespace
