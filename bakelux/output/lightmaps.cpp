// The lightmap output stage. See lightmaps.h.
#include "bakelux/output/lightmaps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "bakelux/passes/filter.h"
#include "bakelux/passes/jobs.h"
#include "bakelux/passes/seamless.h"
#include "formats/lmdb.h"
#include "formats/run.h"

namespace {

// Bounds on the records lit but not yet written, per lighting thread: the
// lumels of a few lightmaps of the largest size, and jobs enough that the
// threads rarely wait for each other at the end of a batch.
constexpr uint64_t kLargestLightmapsPerThread = 4;
constexpr size_t kJobsPerThread = 256;

[[noreturn]] void outOfMemory() { throw std::bad_alloc(); }

[[noreturn]] void writeFailed(const std::string& name) { failRun("Error writing file [%s].", name.c_str()); }

void warnIfTooLarge(BakeluxState& state, const LightmapOutput& output, const TriangleData& tri, uint32_t t) {
    if (!lightmapSize(tri, output.format.lumelSize, output.format.maxSize).tooLarge) return;
    char text[64];
    std::snprintf(text, sizeof text, "\n- Warning! triangle #%u too large.", unsigned(t));
    logLine(state, text);
}

void writeHdrRecord(LightmapOutput& output, const HalfImage& image) {
    if (!writeHalfImage(output.hdrFile, image)) writeFailed(output.hdrFileName);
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
            if (output.hdrDatabase) writeHdrRecord(output, HalfImage{});
            continue;
        }
        warnIfTooLarge(state, output, triangles[t], t);
        if (plan.actions[t] == kLitLightmap && !takeLit(job++, output.lastRecord)) outOfMemory();
        writeRecord(output, output.lastRecord);
        if (output.hdrDatabase) writeHdrRecord(output, output.lastHdrRecord);
    }
}

// The batch of streamed records being written: jobs first ... end - 1.
struct StreamBatch {
    size_t first = 0, end = 0;
    std::vector<ArgbImage> records;
};

// Where the batch starting at job first ends: within the job and lumel
// bounds, and at least one job further.
size_t batchEnd(const LightingContext& context, const LightmapPlan& plan, size_t first) {
    const size_t threads = context.workers.size();
    const uint64_t largest = uint64_t(std::max(context.format.maxSize, 0));
    const uint64_t budget = kLargestLightmapsPerThread * threads * largest * largest;
    const size_t lastJob = std::min(plan.lit.size(), first + threads * kJobsPerThread);
    uint64_t lumels = 0;
    size_t end = first;
    while (end < lastJob) {
        const TriangleData& tri = (*context.setup.triangles)[plan.lit[end]];
        const LightmapSize size = lightmapSize(tri, context.format.lumelSize, context.format.maxSize);
        lumels += uint64_t(size.width) * size.height;
        if (end > first && lumels > budget) break;
        ++end;
    }
    return end;
}

// Lights and filters the batch of jobs from first on.
void lightBatch(LightingContext& context, const LightmapPlan& plan, size_t first, StreamBatch& batch) {
    batch.first = first;
    batch.end = batchEnd(context, plan, first);
    batch.records.assign(batch.end - first, ArgbImage{});
    const size_t threads = std::min(context.workers.size(), batch.records.size());
    forEachJob(batch.records.size(), threads, nullptr, [&](size_t k, size_t thread) {
        if (!makeLitRecord(context.setup, context.workers[thread], context.format, plan.lit[first + k],
                           batch.records[k])) {
            throw std::bad_alloc();
        }
    });
}

// How the filter reads beyond a lightmap's edge: repeating the edge, from
// the grid neighbours (LIGHTMAP.SEAMLESS), or from them only where the
// leak guard moved or enclosed lumels (the guard alone).
enum class EdgeReading { kRepeat, kSeamless, kGuarded };

EdgeReading edgeReading(const LightmapSettings& settings) {
    if (settings.SEAMLESS) return EdgeReading::kSeamless;
    return settings.LEAK_GUARD ? EdgeReading::kGuarded : EdgeReading::kRepeat;
}

// A record of the whole level's lightmaps: job's lightmap, filtered
// (reading beyond its edges as `edges` says) unless option F is given. The
// unfiltered lightmaps stay as they are; the seamless filter reads them
// all.
bool finishLevelRecord(const LevelLight& level, const LightmapFormat& format, EdgeReading edges, size_t job,
                       ArgbImage& record) {
    const ArgbImage& lit = level.images[job];
    createImage(lit.width, lit.height, record);
    if (!record.valid) return false;
    if (!format.filterEnabled) {
        record.pixels = lit.pixels;
    } else if (edges == EdgeReading::kSeamless) {
        filterSeamless(level, uint32_t(job), record);
    } else if (edges == EdgeReading::kGuarded) {
        filterGuardedEdges(level, uint32_t(job), record);
    } else {
        filterLightmap(record, lit);
    }
    return true;
}

// The HDR record of job: its float lightmap filtered as finishLevelRecord
// filters, tone-mapped into record and, for the HDR database, rounded to
// half floats into hdrRecord.
bool finishHdrLevelRecord(const LevelLight& level, const LightmapOutput& output, EdgeReading edges, size_t job,
                          ArgbImage& record, HalfImage& hdrRecord) {
    HdrImage filtered;
    if (!output.format.filterEnabled) {
        filtered = level.hdr[job];
    } else if (edges == EdgeReading::kSeamless) {
        filterSeamlessHdr(level, uint32_t(job), filtered);
    } else if (edges == EdgeReading::kGuarded) {
        filterGuardedEdgesHdr(level, uint32_t(job), filtered);
    } else {
        filterHdrLightmap(level.hdr[job], filtered);
    }
    if (!toneMapImage(filtered, output.exposureScale, output.toneCurve, record)) return false;
    if (!output.hdrDatabase) return true;
    hdrRecord.width = filtered.width;
    hdrRecord.height = filtered.height;
    hdrRecord.halves.resize(filtered.pixels.size() * 3);
    for (size_t i = 0; i < filtered.pixels.size(); ++i) {
        hdrRecord.halves[3 * i] = lightToHalf(filtered.pixels[i].r);
        hdrRecord.halves[3 * i + 1] = lightToHalf(filtered.pixels[i].g);
        hdrRecord.halves[3 * i + 2] = lightToHalf(filtered.pixels[i].b);
    }
    return true;
}

}  // namespace

void openHdrLightmapDatabase(BakeluxState& state, const LightmapSettings& settings, LightmapOutput& output) {
    output.hdrLight = true;
    output.exposureScale = std::exp2(settings.EXPOSURE);
    output.toneCurve = settings.TONEMAP == kToneFilmic ? kToneFilmic : kToneClamp;
    if (!settings.HDR) return;
    output.hdrDatabase = true;
    output.hdrFileName = hdrDatabaseName(state.baseName);
    if (!openFile(stageOutput(state.files, output.hdrFileName), kOpenWrite, output.hdrFile)) {
        writeFailed(output.hdrFileName);
    }
    if (!writeHdrLmdbHeader(output.hdrFile, state.sceneMesh.header.triangleCount, uint16_t(output.format.maxSize))) {
        writeFailed(output.hdrFileName);
    }
}

void openLightmapDatabase(BakeluxState& state, const LightmapFormat& format, LightmapOutput& output) {
    output.format = format;
    output.fileName = state.baseName + ".lmdb";
    if (!openFile(stageOutput(state.files, output.fileName), kOpenWrite, output.file)) writeFailed(output.fileName);
    if (!writeLmdbHeader(output.file, state.sceneMesh.header.triangleCount, uint16_t(output.format.maxSize))) {
        writeFailed(output.fileName);
    }
    createImage(0, 0, output.emptyImage);
}

void writeStreamedLightmaps(BakeluxState& state, LightingContext& context, const LightmapPlan& plan,
                            LightmapOutput& output) {
    StreamBatch batch;
    writeRecords(state, output, plan, [&](size_t job, ArgbImage& record) {
        if (job >= batch.end) lightBatch(context, plan, job, batch);
        record = std::move(batch.records[job - batch.first]);
        return true;
    });
}

void writeLevelLightmaps(BakeluxState& state, const LightmapPlan& plan, const LevelLight& level,
                         LightmapOutput& output) {
    const EdgeReading edges = edgeReading(state.settings.lightmap);
    writeRecords(state, output, plan, [&](size_t job, ArgbImage& record) {
        if (level.hdrLight) return finishHdrLevelRecord(level, output, edges, job, record, output.lastHdrRecord);
        return finishLevelRecord(level, output.format, edges, job, record);
    });
}

void closeLightmapDatabase(LightmapOutput& output) {
    freeImage(output.emptyImage);
    // Closing flushes the last records: a failure there loses them.
    if (!closeFile(output.file)) writeFailed(output.fileName);
    if (output.hdrDatabase && !closeFile(output.hdrFile)) writeFailed(output.hdrFileName);
    freeImage(output.lastRecord);
    std::printf("\r* Lightmaps created successfully.\n");
    std::fflush(stdout);
}

void writeRecord(LightmapOutput& output, const ArgbImage& image) {
    if (!writeImage(output.file, image)) writeFailed(output.fileName);
}
