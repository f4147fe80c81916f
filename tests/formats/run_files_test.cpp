// A run's staged outputs: committed together, dropped on failure, and a
// commit that a killed run left half done finished by the next run, with
// the journal trusted no further than the level's own files.
#include "formats/run_files.h"

#include <gtest/gtest.h>

#include "formats/run.h"
#include "tests/support/testutil.h"

namespace {

using testutil::fileExists;
using testutil::readText;
using testutil::TempDir;
using testutil::writeText;

TEST(RunFiles, CommitMovesEveryOutputAndRemovesStaleFiles) {
    TempDir dir;
    const std::string base = dir.file("lvl");
    writeText(base + ".lmdb", "old database");
    writeText(base + ".lm.log", "old log");
    RunFiles files;
    lockRun(files, base);
    EXPECT_TRUE(fileExists(base + ".lock"));
    writeText(stageOutput(files, base + ".2.briq", true), "new mesh");
    writeText(stageOutput(files, base + ".lmdb"), "new database");
    removeOnCommit(files, base + ".lm.log");
    EXPECT_EQ(readText(base + ".lmdb"), "old database");
    commitOutputs(files);
    EXPECT_EQ(readText(base + ".lmdb"), "new database");
    EXPECT_EQ(readText(base + ".2.briq"), "new mesh");
    EXPECT_FALSE(fileExists(base + ".lm.log"));
    EXPECT_FALSE(fileExists(base + ".commit"));
    unlockRun(files);
    EXPECT_FALSE(fileExists(base + ".lock"));
}

TEST(RunFiles, AbandonedRunLeavesTheEarlierFiles) {
    TempDir dir;
    const std::string base = dir.file("lvl");
    writeText(base + ".lmdb", "old database");
    {
        RunFiles files;
        lockRun(files, base);
        writeText(stageOutput(files, base + ".lmdb"), "half a database");
        writeText(stageOutput(files, base + ".2.briq"), "new mesh");
    }
    EXPECT_EQ(readText(base + ".lmdb"), "old database");
    for (const char* name : {".lmdb.partial", ".2.briq", ".2.briq.partial", ".lock"})
        EXPECT_FALSE(fileExists(base + name)) << name;
}

TEST(RunFiles, AFolderInPlaceOfAnOutputCannotBeStaged) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("lvl.lmdb"));
    RunFiles files;
    EXPECT_EQ(stageOutput(files, dir.file("lvl.lmdb")), "");
    EXPECT_NE(stageOutput(files, dir.file("lvl.2.briq")), "");
}

// The journal of a run killed during its renames: the next lock finishes
// the renames still to do and ignores entries for anything but the level's
// own files.
TEST(RunFiles, TheNextRunFinishesAnInterruptedCommit) {
    TempDir dir;
    const std::string base = dir.file("lvl");
    writeText(base + ".lmdb", "new database");  // renamed before the kill
    writeText(base + ".2.briq.partial", "new mesh");
    writeText(base + ".2.briq", "old mesh");
    writeText(base + ".lm.log", "old log");
    writeText(dir.file("elsewhere.txt.partial"), "x");
    writeText(dir.file("keep.txt"), "not the level's");
    writeText(base + ".commit",
              "R\t" + base + ".lmdb.partial\t" + base + ".lmdb\n"
              "R\t" + base + ".2.briq.partial\t" + base + ".2.briq\n"
              "D\t" + base + ".lm.log\n"
              "R\t" + dir.file("elsewhere.txt.partial") + "\t" + dir.file("elsewhere.txt") + "\n"
              "D\t" + dir.file("keep.txt") + "\n"
              "D\t/etc/hostname\n"
              "garbage line\n");
    RunFiles files;
    lockRun(files, base);
    EXPECT_EQ(readText(base + ".lmdb"), "new database");
    EXPECT_EQ(readText(base + ".2.briq"), "new mesh");
    EXPECT_FALSE(fileExists(base + ".lm.log"));
    EXPECT_FALSE(fileExists(base + ".commit"));
    EXPECT_TRUE(fileExists(dir.file("elsewhere.txt.partial")));
    EXPECT_FALSE(fileExists(dir.file("elsewhere.txt")));
    EXPECT_EQ(readText(dir.file("keep.txt")), "not the level's");
}

TEST(RunFiles, ASecondLockOnTheSameBaseFails) {
    TempDir dir;
    const std::string base = dir.file("lvl");
    RunFiles first;
    lockRun(first, base);
    RunFiles second;
    try {
        lockRun(second, base);
        ADD_FAILURE() << "the second lock was granted";
    } catch (const RunError& error) {
        EXPECT_EQ(error.text, "ERROR: [" + base + "] is in use by another run.\n");
    }
    unlockRun(first);
    lockRun(second, base);  // free again
}

}  // namespace
