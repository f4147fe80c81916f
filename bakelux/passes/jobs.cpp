// The job runner. See jobs.h.
#include "bakelux/passes/jobs.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Jobs handed out one at a time to the threads of forEachJob.
struct JobQueue {
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::exception_ptr failure;  // the first exception a job threw
};

// The progress text of a pass, shown for every count of jobs done in turn,
// so the console text is the same whatever the threads' timing.
struct JobProgress {
    const char* text = nullptr;  // none: no text
    size_t total = 0;
    size_t shownDone = 0;
    unsigned shownPercent = ~0u;
};

void showProgress(JobProgress& progress, size_t done) {
    if (!progress.text) return;
    for (size_t k = progress.shownDone; k <= done; ++k) {
        const unsigned percent = progress.total == 0 ? 100u : unsigned(uint64_t(k) * 100 / progress.total);
        if (percent == progress.shownPercent) continue;
        progress.shownPercent = percent;
        std::printf("\r%s... %u%%   ", progress.text, percent);
    }
    progress.shownDone = done;
    std::fflush(stdout);
}

// Runs the next job nobody has taken on thread `thread`; false when none is
// left or a job has failed.
bool runNextJob(JobQueue& queue, size_t thread, const std::function<void(size_t, size_t)>& work) {
    const size_t job = queue.next.fetch_add(1);
    if (job >= queue.count || queue.failed.load()) return false;
    try {
        work(job, thread);
    } catch (...) {
        std::lock_guard<std::mutex> hold(queue.lock);
        if (!queue.failure) queue.failure = std::current_exception();
        queue.failed.store(true);
    }
    queue.done.fetch_add(1);
    return !queue.failed.load();
}

}  // namespace

void forEachJob(size_t jobs, size_t threads, const char* progressText,
                const std::function<void(size_t job, size_t thread)>& work) {
    JobQueue queue;
    queue.count = jobs;
    JobProgress progress{progressText, jobs};
    {
        // jthreads join when the block ends, also when it ends by an exception.
        std::vector<std::jthread> running;
        running.reserve(threads);
        for (size_t i = 1; i < threads; ++i) {
            running.emplace_back([&queue, &work, i] {
                while (runNextJob(queue, i, work)) {
                }
            });
        }
        // The calling thread works too, one job at a time, and shows the
        // progress between its jobs.
        do {
            showProgress(progress, queue.done.load());
        } while (runNextJob(queue, 0, work));
        for (std::jthread& thread : running) thread.join();
    }
    showProgress(progress, queue.done.load());
    if (queue.failure) std::rethrow_exception(queue.failure);
}

void showWholeProgress(const char* progressText, size_t jobs) {
    JobProgress progress{progressText, jobs};
    showProgress(progress, jobs);
}
