// The run's lock and its staged outputs; see run_files.h.
#include "formats/run_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "formats/run.h"

namespace {

const char* const kTempSuffix = ".partial";

// The folder part of a name, "." when it has none.
std::string folderOf(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

std::string fileOf(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(text[i]) != lowerAscii(prefix[i])) return false;
    return true;
}

// A journal entry may only touch this base's own files: same folder, a file
// name that starts with the base's (pages upper-case it).
bool belongsToBase(const std::string& base, const std::string& name) {
    return folderOf(name) == folderOf(base) && startsWithIgnoringCase(fileOf(name), fileOf(base)) &&
           fileOf(name).size() > fileOf(base).size();
}

bool isRegularOrMissing(const std::string& name) {
    struct stat info;
    if (lstat(name.c_str(), &info) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

bool syncFile(const std::string& name) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Makes renames and removals in a folder durable.
void syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string journalName(const std::string& base) { return base + ".commit"; }

// Renames and removals, in the order they are carried out.
std::string journalText(const RunFiles& files, const std::vector<const StagedOutput*>& order) {
    std::string text;
    for (const StagedOutput* output : order) text += "R\t" + output->tempName + "\t" + output->finalName + "\n";
    for (const std::string& stale : files.staleFiles) text += "D\t" + stale + "\n";
    return text;
}

bool writeJournal(const std::string& name, const std::string& text) {
    const std::string temp = name + kTempSuffix;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (!syncFile(temp) || std::rename(temp.c_str(), name.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Carries out a journal's entries that are still to do: a rename whose
// temporary is gone was done already. Entries outside the base's files are
// ignored: the journal is a file like any other and is not trusted.
void replayJournal(const std::string& base, const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, first, second;
        std::getline(fields, kind, '\t');
        std::getline(fields, first, '\t');
        std::getline(fields, second, '\t');
        if (kind == "R" && belongsToBase(base, second) && first == second + kTempSuffix) {
            if (access(first.c_str(), F_OK) == 0) std::rename(first.c_str(), second.c_str());
        } else if (kind == "D" && belongsToBase(base, first) && isRegularOrMissing(first)) {
            std::remove(first.c_str());
        }
    }
}

void finishInterruptedCommit(const std::string& base) {
    const std::string journal = journalName(base);
    std::ifstream in(journal, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    replayJournal(base, text.str());
    std::remove(journal.c_str());
    syncFolder(folderOf(base));
}

// Opens and locks the lock file; false when another run holds it. A lock
// file removed by its holder between our open and our lock is a stale
// inode: lock the new file instead.
bool takeLock(RunFiles& files, const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return true;  // unwritable folder: go on unlocked
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return false;
        }
        struct stat held, current;
        if (fstat(fd, &held) == 0 && stat(name.c_str(), &current) == 0 && held.st_ino == current.st_ino &&
            held.st_dev == current.st_dev) {
            files.lockDescriptor = fd;
            files.lockName = name;
            return true;
        }
        close(fd);
    }
    return false;
}

void removeTemporaries(RunFiles& files) {
    for (const StagedOutput& output : files.outputs) std::remove(output.tempName.c_str());
    files.outputs.clear();
}

}  // namespace

RunFiles::~RunFiles() { abandonRun(*this); }

RunFiles::RunFiles(RunFiles&& other) noexcept { *this = std::move(other); }

RunFiles& RunFiles::operator=(RunFiles&& other) noexcept {
    if (this == &other) return *this;
    abandonRun(*this);
    baseName = std::move(other.baseName);
    lockName = std::move(other.lockName);
    lockDescriptor = other.lockDescriptor;
    outputs = std::move(other.outputs);
    staleFiles = std::move(other.staleFiles);
    committed = other.committed;
    other.lockDescriptor = -1;
    other.lockName.clear();
    other.outputs.clear();
    other.staleFiles.clear();
    return *this;
}

void lockRun(RunFiles& files, const std::string& baseName) {
    files.baseName = baseName;
    if (!takeLock(files, baseName + ".lock")) failRun("ERROR: [%s] is in use by another run.", baseName.c_str());
    finishInterruptedCommit(baseName);
}

std::string stageOutput(RunFiles& files, const std::string& finalName, bool namesOthers) {
    if (finalName.empty() || !isRegularOrMissing(finalName)) return {};
    const std::string temp = finalName + kTempSuffix;
    files.outputs.push_back({finalName, temp, namesOthers});
    return temp;
}

void removeOnCommit(RunFiles& files, const std::string& name) { files.staleFiles.push_back(name); }

void commitOutputs(RunFiles& files) {
    std::vector<const StagedOutput*> order;
    for (const StagedOutput& output : files.outputs)
        if (!output.namesOthers) order.push_back(&output);
    for (const StagedOutput& output : files.outputs)
        if (output.namesOthers) order.push_back(&output);
    for (const StagedOutput* output : order) {
        if (!syncFile(output->tempName) || !isRegularOrMissing(output->finalName)) {
            const std::string name = output->finalName;
            removeTemporaries(files);
            failRun("Error writing file [%s].", name.c_str());
        }
    }
    const std::string journal = journalName(files.baseName);
    const bool journaled = writeJournal(journal, journalText(files, order));
    syncFolder(folderOf(files.baseName));
    for (const StagedOutput* output : order) {
        if (std::rename(output->tempName.c_str(), output->finalName.c_str()) != 0) {
            const std::string name = output->finalName;
            removeTemporaries(files);
            if (journaled) std::remove(journal.c_str());
            failRun("Error writing file [%s].", name.c_str());
        }
    }
    for (const std::string& stale : files.staleFiles)
        if (isRegularOrMissing(stale)) std::remove(stale.c_str());
    syncFolder(folderOf(files.baseName));
    if (journaled) std::remove(journal.c_str());
    files.outputs.clear();
    files.staleFiles.clear();
    files.committed = true;
}

void abandonRun(RunFiles& files) {
    if (!files.committed) removeTemporaries(files);
    unlockRun(files);
}

void unlockRun(RunFiles& files) {
    if (files.lockDescriptor < 0) return;
    std::remove(files.lockName.c_str());
    close(files.lockDescriptor);
    files.lockDescriptor = -1;
    files.lockName.clear();
}
