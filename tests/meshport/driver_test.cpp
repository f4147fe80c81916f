// The converter's driver called in process: what a failed run hands to main
// (the RunError's line and exit code, not yet printed), and the state a
// normal run leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/run.h"
#include "meshport/driver.h"
#include "tests/meshport/chunkwriter.h"
#include "tests/support/testutil.h"

using namespace chunkwriter;

namespace {

// What one in-process run gave. After a throw exitCode keeps its -1 and error holds the result;
// after a normal return error stays at its default.
struct DriverRun {
    int exitCode = -1;
    bool threw = false;
    RunError error;
    std::string output;  // what the driver printed itself
};

DriverRun runDriver(MeshportState& state, const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"Meshport"};
    // These pointers borrow the strings in args, which outlive the call.
    for (const std::string& a : args) argv.push_back(a.c_str());
    DriverRun r;
    testing::internal::CaptureStdout();
    try {
        r.exitCode = runMeshport(state, int(argv.size()), argv.data());
    } catch (const RunError& e) {
        r.threw = true;
        r.error = e;
    }
    // The catch lets a RunError run reach this line too, so the capture is closed before the next
    // run opens another.
    r.output = testing::internal::GetCapturedStdout();
    return r;
}

}  // namespace

TEST(RunMeshport, FailedStageLeavesItsLineToMain) {
    // The forced length of 0 breaks the material chunk. It starts at offset 22: 6 bytes of main
    // header, 10 of version chunk and 6 of editor header.
    Chunk corrupt = scene({Chunk{0xAFFF, {}, {}, 0}, triangleMesh("Box")});
    struct Case {
        const char* name;
        std::vector<uint8_t> file;  // empty: no base.3ds
        std::string line;           // "%s" stands for the folder
    };
    const Case cases[] = {
        {"missing scene", {}, "Error loading file [%s/map.3ds].\n"},
        {"stage error", bytes(scene({triangleMesh("Box")}, 2)),
         "Error 3DS file version not found or not supported.\n"},
        {"broken chunk", bytes(corrupt),
         "Error; corrupt 3DS file: chunk 0xAFFF at offset 22: its length 0 is below 6.\n"},
    };
    for (const Case& c : cases) {
        testutil::TempDir dir;
        if (!c.file.empty()) testutil::writeBytes(dir.file("map.3ds"), c.file);
        std::string line = c.line;
        // The temporary folder is known only at run time, so it is filled into the expected line
        // here. Lines without the marker are left alone.
        if (size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, dir.path.string());
        MeshportState state;
        // The driver runs in the test's own process, so the base name carries the whole path
        // instead of relying on the working folder.
        DriverRun r = runDriver(state, {dir.file("map"), "-scr"});
        ASSERT_TRUE(r.threw) << c.name;
        EXPECT_EQ(r.error.text, line) << c.name;
        EXPECT_EQ(r.error.exitCode, 1) << c.name;
        // Searches without the final newline, so the error text is found even if the driver
        // printed it in the middle of a line.
        EXPECT_EQ(r.output.find(line.substr(0, line.size() - 1)), std::string::npos) << c.name << "\n" << r.output;
        EXPECT_FALSE(testutil::fileExists(dir.file("map.1.briq"))) << c.name;
    }
}

TEST(RunMeshport, NormalEndReturnsItsCodeAndReleasesTheScene) {
    MeshportState usage;
    DriverRun noArguments = runDriver(usage, {});
    // The usage text is a normal end with code 1, not a RunError, so main has nothing more to
    // print.
    EXPECT_FALSE(noArguments.threw);
    EXPECT_EQ(noArguments.exitCode, 1);
    EXPECT_TRUE(noArguments.output.ends_with("details.\n\n"));

    testutil::TempDir dir;
    testutil::writeBytes(dir.file("map.3ds"),
                         bytes(scene({ambient({colorF(1, 1, 1)}), light("Lamp", {1, 2, 3}), triangleMesh("Box")})));
    MeshportState state;
    // The option is given in capitals, so the check of scriptRequested below also covers matching
    // without case.
    DriverRun r = runDriver(state, {dir.file("map"), "-SCR"});
    ASSERT_FALSE(r.threw) << r.error.text;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.output.ends_with("Done! ;)\n\n"));
    EXPECT_TRUE(state.scriptRequested);
    // The count includes ambient light, so one ambient block and one lamp make 2.
    EXPECT_EQ(state.lightCount, 2);  // the ambient block and the lamp
    // The scene and the mesh data are released once written.
    EXPECT_FALSE(state.sceneFile.loaded);
    EXPECT_TRUE(state.sceneFile.data.empty());
    EXPECT_FALSE(state.outputMesh.loaded);
    // Checked on the state itself, because a caller could keep it after the run.
    EXPECT_TRUE(state.vertices.empty() && state.faces.empty() && state.materials.empty());
}
