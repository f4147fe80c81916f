// The job runner every pass uses: jobs 0 ... N - 1 taken one at a time by
// up to T threads, the calling one among them, with a progress text that is
// the same at every thread count and the first failure handed back to the
// caller.
#pragma once

#include <cstddef>
#include <functional>

// Runs work(job, thread) for every job 0 ... jobs - 1 on up to `threads`
// threads (thread 0 the calling one; at least one). With a progress text the
// calling thread shows "\r<text>... N%   " between its jobs, stepping
// through the percentage of every count of jobs done in turn, so the console
// text is the same at every thread count. The first exception a job throws
// stops the taking of jobs and is thrown again here once every thread has
// stopped.
void forEachJob(size_t jobs, size_t threads, const char* progressText,
                const std::function<void(size_t job, size_t thread)>& work);

// The whole progress text forEachJob shows for `jobs` jobs, at once: what
// rank 0 shows for a pass whose jobs the ranks share.
void showWholeProgress(const char* progressText, size_t jobs);
