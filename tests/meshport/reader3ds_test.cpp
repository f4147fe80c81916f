// The 3DS chunk reader: loading, walks, strings, colours, and broken files,
// both in the reader itself and as the real program reports them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <optional>

#include "formats/run.h"
#include "meshport/global.h"
#include "meshport/mesh.h"
#include "meshport/reader3ds.h"
#include "meshport/script.h"
#include "tests/meshport/chunkwriter.h"
#include "tests/meshport/runscene.h"

using namespace chunkwriter;

namespace {

// Wraps raw bytes as a file that already counts as loaded, so nothing here goes through the checks
// in loadChunkFile. That lets the tests hand the walks broken bytes directly. The size must match
// the data, which is why it is taken from the vector.
ChunkFile inMemory(const std::vector<uint8_t>& bytes) {
    ChunkFile file;
    file.data = bytes;
    file.size = uint32_t(bytes.size());
    file.loaded = true;
    return file;
}

// A scene using every chunk the converter reads.
Chunk richScene() {
    // The load test and the cut and smash test both start from this scene, so a chunk added here
    // is also cut and overwritten there. The second face group says "glass" while the material is
    // "Glass", which runs the name lookup with differing case. Of the two lights, one has colour,
    // multiplier and attenuation children and the other has spot data. The scene must stay valid,
    // because both tests first require it to be accepted.
    return scene({
        ambient({colorF(0.1f, 0.2f, 0.3f)}),
        material("Brick", "brick.tga"),
        material("Glass"),
        light("Lamp", {1, 2, 3},
              {colorF(1, 0.5f, 0), floatChunk(0x465B, 2), {0x4625, {}, {}, {}}, floatChunk(0x4659, 5),
               floatChunk(0x465A, 50)}),
        triMesh("Wall", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                {{0, 1, 2}, {0, 2, 3}}, {{"Brick", {0}}, {"glass", {1}}}),
        light("Spot", {0, 0, 9}, {spotData({0, 0, 0}, 30, 40)}),
    });
}

// Runs the stages on a fresh state holding a scene in memory; the state
// when they completed, nothing when they ended with an error.
std::optional<MeshportState> runStagesInMemory(const std::vector<uint8_t>& bytes) {
    // The three stages share this one state: each reads the scene file in it and leaves its
    // results there. Only RunError and ChunkError become an empty result. An exception of another
    // type passes through and fails the calling test, which is what the cut and smash test relies
    // on.
    MeshportState state;
    state.sceneFile = inMemory(bytes);
    try {
        checkScene(state);
        readLights(state);
        buildMesh(state);
        return state;
    } catch (const RunError&) {
    } catch (const ChunkError&) {
    }
    return std::nullopt;
}

// Silences the stages' console lines for the length of a scope.
struct QuietStdout {
    // Keeps a duplicate of the real standard output, so the destructor can put it back.
    int saved;
    QuietStdout() {
        // Text already buffered must go out before descriptor 1 changes, or it would end up in
        // /dev/null with the stages' output.
        std::fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        // The switch is made on the descriptor and not on the stdout stream, so output written by
        // either route is dropped. Descriptor 1 then refers to /dev/null by itself, and the extra
        // descriptor can be closed.
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        // Flushing comes before the restore, because text still in the buffer would otherwise
        // appear on the real output afterwards.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

}  // namespace

// A file counts as loaded when it holds at least a six-byte header, starts with the main chunk id
// and states a length equal to the file's size. A main chunk of exactly six bytes, with no
// children, is the smallest that passes. A file that does not exist leaves the loaded flag false
// and throws nothing.
TEST(LoadChunkFile, LoadsOnlyAWholeMainChunk) {
    testutil::TempDir dir;
    std::vector<uint8_t> good = bytes(richScene());
    std::vector<uint8_t> shortLength = good, wrongId = good;
    // The length is stored low byte first from byte 2, so this changes the stated length while the
    // file keeps its size.
    shortLength[2] -= 1;
    // Byte 1 is the high half of the id, so the first chunk now reads as 0x4C4D instead of 0x4D4D.
    wrongId[1] = 0x4C;
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool loaded;
    };
    const Case cases[] = {
        {"five bytes", {0x4D, 0x4D, 5, 0, 0}, false},
        {"six byte main chunk", {0x4D, 0x4D, 6, 0, 0, 0}, true},
        {"other first chunk", wrongId, false},
        {"length one short", shortLength, false},
        {"good", good, true},
    };
    for (const Case& c : cases) {
        testutil::writeBytes(dir.file("x.3ds"), c.file);
        ChunkFile file;
        // The same path is rewritten for each case, but the ChunkFile is new, so no flag or data
        // carries over from the case before.
        loadChunkFile(dir.file("x.3ds"), file);
        EXPECT_EQ(file.loaded, c.loaded) << c.name;
        if (c.loaded) {
            EXPECT_EQ(file.size, c.file.size()) << c.name;
            EXPECT_EQ(file.data, c.file) << c.name;
        }
    }
    ChunkFile missing;
    loadChunkFile(dir.file("none.3ds"), missing);
    EXPECT_FALSE(missing.loaded);
}

TEST(FindChunk, SearchesFromStartAndExaminesStartItself) {
    // main: version (6), editor (16) with children at 22, 32, 42.
    Chunk s = scene({floatChunk(0x0100, 1), floatChunk(0x0200, 2), floatChunk(0x0100, 3)});
    // Each float chunk takes 6 header bytes and 4 data bytes, which puts the children at 22, 32
    // and 42 and the end of the editor at 52.
    ChunkFile file = inMemory(bytes(s));
    ChunkPos editor = findChunk(file, kMainChunk, kNoChunk, kChunkEditor);
    ASSERT_EQ(editor, 16u);
    // kNoChunk as the start means the first child. A start of 22 gives the same answer since the
    // start itself is examined, while 32 passes over the first match and finds the one at 42.
    EXPECT_EQ(findChunk(file, editor, kNoChunk, 0x0100), 22u);
    EXPECT_EQ(findChunk(file, editor, 22, 0x0100), 22u);
    EXPECT_EQ(findChunk(file, editor, 32, 0x0100), 42u);
    EXPECT_EQ(findChunk(file, editor, kNoChunk, 0x0300), kNoChunk);
    // Starting at the parent's end, here 52, is allowed and finds nothing, so a caller may
    // continue from the end of the last child without a check of its own.
    EXPECT_EQ(findChunk(file, editor, chunkEnd(file, editor), 0x0100), kNoChunk);
    // An id of 0 matches any child. The count covers the children from the start position on, so
    // beginning at 32 gives 2 instead of 3.
    EXPECT_EQ(forEachChunk(file, editor, kNoChunk, 0), 3u);
    EXPECT_EQ(forEachChunk(file, editor, kNoChunk, 0x0100), 2u);
    EXPECT_EQ(forEachChunk(file, editor, 32, 0), 2u);
}

TEST(ForEachChunk, StopFlagEndsTheWalkAndCountsTheChild) {
    ChunkFile file = inMemory(bytes(scene({floatChunk(1, 1), floatChunk(2, 2), floatChunk(3, 3)})));
    std::vector<ChunkPos> seen;
    uint32_t count = forEachChunk(file, 16, kNoChunk, 0, [&](ChunkPos chunk, bool& stop) {
        seen.push_back(chunk);
        // The flag is set while the child at 32 is being visited. That child is still counted,
        // giving 2, and the one at 42 is never passed to the callback.
        stop = chunkId(file, chunk) == 2;
    });
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(seen, (std::vector<ChunkPos>{22, 32}));
}

TEST(ForEachNamedObject, VisitsEveryObjectWithItsFirstSubChunk) {
    std::string longName(200, 'x');
    // The material between the meshes is not a named object and must be skipped without ending the
    // walk. Names of 200 and 201 characters show that long names arrive whole and that both still
    // lead to the right first sub-chunk.
    Chunk s = scene({triangleMesh(longName), material("M"), triangleMesh(longName + "y"), light("Last", {1, 2, 3})});
    ChunkFile file = inMemory(bytes(s));
    std::vector<std::string> names;
    uint32_t count = forEachNamedObject(file, [&](ChunkPos object, ChunkPos firstSub, const std::string& name, bool&) {
        names.push_back(name);
        // Sub-chunks begin after the 6-byte header, the name and its closing zero. For "Last" that
        // is 6 + 4 + 1 = 11 bytes after the object.
        EXPECT_EQ(firstSub, object + 6 + name.size() + 1);
        EXPECT_NE(findChunk(file, object, firstSub, 0), kNoChunk);
    });
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(names, (std::vector<std::string>{longName, longName + "y", "Last"}));
    // A main chunk without an editor chunk gives a count of 0 and not an error.
    EXPECT_EQ(forEachNamedObject(inMemory(bytes(Chunk{0x4D4D, {}, {}, {}}))), 0u);
}

TEST(SkipString, EndsAfterTheZeroInsideTheChunk) {
    Chunk s = scene({{0x0100, text("abc") + text("d"), {}, {}}, {0x0200, {'e', 'f'}, {}, {}}, {0x0300, {}, {}, {}}});
    ChunkFile file = inMemory(bytes(s));
    // The first chunk's data runs from 28 to 34 and holds "abc" and "d", each with its zero.
    // Skipping "abc" lands on 32, where the second string starts, and skipping "d" lands on 34,
    // the end of the chunk, which is still valid.
    EXPECT_EQ(skipString(file, 22, 28), 32u);
    EXPECT_EQ(skipString(file, 22, 32), 34u);
    EXPECT_EQ(readString(file, 22, 28), "abc");
    EXPECT_EQ(readString(file, 22, 32), "d");
    // The next chunk's id is 0x0300, stored low byte first, so the byte at 42 is zero. A search
    // that ran past the chunk's end would find it and accept "ef" as a string, so the limit has to
    // be the chunk and not the file.
    EXPECT_THROW(skipString(file, 34, 40), ChunkError);  // "ef" without zero
    EXPECT_THROW(skipString(file, 42, 48), ChunkError);  // no data at all
}

TEST(ColorToPacked, RoundsHalvesToEvenAndLimits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float r, g, b;
        uint32_t packed;
    };
    // Channels are limited to 0 ... 255 and NaN becomes 0. The value 0.3f times 255 lies just
    // above 76.5 and must give 77, or 0x4D. In float precision the product would round to exactly
    // 76.5 and then to the even 76, so the multiplication needs more than float precision.
    const Case cases[] = {
        {1.0f, 0.5f, 0.0f, 0x00FF8000},  // 127.5 goes to 128
        {1.2f, 1.5f, 100.0f, 0x00FFFFFF},
        {-0.5f, -1.0f, -0.0f, 0x00000000},
        {nan, 0.2f, 0.3f, 0x0000334D},  // 51.0000007 and 76.5000030
        {1.0f / 255.0f, 2.0f / 255.0f, 0.999f, 0x000102FF},
    };
    for (const Case& c : cases) EXPECT_EQ(colorToPacked(c.r, c.g, c.b), c.packed) << c.r << " " << c.g << " " << c.b;
}

TEST(ChunkWalks, StopOnBrokenLengths) {
    struct Case {
        const char* name;
        Chunk child;
        uint16_t id;
        uint32_t offset;
    };
    // The fourth member overrides the length written in the header. A length of 0 would keep a
    // walk on the same chunk forever, and 5 would place the next child inside the current header.
    Chunk zero{0x0100, {}, {}, 0};
    Chunk five{0x0100, {}, {}, 5};
    Chunk past{0x0100, floats({1}), {}, 100};
    // The stated length of 6 moves the walk from 22 to 28, while the editor ends at 32. The 4
    // bytes left cannot hold a header, so the error names the editor at 16 and not the child.
    Chunk shortHeader{0x0100, floats({1}), {}, 6};  // leaves 4 stray bytes in the editor
    const Case cases[] = {
        {"length 0", zero, 0x0100, 22},
        {"length 5", five, 0x0100, 22},
        {"past the parent", past, 0x0100, 22},
        {"stray bytes", shortHeader, kChunkEditor, 16},
    };
    for (const Case& c : cases) {
        ChunkFile file = inMemory(bytes(scene({c.child})));
        try {
            // No callback is passed: checking the lengths is part of the walk itself, so even a
            // plain count must throw.
            forEachChunk(file, 16, kNoChunk, 0);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ChunkError& e) {
            EXPECT_EQ(e.id, c.id) << c.name;
            EXPECT_EQ(e.offset, c.offset) << c.name;
        }
    }
}

TEST(ChunkWalks, EveryCutOrSmashedSceneEndsCleanly) {
    std::vector<uint8_t> good = bytes(richScene());
    std::optional<MeshportState> completed;
    {
        // This inner scope ends before the assertions, so a failure message about the intact scene
        // still reaches the console.
        QuietStdout quiet;
        completed = runStagesInMemory(good);
    }
    // If the intact scene did not complete, the loops below would prove little, since every
    // variant might stop at the same early error. The two lights are Lamp and Spot; the ambient
    // colour is not among them.
    ASSERT_TRUE(completed);
    ASSERT_EQ(completed->sceneLights.size(), 2u);
    QuietStdout quiet;
    for (size_t length = 6; length < good.size(); ++length) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(length));
        // Writes the new size into the main chunk's length, low byte first, so the damage shows up
        // in the inner chunks and not in the main header. For a cut at 300 the four bytes become
        // 0x2C, 0x01, 0 and 0.
        for (int i = 0; i < 4; ++i) cut[2 + i] = uint8_t(length >> (8 * i));
        // The result is ignored on purpose, as a cut may still leave a usable scene. The test
        // fails on a crash, a hang or an exception other than the two that runStagesInMemory
        // catches.
        runStagesInMemory(cut);
    }
    // Every byte but the main header's set to values that break lengths,
    // counts and indices.
    for (size_t at = 6; at < good.size(); ++at) {
        // In the low byte of a short length, 0x00 and 0x05 give values below the 6-byte minimum.
        // In a high byte, 0x7F and 0xFF give huge lengths that would overflow careless offset
        // sums.
        for (uint8_t value : {0x00, 0x05, 0x7F, 0xFF}) {
            std::vector<uint8_t> smashed = good;
            smashed[at] = value;
            runStagesInMemory(smashed);
        }
    }
}

// Broken scenes as the real program reports them: one line naming the
// chunk and its offset, exit code 1, no file written. Offsets: the editor
// chunk is at 16 and its first child at 22.
TEST(CorruptScene, EndsWithOneLineAndWritesNothing) {
    // Takes the chunk by value and returns the changed copy, so the source stays intact. The
    // position counts from the start of the data, after the header.
    auto patched = [](Chunk c, size_t at, uint8_t value) {
        c.data[at] = value;
        return c;
    };
    // The offsets follow from the sizes: 22 + 6 + 4 for "Box" and its zero gives 32, the mesh
    // header gives 38, and 6 + 2 + 3 * 12 for three vertices gives 82. The face list takes 16
    // bytes, so whatever follows it starts at 98.
    Chunk box = triangleMesh("Box");  // object 22, mesh 32, vertex list 38, face list 82
    size_t afterBox = 22 + bytes(box).size();
    Chunk badVertexCount = triMesh("Box", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}});
    // The count now says 5 vertices, which needs 2 + 60 bytes, while the data holds 2 + 36.
    badVertexCount.children[0].children[0] = patched(badVertexCount.children[0].children[0], 0, 5);
    Chunk badFaceCount = box;
    badFaceCount.children[0].children[1] = patched(box.children[0].children[1], 0, 2);
    Chunk badCoordCount = triMesh("Box", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}}, {{0, 1, 2}});
    // With texture coordinates present, child 1 of the mesh is the coordinate list and not the
    // face list. It has two pairs and now claims three.
    badCoordCount.children[0].children[1] = patched(badCoordCount.children[0].children[1], 0, 3);
    Chunk badGroupCount = triangleMesh("Box", {{"A", {0}}});  // group at 98
    Chunk& group = badGroupCount.children[0].children[1].children[0];
    // Data bytes 0 and 1 are "A" and its zero, so the count starts at 2. It now promises two face
    // numbers where one follows.
    group = patched(group, 2, 2);
    Chunk unterminatedGroup = triangleMesh("Box");
    unterminatedGroup.children[0].children[1].children.push_back({0x4130, {'A'}, {}, {}});
    Chunk lamp = light("L", {1, 2, 3});  // object 22, light 30, first light child 48
    Chunk shortLight = lamp;
    // Eight bytes hold two of the three floats of the position.
    shortLight.children[0].data.resize(8);

    struct Case {
        const char* name;
        std::vector<Chunk> editor;
        std::string problem;  // after "Error; corrupt 3DS file: "
    };
    // The expected texts fix which chunk gets the blame. A bad length is reported at the child
    // itself, stray bytes at the parent, and a bad count, index or string at the chunk that holds
    // it. Face and vertex numbers count from 0, so vertex 3 in a mesh of 3 vertices is already out
    // of range.
    const Case cases[] = {
        {"zero length", {Chunk{0xAFFF, {}, {}, 0}, box}, "chunk 0xAFFF at offset 22: its length 0 is below 6."},
        {"past its parent",
         {Chunk{0xAFFF, {}, {}, 4000}, box},
         "chunk 0xAFFF at offset 22: it runs past the end of its parent chunk 0x3D3D at offset 16."},
        {"stray bytes",
         {box, Chunk{0x0100, floats({1}), {}, 6}},
         "chunk 0x3D3D at offset 16: it ends inside the header of a child at offset " + std::to_string(afterBox + 6) +
             "."},
        {"mesh past its object",
         {Chunk{0x4000, text("Box"), {Chunk{0x4100, {}, {}, 4000}}, {}}, box},
         "chunk 0x4100 at offset 32: it runs past the end of its parent chunk 0x4000 at offset 22."},
        {"vertex count", {badVertexCount}, "chunk 0x4110 at offset 38: its vertex list runs past the end of the chunk."},
        {"face count", {badFaceCount}, "chunk 0x4120 at offset 82: its face list runs past the end of the chunk."},
        {"coordinate count",
         {badCoordCount},
         "chunk 0x4140 at offset 82: its texture coordinate list runs past the end of the chunk."},
        {"face vertex",
         {triMesh("Box", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}, {0, 3, 1}})},
         "chunk 0x4120 at offset 82: face 1 uses vertex 3, but the mesh has 3 vertices."},
        {"group face",
         {triangleMesh("Box", {{"A", {0, 1}}}), material("A")},
         "chunk 0x4130 at offset 98: it names face 1, but the mesh has 1 faces."},
        {"group count",
         {badGroupCount, material("A")},
         "chunk 0x4130 at offset 98: its face number list runs past the end of the chunk."},
        {"group name", {unterminatedGroup}, "chunk 0x4130 at offset 98: its string does not end inside the chunk."},
        {"material name",
         {Chunk{0xAFFF, {}, {{0xA000, {'A', 'b'}, {}, {}}}, {}}, box},
         "chunk 0xA000 at offset 28: its string does not end inside the chunk."},
        {"map name",
         {Chunk{0xAFFF, {}, {{0xA200, {}, {{0xA300, {'m'}, {}, {}}}, {}}, {0xA000, text("M"), {}, {}}}, {}}, box},
         "chunk 0xA300 at offset 34: its string does not end inside the chunk."},
        {"object name", {Chunk{0x4000, {'B', 'o', 'x'}, {}, {}}, box}, "chunk 0x4000 at offset 22: its string does not end inside the chunk."},
        {"light position", {shortLight, box}, "chunk 0x4600 at offset 30: its position runs past the end of the chunk."},
        {"spot data",
         {light("L", {1, 2, 3}, {{0x4610, floats({0, 0, 0, 30}), {}, {}}}), box},
         "chunk 0x4610 at offset 48: its spot data runs past the end of the chunk."},
        {"light colour",
         {light("L", {1, 2, 3}, {{0x0010, floats({1, 1}), {}, {}}}), box},
         "chunk 0x0010 at offset 48: its data runs past the end of the chunk."},
        {"light child past the light",
         {light("L", {1, 2, 3}, {{0x465B, floats({2}), {}, 100}}), box},
         "chunk 0x465B at offset 48: it runs past the end of its parent chunk 0x4600 at offset 30."},
        {"ambient colour",
         {ambient({{0x0010, floats({1}), {}, {}}}), box},
         "chunk 0x0010 at offset 28: its data runs past the end of the chunk."},
    };
    for (const Case& c : cases) {
        // The script option is needed for the light and ambient cases, because those chunks are
        // read only when a script is wanted.
        SceneRun r = runScene(scene(c.editor), {"map", "-scr"});
        EXPECT_EQ(r.run.exitCode, 1) << c.name;
        // Comparing the last line also shows that nothing is printed after the error.
        EXPECT_EQ(r.lines.back(), "Error; corrupt 3DS file: " + c.problem) << c.name;
        EXPECT_FALSE(r.meshWritten) << c.name;
        EXPECT_FALSE(r.scriptWritten) << c.name;
    }
}

TEST(CorruptScene, ShortVersionChunkIsReported) {
    Chunk s = scene({triangleMesh("Box")});
    // The version chunk is the main chunk's first child, at offset 6. Its four data bytes are cut
    // to two, and its header then states the shorter length, so the walk passes and the failure
    // comes from reading the value.
    s.children[0].data.resize(2);
    SceneRun r = runScene(s);
    EXPECT_EQ(r.run.exitCode, 1);
    EXPECT_EQ(r.lines.back(), "Error; corrupt 3DS file: chunk 0x0002 at offset 6: its data runs past the end of the chunk.");
}

// Without -scr the lights are never read, so a broken light chunk does not
// stop the mesh.
TEST(CorruptScene, LightChunksAreReadOnlyForTheScript) {
    Chunk lamp = light("L", {1, 2, 3});
    // The same cut position ends the run in the "light position" case above, where the script
    // option is given.
    lamp.children[0].data.resize(8);
    SceneRun r = runScene(scene({lamp, triangleMesh("Box")}), {"map"});
    EXPECT_EQ(r.run.exitCode, 0);
    EXPECT_TRUE(r.mesh.loaded);
}
