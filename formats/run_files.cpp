// The run's lock and its staged outputs; see run_files.h.
#include "formats/run_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "formats/filez.h"
#include "formats/run.h"

namespace {

const char* const kTempSuffix = ".partial";
const char* const kEarlierSuffix = ".previous";

// The folder part of a name, "." when it has none.
std::string folderOf(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// The folder part with its slash, empty when there is none.
std::string folderPrefixOf(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string fileOf(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// "BASE.LM00012.TGA", ".BMP" or ".EXR": the page prefix, five or more digits.
bool isPageName(const std::string& file, const std::string& prefix) {
    if (file.size() < prefix.size() + 9 || file.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string extension = file.substr(file.size() - 4);
    if (extension != ".TGA" && extension != ".BMP" && extension != ".EXR") return false;
    for (size_t i = prefix.size(); i < file.size() - 4; ++i)
        if (file[i] < '0' || file[i] > '9') return false;
    return true;
}

bool isRegularOrMissing(const std::string& name) {
    struct stat info;
    if (lstat(name.c_str(), &info) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

bool exists(const std::string& name) {
    struct stat info;
    return lstat(name.c_str(), &info) == 0;
}

// Removes a file (never a folder) of that name; true when none is left.
bool removeFile(const std::string& name) {
    struct stat info;
    if (lstat(name.c_str(), &info) != 0) return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) return false;
    return unlink(name.c_str()) == 0 || errno == ENOENT;
}

// Makes renames and removals in a folder durable.
void syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// A temporary this run (or a killed run of this user) wrote: a regular file
// of one link, owned by the user. Opened without following a link, given
// its lasting permissions (mode, unless negative) and flushed to disk.
bool sealTemporary(const std::string& name, int mode) {
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    const bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                    info.st_uid == geteuid() && (mode < 0 || fchmod(fd, mode_t(mode)) == 0) && fsync(fd) == 0;
    close(fd);
    return ok;
}

// The outputs a run may remove as stale: the log and the pages.
bool isStaleOutputName(const std::string& base, const std::string& name) {
    return folderPrefixOf(name) == folderPrefixOf(base) &&
           (name == base + ".lm.log" || name == base + ".hdr.lmdb" ||
            isPageName(fileOf(name), upperAscii(fileOf(base)) + ".LM"));
}

// ---- Termination signals: the temporaries go with the program.

struct TempNode {
    std::string name;
    TempNode* next = nullptr;
};

// The handler walks this list; nodes are only ever added while a run lasts
// and kept (reachable) afterwards, so a handler never meets a freed one.
std::atomic<TempNode*> signalTemps{nullptr};
std::vector<std::unique_ptr<TempNode>> allTempNodes;
std::atomic<bool> committing{false};
volatile sig_atomic_t deferredSignal = 0;

void removeTemporariesAndEnd(int signal) {
    if (committing.load()) {
        deferredSignal = signal;
        return;
    }
    for (TempNode* node = signalTemps.load(); node; node = node->next) unlink(node->name.c_str());
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void watchTemporary(const std::string& name) {
    allTempNodes.push_back(std::make_unique<TempNode>());
    TempNode* node = allTempNodes.back().get();
    node->name = name;
    node->next = signalTemps.load();
    signalTemps.store(node);
}

void forgetTemporaries() { signalTemps.store(nullptr); }

void beginCommit() { committing.store(true); }

void endCommit() {
    committing.store(false);
    if (deferredSignal != 0) removeTemporariesAndEnd(deferredSignal);
}

// ---- The journal.

std::string journalName(const std::string& base) { return base + ".commit"; }

struct JournalEntry {
    char kind = 'R';        // R: rename temp over final; D: remove final
    std::string temp;       // R only
    std::string final;
};

std::string journalText(const std::vector<JournalEntry>& entries) {
    std::string text;
    for (const JournalEntry& e : entries)
        text += e.kind == 'R' ? "R\t" + e.temp + "\t" + e.final + "\n" : "D\t" + e.final + "\n";
    return text;
}

bool writeJournal(const std::string& name, const std::string& text) {
    const std::string temp = name + kTempSuffix;
    if (!removeFile(temp)) return false;
    std::FILE* out = createFreshFile(temp);
    if (!out) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0 &&
              fsync(fileno(out)) == 0;
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), name.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Reads the journal if there is one; a journal that is not a regular file
// of bounded size (a link, a FIFO, a device, a huge file) or that another
// user wrote fails the run.
bool readJournal(const std::string& name, std::string& text) {
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        failRun("ERROR: commit journal [%s] is not a regular file that can be read.", printableName(name).c_str());
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        failRun("ERROR: commit journal [%s] is not a regular file that can be read.", printableName(name).c_str());
    }
    if (info.st_uid != geteuid()) {
        close(fd);
        failRun("ERROR: commit journal [%s] belongs to another user.", printableName(name).c_str());
    }
    if (uint64_t(info.st_size) > kMaxJournalBytes) {
        close(fd);
        failRun("ERROR: commit journal [%s] is larger than %llu bytes.", printableName(name).c_str(),
                (unsigned long long)kMaxJournalBytes);
    }
    text.assign(size_t(info.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    text.resize(got);
    return true;
}

// The journal's entries, each checked: only this base's own outputs, a
// rename only from the output's own temporary.
std::vector<JournalEntry> parseJournal(const std::string& base, const std::string& text) {
    std::vector<JournalEntry> entries;
    std::istringstream lines(text);
    std::string line;
    const std::string journal = printableName(journalName(base));
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, first, second, extra;
        std::getline(fields, kind, '\t');
        std::getline(fields, first, '\t');
        std::getline(fields, second, '\t');
        const bool more = static_cast<bool>(std::getline(fields, extra));
        JournalEntry entry;
        if (kind == "R" && !more && isRunOutputName(base, second) && first == second + kTempSuffix)
            entry = {'R', first, second};
        else if (kind == "D" && second.empty() && !more && isStaleOutputName(base, first))
            entry = {'D', "", first};
        else
            failRun("ERROR: commit journal [%s] names a file that is not an output of [%s]: %s", journal.c_str(),
                    printableName(base).c_str(), printableName(line.substr(0, 240)).c_str());
        entries.push_back(entry);
    }
    return entries;
}

// ---- Carrying out the renames, and undoing them.

// One output's step: its earlier file (if any) aside, then the temporary
// over it. Either half may have been done by a run that was killed.
bool renameIntoPlace(const JournalEntry& e) {
    if (!exists(e.temp)) return exists(e.final);  // done already
    const std::string earlier = e.final + kEarlierSuffix;
    if (exists(e.final) && !exists(earlier) && std::rename(e.final.c_str(), earlier.c_str()) != 0) return false;
    return std::rename(e.temp.c_str(), e.final.c_str()) == 0;
}

// Puts every earlier file of the renames back and removes the outputs that
// had none; the temporaries not yet renamed stay. False when a file could
// not be put back: then the journal must stay.
bool undoRenames(const std::vector<JournalEntry>& entries) {
    bool ok = true;
    for (const JournalEntry& e : entries) {
        if (e.kind != 'R') continue;
        const std::string earlier = e.final + kEarlierSuffix;
        if (exists(earlier))
            ok = std::rename(earlier.c_str(), e.final.c_str()) == 0 && ok;
        else if (!exists(e.temp))
            ok = removeFile(e.final) && ok;  // an output that was new
    }
    return ok;
}

// The renames are all done: the earlier files and the stale outputs go,
// then the journal. Removals that fail leave a harmless file behind.
void finishCommit(const std::string& base, const std::vector<JournalEntry>& entries) {
    for (const JournalEntry& e : entries) {
        if (e.kind == 'R') removeFile(e.final + kEarlierSuffix);
        if (e.kind == 'D' && isRegularOrMissing(e.final)) removeFile(e.final);
    }
    syncFolder(folderOf(base));
    unlink(journalName(base).c_str());
    syncFolder(folderOf(base));
}

void removeTemporariesOf(const std::vector<JournalEntry>& entries) {
    for (const JournalEntry& e : entries)
        if (e.kind == 'R') removeFile(e.temp);
}

// Finishes the commit a killed run left: every rename that is still to do,
// each checked. When one cannot be done, the earlier files are put back
// instead, so the set is whole either way; when even that fails, the journal
// stays and the run stops.
void finishInterruptedCommit(const std::string& base) {
    std::string text;
    if (!readJournal(journalName(base), text)) return;
    const std::vector<JournalEntry> entries = parseJournal(base, text);
    for (const JournalEntry& e : entries) {
        if (e.kind == 'R' && exists(e.temp) && !sealTemporary(e.temp, -1)) {
            // Not this user's temporary: the commit cannot be trusted to finish.
            if (!undoRenames(entries))
                failRun("ERROR: the unfinished commit of [%s] cannot be finished or undone.",
                        printableName(base).c_str());
            removeTemporariesOf(entries);
            finishCommit(base, {});
            return;
        }
    }
    for (const JournalEntry& e : entries) {
        if (e.kind == 'R' && !renameIntoPlace(e)) {
            if (!undoRenames(entries))
                failRun("ERROR: the unfinished commit of [%s] cannot be finished or undone.",
                        printableName(base).c_str());
            removeTemporariesOf(entries);
            finishCommit(base, {});
            return;
        }
    }
    finishCommit(base, entries);
}

// ---- The lock.

[[noreturn]] void failLock(const std::string& base, const std::string& name, const char* why) {
    failRun("ERROR: [%s] cannot be locked: [%s] %s.", printableName(base).c_str(), printableName(name).c_str(),
            why);
}

// Opens the lock file without following a link: created when missing,
// read-only when it exists and cannot be written (another user's). -1 in a
// folder the run cannot write into (it goes on unlocked).
int openLockFile(const std::string& base, const std::string& name) {
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR))
        fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) failLock(base, name, "is a symbolic link");
        if (errno == ENOENT || access(folderOf(name).c_str(), W_OK) != 0) return -1;
        failLock(base, name, "cannot be opened");
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        failLock(base, name, "is not a regular file");
    }
    return fd;
}

bool sameFile(int fd, const std::string& name) {
    struct stat held, current;
    return fstat(fd, &held) == 0 && lstat(name.c_str(), &current) == 0 && held.st_ino == current.st_ino &&
           held.st_dev == current.st_dev;
}

// Opens and locks the lock file of base: the descriptor, kUnlocked in a
// folder the run cannot write into, kHeldElsewhere when another run holds
// it. A lock file removed by its holder between our open and our lock is a
// stale inode: lock the new file instead.
constexpr int kUnlocked = -1, kHeldElsewhere = -2;

int takeLock(const std::string& base, const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = openLockFile(base, name);
        if (fd < 0) return kUnlocked;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return kHeldElsewhere;
        }
        if (sameFile(fd, name)) return fd;
        close(fd);
    }
    return kHeldElsewhere;
}

// Locks base for the run, or fails it naming base.
void holdLock(RunFiles& files, const std::string& base) {
    const std::string name = base + ".lock";
    const int fd = takeLock(files.baseName, name);
    if (fd == kHeldElsewhere) failRun("ERROR: [%s] is in use by another run.", base.c_str());
    if (fd >= 0) files.locks.push_back({name, fd});
}

unsigned currentUmask() {
    const mode_t mask = umask(022);
    umask(mask);
    return unsigned(mask);
}

void removeTemporaries(RunFiles& files) {
    forgetTemporaries();
    for (const StagedOutput& output : files.outputs) removeFile(output.tempName);
    files.outputs.clear();
}

}  // namespace

RunFiles::~RunFiles() { abandonRun(*this); }

RunFiles::RunFiles(RunFiles&& other) noexcept { *this = std::move(other); }

RunFiles& RunFiles::operator=(RunFiles&& other) noexcept {
    if (this == &other) return *this;
    abandonRun(*this);
    baseName = std::move(other.baseName);
    locks = std::move(other.locks);
    outputs = std::move(other.outputs);
    staleFiles = std::move(other.staleFiles);
    committed = other.committed;
    newFileMode = other.newFileMode;
    other.locks.clear();
    other.outputs.clear();
    other.staleFiles.clear();
    return *this;
}

void removeTemporariesOnSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = removeTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

void lockRun(RunFiles& files, const std::string& baseName) {
    files.baseName = baseName;
    files.newFileMode = 0666 & ~currentUmask();
    removeTemporariesOnSignals();
    holdLock(files, baseName);
    finishInterruptedCommit(baseName);
}

void lockAlso(RunFiles& files, const std::string& otherBase) {
    if (otherBase == files.baseName) return;
    for (const HeldLock& held : files.locks)
        if (held.name == otherBase + ".lock") return;
    holdLock(files, otherBase);
}

bool isRunOutputName(const std::string& baseName, const std::string& name) {
    const std::string folder = folderPrefixOf(baseName), base = fileOf(baseName);
    if (base.empty()) return false;
    for (const char* three : {"three/three.module.js", "three/three.core.js"})
        if (name == folder + three) return true;
    if (folderPrefixOf(name) != folder) return false;
    const std::string file = fileOf(name);
    for (const char* suffix : {".1.briq", ".2.briq", ".3.briq", ".scr", ".lmdb", ".hdr.lmdb", ".lm.log", ".lightgrid", ".preview.png",
                               ".pages.png", ".glb", ".html"})
        if (file == base + suffix) return true;
    return isPageName(file, upperAscii(base) + ".LM");
}

std::string stageOutput(RunFiles& files, const std::string& finalName, bool namesOthers) {
    if (finalName.empty() || !isRegularOrMissing(finalName)) return {};
    const std::string temp = finalName + kTempSuffix;
    if (!removeFile(temp)) return {};
    struct stat earlier;
    const bool replaces = lstat(finalName.c_str(), &earlier) == 0;
    files.outputs.push_back({finalName, temp, namesOthers, replaces ? unsigned(earlier.st_mode & 07777) : files.newFileMode});
    watchTemporary(temp);
    return temp;
}

void removeOnCommit(RunFiles& files, const std::string& name) { files.staleFiles.push_back(name); }

void commitOutputs(RunFiles& files) {
    std::vector<JournalEntry> entries;
    for (bool last : {false, true})
        for (const StagedOutput& output : files.outputs)
            if (output.namesOthers == last) entries.push_back({'R', output.tempName, output.finalName});
    for (const std::string& stale : files.staleFiles) entries.push_back({'D', "", stale});
    for (const StagedOutput& output : files.outputs) {
        if (!sealTemporary(output.tempName, int(output.mode)) || !isRegularOrMissing(output.finalName) ||
            !removeFile(output.finalName + kEarlierSuffix)) {
            const std::string name = output.finalName;
            removeTemporaries(files);
            failRun("Error writing file [%s].", name.c_str());
        }
    }
    const std::string journal = journalName(files.baseName);
    beginCommit();
    if (!writeJournal(journal, journalText(entries))) {
        endCommit();
        removeTemporaries(files);
        failRun("Error writing file [%s].", journal.c_str());
    }
    syncFolder(folderOf(files.baseName));
    for (const JournalEntry& e : entries) {
        if (e.kind != 'R' || renameIntoPlace(e)) continue;
        if (undoRenames(entries)) {
            removeTemporariesOf(entries);
            finishCommit(files.baseName, {});
        } else {
            forgetTemporaries();  // the next run finishes or undoes this commit
        }
        files.outputs.clear();
        files.staleFiles.clear();
        endCommit();
        failRun("Error writing file [%s].", e.final.c_str());
    }
    finishCommit(files.baseName, entries);
    forgetTemporaries();
    files.outputs.clear();
    files.staleFiles.clear();
    files.committed = true;
    endCommit();
}

void abandonRun(RunFiles& files) {
    if (!files.committed) removeTemporaries(files);
    unlockRun(files);
}

void unlockRun(RunFiles& files) {
    // Last taken, first released.
    for (auto held = files.locks.rbegin(); held != files.locks.rend(); ++held) {
        if (sameFile(held->descriptor, held->name)) unlink(held->name.c_str());
        close(held->descriptor);
    }
    files.locks.clear();
}
