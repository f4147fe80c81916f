// The files of one run on one level: an exclusive lock on the base name for
// the whole run, and outputs that reach their final names only when the
// whole run has succeeded.
//
// Every program writes each output to a temporary file beside it (the final
// name with ".partial" appended) and commits them together at its end: each
// temporary is flushed to disk, a journal (base + ".commit") lists what goes
// where, the temporaries are renamed over their final names (outputs that
// name others last: pages before the mesh that names them), stale files are
// removed, and the journal goes. A run killed half-way through the renames
// leaves the journal, and the next run on the same base finishes the renames
// before it reads anything, so no program ever sees a mixed set. A run that
// fails removes its temporaries, so every file that existed before it is
// unchanged.
//
// The lock is an advisory lock (flock) on base + ".lock", created beside the
// outputs and removed at the end. Where that file cannot be created (a folder
// without write access) the run goes on unlocked: it will fail on its own
// outputs with its usual message.
#pragma once

#include <string>
#include <vector>

struct StagedOutput {
    std::string finalName;
    std::string tempName;
    bool namesOthers = false;  // renamed after the outputs that don't
};

struct RunFiles {
    std::string baseName;
    std::string lockName;  // empty while unlocked
    int lockDescriptor = -1;
    std::vector<StagedOutput> outputs;
    std::vector<std::string> staleFiles;  // removed when the run commits
    bool committed = false;

    RunFiles() = default;
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;
    // A move hands over the lock and the staged outputs.
    RunFiles(RunFiles&& other) noexcept;
    RunFiles& operator=(RunFiles&& other) noexcept;
    ~RunFiles();
};

// Takes the run's lock on baseName, or fails the run with "ERROR: [base] is
// in use by another run." when another run holds it. Then finishes a commit
// that an earlier run on this base left half done.
void lockRun(RunFiles& files, const std::string& baseName);

// The name to write finalName's contents to; each output is staged once. When finalName exists and is
// not a regular file (a folder, say), the output cannot be committed: the
// empty name is given, which every writer refuses, so the caller reports its
// usual write error for finalName.
std::string stageOutput(RunFiles& files, const std::string& finalName, bool namesOthers = false);

// A file to remove when the run commits (an output of an earlier run that
// this run does not replace).
void removeOnCommit(RunFiles& files, const std::string& name);

// Moves every staged output to its final name and removes the stale files;
// fails the run with "Error writing file [final]." when an output cannot be
// committed (its temporaries are then removed).
void commitOutputs(RunFiles& files);

// Removes the temporaries of a run that did not succeed and releases the
// lock. Safe to call more than once; the destructor calls it.
void abandonRun(RunFiles& files);

// Releases the lock (removing the lock file); commitOutputs and abandonRun
// leave the lock held until this or the destructor.
void unlockRun(RunFiles& files);

// Runs a program's stages; whatever ends them early (a RunError, running
// out of memory) first removes the run's temporaries and releases its lock,
// then goes on to the caller. The programs end through std::exit, which
// would skip RunFiles' destructor.
template <typename Stages>
void runAbandoningOnFailure(RunFiles& files, Stages&& stages) {
    try {
        stages();
    } catch (...) {
        abandonRun(files);
        throw;
    }
}
