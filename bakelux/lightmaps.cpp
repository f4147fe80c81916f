// The lightmap output stage; see lightmaps.h.
#include "bakelux/lightmaps.h"

#include <algorithm>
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
#include "bakelux/shadowc.h"
#include "bakelux/sse.h"
#include "formats/lmdb.h"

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

// The lighting threads of the running stage. A run that ends early stops
// and joins them first: they read the run's data until they are gone.
struct LightingThreads {
    LitRecordQueue queue;
    std::vector<std::thread> threads;
};

LightingThreads* runningThreads = nullptr;

// Bounds on the records made but not yet written, per lighting thread: the
// lumels of a few lightmaps of the largest size, and slots enough that
// small lightmaps rarely make a thread wait.
constexpr uint64_t kLargestLightmapsPerThread = 4;
constexpr size_t kSlotsPerThread = 64;

void stopLightingThreads() {
    LightingThreads* running = runningThreads;
    if (!running) return;
    runningThreads = nullptr;
    {
        std::lock_guard<std::mutex> hold(running->queue.lock);
        running->queue.stopping = true;
    }
    running->queue.roomFreed.notify_all();
    for (std::thread& thread : running->threads) thread.join();
    running->threads.clear();
}

// Only the writing thread ends the run; the lighting threads report a
// failure through their record's slot.
[[noreturn]] void outOfMemory() {
    stopLightingThreads();
    std::printf("ERROR: Not enough memory.\n");
    fatalExit(1);
}

[[noreturn]] void writeFailed(const std::string& name) {
    stopLightingThreads();
    std::printf("Error writing file [%s].\n", name.c_str());
    fatalExit(1);
}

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

bool sameFrame(const TriangleData& tri, Vec3f origin, Vec3f uSpan, Vec3f vSpan) {
    return vecEqual(tri.origin, origin) && vecEqual(tri.uSpan, uSpan) && vecEqual(tri.vSpan, vSpan);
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
// is the one planning found for it (subsetOfTriangle's answer).
bool triangleGetsLightmap(const TriangleData& tri, const std::vector<uint8_t>& disabledSubsets) {
    const uint16_t subset = tri.subsetIndex;
    const bool disabled = subset != kNoIndex && subset < disabledSubsets.size() && disabledSubsets[subset] != 0;
    return !disabled && tri.hasLightmap;
}

LightingSetup runLightingSetup(const ShadowScene* shadows) {
    LightingSetup setup;
    setup.triangles = &runState.triangleTable;
    setup.mesh = &runState.sceneMesh;
    setup.shadows = shadows;
    setup.shadowsEnabled = runState.shadowsEnabled;
    setup.highQualityShadows = runState.highQualityShadows;
    setup.sceneDiagonal = runState.sceneDiagonal;
    setup.ambient = PackedColor(AMBIENT_GLOBAL.COLOR);
    setup.maxSize = LIGHTMAP.MAX_SIZE;
    return setup;
}

void openDatabase(LightmapOutput& output, uint32_t triangleCount) {
    output.fileName = runState.baseName + ".lmdb";
    if (!openFile(output.fileName, kOpenWrite, output.file)) writeFailed(output.fileName);
    if (!writeLmdbHeader(output.file, triangleCount, uint16_t(output.format.maxSize))) writeFailed(output.fileName);
}

void warnIfTooLarge(const LightmapOutput& output, const TriangleData& tri, uint32_t t) {
    if (!lightmapSize(tri, output.format.lumelSize, output.format.maxSize).tooLarge) return;
    char text[64];
    std::snprintf(text, sizeof text, "\n- Warning! triangle #%u too large.", unsigned(t));
    logLine(text);
}

// The records of all triangles in triangle order, with the progress text
// before each and the too-large warning of a lightmap before its record.
// takeLit(job, record) hands over the record of the plan's job-th lit
// triangle (false when memory ran out making it); it is asked in job order.
template <typename TakeLit>
void writeRecords(LightmapOutput& output, const TriangleTable& triangles, const LightmapPlan& plan, TakeLit&& takeLit) {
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
        warnIfTooLarge(output, triangles[t], t);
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
void startLightingThreads(LightingThreads& running, size_t threadCount) {
    try {
        running.threads.reserve(threadCount);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (size_t i = 1; i < threadCount; ++i) {
        LightingWorker& worker = runState.lightingWorkers[i];
        try {
            running.threads.emplace_back(lightRecords, std::ref(running.queue), std::ref(worker));
        } catch (const std::system_error&) {
            return;
        }
    }
}

// Lights the plan's lit triangles on threadCount threads, this one
// included, while this thread writes every record in order.
void writeRecordsThreaded(LightmapOutput& output, const LightingSetup& setup, const LightmapPlan& plan,
                          size_t threadCount) {
    LightingThreads running;
    LitRecordQueue& queue = running.queue;
    queue.setup = &setup;
    queue.format = output.format;
    queue.jobs = &plan.lit;
    const uint64_t largest = uint64_t(std::max(output.format.maxSize, 0));
    queue.lumelBudget = kLargestLightmapsPerThread * threadCount * largest * largest;
    try {
        queue.slots.resize(threadCount * kSlotsPerThread);
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    runningThreads = &running;
    startLightingThreads(running, threadCount);
    LightingWorker& worker = runState.lightingWorkers.front();
    writeRecords(output, *setup.triangles, plan,
                 [&](size_t job, ArgbImage& record) { return takeLitRecord(queue, worker, job, record); });
    stopLightingThreads();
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
        // The lightmap made most recently (lit or copied): its frame and size.
        bool haveLast = false;
        Vec3f lastOrigin, lastUSpan, lastVSpan;
        uint16_t lastWidth = 0, lastHeight = 0;
        for (size_t t = 0; t < triangles.size(); ++t) {
            const TriangleData& tri = triangles[t];
            if (!triangleGetsLightmap(tri, disabledSubsets)) continue;
            const LightmapSize size = lightmapSize(tri, format.lumelSize, format.maxSize);
            // Equal frames give equal sizes; the size test only guards the copy.
            if (haveLast && sameFrame(tri, lastOrigin, lastUSpan, lastVSpan) && size.width == lastWidth &&
                size.height == lastHeight) {
                plan.actions[t] = kCopiedLightmap;
            } else {
                plan.actions[t] = kLitLightmap;
                plan.lit.push_back(uint32_t(t));
            }
            haveLast = true;
            lastOrigin = tri.origin;
            lastUSpan = tri.uSpan;
            lastVSpan = tri.vSpan;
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
    for (size_t y = 0; y < h; ++y) {
        const size_t rows[3] = {clampIndex(int64_t(y) - 1, h), y, clampIndex(int64_t(y) + 1, h)};
        for (size_t x = 0; x < w; ++x) {
            const size_t columns[3] = {clampIndex(int64_t(x) - 1, w), x, clampIndex(int64_t(x) + 1, w)};
            uint32_t sum[4] = {0, 0, 0, 0};
            for (size_t row : rows) {
                for (size_t column : columns) {
                    const PackedColor p = source[row * stride + column];
                    for (int channel = 0; channel < 4; ++channel) sum[channel] += (p >> (channel * 8)) & 0xFF;
                }
            }
            PackedColor filtered = 0;
            for (int channel = 0; channel < 4; ++channel) filtered |= (sum[channel] / 9) << (channel * 8);
            image.pixels[y * w + x] = filtered;
        }
    }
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

void allocateShadowSamples() {
    // The oversampling buffers grow, per worker, to what the lightmaps it
    // lights need: sizing them for the largest lightmap possible would cost
    // (M + 1)^2 entries per light and thread.
    for (LightingWorker& worker : runState.lightingWorkers) {
        std::vector<PackedColor>().swap(worker.shadowSamples);
        std::vector<uint32_t>().swap(worker.sampleStamps);
        worker.lightmapSerial = 0;
        worker.samplesFailed = false;
    }
}

void writeLightmaps() {
    const uint32_t count = runState.sceneMesh.header.triangleCount;
    ShadowScene scene;
    if (runState.shadowsEnabled &&
        !prepareShadowScene(scene, runState.octree, runState.triangleTable, runState.sceneMesh,
                            runState.textureImages, COLLISION.SAFE_DISTANCE, runState.alphaShadows)) {
        outOfMemory();
    }
    const LightingSetup setup = runLightingSetup(runState.shadowsEnabled ? &scene : nullptr);
    if (runState.lightingWorkers.empty()) createLightingWorkers();

    LightmapOutput output;
    output.format.lumelSize = LIGHTMAP.LUMEL_SIZE;
    output.format.maxSize = LIGHTMAP.MAX_SIZE;
    output.format.filterEnabled = runState.filterEnabled;
    LightmapPlan plan;
    if (!planLightmaps(runState.triangleTable, runState.disabledSubsets, output.format, plan)) outOfMemory();
    // No more threads than lightmaps to light.
    const size_t threadCount = std::min(runState.lightingWorkers.size(), plan.lit.size());
    for (size_t i = 0; i < std::max<size_t>(threadCount, 1); ++i) {
        if (!prepareLightingWorker(setup, runState.lightingWorkers[i])) outOfMemory();
    }

    openDatabase(output, count);
    createImage(0, 0, output.emptyImage);
    if (threadCount > 1) {
        writeRecordsThreaded(output, setup, plan, threadCount);
    } else {
        LightingWorker& worker = runState.lightingWorkers.front();
        writeRecords(output, runState.triangleTable, plan, [&](size_t job, ArgbImage& record) {
            return makeLitRecord(setup, worker, output.format, plan.lit[job], record);
        });
    }

    freeImage(output.emptyImage);
    // Closing flushes the last records: a failure there loses them.
    if (!closeFile(output.file)) writeFailed(output.fileName);
    freeImage(output.lastRecord);
    releaseShadowScene(scene);
    std::printf("\r* Lightmaps created successfully.\n");
    std::fflush(stdout);
}
