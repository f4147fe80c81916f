// The whole run in process through runPagefold: it returns after "Done!",
// and a failing stage reaches the caller as RunError after everything the
// run printed, the files before it written.
#include "pagefold/driver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/pagefold/failure.h"
#include "tests/pagefold/scene.h"

namespace {

scene::Scene twoTriangles() {
    scene::Scene s;
    s.maxSize = 16;
    s.addSubset(0, {scene::withLightmap(scene::gradient(2, 2, 1)), scene::withLightmap(scene::gradient(3, 1, 9))});
    return s;
}

TEST(RunPagefold, ReturnsAfterDoneWithEveryFileWritten) {
    testutil::TempDir dir;
    scene::writeScene(dir, "base", twoTriangles());
    const std::string base = dir.file("base");
    const char* args[] = {"Pagefold", base.c_str(), "l"};
    PackerState state;
    failure::Failure run = failure::of([&] { runPagefold(state, 3, args); });
    EXPECT_EQ(run.error.exitCode, 0) << run.error.text;
    EXPECT_TRUE(run.printed.starts_with("Pagefold v0.2b - lightmap page packer\n\n>> Output set to 16 bpp TGA"));
    EXPECT_TRUE(run.printed.ends_with("\r* Destination lightmaps successfully saved.\nDone! ;)\n\n"));
    EXPECT_TRUE(testutil::fileExists(dir.file("base.3.briq")));
    EXPECT_TRUE(testutil::fileExists(dir.file("BASE.LM00001.TGA")));
}

TEST(RunPagefold, FailedStageReachesTheCallerAfterItsConsole) {
    testutil::TempDir dir;
    scene::writeScene(dir, "base", twoTriangles());
    const std::string base = dir.file("base");
    const std::string page = dir.file("BASE.LM00001.TGA");
    std::filesystem::create_directory(page);
    PackerState state;
    const char* args[] = {"Pagefold", base.c_str()};
    failure::Failure failed = failure::of([&] { runPagefold(state, 2, args); });
    EXPECT_TRUE(failed.printed.ends_with("* Destination lightmaps created: 1 lightmap(s).\n\rSaving lightmaps... 0%   "))
        << failed.printed;
    EXPECT_EQ(failed.error.text, "Error writing file [" + page + "].\n");
    EXPECT_EQ(failed.error.exitCode, 1);
    // The failed run left nothing: no mesh, no temporaries, no lock.
    for (const char* name : {"base.3.briq", "base.3.briq.partial", "base.lock"})
        EXPECT_FALSE(testutil::fileExists(dir.file(name))) << name;
}

}  // namespace
