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

}  // namespace

void beginLevelLight(const LightmapPlan& plan, bool hdrLight, LevelLight& level) {
    level.images.assign(plan.lit.size(), ArgbImage{});
    level.hdrLight = hdrLight;
    if (hdrLight) level.hdr.assign(plan.lit.size(), HdrImage{});
    level.jobOfTriangle = jobsOfTriangles(plan);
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
