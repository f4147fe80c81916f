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

// Lit records handed from the lighting threads to the writing thread. The
// lit triangles are numbered as jobs in triangle order; job j's record goes
// to slot j % window. A thread takes job j only once j < taken + window,
// that is once the writer has taken the record that used the slot before,
// so at most `window` records are ever made but not yet written.
struct LitRecordQueue {
    enum SlotState : uint8_t { kSlotEmpty, kSlotReady, kSlotFailed };
    struct Slot {
        ArgbImage record;
        SlotState state = kSlotEmpty;
    };

    std::mutex lock;
    std::condition_variable slotFreed;   // the writer took a record, or the threads must stop
    std::condition_variable recordDone;  // a thread finished a record
    const std::vector<uint32_t>* jobs = nullptr;  // the plan's lit triangles
    size_t nextJob = 0;   // the first job no thread has taken
    size_t taken = 0;     // records the writer has taken
    size_t awaited = std::numeric_limits<size_t>::max();  // the job the writer waits for
    bool stopping = false;
    std::vector<Slot> slots;  // the window
};

// The lighting threads of the running stage. A run that ends early stops
// and joins them first: they read the run's data until they are gone.
struct LightingThreads {
    LitRecordQueue queue;
    std::vector<std::thread> threads;
};

LightingThreads* runningThreads = nullptr;

// Records each lighting thread may have waiting to be written: enough that
// a slow lightmap rarely holds up the others.
constexpr size_t kRecordsPerThread = 4;

void stopLightingThreads() {
    LightingThreads* running = runningThreads;
    if (!running) return;
    runningThreads = nullptr;
    {
        std::lock_guard<std::mutex> hold(running->queue.lock);
        running->queue.stopping = true;
    }
    running->queue.slotFreed.notify_all();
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
    for (uint32_t t = 0; t < count; ++t) {
        std::printf("\rCreating lightmaps... %u%%   ", unsigned((uint64_t{t} + 1) * 100 / count));
        std::fflush(stdout);
        if (plan.actions[t] == kNoLightmap) {
            writeRecord(output, output.emptyImage);
            continue;
        }
        warnIfTooLarge(output, triangles[t], t);
        if (plan.actions[t] == kLitLightmap && !takeLit(job++, output.lastRecord)) outOfMemory();
        writeRecord(output, output.lastRecord);
    }
}

// One lighting thread: takes the next job while the window has room,
// makes its record with its own worker and hands it over.
void lightRecords(LitRecordQueue& queue, const LightingSetup& setup, LightingWorker& worker,
                  const LightmapFormat& format) {
    const std::vector<uint32_t>& jobs = *queue.jobs;
    const size_t window = queue.slots.size();
    for (;;) {
        size_t job;
        {
            std::unique_lock<std::mutex> hold(queue.lock);
            queue.slotFreed.wait(hold, [&] {
                return queue.stopping || queue.nextJob >= jobs.size() || queue.nextJob < queue.taken + window;
            });
            if (queue.stopping || queue.nextJob >= jobs.size()) return;
            job = queue.nextJob++;
        }
        ArgbImage record;
        bool made = false;
        try {
            made = makeLitRecord(setup, worker, format, jobs[job], record);
        } catch (const std::bad_alloc&) {
            made = false;
        }
        std::lock_guard<std::mutex> hold(queue.lock);
        LitRecordQueue::Slot& slot = queue.slots[job % window];
        slot.record = std::move(record);
        slot.state = made ? LitRecordQueue::kSlotReady : LitRecordQueue::kSlotFailed;
        if (queue.awaited == job) queue.recordDone.notify_one();
    }
}

// The writer's side: waits for job's record and frees its slot.
bool takeLitRecord(LitRecordQueue& queue, size_t job, ArgbImage& record) {
    std::unique_lock<std::mutex> hold(queue.lock);
    LitRecordQueue::Slot& slot = queue.slots[job % queue.slots.size()];
    queue.awaited = job;
    queue.recordDone.wait(hold, [&] { return slot.state != LitRecordQueue::kSlotEmpty; });
    queue.awaited = std::numeric_limits<size_t>::max();
    const bool made = slot.state == LitRecordQueue::kSlotReady;
    record = std::move(slot.record);
    slot.record = ArgbImage{};
    slot.state = LitRecordQueue::kSlotEmpty;
    queue.taken = job + 1;
    hold.unlock();
    queue.slotFreed.notify_one();
    return made;
}

// Starts up to threadCount lighting threads, one per worker; gives how many
// started (a thread the system refuses is simply not there).
size_t startLightingThreads(LightingThreads& running, const LightingSetup& setup, const LightmapFormat& format,
                            size_t threadCount) {
    try {
        running.threads.reserve(threadCount);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (size_t i = 0; i < threadCount; ++i) {
        LightingWorker& worker = runState.lightingWorkers[i];
        try {
            running.threads.emplace_back(lightRecords, std::ref(running.queue), std::cref(setup), std::ref(worker),
                                         std::cref(format));
        } catch (const std::system_error&) {
            break;
        }
    }
    return running.threads.size();
}

// Lights the plan's lit triangles on up to one thread per worker while
// this thread writes every record in order.
void writeRecordsThreaded(LightmapOutput& output, const LightingSetup& setup, const LightmapPlan& plan,
                          size_t threadCount) {
    LightingThreads running;
    running.queue.jobs = &plan.lit;
    try {
        running.queue.slots.resize(threadCount * kRecordsPerThread);
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    runningThreads = &running;
    if (startLightingThreads(running, setup, output.format, threadCount) == 0) {
        runningThreads = nullptr;
        LightingWorker& worker = runState.lightingWorkers.front();
        writeRecords(output, *setup.triangles, plan, [&](size_t job, ArgbImage& record) {
            return makeLitRecord(setup, worker, output.format, plan.lit[job], record);
        });
        return;
    }
    writeRecords(output, *setup.triangles, plan,
                 [&](size_t job, ArgbImage& record) { return takeLitRecord(running.queue, job, record); });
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
