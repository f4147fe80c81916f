// The lightmap output stage; see lightmaps.h.
#include "bakelux/lightmaps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "bakelux/MathVect.h"
#include "bakelux/bakelux.h"
#include "bakelux/bounce.h"
#include "bakelux/level_lightmaps.h"
#include "bakelux/shadowc.h"
#include "formats/lmdb.h"
#include "formats/run.h"

namespace {

// Lit records on their way from the lighting threads to the writing
// thread, which lights records too while the one it has to write next is
// not ready. The lit triangles are numbered as jobs in triangle order; job
// j's record goes to slot j % slots.size(). What is made but not yet
// written stays bounded: a job is taken only while its slot is free (j <
// taken + slots.size()) and its lumels fit the budget together with those
// of the jobs taken but not yet written; the job the writer needs next can
// always be taken, so the writer never waits for nothing.
struct LitRecordQueue {
    enum SlotState : uint8_t { kSlotEmpty, kSlotReady, kSlotFailed };
    struct Slot {
        ArgbImage record;
        SlotState state = kSlotEmpty;
    };

    std::mutex lock;
    std::condition_variable roomFreed;   // the writer took a record, or the threads must stop
    std::condition_variable recordDone;  // the record the writer waits for is filed
    const LightingSetup* setup = nullptr;
    LightmapFormat format;
    const std::vector<uint32_t>* jobs = nullptr;  // the plan's lit triangles
    size_t nextJob = 0;          // the first job nobody has taken
    size_t taken = 0;            // records the writer has taken
    uint64_t waitingLumels = 0;  // of the jobs taken but not yet written
    uint64_t lumelBudget = 0;
    size_t awaited = std::numeric_limits<size_t>::max();  // the job the writer waits for
    size_t idleThreads = 0;      // lighting threads waiting for room
    bool stopping = false;
    std::vector<Slot> slots;
};

// The lighting threads of the running stage and their queue. They read the
// run's data until they are gone, so whoever owns them stops and joins them
// before leaving, also when the stage ends the run with an error.
struct LightingThreads {
    LitRecordQueue queue;
    std::vector<std::thread> threads;

    LightingThreads() = default;
    LightingThreads(const LightingThreads&) = delete;
    LightingThreads& operator=(const LightingThreads&) = delete;
    ~LightingThreads() { stop(); }

    void stop() {
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            queue.stopping = true;
        }
        queue.roomFreed.notify_all();
        for (std::thread& thread : threads) thread.join();
        threads.clear();
    }
};

// Bounds on the records made but not yet written, per lighting thread: the
// lumels of a few lightmaps of the largest size, and slots enough that
// small lightmaps rarely make a thread wait.
constexpr uint64_t kLargestLightmapsPerThread = 4;
constexpr size_t kSlotsPerThread = 64;

// Only the writing thread ends the run; the lighting threads report a
// failure through their record's slot. Running out of memory is turned
// into the run's memory error line by the driver.
[[noreturn]] void outOfMemory() { throw std::bad_alloc(); }

[[noreturn]] void writeFailed(const std::string& name) { failRun("Error writing file [%s].", name.c_str()); }

// Lumels along one side: the extent over the lumel size, halves to even,
// at most maxSize; tooLarge when that cut it.
uint16_t lumelsAlong(float extent, float lumelSize, int32_t maxSize, bool& tooLarge) {
    const float count = std::nearbyint(extent / lumelSize);
    const float limit = float(maxSize);
    if (!(count <= limit)) {  // NaN counts as too large
        tooLarge = true;
        return uint16_t(maxSize);
    }
    return count > 0.0f ? uint16_t(count) : uint16_t{0};
}

// The filter's work image grows to the largest lightmap its worker has
// filtered, rather than starting at LIGHTMAP.MAX_SIZE square: at the
// largest sizes that would be gigabytes per worker for lightmaps that
// are mostly small. Only the top-left width x height part is ever read.
bool fitWorkImage(ArgbImage& work, uint16_t width, uint16_t height) {
    if (work.valid && work.width >= width && work.height >= height) return true;
    createImage(std::max(work.width, width), std::max(work.height, height), work);
    return work.valid;
}

size_t clampIndex(int64_t i, size_t size) { return i < 0 ? 0 : (size_t(i) >= size ? size - 1 : size_t(i)); }

// Triangle t goes into the database with a lightmap: its subset is not
// disabled (no subset counts as enabled) and it has a lightmap. The subset
// is the one planning found for it.
bool triangleGetsLightmap(const TriangleData& tri, const std::vector<uint8_t>& disabledSubsets) {
    const uint16_t subset = tri.subsetIndex;
    const bool disabled = subset != kNoIndex && subset < disabledSubsets.size() && disabledSubsets[subset] != 0;
    return !disabled && tri.hasLightmap;
}

LightingSetup runLightingSetup(const BakeluxState& state, const ShadowScene* shadows, const LightGrid* lightGrid) {
    LightingSetup setup;
    setup.triangles = &state.triangleTable;
    setup.mesh = &state.sceneMesh;
    setup.lights = &state.lights;
    setup.shadows = shadows;
    setup.shadowsEnabled = state.shadowsEnabled;
    setup.highQualityShadows = state.highQualityShadows;
    setup.sceneDiagonal = state.sceneDiagonal;
    setup.ambient = PackedColor(state.settings.ambient.COLOR);
    setup.recordSegments = state.recordShadowSegments;
    setup.lightGrid = lightGrid;
    return setup;
}

void openDatabase(LightmapOutput& output, RunFiles& files, const std::string& baseName, uint32_t triangleCount) {
    output.fileName = baseName + ".lmdb";
    if (!openFile(stageOutput(files, output.fileName), kOpenWrite, output.file)) writeFailed(output.fileName);
    if (!writeLmdbHeader(output.file, triangleCount, uint16_t(output.format.maxSize))) writeFailed(output.fileName);
}

void warnIfTooLarge(BakeluxState& state, const LightmapOutput& output, const TriangleData& tri, uint32_t t) {
    if (!lightmapSize(tri, output.format.lumelSize, output.format.maxSize).tooLarge) return;
    char text[64];
    std::snprintf(text, sizeof text, "\n- Warning! triangle #%u too large.", unsigned(t));
    logLine(state, text);
}

// The records of all triangles in triangle order, with the progress text
// before each and the too-large warning of a lightmap before its record.
// takeLit(job, record) hands over the record of the plan's job-th lit
// triangle (false when memory ran out making it); it is asked in job order.
template <typename TakeLit>
void writeRecords(BakeluxState& state, LightmapOutput& output, const LightmapPlan& plan, TakeLit&& takeLit) {
    const TriangleTable& triangles = state.triangleTable;
    const uint32_t count = uint32_t(plan.actions.size());
    size_t job = 0;
    unsigned shownPercent = ~0u;
    for (uint32_t t = 0; t < count; ++t) {
        // The text goes out before every triangle; a flush only when its
        // percentage changes, since an unchanged text shows nothing new.
        const unsigned percent = unsigned((uint64_t{t} + 1) * 100 / count);
        std::printf("\rCreating lightmaps... %u%%   ", percent);
        if (percent != shownPercent) std::fflush(stdout);
        shownPercent = percent;
        if (plan.actions[t] == kNoLightmap) {
            writeRecord(output, output.emptyImage);
            continue;
        }
        warnIfTooLarge(state, output, triangles[t], t);
        if (plan.actions[t] == kLitLightmap && !takeLit(job++, output.lastRecord)) outOfMemory();
        writeRecord(output, output.lastRecord);
    }
}

uint64_t jobLumels(const LitRecordQueue& queue, size_t job) {
    const TriangleData& tri = (*queue.setup->triangles)[(*queue.jobs)[job]];
    const LightmapSize size = lightmapSize(tri, queue.format.lumelSize, queue.format.maxSize);
    return uint64_t(size.width) * size.height;
}

// Takes the next job when the bounds allow it; the caller holds the lock.
bool takeJob(LitRecordQueue& queue, size_t& job) {
    if (queue.nextJob >= queue.jobs->size() || queue.nextJob >= queue.taken + queue.slots.size()) return false;
    const uint64_t lumels = jobLumels(queue, queue.nextJob);
    if (queue.nextJob > queue.taken && queue.waitingLumels + lumels > queue.lumelBudget) return false;
    queue.waitingLumels += lumels;
    job = queue.nextJob++;
    return true;
}

// Makes job's record with worker, the lock released meanwhile, and files it.
void lightJob(LitRecordQueue& queue, std::unique_lock<std::mutex>& hold, LightingWorker& worker, size_t job) {
    hold.unlock();
    ArgbImage record;
    bool made = false;
    try {
        made = makeLitRecord(*queue.setup, worker, queue.format, (*queue.jobs)[job], record);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    hold.lock();
    LitRecordQueue::Slot& slot = queue.slots[job % queue.slots.size()];
    slot.record = std::move(record);
    slot.state = made ? LitRecordQueue::kSlotReady : LitRecordQueue::kSlotFailed;
}

// One lighting thread: takes jobs while there is room and lights them with
// its own worker, until every job is taken.
void lightRecords(LitRecordQueue& queue, LightingWorker& worker) {
    std::unique_lock<std::mutex> hold(queue.lock);
    while (!queue.stopping && queue.nextJob < queue.jobs->size()) {
        size_t job;
        if (!takeJob(queue, job)) {
            ++queue.idleThreads;
            queue.roomFreed.wait(hold);
            --queue.idleThreads;
            continue;
        }
        lightJob(queue, hold, worker, job);
        if (queue.awaited == job) queue.recordDone.notify_one();
    }
}

// The writer's side: job's record, lit by this thread with worker if nobody
// has taken it, and other jobs lit meanwhile while it is not ready. False
// when memory ran out making it.
bool takeLitRecord(LitRecordQueue& queue, LightingWorker& worker, size_t job, ArgbImage& record) {
    std::unique_lock<std::mutex> hold(queue.lock);
    LitRecordQueue::Slot& slot = queue.slots[job % queue.slots.size()];
    while (slot.state == LitRecordQueue::kSlotEmpty) {
        size_t other;
        if (takeJob(queue, other)) {
            lightJob(queue, hold, worker, other);
            continue;
        }
        // Job is being lit on another thread, and no other job has room.
        queue.awaited = job;
        queue.recordDone.wait(hold);
        queue.awaited = std::numeric_limits<size_t>::max();
    }
    const bool made = slot.state == LitRecordQueue::kSlotReady;
    record = std::move(slot.record);
    slot.record = ArgbImage{};
    slot.state = LitRecordQueue::kSlotEmpty;
    queue.waitingLumels -= jobLumels(queue, job);
    queue.taken = job + 1;
    if (queue.idleThreads > 0) queue.roomFreed.notify_all();
    return made;
}

// Starts a lighting thread for each worker from the second on, up to
// threadCount workers in all; a thread the system refuses is simply not
// there (this thread lights what is left).
void startLightingThreads(LightingThreads& running, std::vector<LightingWorker>& workers, size_t threadCount) {
    try {
        running.threads.reserve(threadCount);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (size_t i = 1; i < threadCount; ++i) {
        LightingWorker& worker = workers[i];
        try {
            running.threads.emplace_back(lightRecords, std::ref(running.queue), std::ref(worker));
        } catch (const std::system_error&) {
            return;
        }
    }
}

// Lights the plan's lit triangles on threadCount threads, this one
// included, while this thread writes every record in order.
void writeRecordsThreaded(BakeluxState& state, LightmapOutput& output, const LightingSetup& setup,
                          const LightmapPlan& plan, size_t threadCount) {
    LightingThreads running;
    LitRecordQueue& queue = running.queue;
    queue.setup = &setup;
    queue.format = output.format;
    queue.jobs = &plan.lit;
    const uint64_t largest = uint64_t(std::max(output.format.maxSize, 0));
    queue.lumelBudget = kLargestLightmapsPerThread * threadCount * largest * largest;
    queue.slots.resize(threadCount * kSlotsPerThread);
    startLightingThreads(running, state.lightingWorkers, threadCount);
    LightingWorker& worker = state.lightingWorkers.front();
    writeRecords(state, output, plan,
                 [&](size_t job, ArgbImage& record) { return takeLitRecord(queue, worker, job, record); });
    running.stop();
}

// A record of the whole level's lightmaps: job's lightmap, filtered
// (seamlessly when asked) unless option F is given. The unfiltered
// lightmaps stay as they are; the seamless filter reads them all.
bool finishLevelRecord(const LevelLightmaps& level, const LightmapFormat& format, bool seamless, size_t job,
                       ArgbImage& record) {
    const ArgbImage& lit = level.images[job];
    createImage(lit.width, lit.height, record);
    if (!record.valid) return false;
    if (!format.filterEnabled) {
        record.pixels = lit.pixels;
    } else if (seamless) {
        filterSeamless(level, uint32_t(job), record);
    } else {
        filterLightmap(record, lit);
    }
    return true;
}

// Lights the whole level first, runs the passes that read across
// lightmaps, then writes every record in order.
void writeRecordsFromLevel(BakeluxState& state, LightmapOutput& output, const LightingSetup& setup,
                           const LightmapPlan& plan) {
    LevelLightmaps level;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point lightingStart = Clock::now();
    lightLevel(state, setup, plan, output.format, level);
    state.counters.levelLightingSeconds = std::chrono::duration<double>(Clock::now() - lightingStart).count();
    const bool seamless = state.settings.lightmap.SEAMLESS;
    if (seamless) {
        findGridNeighbours(state.sceneMesh, state.triangleTable, plan, output.format.lumelSize, level);
        fillEnclosedFromNeighbours(level);
    }
    if (bounceEnabled(state.settings) && setup.indirect) {
        bounceLevel(state, setup, *setup.indirect, PackedColor(state.settings.ambient.COLOR), plan, level);
    }
    writeRecords(state, output, plan, [&](size_t job, ArgbImage& record) {
        return finishLevelRecord(level, output.format, seamless, job, record);
    });
}

// What the workers counted, into the run's counters.
void addWorkerCounts(BakeluxState& state) {
    for (const LightingWorker& worker : state.lightingWorkers) {
        state.counters.shadowRays += worker.rays.rayCounter;
        state.counters.litLumels += worker.litLumels;
        state.counters.skyRays += worker.indirectCounts.skyRays;
        state.counters.occlusionRays += worker.indirectCounts.occlusionRays;
        state.counters.shadingThreadSeconds += worker.indirectCounts.shadingSeconds;
        state.counters.hemisphereThreadSeconds += worker.indirectCounts.hemisphereSeconds;
    }
}

}  // namespace

LightmapSize lightmapSize(const TriangleData& triangle, float lumelSize, int32_t maxSize) {
    LightmapSize size;
    size.width = lumelsAlong(triangle.width, lumelSize, maxSize, size.tooLarge);
    size.height = lumelsAlong(triangle.height, lumelSize, maxSize, size.tooLarge);
    return size;
}

bool planLightmaps(const TriangleTable& triangles, const std::vector<uint8_t>& disabledSubsets,
                   const LightmapFormat& format, LightmapPlan& plan) {
    try {
        plan.actions.assign(triangles.size(), kNoLightmap);
        plan.lit.clear();
        // The lightmap made most recently (lit or copied): its triangle and size.
        const TriangleData* last = nullptr;
        uint16_t lastWidth = 0, lastHeight = 0;
        for (size_t t = 0; t < triangles.size(); ++t) {
            const TriangleData& tri = triangles[t];
            if (!triangleGetsLightmap(tri, disabledSubsets)) continue;
            const LightmapSize size = lightmapSize(tri, format.lumelSize, format.maxSize);
            // Equal frames give equal sizes; the size test only guards the copy.
            if (last && equalFrames(tri, *last) && size.width == lastWidth && size.height == lastHeight) {
                plan.actions[t] = kCopiedLightmap;
            } else {
                plan.actions[t] = kLitLightmap;
                plan.lit.push_back(uint32_t(t));
            }
            last = &tri;
            lastWidth = size.width;
            lastHeight = size.height;
        }
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

void filterLightmap(ArgbImage& image, const ArgbImage& work) {
    const size_t w = image.width, h = image.height, stride = work.width;
    if (w == 0 || h == 0 || w > work.width || h > work.height) return;
    const PackedColor* source = work.pixels.data();
    boxFilter3x3(int64_t(w), int64_t(h), [&](int64_t x, int64_t y) {
        return source[clampIndex(y, h) * stride + clampIndex(x, w)];
    }, image.pixels.data());
}

void lightTriangle(const LightingSetup& setup, LightingWorker& worker, uint32_t t, ArgbImage& image) {
    const TriangleData& tri = (*setup.triangles)[t];
    shadeLightmap(setup, worker, t, image, tri.origin, tri.uSpan, tri.vSpan, tri.normal);
}

bool makeLitRecord(const LightingSetup& setup, LightingWorker& worker, const LightmapFormat& format, uint32_t t,
                   ArgbImage& record) {
    const TriangleData& tri = (*setup.triangles)[t];
    const LightmapSize size = lightmapSize(tri, format.lumelSize, format.maxSize);
    createImage(size.width, size.height, record);
    if (!record.valid) return false;
    // A lit triangle has a lightmap, so selectLights marks its lights.
    if (selectLights(setup, worker, t)) lightTriangle(setup, worker, t, record);
    if (worker.samplesFailed) {
        worker.samplesFailed = false;
        return false;
    }
    if (format.filterEnabled) {
        ArgbImage& work = worker.filterWorkImage;
        if (!fitWorkImage(work, record.width, record.height)) return false;
        blitImage(record, work, 0, 0);
        filterLightmap(record, work);
    }
    return true;
}

void writeRecord(LightmapOutput& output, const ArgbImage& image) {
    if (!writeImage(output.file, image)) writeFailed(output.fileName);
}

void writeLightmaps(BakeluxState& state) {
    const uint32_t count = state.sceneMesh.header.triangleCount;
    ShadowScene scene;
    // Sky light, occlusion and bounces trace the level also without shadows:
    // they are not the lights' shadows.
    const bool indirect = indirectNeedsRays(state.settings);
    if ((state.shadowsEnabled || indirect) &&
        !prepareShadowScene(scene, state.octree, state.triangleTable, state.sceneMesh, state.textureImages,
                            state.settings.collision.SAFE_DISTANCE, state.alphaShadows)) {
        outOfMemory();
    }
    LightGrid lightGrid;
    buildLightGrid(lightGrid, state.lights);
    LightingSetup setup = runLightingSetup(state, state.shadowsEnabled ? &scene : nullptr, &lightGrid);
    const IndirectLighting indirectLight = indirectLighting(state.settings, &scene.rays, state.triangleTable,
                                                            state.skySubsets, state.settings.collision.SAFE_DISTANCE);
    if (indirect) setup.indirect = &indirectLight;
    // The ambient colour does not bounce: the bounce passes add it last.
    if (bounceEnabled(state.settings)) setup.ambient = 0;
    if (state.lightingWorkers.empty()) createLightingWorkers(state);

    LightmapOutput output;
    output.format.lumelSize = state.settings.lightmap.LUMEL_SIZE;
    output.format.maxSize = state.settings.lightmap.MAX_SIZE;
    output.format.filterEnabled = state.filterEnabled;
    LightmapPlan plan;
    if (!planLightmaps(state.triangleTable, state.disabledSubsets, output.format, plan)) outOfMemory();
    CleanSampling clean;
    if (cleanSamplingWanted(state.settings.lightmap)) {
        prepareCleanSampling(clean, state.settings.lightmap, output.format.lumelSize,
                             state.settings.collision.SAFE_DISTANCE, state.sceneMesh, state.triangleTable, plan.actions);
        setup.clean = &clean;
    }
    // No more threads than lightmaps to light.
    const size_t threadCount = std::min(state.lightingWorkers.size(), plan.lit.size());
    for (size_t i = 0; i < std::max<size_t>(threadCount, 1); ++i) {
        if (!prepareLightingWorker(setup, state.lightingWorkers[i])) outOfMemory();
    }

    openDatabase(output, state.files, state.baseName, count);
    createImage(0, 0, output.emptyImage);
    if (needsWholeLevel(state.settings)) {
        writeRecordsFromLevel(state, output, setup, plan);
    } else if (threadCount > 1) {
        writeRecordsThreaded(state, output, setup, plan, threadCount);
    } else {
        LightingWorker& worker = state.lightingWorkers.front();
        writeRecords(state, output, plan, [&](size_t job, ArgbImage& record) {
            return makeLitRecord(setup, worker, output.format, plan.lit[job], record);
        });
    }
    addWorkerCounts(state);

    freeImage(output.emptyImage);
    // Closing flushes the last records: a failure there loses them.
    if (!closeFile(output.file)) writeFailed(output.fileName);
    freeImage(output.lastRecord);
    releaseShadowScene(scene);
    std::printf("\r* Lightmaps created successfully.\n");
    std::fflush(stdout);
}
