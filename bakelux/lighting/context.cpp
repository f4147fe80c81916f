// The lighting context. See context.h.
#include "bakelux/lighting/context.h"

#include <algorithm>
#include <new>
#include <thread>

#include "bakelux/lighting/light_selection.h"
#include "bakelux/lighting/shading.h"
#include "bakelux/script/sse.h"

namespace {

// Gathers pointers into state and context rather than copies, so both must stay alive and in place
// for as long as the setup is used. Only the addresses of the context's records are taken here.
LightingSetup lightingSetup(const BakeluxState& state, const LightingContext& context) {
    LightingSetup setup;
    setup.triangles = &state.triangleTable;
    setup.mesh = &state.sceneMesh;
    setup.lights = &state.lights;
    // The ray scene may exist for sky light or occlusion alone. Leaving this null when shadows are
    // off keeps the lights from using that scene for shadows.
    setup.shadows = state.shadowsEnabled ? &context.scene : nullptr;
    setup.shadowsEnabled = state.shadowsEnabled;
    setup.highQualityShadows = state.highQualityShadows;
    setup.sceneDiagonal = state.sceneDiagonal;
    // The ambient colour does not bounce: the bounce passes add it last.
    setup.ambient = bounceEnabled(state.settings) ? 0 : PackedColor(state.settings.ambient.COLOR);
    setup.lightGrid = &context.lightGrid;
    if (indirectNeedsRays(state.settings)) setup.indirect = &context.indirect;
    if (cleanSamplingWanted(state.settings.lightmap)) setup.clean = &context.clean;
    return setup;
}

// Maps each byte channel linearly onto 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
LinearColor reflectanceOf(PackedColor c) {
    return LinearColor{float(colorRed(c)) / 255.0f, float(colorGreen(c)) / 255.0f, float(colorBlue(c)) / 255.0f};
}

// A texture's reflectance: the average of its texels' colours, each
// channel over 255; none when it has no texels.
bool averageReflectance(const ArgbImage& texture, LinearColor& reflectance) {
    const size_t texels = size_t(texture.width) * texture.height;
    // Returns before reflectance is written, so the caller's preset value survives. The size check
    // also keeps the loop from reading past a pixel array shorter than width times height.
    if (texels == 0 || texture.pixels.size() < texels) return false;
    // 64-bit sums, because 32 bits would overflow for a white texture of more than 16,843,009
    // texels.
    uint64_t r = 0, g = 0, b = 0;
    for (size_t i = 0; i < texels; ++i) {
        r += colorRed(texture.pixels[i]);
        g += colorGreen(texture.pixels[i]);
        b += colorBlue(texture.pixels[i]);
    }
    // One factor does both the averaging and the division by 255. Two texels with red 255 and 0
    // sum to 255, the scale is 1/510, and the red reflectance is 0.5.
    const double scale = 1.0 / (255.0 * double(texels));
    reflectance = LinearColor{float(double(r) * scale), float(double(g) * scale), float(double(b) * scale)};
    return true;
}

// Per triangle: its texture's reflectance, or the default colour's when it
// has no texture or the texture is missing or empty.
std::vector<LinearColor> triangleReflectances(const BakeluxState& state) {
    const LinearColor fallback = reflectanceOf(PackedColor(state.settings.bounce.DEFAULT_COLOR));
    std::vector<LinearColor> textures(state.textureImages.size(), fallback);
    // The result can be ignored: an image without usable texels leaves its entry at the fallback
    // it was filled with.
    for (size_t i = 0; i < textures.size(); ++i) averageReflectance(state.textureImages[i], textures[i]);
    std::vector<LinearColor> out(state.triangleTable.size(), fallback);
    for (size_t t = 0; t < out.size(); ++t) {
        const uint16_t texture = state.triangleTable[t].textureIndex;
        // An index outside the texture list, whatever the reason, leaves the triangle at the
        // fallback.
        if (texture < textures.size()) out[t] = textures[texture];
    }
    return out;
}

// Needs context.setup to be complete, since each worker is prepared from it.
void createWorkers(LightingContext& context, const BakeluxState& state, const LightmapPlan& plan) {
    // hardware_concurrency may return 0 when the count is unknown, so lightingThreadCount has to
    // cope with that value.
    const uint32_t threads = lightingThreadCount(state.settings.lightmap.THREADS, std::thread::hardware_concurrency(),
                                                 state.sceneMesh.header.triangleCount);
    // No more workers than lightmaps to light.
    context.workers.resize(std::max<size_t>(1, std::min<size_t>(threads, plan.lit.size())));
    for (LightingWorker& worker : context.workers) {
        if (!prepareLightingWorker(context.setup, worker)) throw std::bad_alloc();
    }
    // Only the first worker is given the shadow segments. front() is valid even for a plan with
    // nothing to light, because the count above is at least 1: 8 threads and 3 lightmaps give 3
    // workers, 8 threads and none give 1.
    context.workers.front().rays.segments = state.shadowSegments;
}

}  // namespace

// The order matters: the indirect record reads the ray scene's magnitude, so the scene comes
// first, and the workers are prepared from the setup, so they come last.
void buildLightingContext(LightingContext& context, const BakeluxState& state, const LightmapPlan& plan) {
    const ScriptSettings& settings = state.settings;
    const float safeDistance = settings.collision.SAFE_DISTANCE;
    // Sky light, occlusion and bounces trace the level also without shadows:
    // they are not the lights' shadows.
    if ((state.shadowsEnabled || levelNeedsRays(settings)) &&
        !prepareLevelRayScene(context.scene, state.octree, state.triangleTable, state.sceneMesh, state.textureImages,
                            safeDistance, state.alphaShadows)) {
        throw std::bad_alloc();
    }
    buildLightGrid(context.lightGrid, state.lights);
    // The address of the rays is passed even if no scene was built above, so a non-null pointer in
    // this record does not prove that there is anything to trace.
    context.indirect =
        indirectLighting(settings, &context.scene.rays, state.triangleTable, state.skySubsets, safeDistance);
    // Set before the clean sampling is prepared, which takes its lumel size from this format.
    context.format.lumelSize = settings.lightmap.LUMEL_SIZE;
    context.format.maxSize = settings.lightmap.MAX_SIZE;
    context.format.filterEnabled = state.filterEnabled;
    if (cleanSamplingWanted(settings.lightmap)) {
        prepareCleanSampling(context.clean, settings.lightmap, context.format.lumelSize, safeDistance,
                             state.sceneMesh, state.triangleTable, plan.actions);
    }
    // Left empty when no pass needs it; hitSurfaces then gives no triangle a reflecting surface.
    if (reflectancesNeeded(settings)) context.reflectance = triangleReflectances(state);
    context.setup = lightingSetup(state, context);
    createWorkers(context, state, plan);
}

// Sizes the image from the triangle, then selects lights, then shades. The selection is kept in
// the worker, so both calls must get the same worker and triangle with no other selection between
// them.
bool lightLightmap(const LightingSetup& setup, LightingWorker& worker, const LightmapFormat& format, uint32_t t,
                   ArgbImage& image) {
    const TriangleData& tri = (*setup.triangles)[t];
    const LightmapSize size = lightmapSize(tri, format.lumelSize, format.maxSize);
    createImage(size.width, size.height, image);
    if (!image.valid) return false;
    // A lit triangle has a lightmap, so selectLights marks its lights.
    if (selectLights(setup, worker, t)) {
        shadeLightmap(setup, worker, t, image, tri.origin, tri.uSpan, tri.vSpan, tri.normal);
    }
    // Shading reports running out of memory through this flag in the worker. It is cleared once
    // read, or the worker's next lightmap would be reported as failed too.
    if (worker.samplesFailed) {
        worker.samplesFailed = false;
        return false;
    }
    return true;
}

// Follows the same steps as the ARGB version but has no validity check on the image, because
// createHdrImage reports a lack of memory by throwing.
bool lightLightmapHdr(const LightingContext& context, LightingWorker& worker, uint32_t t, HdrImage& image) {
    const LightingSetup& setup = context.setup;
    const TriangleData& tri = (*setup.triangles)[t];
    const LightmapSize size = lightmapSize(tri, context.format.lumelSize, context.format.maxSize);
    createHdrImage(size.width, size.height, image);
    if (selectLights(setup, worker, t)) {
        shadeLightmapHdr(setup, worker, t, image, tri.origin, tri.uSpan, tri.vSpan, tri.normal);
    }
    if (worker.samplesFailed) {
        worker.samplesFailed = false;
        return false;
    }
    return true;
}

bool lightLightmap(const LightingContext& context, LightingWorker& worker, uint32_t t, ArgbImage& image) {
    return lightLightmap(context.setup, worker, context.format, t, image);
}

PackedColor lightPoint(const LightingContext& context, LightingWorker& worker, Vec3f p, Vec3f n) {
    return shadePoint(context.setup, worker, p, n);
}

// Adds to the totals and leaves the workers' own counts as they are, so a second call would count
// the same rays again. Call it after the lighting threads have finished: the counts are read
// without any locking.
void addWorkerCounts(const LightingContext& context, BakeCounters& counters) {
    for (const LightingWorker& worker : context.workers) {
        counters.shadowRays += worker.rays.rayCounter;
        counters.litLumels += worker.litLumels;
        counters.skyRays += worker.indirectCounts.skyRays;
        counters.occlusionRays += worker.indirectCounts.occlusionRays;
    }
}
