// What a run leaves on disk when it is killed, runs out of disk space or
// meets another run on the same level: the earlier files stay as they were
// or the run's own complete set replaces them, never a mix, and nothing of
// a failed run stays behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/briqbuilder.h"
#include "tests/support/testutil.h"

namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// Every regular file of a folder and its bytes.
using Snapshot = std::map<std::string, std::vector<uint8_t>>;

Snapshot snapshot(const fs::path& folder) {
    Snapshot files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().filename()] = testutil::readBytes(entry.path().string());
    return files;
}

// Starts exe in dir with its output discarded; fileSizeLimit > 0 caps the
// size of any file it writes (a full disk, as the program meets it).
pid_t start(const std::string& exe, const std::vector<std::string>& args, const fs::path& dir,
            rlim_t fileSizeLimit = 0) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(127);
    freopen("/dev/null", "w", stdout);
    if (fileSizeLimit > 0) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
}

int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A generated level, converted, with a script whose lumel size picks one of
// two bakes: the earlier run's files and this run's differ everywhere.
void makeLevel(const TempDir& dir) {
    ASSERT_EQ(testutil::runProgram(LEVELGEN_EXE, {dir.path.string(), "lvl", "--rooms", "1"}, ".").exitCode, 0);
    ASSERT_EQ(testutil::runProgram(MESHPORT_EXE, {"lvl", "-scr"}, dir.path.string()).exitCode, 0);
}

void setLumelSize(const TempDir& dir, const char* size) {
    std::string script = testutil::readText(dir.file("lvl.scr"));
    testutil::writeText(dir.file("lvl.scr"), script.substr(0, script.find("\nLIGHTMAP.LUMEL_SIZE")) +
                                                 "\nLIGHTMAP.LUMEL_SIZE = " + size + "\n");
}

bool sameFiles(const Snapshot& a, const Snapshot& b, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const auto x = a.find(name), y = b.find(name);
        if ((x == a.end()) != (y == b.end())) return false;
        if (x != a.end() && x->second != y->second) return false;
    }
    return true;
}

bool hasTemporaries(const Snapshot& files) {
    for (const auto& [name, bytes] : files)
        if (name.ends_with(".partial") || name.ends_with(".commit")) return true;
    return false;
}

double secondsOf(const std::function<void()>& work) {
    const auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// One program killed at many points of its run on a level that holds an
// earlier run's outputs. After each kill the next program on the level
// (which finishes or drops what the killed run left) must accept the files,
// and the outputs must be the earlier run's or this run's, byte for byte.
struct KillTrials {
    const char* exe;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
    const char* nextExe;
    std::vector<std::string> nextArgs;
};

void killAtManyPoints(const TempDir& dir, const KillTrials& k, const Snapshot& earlier, const Snapshot& complete,
                      double seconds) {
    ASSERT_FALSE(sameFiles(earlier, complete, k.outputs));
    int keptEarlier = 0, completed = 0;
    for (int trial = 0; trial < 24; ++trial) {
        for (const std::string& name : k.outputs) fs::remove(dir.file(name));
        for (const auto& [name, bytes] : earlier)
            if (name != "lvl.scr") testutil::writeBytes(dir.file(name), bytes);
        const pid_t pid = start(k.exe, k.args, dir.path);
        // Kill points spread over the run's length; the last run is let finish.
        if (trial < 23) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds * 1.2 * trial / 23));
            kill(pid, SIGKILL);
        }
        finish(pid);
        const testutil::RunResult next = testutil::runProgram(k.nextExe, k.nextArgs, dir.path.string());
        const Snapshot after = snapshot(dir.path);
        const bool isEarlier = sameFiles(after, earlier, k.outputs);
        const bool isComplete = sameFiles(after, complete, k.outputs);
        EXPECT_TRUE(isEarlier || isComplete) << k.exe << " trial " << trial;
        EXPECT_EQ(next.exitCode, 0) << k.exe << " trial " << trial << "\n" << next.output;
        EXPECT_FALSE(after.contains("lvl.lock")) << k.exe << " trial " << trial;
        keptEarlier += isEarlier;
        completed += isComplete;
    }
    EXPECT_GT(keptEarlier, 0) << k.exe;
    EXPECT_GT(completed, 0) << k.exe;
}

// Bakelux killed while it bakes or commits: Pagefold afterwards always reads
// a database and a mesh of one run.
TEST(RunFiles, AKilledBakeLeavesTheEarlierFilesOrItsOwn) {
    TempDir dir;
    makeLevel(dir);
    setLumelSize(dir, "16");
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl", "AH"}, dir.path.string()).exitCode, 0);
    const Snapshot earlier = snapshot(dir.path);
    setLumelSize(dir, "6");
    const double seconds = secondsOf([&] {
        ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl", "AH"}, dir.path.string()).exitCode, 0);
    });
    killAtManyPoints(dir, {BAKELUX_EXE, {"lvl", "AH"}, {"lvl.lmdb", "lvl.2.briq", "lvl.lm.log"}, PAGEFOLD_EXE, {"lvl"}},
                     earlier, snapshot(dir.path), seconds);
}

// Pagefold killed while it writes its pages or commits: Briqview afterwards
// always reads a mesh with the pages it names.
TEST(RunFiles, AKilledPackLeavesTheEarlierPagesOrItsOwn) {
    TempDir dir;
    makeLevel(dir);
    setLumelSize(dir, "4");
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl", "S"}, dir.path.string()).exitCode, 0);
    ASSERT_EQ(testutil::runProgram(PAGEFOLD_EXE, {"lvl", "R"}, dir.path.string()).exitCode, 0);
    const Snapshot earlier = snapshot(dir.path);
    const double seconds = secondsOf([&] {
        ASSERT_EQ(testutil::runProgram(PAGEFOLD_EXE, {"lvl"}, dir.path.string()).exitCode, 0);
    });
    std::vector<std::string> outputs = {"lvl.3.briq"};
    for (const auto& [name, bytes] : snapshot(dir.path))
        if (name.starts_with("LVL.LM")) outputs.push_back(name);
    killAtManyPoints(dir, {PAGEFOLD_EXE, {"lvl"}, outputs, BRIQVIEW_EXE, {"lvl", "-size", "64", "36"}}, earlier,
                     snapshot(dir.path), seconds);
}

// Out of disk space while writing: each program fails with its write error
// and every earlier file is as it was, with no temporary left.
TEST(RunFiles, AFullDiskLeavesEveryEarlierFileAsItWas) {
    TempDir dir;
    makeLevel(dir);
    setLumelSize(dir, "6");
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl"}, dir.path.string()).exitCode, 0);
    ASSERT_EQ(testutil::runProgram(PAGEFOLD_EXE, {"lvl"}, dir.path.string()).exitCode, 0);
    ASSERT_EQ(testutil::runProgram(BRIQVIEW_EXE, {"lvl", "-size", "160", "90"}, dir.path.string()).exitCode, 0);
    setLumelSize(dir, "4");
    const Snapshot script = snapshot(dir.path);
    struct Case {
        const char* exe;
        std::vector<std::string> args;
    };
    const Case cases[] = {{MESHPORT_EXE, {"lvl", "-scr"}},
                          {BAKELUX_EXE, {"lvl"}},
                          {PAGEFOLD_EXE, {"lvl"}},
                          {BRIQVIEW_EXE, {"lvl", "-size", "320", "180"}}};
    for (const Case& c : cases) {
        for (rlim_t limit : {rlim_t(1), rlim_t(4096)}) {
            const int code = finish(start(c.exe, c.args, dir.path, limit));
            EXPECT_EQ(code, 1) << c.exe << " limit " << limit;
            EXPECT_EQ(snapshot(dir.path), script) << c.exe << " limit " << limit;
        }
    }
}

// While another run holds a level, every program ends at once with the
// in-use line and touches nothing; once it is free they run as usual.
TEST(RunFiles, EveryProgramRefusesALevelInUse) {
    TempDir dir;
    makeLevel(dir);
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl", "S"}, dir.path.string()).exitCode, 0);
    ASSERT_EQ(testutil::runProgram(PAGEFOLD_EXE, {"lvl"}, dir.path.string()).exitCode, 0);
    const int held = open(dir.file("lvl.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const Snapshot before = snapshot(dir.path);
    for (const char* exe : {MESHPORT_EXE, BAKELUX_EXE, PAGEFOLD_EXE, BRIQVIEW_EXE}) {
        const testutil::RunResult run = testutil::runProgram(exe, {"lvl"}, dir.path.string());
        EXPECT_EQ(run.exitCode, 1) << exe;
        EXPECT_EQ(testutil::splitLines(run.output).back(), "ERROR: [lvl] is in use by another run.") << exe;
        EXPECT_EQ(snapshot(dir.path), before) << exe;
    }
    close(held);
    EXPECT_EQ(testutil::runProgram(BRIQVIEW_EXE, {"lvl", "-size", "64", "36"}, dir.path.string()).exitCode, 0);
    EXPECT_FALSE(fs::exists(dir.file("lvl.lock")));
}

// Two real runs on one level: while the first bakes, the second ends with
// the in-use line; the first finishes as if alone.
TEST(RunFiles, ASecondRunOnTheSameLevelEndsAtOnce) {
    TempDir dir;
    makeLevel(dir);
    setLumelSize(dir, "2");
    const pid_t first = start(BAKELUX_EXE, {"lvl", "AH"}, dir.path);
    bool firstExited = false;
    while (!fs::exists(dir.file("lvl.lock")) && !firstExited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        firstExited = waitpid(first, nullptr, WNOHANG) != 0;
    }
    ASSERT_FALSE(firstExited) << "the first run ended before it could be met";
    const testutil::RunResult second = testutil::runProgram(BAKELUX_EXE, {"lvl", "S"}, dir.path.string());
    // Only a second run that started and ended while the first held the
    // level tells anything; on a slow machine that is every time.
    if (waitpid(first, nullptr, WNOHANG) == 0) {
        EXPECT_EQ(second.exitCode, 1);
        EXPECT_EQ(testutil::splitLines(second.output).back(), "ERROR: [lvl] is in use by another run.");
    }
    EXPECT_EQ(finish(first), 0);
    EXPECT_EQ(testutil::runProgram(PAGEFOLD_EXE, {"lvl"}, dir.path.string()).exitCode, 0);
    EXPECT_FALSE(fs::exists(dir.file("lvl.lock")));
}

// Pagefold removes the pages of an earlier run that this one no longer has,
// in either format, and keeps nothing of a failed run.
TEST(RunFiles, PagesOfAnEarlierRunBeyondThisRunsCountGo) {
    TempDir dir;
    makeLevel(dir);
    setLumelSize(dir, "8");
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl", "S"}, dir.path.string()).exitCode, 0);
    for (const char* stale : {"LVL.LM00007.TGA", "LVL.LM00009.BMP", "LVL.LM12345.TGA"})
        testutil::writeText(dir.file(stale), "earlier page");
    testutil::writeText(dir.file("OTHER.LM00009.TGA"), "another level's page");
    ASSERT_EQ(testutil::runProgram(PAGEFOLD_EXE, {"lvl"}, dir.path.string()).exitCode, 0);
    EXPECT_TRUE(fs::exists(dir.file("LVL.LM00001.TGA")));
    for (const char* stale : {"LVL.LM00007.TGA", "LVL.LM00009.BMP", "LVL.LM12345.TGA"})
        EXPECT_FALSE(fs::exists(dir.file(stale))) << stale;
    EXPECT_TRUE(fs::exists(dir.file("OTHER.LM00009.TGA")));
    EXPECT_FALSE(hasTemporaries(snapshot(dir.path)));
}

// Bases that differ only in letter case name the same (upper-case) pages:
// packing one must neither replace nor remove the other's pages, and while
// a run holds the upper-case base, the lower-case one waits its turn.
TEST(RunFiles, BasesDifferingInCaseDoNotShareTheirPages) {
    TempDir dir;
    makeLevel(dir);
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl", "S"}, dir.path.string()).exitCode, 0);
    for (const char* ext : {".2.briq", ".lmdb"}) fs::copy_file(dir.file(std::string("lvl") + ext), dir.file(std::string("LVL") + ext));
    ASSERT_EQ(testutil::runProgram(PAGEFOLD_EXE, {"LVL"}, dir.path.string()).exitCode, 0);

    const int held = open(dir.file("LVL.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    Snapshot before = snapshot(dir.path);
    testutil::RunResult run = testutil::runProgram(PAGEFOLD_EXE, {"lvl"}, dir.path.string());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(testutil::splitLines(run.output).back(), "ERROR: [LVL] is in use by another run.");
    EXPECT_EQ(snapshot(dir.path), before);
    close(held);
    fs::remove(dir.file("LVL.lock"));

    before = snapshot(dir.path);
    run = testutil::runProgram(PAGEFOLD_EXE, {"lvl"}, dir.path.string());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(testutil::splitLines(run.output).back(),
              "ERROR: [lvl] would overwrite the pages of [LVL.3.briq]: page file names are upper case; give one "
              "of the two levels another base name.");
    EXPECT_EQ(snapshot(dir.path), before);

    fs::remove(dir.file("LVL.3.briq"));  // the other level gone: packing goes on as usual
    EXPECT_EQ(testutil::runProgram(PAGEFOLD_EXE, {"lvl"}, dir.path.string()).exitCode, 0);
    EXPECT_FALSE(fs::exists(dir.file("LVL.lock")));
    EXPECT_FALSE(fs::exists(dir.file("lvl.lock")));
}


// The whole chain on a level, as a user runs it; the last line of each run
// that failed.
std::vector<std::string> runChain(const TempDir& dir) {
    std::vector<std::string> failures;
    const std::pair<const char*, std::vector<std::string>> steps[] = {
        {MESHPORT_EXE, {"lvl"}},
        {BAKELUX_EXE, {"lvl", "H"}},
        {PAGEFOLD_EXE, {"lvl"}},
        {BRIQVIEW_EXE, {"lvl", "-size", "64", "36", "-gltf"}}};
    for (const auto& [exe, args] : steps) {
        const testutil::RunResult run = testutil::runProgram(exe, args, dir.path.string());
        if (run.exitCode != 0) failures.push_back(std::string(exe) + ": " + testutil::splitLines(run.output).back());
    }
    return failures;
}

// Symbolic and hard links planted at every temporary's name (and at the
// journal's): the chain writes fresh files beside them, and the files the
// links lead to, outside the level's folder, keep their bytes; a dangling
// link creates nothing.
TEST(RunFiles, LinksPlantedAtTemporariesLeadNowhere) {
    const char* temporaries[] = {"lvl.1.briq.partial",  "lvl.lmdb.partial",        "lvl.2.briq.partial",
                                 "lvl.lm.log.partial",  "lvl.3.briq.partial",      "LVL.LM00001.TGA.partial",
                                 "lvl.preview.png.partial", "lvl.pages.png.partial", "lvl.glb.partial",
                                 "lvl.html.partial",    "lvl.commit.partial"};
    for (const bool hard : {false, true}) {
        TempDir dir, outside;
        makeLevel(dir);
        setLumelSize(dir, "8");
        testutil::writeText(outside.file("victim"), "not the chain's");
        for (const char* name : temporaries) {
            if (hard) fs::create_hard_link(outside.file("victim"), dir.file(name));
            else fs::create_symlink(outside.file(std::string("absent-") + name), dir.file(name));
        }
        EXPECT_EQ(runChain(dir), std::vector<std::string>{}) << (hard ? "hard links" : "symbolic links");
        EXPECT_EQ(testutil::readText(outside.file("victim")), "not the chain's");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside.path), fs::directory_iterator{}), 1);
        for (const char* output : {"lvl.1.briq", "lvl.lmdb", "lvl.2.briq", "lvl.3.briq", "LVL.LM00001.TGA",
                                   "lvl.preview.png", "lvl.glb", "lvl.html"})
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file(output)))) << output;
    }
}

// A lock file that cannot serve: every program ends with one line and
// touches nothing, outside the folder included.
TEST(RunFiles, ALockThatCannotBeTakenEndsEveryProgram) {
    TempDir dir, outside;
    makeLevel(dir);
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl", "S"}, dir.path.string()).exitCode, 0);
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { fs::create_symlink(outside.file("made"), dir.file("lvl.lock")); },
         "ERROR: [lvl] cannot be locked: [lvl.lock] is a symbolic link."},
        {[&] { fs::create_directory(dir.file("lvl.lock")); },
         "ERROR: [lvl] cannot be locked: [lvl.lock] is not a regular file."},
        {[&] { ASSERT_EQ(mkfifo(dir.file("lvl.lock").c_str(), 0600), 0); },
         "ERROR: [lvl] cannot be locked: [lvl.lock] is not a regular file."}};
    for (const auto& [plant, line] : cases) {
        fs::remove_all(dir.file("lvl.lock"));
        plant();
        const Snapshot before = snapshot(dir.path);
        for (const char* exe : {MESHPORT_EXE, BAKELUX_EXE, PAGEFOLD_EXE, BRIQVIEW_EXE}) {
            const testutil::RunResult run = testutil::runProgram(exe, {"lvl"}, dir.path.string());
            EXPECT_EQ(run.exitCode, 1) << exe;
            EXPECT_EQ(testutil::splitLines(run.output).back(), line) << exe;
            EXPECT_EQ(snapshot(dir.path), before) << exe;
        }
        EXPECT_FALSE(fs::exists(outside.file("made")));
    }
}

// A rename of Bakelux's commit that fails (an immutable mesh): the run ends
// with its write error, the database and mesh are both the earlier bake's,
// and once the file can be replaced again the chain goes on.
TEST(RunFiles, ACommitThatCannotFinishKeepsTheEarlierSet) {
    TempDir dir;
    makeLevel(dir);
    setLumelSize(dir, "16");
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl"}, dir.path.string()).exitCode, 0);
    const Snapshot earlier = snapshot(dir.path);
    if (std::system(("chattr +i " + dir.file("lvl.2.briq") + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not available";
    setLumelSize(dir, "8");
    const testutil::RunResult bake = testutil::runProgram(BAKELUX_EXE, {"lvl"}, dir.path.string());
    std::system(("chattr -i " + dir.file("lvl.2.briq")).c_str());
    EXPECT_EQ(bake.exitCode, 1);
    EXPECT_EQ(testutil::splitLines(bake.output).back(), "Error writing file [lvl.2.briq].");
    const Snapshot after = snapshot(dir.path);
    EXPECT_TRUE(sameFiles(after, earlier, {"lvl.lmdb", "lvl.2.briq", "lvl.lm.log", "lvl.commit"}));
    EXPECT_FALSE(hasTemporaries(after));
    EXPECT_EQ(testutil::runProgram(PAGEFOLD_EXE, {"lvl"}, dir.path.string()).exitCode, 0);
}

// Journals no run wrote: foreign names, a FIFO (which would hang a read
// while the level is locked), a link to an endless device, a huge file.
// Each program refuses them with one line, at once, and touches nothing.
TEST(RunFiles, JournalsNoRunWroteAreRefused) {
    TempDir dir;
    makeLevel(dir);
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl", "S"}, dir.path.string()).exitCode, 0);
    testutil::writeText(dir.file("lvl2.1.briq"), "another level");
    const std::string foreign = "ERROR: commit journal [lvl.commit] names a file that is not an output of [lvl]: ";
    const std::string notRegular = "ERROR: commit journal [lvl.commit] is not a regular file that can be read.";
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { testutil::writeText(dir.file("lvl.commit"), "D\tlvl.3ds\n"); }, foreign + "D\\x09lvl.3ds"},
        {[&] { testutil::writeText(dir.file("lvl.commit"), "D\tlvl.scr\n"); }, foreign + "D\\x09lvl.scr"},
        {[&] { testutil::writeText(dir.file("lvl.commit"), "D\tlvl2.1.briq\n"); }, foreign + "D\\x09lvl2.1.briq"},
        {[&] { testutil::writeText(dir.file("lvl.commit"), "D\tlvl.lock\n"); }, foreign + "D\\x09lvl.lock"},
        {[&] { testutil::writeText(dir.file("lvl.commit"), "R\tmine.scr\tlvl.scr\n"); },
         foreign + "R\\x09mine.scr\\x09lvl.scr"},
        {[&] { ASSERT_EQ(mkfifo(dir.file("lvl.commit").c_str(), 0600), 0); }, notRegular},
        {[&] { fs::create_symlink("/dev/zero", dir.file("lvl.commit")); }, notRegular},
        {[&] {
             testutil::writeText(dir.file("lvl.commit"), "");
             // Far past the bound; the folder snapshots read it whole.
             fs::resize_file(dir.file("lvl.commit"), uint64_t(64) << 20);
         },
         "ERROR: commit journal [lvl.commit] is larger than 4194304 bytes."}};
    for (const auto& [plant, line] : cases) {
        fs::remove(dir.file("lvl.commit"));
        plant();
        const Snapshot before = snapshot(dir.path);
        for (const char* exe : {MESHPORT_EXE, BAKELUX_EXE, PAGEFOLD_EXE, BRIQVIEW_EXE}) {
            const testutil::RunResult run = testutil::runProgram(exe, {"lvl"}, dir.path.string());
            EXPECT_EQ(run.exitCode, 1) << exe;
            EXPECT_EQ(testutil::splitLines(run.output).back(), line) << exe;
            EXPECT_EQ(snapshot(dir.path), before) << exe;
        }
    }
}

// An existing output's permissions are kept (a private database stays
// private, a read-only mesh read-only).
TEST(RunFiles, OutputsKeepThePermissionsOfTheFilesTheyReplace) {
    TempDir dir;
    makeLevel(dir);
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl", "S"}, dir.path.string()).exitCode, 0);
    chmod(dir.file("lvl.lmdb").c_str(), 0600);
    chmod(dir.file("lvl.2.briq").c_str(), 0440);
    setLumelSize(dir, "4");
    ASSERT_EQ(testutil::runProgram(BAKELUX_EXE, {"lvl", "S"}, dir.path.string()).exitCode, 0);
    EXPECT_EQ(fs::status(dir.file("lvl.lmdb")).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(dir.file("lvl.2.briq")).permissions(), fs::perms(0440));
}

// Ctrl-C or a plain kill while Bakelux writes: the program ends by the
// signal, and no temporary of it stays.
TEST(RunFiles, TerminationSignalsTakeTheTemporariesAlong) {
    TempDir dir;
    makeLevel(dir);
    setLumelSize(dir, "1");
    for (const int signal : {SIGINT, SIGTERM}) {
        const pid_t pid = start(BAKELUX_EXE, {"lvl", "AH"}, dir.path);
        bool exited = false;
        while (!fs::exists(dir.file("lvl.lmdb.partial")) && !exited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            exited = waitpid(pid, nullptr, WNOHANG) != 0;
        }
        ASSERT_FALSE(exited) << "the bake ended before it could be interrupted";
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        EXPECT_FALSE(hasTemporaries(snapshot(dir.path))) << signal;
    }
}

}  // namespace
