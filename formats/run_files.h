// The files of one run on one level: an exclusive lock on the base name for
// the whole run, and outputs that reach their final names only when the
// whole run has succeeded.
//
// Every program writes each output to a temporary file beside it (the final
// name with ".partial" appended), created fresh: a stale temporary is
// removed first and the new one is made with O_CREAT | O_EXCL | O_NOFOLLOW,
// so nothing planted at its name (a symbolic or hard link) receives the
// bytes. The outputs are committed together at the run's end: each
// temporary is given the permissions of the file it replaces (or the usual
// ones for a new file) and flushed to disk, a journal (base + ".commit")
// lists what goes where, each final name still holding an earlier file is
// moved aside (+ ".previous") and the temporary renamed over it (outputs
// that name others last: pages before the mesh that names them), then the
// earlier files and stale outputs are removed and the journal goes. A
// rename that fails undoes those done before it, so the earlier set stays
// whole. A run killed half-way through leaves the journal, and the next run
// on the same base finishes the renames (or, when one cannot be done, puts
// the earlier files back) before it reads anything, so no program ever
// sees a mixed set. A run that fails, or is ended by SIGINT, SIGTERM or
// SIGHUP, removes its temporaries, so every file that existed before it is
// unchanged.
//
// The journal is a file like any other and is trusted no further than it
// must be: it is read only when it is a regular file of at most
// kMaxJournalBytes written by the same user, and every name it holds must
// be one of the outputs the programs write for this base (see
// isRunOutputName); otherwise the run stops with one line and the journal
// stays for the user to look at.
//
// The lock is an advisory lock (flock) on base + ".lock", created beside
// the outputs (never through a link) and removed at the end; a lock file
// that exists and cannot be written (another user's) is locked through a
// read-only descriptor. A lock that cannot be taken in a folder the run can
// write into ends the run with one line; only in a folder without write
// access does the run go on unlocked: it will fail on its own outputs with
// its usual message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest journal a run reads: far more than the longest real one (a
// line per output, a few hundred bytes each).
constexpr uint64_t kMaxJournalBytes = uint64_t(4) << 20;

struct StagedOutput {
    std::string finalName;
    std::string tempName;
    bool namesOthers = false;  // renamed after the outputs that don't
    unsigned mode = 0644;      // permissions given when committed
};

struct HeldLock {
    std::string name;
    int descriptor = -1;
};

struct RunFiles {
    std::string baseName;
    // Lock files held: the base's own first, then any taken with lockAlso.
    // Empty while unlocked.
    std::vector<HeldLock> locks;
    std::vector<StagedOutput> outputs;
    std::vector<std::string> staleFiles;  // removed when the run commits
    bool committed = false;
    unsigned newFileMode = 0644;  // permissions of a new output (0666 less the umask)

    RunFiles() = default;
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;
    // A move hands over the lock and the staged outputs.
    RunFiles(RunFiles&& other) noexcept;
    RunFiles& operator=(RunFiles&& other) noexcept;
    ~RunFiles();
};

// Takes the run's lock on baseName, or fails the run with "ERROR: [base] is
// in use by another run." when another run holds it (or with one line
// saying why the lock file cannot serve). Then finishes a commit that an
// earlier run on this base left half done. Also makes SIGINT, SIGTERM and
// SIGHUP remove the run's temporaries before the program ends.
void lockRun(RunFiles& files, const std::string& baseName);

// Takes the lock of otherBase as well, held and released with the run's own
// (for a run whose outputs share names with another base's); fails the run
// with "ERROR: [otherBase] is in use by another run." when another run
// holds it. Nothing when otherBase is the run's own base.
void lockAlso(RunFiles& files, const std::string& otherBase);

// The name to write finalName's contents to, with createFreshFile (or a
// writer built on it); a stale file of that name is removed first. Each
// output is staged once. When finalName exists and is not a regular file (a
// folder, say), the output cannot be committed: the empty name is given,
// which every writer refuses, so the caller reports its usual write error
// for finalName.
std::string stageOutput(RunFiles& files, const std::string& finalName, bool namesOthers = false);

// True when name is one of the files the programs write for baseName: its
// meshes, script, database, log, light grid, previews, glTF and page, the pages
// (upper-cased base, ".LM" and the number, TGA or BMP) and the page's
// three.js copies in three/ beside it. Never the scene, the lock, the
// journal or another base's files.
bool isRunOutputName(const std::string& baseName, const std::string& name);

// A file to remove when the run commits (an output of an earlier run that
// this run does not replace).
void removeOnCommit(RunFiles& files, const std::string& name);

// Moves every staged output to its final name and removes the stale files;
// fails the run with "Error writing file [final]." when an output cannot be
// committed (its temporaries are then removed and the earlier files are as
// they were; should even the undoing fail, the journal and the temporaries
// stay for the next run to finish).
void commitOutputs(RunFiles& files);

// Removes the temporaries of a run that did not succeed and releases the
// lock. Safe to call more than once; the destructor calls it.
void abandonRun(RunFiles& files);

// Releases the locks (removing their files); commitOutputs and abandonRun
// leave them held until this or the destructor.
void unlockRun(RunFiles& files);

// The run's temporaries are removed when a termination signal arrives; the
// commit defers such a signal until it is done. Called by lockRun; only
// signals still at their default action are taken over.
void removeTemporariesOnSignals();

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
