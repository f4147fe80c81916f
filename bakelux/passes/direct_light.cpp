// Direct light over a set of lightmaps. See direct_light.h.
#include "bakelux/passes/direct_light.h"

#include <algorithm>
#include <new>

#include "bakelux/passes/filter.h"
#include "bakelux/passes/jobs.h"

namespace {

// The filter's work image grows to the largest lightmap its worker has
// filtered, rather than starting at LIGHTMAP.MAX_SIZE square: at the
// largest sizes that would be gigabytes per worker for lightmaps that
// are mostly small. Only the top-left width x height part is ever read.
bool fitWorkImage(ArgbImage& work, uint16_t width, uint16_t height) {
    if (work.valid && work.width >= width && work.height >= height) return true;
    createImage(std::max(work.width, width), std::max(work.height, height), work);
    return work.valid;
}

// The kinds of the lumels the worker just lit for triangle t into image.
void keepLumelKinds(const LightingSetup& setup, const LightingWorker& worker, uint32_t t, const ArgbImage& image,
                    std::vector<uint8_t>& kinds) {
    const CleanLightmap& clean = worker.cleanLightmap;
    const size_t count = size_t(image.width) * image.height;
    if (!setup.clean || !setup.clean->leakGuard || !(clean.anyEnclosed || clean.anyMoved) || clean.triangles.empty() ||
        clean.triangles.front().index != t || clean.enclosed.size() != count || clean.moved.size() != count) {
        return;
    }
    kinds.assign(count, kLitInPlace);
    for (size_t i = 0; i < count; ++i) {
        kinds[i] = clean.enclosed[i] ? kEnclosedLumel : (clean.moved[i] ? kMovedLumel : kLitInPlace);
    }
}

}  // namespace

void beginLevelLight(const LightmapPlan& plan, bool hdrLight, LevelLight& level) {
    level.images.assign(plan.lit.size(), ArgbImage{});
    level.hdrLight = hdrLight;
    if (hdrLight) level.hdr.assign(plan.lit.size(), HdrImage{});
    level.lumelKinds.assign(plan.lit.size(), {});
    level.jobOfTriangle = jobsOfTriangles(plan);
}

void sizeLevelImages(const LightingContext& context, const LightmapPlan& plan, LevelLight& level) {
    for (size_t job = 0; job < plan.lit.size(); ++job) {
        const TriangleData& tri = (*context.setup.triangles)[plan.lit[job]];
        const LightmapSize size = lightmapSize(tri, context.format.lumelSize, context.format.maxSize);
        createImage(size.width, size.height, level.images[job]);
        if (!level.images[job].valid) throw std::bad_alloc();
    }
}

void lightLevel(LightingContext& context, const LightmapPlan& plan, size_t first, size_t end, bool showProgress,
                LevelLight& level) {
    end = std::min(end, plan.lit.size());
    const size_t jobs = end > first ? end - first : 0;
    const size_t threads = std::min(context.workers.size(), jobs);
    forEachJob(jobs, threads, showProgress ? "Lighting lumels" : nullptr, [&](size_t k, size_t thread) {
        const size_t job = first + k;
        if (level.hdrLight) {
            if (!lightLightmapHdr(context, context.workers[thread], plan.lit[job], level.hdr[job])) throw std::bad_alloc();
            createImage(level.hdr[job].width, level.hdr[job].height, level.images[job]);
            if (!level.images[job].valid) throw std::bad_alloc();
        } else if (!lightLightmap(context, context.workers[thread], plan.lit[job], level.images[job])) {
            throw std::bad_alloc();
        }
        keepLumelKinds(context.setup, context.workers[thread], plan.lit[job], level.images[job], level.lumelKinds[job]);
    });
}

bool makeLitRecord(const LightingSetup& setup, LightingWorker& worker, const LightmapFormat& format, uint32_t t,
                   ArgbImage& record) {
    if (!lightLightmap(setup, worker, format, t, record)) return false;
    if (format.filterEnabled) {
        ArgbImage& work = worker.filterWorkImage;
        if (!fitWorkImage(work, record.width, record.height)) return false;
        blitImage(record, work, 0, 0);
        filterLightmap(record, work);
    }
    return true;
}
