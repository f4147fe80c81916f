// A run's staged outputs: created fresh, committed together (or not at
// all), dropped on failure, and a commit that a killed run left half done
// finished by the next run, with the journal trusted no further than the
// level's own files; the lock never followed nor silently skipped.
#include "formats/run_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "formats/filez.h"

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
// the renames still to do and removes the earlier files set aside.
TEST(RunFiles, TheNextRunFinishesAnInterruptedCommit) {
    TempDir dir;
    const std::string base = dir.file("lvl");
    writeText(base + ".lmdb", "new database");  // renamed before the kill
    writeText(base + ".lmdb.previous", "old database");
    writeText(base + ".2.briq.partial", "new mesh");
    writeText(base + ".2.briq", "old mesh");
    writeText(base + ".lm.log", "old log");
    writeText(dir.file("LVL.LM00003.TGA"), "stale page");
    writeText(dir.file("LVL.LM00001.EXR"), "stale HDR page");
    writeText(base + ".hdr.lmdb", "stale HDR database");
    writeText(base + ".commit",
              "R\t" + base + ".lmdb.partial\t" + base + ".lmdb\n"
              "R\t" + base + ".2.briq.partial\t" + base + ".2.briq\n"
              "D\t" + base + ".lm.log\n"
              "D\t" + base + ".hdr.lmdb\n"
              "D\t" + dir.file("LVL.LM00001.EXR") + "\n"
              "D\t" + dir.file("LVL.LM00003.TGA") + "\n");
    RunFiles files;
    lockRun(files, base);
    EXPECT_EQ(readText(base + ".lmdb"), "new database");
    EXPECT_EQ(readText(base + ".2.briq"), "new mesh");
    for (const char* gone : {".lm.log", ".commit", ".lmdb.previous", ".2.briq.previous", ".2.briq.partial", ".hdr.lmdb"})
        EXPECT_FALSE(fileExists(base + gone)) << gone;
    EXPECT_FALSE(fileExists(dir.file("LVL.LM00003.TGA")));
    EXPECT_FALSE(fileExists(dir.file("LVL.LM00001.EXR")));
}

// The one line a refused run ends with; "" when it was not refused.
std::string refusal(const std::function<void()>& run) {
    try {
        run();
    } catch (const RunError& error) {
        EXPECT_EQ(error.exitCode, 1);
        EXPECT_EQ(std::count(error.text.begin(), error.text.end(), '\n'), 1) << error.text;
        return error.text;
    }
    return "";
}

// Journals no run of the chain writes: every one is refused with one line
// before anything is touched, and stays for the user to look at.
TEST(RunFiles, AJournalIsTrustedOnlyWithTheLevelsOwnOutputs) {
    TempDir dir;
    const std::string base = dir.file("lvl");
    const std::string other = dir.file("lvl2");
    struct Case {
        const char* what;
        std::string journal;
    };
    const Case cases[] = {
        {"the scene", "D\t" + base + ".3ds\n"},
        {"the lock", "D\t" + base + ".lock\n"},
        {"another base", "D\t" + other + ".1.briq\n"},
        {"a file elsewhere", "D\t/etc/hostname\n"},
        {"a rename from another name", "R\t" + dir.file("mine.scr") + "\t" + base + ".scr\n"},
        {"the journal itself", "R\t" + base + ".commit.partial\t" + base + ".commit\n"},
        {"a line of no kind", "R\t" + base + ".lmdb.partial\t" + base + ".lmdb\ngarbage\n"},
    };
    for (const Case& c : cases) {
        for (const char* name : {"lvl.3ds", "lvl.lmdb", "lvl.lmdb.partial", "lvl2.1.briq", "mine.scr"})
            writeText(dir.file(name), name);
        writeText(base + ".commit", c.journal);
        RunFiles files;
        const std::string line = refusal([&] { lockRun(files, base); });
        EXPECT_EQ(line.rfind("ERROR: commit journal [" + base + ".commit] names a file that is not an output of [" +
                                 base + "]",
                             0),
                  0)
            << c.what << ": " << line;
        for (const char* name : {"lvl.3ds", "lvl.lmdb", "lvl.lmdb.partial", "lvl2.1.briq", "mine.scr"})
            EXPECT_EQ(readText(dir.file(name)), name) << c.what;
        EXPECT_EQ(readText(base + ".commit"), c.journal) << c.what;
    }
}

// A journal that is no regular file of sensible size (a FIFO would hang
// the read, /dev/zero would never end) is refused at once.
TEST(RunFiles, AJournalThatIsNoRegularFileOrTooLargeIsRefused) {
    TempDir dir;
    const std::string base = dir.file("lvl");
    const std::string journal = base + ".commit";
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string line;
    };
    const std::string notRegular = "ERROR: commit journal [" + journal + "] is not a regular file that can be read.\n";
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0); }, notRegular},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", journal); }, notRegular},
        {"a folder", [&] { std::filesystem::create_directory(journal); }, notRegular},
        {"too large",
         [&] {
             writeText(journal, "");
             std::filesystem::resize_file(journal, kMaxJournalBytes + 1);
         },
         "ERROR: commit journal [" + journal + "] is larger than " + std::to_string(kMaxJournalBytes) + " bytes.\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(journal);
        c.plant();
        RunFiles files;
        EXPECT_EQ(refusal([&] { lockRun(files, base); }), c.line) << c.what;
    }
}

TEST(RunFiles, AJournalOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to give a file to another user";
    TempDir dir;
    const std::string base = dir.file("lvl");
    writeText(base + ".commit", "D\t" + base + ".lm.log\n");
    writeText(base + ".lm.log", "log");
    ASSERT_EQ(chown((base + ".commit").c_str(), 65534, 65534), 0);
    RunFiles files;
    EXPECT_EQ(refusal([&] { lockRun(files, base); }),
              "ERROR: commit journal [" + base + ".commit] belongs to another user.\n");
    EXPECT_TRUE(fileExists(base + ".lm.log"));
}

// Links planted at a temporary's name: the run removes them and writes a
// fresh file, so the link's target never receives a byte.
TEST(RunFiles, LinksAtATemporarysNameAreNeverWrittenThrough) {
    TempDir dir, outside;
    const std::string base = dir.file("lvl");
    const std::string target = outside.file("target");
    writeText(target, "someone else's file");
    std::filesystem::create_symlink(target, base + ".lmdb.partial");
    std::filesystem::create_symlink(outside.file("absent"), base + ".2.briq.partial");
    std::filesystem::create_hard_link(target, base + ".lm.log.partial");
    std::filesystem::create_symlink(target, base + ".commit.partial");
    RunFiles files;
    lockRun(files, base);
    for (const char* output : {".lmdb", ".2.briq", ".lm.log"}) {
        BinaryFile file;
        ASSERT_TRUE(openFile(stageOutput(files, base + output), kOpenWrite, file)) << output;
        ASSERT_TRUE(writeBlock(file, "new", 3));
    }
    commitOutputs(files);
    EXPECT_EQ(readText(target), "someone else's file");
    EXPECT_FALSE(fileExists(outside.file("absent")));
    for (const char* output : {".lmdb", ".2.briq", ".lm.log"}) {
        EXPECT_EQ(readText(base + output), "new") << output;
        EXPECT_FALSE(std::filesystem::is_symlink(base + output)) << output;
    }
    EXPECT_FALSE(fileExists(base + ".commit"));
}

// An output keeps the permissions of the file it replaces; a new one gets
// the usual ones.
TEST(RunFiles, AnOutputKeepsThePermissionsOfTheFileItReplaces) {
    TempDir dir;
    const std::string base = dir.file("lvl");
    writeText(base + ".lmdb", "private");
    chmod((base + ".lmdb").c_str(), 0600);
    writeText(base + ".2.briq", "read-only");
    chmod((base + ".2.briq").c_str(), 0444);
    const mode_t mask = umask(022);
    RunFiles files;
    lockRun(files, base);
    for (const char* output : {".lmdb", ".2.briq", ".lm.log"}) writeText(stageOutput(files, base + output), "new");
    commitOutputs(files);
    umask(mask);
    const auto mode = [](const std::string& name) {
        struct stat info;
        stat(name.c_str(), &info);
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(base + ".lmdb"), 0600u);
    EXPECT_EQ(mode(base + ".2.briq"), 0444u);
    EXPECT_EQ(mode(base + ".lm.log"), 0644u);
}

// What the lock file's name may hold: a link (dangling or not) or a folder
// ends the run with one line and creates nothing; another user's lock file
// is locked read-only, so a second run still meets the first.
TEST(RunFiles, TheLockIsNeverFollowedAndNeverSilentlySkipped) {
    TempDir dir, outside;
    const std::string base = dir.file("lvl"), lock = base + ".lock";
    const std::string linked = "ERROR: [" + base + "] cannot be locked: [" + lock + "] is a symbolic link.\n";
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { std::filesystem::create_symlink(outside.file("created"), lock); }, linked},
        {[&] {
             writeText(outside.file("created"), "x");
             std::filesystem::create_symlink(outside.file("created"), lock);
         },
         linked},
        {[&] { std::filesystem::create_directory(lock); },
         "ERROR: [" + base + "] cannot be locked: [" + lock + "] is not a regular file.\n"},
    };
    for (const auto& [plant, line] : cases) {
        std::filesystem::remove_all(lock);
        std::filesystem::remove_all(outside.file("created"));
        plant();
        const bool existed = fileExists(outside.file("created"));
        RunFiles files;
        EXPECT_EQ(refusal([&] { lockRun(files, base); }), line);
        EXPECT_EQ(fileExists(outside.file("created")), existed);
    }
    std::filesystem::remove_all(lock);
    if (geteuid() == 0) {
        writeText(lock, "");
        ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
        chmod(lock.c_str(), 0444);
        RunFiles first, second;
        lockRun(first, base);
        EXPECT_EQ(refusal([&] { lockRun(second, base); }), "ERROR: [" + base + "] is in use by another run.\n");
    }
}

// Makes a file immutable for as long as it lives (root and a file system
// that has the attribute), so renaming over it fails.
struct Immutable {
    std::string name;
    bool made = false;
    explicit Immutable(const std::string& file) : name(file) {
        made = std::system(("chattr +i '" + name + "' 2>/dev/null").c_str()) == 0;
    }
    ~Immutable() {
        if (made) std::system(("chattr -i '" + name + "'").c_str());
    }
};

// A rename of the commit that fails: the renames done before it are undone,
// so the earlier set is whole, and nothing of the run stays.
TEST(RunFiles, ACommitThatCannotFinishLeavesTheEarlierSet) {
    TempDir dir;
    const std::string base = dir.file("lvl");
    writeText(base + ".lmdb", "old database");
    writeText(base + ".2.briq", "old mesh");
    Immutable pinned(base + ".2.briq");
    if (!pinned.made) GTEST_SKIP() << "chattr +i is not available";
    RunFiles files;
    lockRun(files, base);
    writeText(stageOutput(files, base + ".lmdb"), "new database");
    writeText(stageOutput(files, base + ".2.briq"), "new mesh");
    writeText(stageOutput(files, base + ".lm.log"), "new log");
    EXPECT_EQ(refusal([&] { commitOutputs(files); }), "Error writing file [" + base + ".2.briq].\n");
    EXPECT_EQ(readText(base + ".lmdb"), "old database");
    EXPECT_EQ(readText(base + ".2.briq"), "old mesh");
    for (const char* gone : {".lm.log", ".commit", ".lmdb.partial", ".lmdb.previous", ".2.briq.partial",
                             ".lm.log.partial"})
        EXPECT_FALSE(fileExists(base + gone)) << gone;
}

// A replayed rename that fails: the earlier files are put back instead, the
// journal goes, and the run goes on with the earlier set.
TEST(RunFiles, AnInterruptedCommitThatCannotFinishIsUndone) {
    TempDir dir;
    const std::string base = dir.file("lvl");
    writeText(base + ".lmdb", "new database");
    writeText(base + ".lmdb.previous", "old database");
    writeText(base + ".2.briq.partial", "new mesh");
    writeText(base + ".2.briq", "old mesh");
    Immutable pinned(base + ".2.briq");
    if (!pinned.made) GTEST_SKIP() << "chattr +i is not available";
    writeText(base + ".commit", "R\t" + base + ".lmdb.partial\t" + base + ".lmdb\n" + "R\t" + base +
                                    ".2.briq.partial\t" + base + ".2.briq\n");
    RunFiles files;
    lockRun(files, base);
    EXPECT_EQ(readText(base + ".lmdb"), "old database");
    EXPECT_EQ(readText(base + ".2.briq"), "old mesh");
    for (const char* gone : {".commit", ".lmdb.previous", ".2.briq.partial"})
        EXPECT_FALSE(fileExists(base + gone)) << gone;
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
