// Runs the real Levelgen and reads what it wrote with an independent 3DS
// chunk walker and TGA header check.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test its own path under the system temp directory. The process id keeps parallel runs
// apart and the counter keeps apart several folders in one process. The path is cleared but not
// created here, so tests that read files back rely on the program to create it.
struct Folder {
    Folder() {
        static int counter = 0;
        path = fs::temp_directory_path() /
               ("levelgen_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        fs::remove_all(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

// The folder is quoted but args is not, so the shell splits args into separate words; an empty
// args passes the folder alone. The -1 for an abnormal end matches neither exit code the tests
// expect, 0 or 1.
int runLevelgen(const fs::path& folder, const std::string& args) {
    std::string command = "\"" LEVELGEN_EXE "\" \"" + folder.string() + "\" " + args + " > /dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened yields an empty vector rather than an error; readScene and readTga
// then reject it by size.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian, so bytes 34 12 read as 0x1234. Neither this nor u32 checks bounds; callers must
// know the bytes exist.
uint16_t u16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// The high half is widened before the shift, because a uint16_t would promote to signed int and
// values from 0x8000 up would not fit.
uint32_t u32(const Bytes& b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }
float f32(const Bytes& b, size_t at) {
    uint32_t bits = u32(b, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
// Stops at the zero byte or at end, whichever comes first. The result leaves out the terminator,
// so callers add size() + 1 to reach the data behind it.
std::string cString(const Bytes& b, size_t at, size_t end) {
    std::string s;
    while (at < end && b[at]) s += static_cast<char>(b[at++]);
    EXPECT_LT(at, end) << "unterminated string";
    return s;
}

struct MeshInfo {
    std::string name;
    std::vector<float> points;  // x, y, z
    size_t uvCount = 0;
    // Flattened: face f owns entries 3f to 3f + 2.
    std::vector<uint16_t> faces;  // a, b, c per face
    // Material name paired with the indices of the faces that use it.
    std::vector<std::pair<std::string, std::vector<uint16_t>>> groups;
};

struct SceneInfo {
    uint32_t version = 0;
    std::map<std::string, std::string> materials;  // name -> map file name
    std::vector<MeshInfo> meshes;
    // attenuated counts lights of both kinds, so it can be compared with omnis + spots.
    int omnis = 0, spots = 0, attenuated = 0;
    bool ambient = false;
};

// Walks the chunk tree, checking that every chunk lies inside its parent,
// and gathers what the converter reads.
struct Walker {
    // Held by reference, so the bytes must outlive the walker.
    const Bytes& b;
    SceneInfo info;
    // Names carried from one chunk to later ones: 0x4000 sets the object name that 0x4100 uses,
    // and 0xA000 must come before the 0xA300 whose map file it keys.
    std::string objectName, materialName;

    // Visits sibling chunks in [at, end). A chunk's length counts its own 6-byte header, so one at
    // 6 with length 10 has data from 12 to 16 and the next starts at 16. The header must fit
    // before it is read, and a length of at least 6 guarantees progress. A failed assertion leaves
    // only this call; the callers carry on.
    void children(size_t at, size_t end, uint16_t parent) {
        while (at < end) {
            ASSERT_LE(at + 6, end) << "chunk header past its parent";
            uint16_t id = u16(b, at);
            uint32_t length = u32(b, at + 2);
            ASSERT_GE(length, 6u);
            ASSERT_LE(at + length, end) << "chunk 0x" << std::hex << id << " runs past its parent";
            chunk(id, at + 6, at + length, parent);
            at += length;
        }
    }

    void chunk(uint16_t id, size_t data, size_t end, uint16_t parent) {
        switch (id) {
        case 0x3D3D: case 0xAFFF: case 0xA200: case 0xA020: case 0x2100:
            children(data, end, id);
            break;
        case 0x0002:
            info.version = u32(b, data);
            break;
        case 0xA000:
            materialName = cString(b, data, end);
            // Indexing alone creates the entry with an empty map name, so a material without a
            // texture is still listed.
            info.materials[materialName];
            break;
        case 0xA300:
            info.materials[materialName] = cString(b, data, end);
            break;
        case 0x4000:
            objectName = cString(b, data, end);
            children(data + objectName.size() + 1, end, id);
            break;
        case 0x4100:
            // The point, UV and face chunks nested inside write to meshes.back(), so the mesh has
            // to be added before its children are walked.
            info.meshes.push_back({objectName, {}, 0, {}, {}});
            children(data, end, id);
            break;
        case 0x4110:
            for (size_t i = 0; i < 3u * u16(b, data); i++) info.meshes.back().points.push_back(f32(b, data + 2 + 4 * i));
            // Two count bytes plus three 4-byte floats per point, with nothing left over: 4 points
            // take 50 bytes.
            ASSERT_EQ(data + 2 + 12u * u16(b, data), end);
            break;
        case 0x4140:
            info.meshes.back().uvCount = u16(b, data);
            ASSERT_EQ(data + 2 + 8u * u16(b, data), end);
            break;
        case 0x4120: {
            size_t count = u16(b, data);
            // An upper bound rather than equality, since child chunks such as the material groups
            // follow the face records.
            ASSERT_LE(data + 2 + 8 * count, end);
            // Each record is 8 bytes; the three corner indices are kept and the last two bytes
            // skipped.
            for (size_t f = 0; f < count; f++)
                for (int k = 0; k < 3; k++) info.meshes.back().faces.push_back(u16(b, data + 2 + 8 * f + 2 * k));
            children(data + 2 + 8 * count, end, id);
            break;
        }
        case 0x4130: {
            ASSERT_EQ(parent, 0x4120);
            std::string name = cString(b, data, end);
            size_t at = data + name.size() + 1;
            size_t count = u16(b, at);
            ASSERT_EQ(at + 2 + 2 * count, end);
            std::vector<uint16_t> faces;
            for (size_t i = 0; i < count; i++) faces.push_back(u16(b, at + 2 + 2 * i));
            info.meshes.back().groups.push_back({name, faces});
            break;
        }
        case 0x4600: {
            size_t kids = data + 12;
            bool spot = false, attenuate = false;
            // Looks ahead through the children, past 12 bytes of position, because the light can
            // be counted as spot or omni only once they are known. A length below 6 ends the scan,
            // as a zero length would never advance; the children call below then reports it.
            for (size_t at = kids; at + 6 <= end; at += u32(b, at + 2)) {
                spot |= u16(b, at) == 0x4610;
                attenuate |= u16(b, at) == 0x4625;
                if (u32(b, at + 2) < 6) break;
            }
            (spot ? info.spots : info.omnis)++;
            info.attenuated += attenuate;
            children(kids, end, id);
            break;
        }
        case 0x0010:
            // Only a colour directly under 0x2100 is the ambient one; the same id under another
            // parent is ignored.
            if (parent == 0x2100) info.ambient = true;
            break;
        default:
            break;  // leaf or chunk the converter skips
        }
    }
};

// Uses EXPECT with an explicit return because gtest's ASSERT macros need a void function. The walk
// starts at 6, just past the main chunk's header.
SceneInfo readScene(const Bytes& b) {
    Walker walker{b, {}, {}, {}};
    EXPECT_GE(b.size(), 6u);
    if (b.size() < 6) return {};
    EXPECT_EQ(u16(b, 0), 0x4D4D);
    EXPECT_EQ(u32(b, 2), b.size()) << "main chunk length must equal the file size";
    walker.children(6, b.size(), 0x4D4D);
    return walker.info;
}

size_t triangleCount(const SceneInfo& scene) {
    size_t n = 0;
    for (const MeshInfo& m : scene.meshes) n += m.faces.size() / 3;
    return n;
}

// The geometry the converter relies on: 16-bit counts, indices in range,
// one material group per face, a proper front face on every triangle.
void checkMeshes(const SceneInfo& scene) {
    for (const MeshInfo& m : scene.meshes) {
        SCOPED_TRACE(m.name);
        size_t points = m.points.size() / 3, faces = m.faces.size() / 3;
        EXPECT_GT(faces, 0u);
        EXPECT_LT(points, 65536u);
        EXPECT_LT(faces, 65536u);
        EXPECT_EQ(m.uvCount, points);
        // Counts how many groups claim each face, so both an unassigned face (0) and one claimed
        // twice (2) fail.
        std::vector<int> grouped(faces, 0);
        for (const auto& [name, list] : m.groups) {
            EXPECT_TRUE(scene.materials.count(name)) << name;
            for (uint16_t f : list) {
                ASSERT_LT(f, faces);
                grouped[f]++;
            }
        }
        for (size_t f = 0; f < faces; f++) EXPECT_EQ(grouped[f], 1) << "face " << f;
        for (size_t f = 0; f < faces; f++) {
            const uint16_t* v = &m.faces[3 * f];
            // The corner indices must be proven in range before they are used to form pointers
            // into points.
            ASSERT_LT(v[0], points);
            ASSERT_LT(v[1], points);
            ASSERT_LT(v[2], points);
            const float* p0 = &m.points[3 * v[0]];
            const float* p1 = &m.points[3 * v[1]];
            const float* p2 = &m.points[3 * v[2]];
            float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            // Cross product of two edges, pointing to the side from which the corners run
            // counter-clockwise. Edges (8,0,0) and (8,8,0) give (0,0,64), facing up.
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
            // Zero non-zero components means no area, two or more a slanted face. The exact test
            // works because a face in an axis plane has a zero factor in every product of the
            // other two components.
            int nonzero = (n[0] != 0) + (n[1] != 0) + (n[2] != 0);
            EXPECT_EQ(nonzero, 1) << "face " << f << " is degenerate or not axis-aligned";
            // Searching backwards from position 0 can match only there, which makes this a prefix
            // test.
            if (m.name.rfind("FLR", 0) == 0) {
                EXPECT_GT(n[2], 0) << "floor face " << f << " faces down";
            }
        }
    }
}

struct Tga {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> alpha;
};

Tga readTga(const Bytes& b) {
    Tga t;
    // The size test comes first so the header bytes can be read. Accepted are files with no colour
    // map, type 2 (uncompressed true colour) and 32 bits per pixel.
    if (b.size() < 18 || b[1] != 0 || b[2] != 2 || b[16] != 32) return t;
    t.width = u16(b, 12);
    t.height = u16(b, 14);
    // Byte 0 is the length of an optional ID field between header and pixels.
    size_t start = 18 + b[0];
    // The pixels must fill the rest exactly: 64 x 64 with no ID field needs 18 + 16384 = 16402
    // bytes.
    if (b.size() != start + 4u * t.width * t.height) return t;
    // Pixels are stored blue, green, red, alpha, so alpha is every fourth byte.
    for (size_t i = start + 3; i < b.size(); i += 4) t.alpha.push_back(b[i]);
    t.ok = t.width > 0 && t.height > 0;
    return t;
}

TEST(Levelgen, SameArgumentsGiveByteIdenticalFiles) {
    Folder one, two;
    ASSERT_EQ(runLevelgen(one.path, "level --rooms 2 --seed 5"), 0);
    ASSERT_EQ(runLevelgen(two.path, "level --rooms 2 --seed 5"), 0);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(one.path)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"level.3ds", "floor.tga", "wall.tga", "crate.tga", "fence.tga"}));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Needed before comparing, since a missing file reads as empty.
        ASSERT_TRUE(fs::exists(two.path / name));
        EXPECT_TRUE(readFile(one.path / name) == readFile(two.path / name));
    }
}

TEST(Levelgen, DefaultSceneIsAWellFormedVersion3Scene) {
    Folder out;
    ASSERT_EQ(runLevelgen(out.path, "demo"), 0);
    SceneInfo scene = readScene(readFile(out.path / "demo.3ds"));
    EXPECT_EQ(scene.version, 3u);
    std::map<std::string, std::string> expected{{"FLOOR", "floor.tga"}, {"WALL", "wall.tga"},
                                                {"CRATE", "crate.tga"}, {"FENCE", "fence.tga"},
                                                {"STONE", ""}};
    EXPECT_EQ(scene.materials, expected);
    checkMeshes(scene);
    EXPECT_GE(triangleCount(scene), 2500u);
    EXPECT_LE(triangleCount(scene), 6000u);
    EXPECT_TRUE(scene.ambient);
    EXPECT_GE(scene.omnis, 2);
    EXPECT_GE(scene.spots, 2);
    // Every light, omni or spot, must carry the 0x4625 chunk.
    EXPECT_EQ(scene.attenuated, scene.omnis + scene.spots);
}

TEST(Levelgen, TexturesAreUncompressed32BitTgaAndFenceHasHoles) {
    Folder out;
    ASSERT_EQ(runLevelgen(out.path, "demo"), 0);
    for (const char* name : {"floor.tga", "wall.tga", "crate.tga", "fence.tga"}) {
        SCOPED_TRACE(name);
        Tga tga = readTga(readFile(out.path / name));
        ASSERT_TRUE(tga.ok);
        std::set<int> alphas(tga.alpha.begin(), tga.alpha.end());
        if (std::string(name) == "fence.tga") {
            EXPECT_TRUE(alphas.count(0));
            EXPECT_TRUE(alphas.count(255));
            // Besides clear and solid pixels, the fence needs at least one partly transparent
            // value.
            EXPECT_TRUE(std::any_of(alphas.begin(), alphas.end(), [](int a) { return a > 0 && a < 255; }));
        } else {
            EXPECT_EQ(alphas, std::set<int>{255});
        }
    }
}

TEST(Levelgen, MoreRoomsGiveALargerLevelWithinMeshLimits) {
    Folder small, large;
    ASSERT_EQ(runLevelgen(small.path, "lvl --rooms 1 --seed 9"), 0);
    ASSERT_EQ(runLevelgen(large.path, "lvl --rooms 12 --seed 9"), 0);
    SceneInfo one = readScene(readFile(small.path / "lvl.3ds"));
    SceneInfo twelve = readScene(readFile(large.path / "lvl.3ds"));
    checkMeshes(twelve);
    EXPECT_GT(triangleCount(twelve), 10 * triangleCount(one));
    // At least two spots, and below two omnis, per room: 24 of each for 12 rooms.
    EXPECT_GE(twelve.spots, 12 * 2);
    EXPECT_GE(twelve.omnis, 12 * 2);
}

TEST(Levelgen, BadArgumentsExitWithOne) {
    Folder out;
    for (const char* args : {"", "lvl --rooms 0", "lvl --rooms 1000", "lvl --rooms x", "lvl --seed -1",
                             "lvl --rooms", "lvl --colour red", "a/b"}) {
        SCOPED_TRACE(args);
        // Exactly 1 is required, so an abnormal end, reported as -1, fails too.
        EXPECT_EQ(runLevelgen(out.path, args), 1);
    }
    // All the cases share one folder, so a single check afterwards covers every rejected lvl run.
    EXPECT_FALSE(fs::exists(out.path / "lvl.3ds"));
}

}  // namespace
