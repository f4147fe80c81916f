// Lumel shading: lighting a lightmap's lumels, or one point, from the
// lights a worker selected. See shading.h.
#include "bakelux/lighting/shading.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "bakelux/math/MathVect.h"
#include "bakelux/lighting/light_selection.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/math/hdr_color.h"

namespace {

// Collects the enabled lights the worker marked, in lighting order; gives
// the number of shadow casters among them (their sample blocks).
uint32_t collectActiveLights(const LightingSetup& setup, LightingWorker& worker) {
    worker.activeLights.clear();
    const bool shadows = setup.shadowsEnabled && setup.shadows != nullptr;
    uint32_t slot = 0, blocks = 0;
    auto add = [&](ActiveLight::Kind kind, uint32_t index, bool enabled, bool castShadows) {
        if (enabled && worker.affectsTriangle[slot]) {
            const bool casts = shadows && castShadows;
            worker.activeLights.push_back(ActiveLight{kind, casts, index, slot, casts ? blocks : 0});
            blocks += casts;
        }
        ++slot;
    };
    const LightLists& lights = *setup.lights;
    for (uint32_t i = 0; i < lights.directional.size(); ++i)
        add(ActiveLight::kDirectional, i, lights.directional[i].enabled, lights.directional[i].castShadows);
    for (uint32_t i = 0; i < lights.omni.size(); ++i)
        add(ActiveLight::kOmni, i, lights.omni[i].enabled, lights.omni[i].castShadows);
    for (uint32_t i = 0; i < lights.spot.size(); ++i)
        add(ActiveLight::kSpot, i, lights.spot[i].enabled, lights.spot[i].castShadows);
    return blocks;
}

[[gnu::always_inline]] inline PackedColor evaluateActive(const LightLists& lights, const ActiveLight& light, Vec3f p, Vec3f n) {
    switch (light.kind) {
        case ActiveLight::kDirectional:
            return evaluateDirectional(n, lights.directional[light.index]);
        case ActiveLight::kOmni:
            return evaluateOmni(p, n, lights.omni[light.index]);
        case ActiveLight::kSpot:
            return evaluateSpot(p, n, lights.spot[light.index]);
    }
    return 0;
}

LinearColor evaluateActiveHdr(const LightLists& lights, const ActiveLight& light, Vec3f p, Vec3f n) {
    switch (light.kind) {
        case ActiveLight::kDirectional:
            return evaluateDirectionalHdr(n, lights.directional[light.index]);
        case ActiveLight::kOmni:
            return evaluateOmniHdr(p, n, lights.omni[light.index]);
        case ActiveLight::kSpot:
            return evaluateSpotHdr(p, n, lights.spot[light.index]);
    }
    return LinearColor{};
}

// HDR light through a shadow mask: each channel times the share the mask
// lets through (its byte over 255).
LinearColor filtered(LinearColor lit, PackedColor mask) {
    return LinearColor{lit.r * (float(colorRed(mask)) / 255.0f), lit.g * (float(colorGreen(mask)) / 255.0f),
                       lit.b * (float(colorBlue(mask)) / 255.0f)};
}

// Where the shadow ray of a light toward p starts.
[[gnu::always_inline]] inline Vec3f lightPoint(const LightingSetup& setup, const ActiveLight& light, Vec3f p) {
    const LightLists& lights = *setup.lights;
    switch (light.kind) {
        case ActiveLight::kDirectional:
            return vecAdd(p, vecScale(lights.directional[light.index].toLight, setup.sceneDiagonal));
        case ActiveLight::kOmni:
            return lights.omni[light.index].position;
        case ActiveLight::kSpot:
            return lights.spot[light.index].position;
    }
    return p;
}

// The world point of lightmap position (s / w, r / h).
Vec3f framePoint(Vec3f origin, Vec3f uSpan, Vec3f vSpan, float s, float w, float r, float h) {
    const float u = s / w;
    const float v = r / h;
    return vecAdd(vecAdd(origin, vecScale(uSpan, u)), vecScale(vSpan, v));
}

}  // namespace

bool prepareLightingWorker(const LightingSetup& setup, LightingWorker& worker) {
    const size_t lights = lightCount(*setup.lights);
    try {
        worker.affectsTriangle.assign(lights, 0);
        worker.nextTriangleLights.flags.assign(lights, 0);
        worker.nextTriangleLights.triangles = nullptr;
        worker.activeLights.clear();
        worker.activeLights.reserve(lights);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The oversampling buffers grow to what the lightmaps a worker lights
    // need: sizing them for the largest lightmap possible would cost
    // (M + 1)^2 entries per light and thread.
    std::vector<PackedColor>().swap(worker.shadowSamples);
    std::vector<uint32_t>().swap(worker.sampleStamps);
    worker.lightmapSerial = 0;
    worker.samplesFailed = false;
    worker.litLumels = 0;
    worker.indirectCounts = IndirectCounts{};
    if (setup.shadows) return prepareShadowWorker(*setup.shadows, worker.rays);
    worker.rays.rayCounter = 0;
    return true;
}

namespace {

// One lightmap being shaded: its frame and the layout of the oversampling
// buffers (corners packed with a row stride of w + 1 in each shadow
// caster's block of (w + 1) x (h + 1) entries). kRecord: every shadow
// ray's segment goes to the worker's recorder too (the benchmarks).
template <bool kRecord>
struct ShadingPass {
    const LightingSetup& setup;
    LightingWorker& worker;
    uint32_t triangle;
    Vec3f origin, uSpan, vSpan;
    float w, h;
    size_t stride, perLight;
    bool oversample;
    CleanLightmap* clean;  // null: every clean-lightmap setting at its default

    Vec3f point(float s, float r) const { return framePoint(origin, uSpan, vSpan, s, w, r, h); }

    PackedColor ray(const ActiveLight& light, Vec3f p) const {
        if (clean) p = shadowOrigin(*clean, p);
        const Vec3f from = lightPoint(setup, light, p);
        if constexpr (kRecord) worker.rays.segments->push_back(ShadowSegment{triangle, from, p});
        return castShadowRay(*setup.shadows, worker.rays, triangle, from, p);
    }

    // The level's rays for the leak guard's tests: the shadows', or without
    // shadows those of the indirect light; none with neither.
    const RayScene* guardRays() const {
        if (setup.shadowsEnabled && setup.shadows) return &setup.shadows->rays;
        return setup.indirect ? setup.indirect->rays : nullptr;
    }

    // Where a frame point is lit under the clean-lightmap settings.
    Vec3f litPoint(Vec3f p) const { return visiblePoint(*setup.clean, *clean, guardRays(), p); }

    // The shadow ray of a light at lumel corner (s, r), cast the first time
    // a lumel of this lightmap asks for it. Corners no lumel needs (the light
    // adds nothing there) are never cast; the pixels are the same as if
    // every corner had been.
    PackedColor corner(const ActiveLight& light, uint32_t s, uint32_t r) const {
        const size_t at = light.sampleBlock * perLight + r * stride + s;
        if (worker.sampleStamps[at] != worker.lightmapSerial) {
            // With the leak guard a hidden corner moves onto the triangle,
            // as a lumel's centre does.
            const Vec3f p = point(float(s), float(r));
            worker.shadowSamples[at] = ray(light, clean ? litPoint(p) : p);
            worker.sampleStamps[at] = worker.lightmapSerial;
        }
        return worker.shadowSamples[at];
    }

    // What of the light gets to lumel (x, y) at p: the centre ray, with
    // option H averaged with the four corner rays.
    PackedColor shadowMask(const ActiveLight& light, Vec3f p, uint32_t x, uint32_t y) const {
        if (clean && setup.clean->samples > 1) return sampledShadow(light, x, y);
        const PackedColor centre = ray(light, p);
        if (!oversample) return centre;
        return colorAverage5(centre, corner(light, x, y), corner(light, x + 1, y), corner(light, x, y + 1),
                             corner(light, x + 1, y + 1));
    }

    // LIGHTMAP.SAMPLES: N x N rays over the pattern around lumel (x, y),
    // averaged.
    PackedColor sampledShadow(const ActiveLight& light, uint32_t x, uint32_t y) const {
        const int32_t n = setup.clean->samples;
        uint32_t sum[3] = {0, 0, 0};
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t i = 0; i < n; ++i) {
                const Vec3f q = point(float(x) + 0.5f + sampleOffset(i, n), float(y) + 0.5f + sampleOffset(j, n));
                const PackedColor c = ray(light, litPoint(q));
                sum[0] += colorRed(c);
                sum[1] += colorGreen(c);
                sum[2] += colorBlue(c);
            }
        }
        return averageColor(sum, uint32_t(n * n));
    }

    // With the leak guard a hidden point moves onto the triangle, and an
    // enclosed one is not lit (filled from its neighbours once all are lit). With
    // smoothing the normal is interpolated at the lumel's centre, not at the
    // moved point: the normals beyond an edge then go on as across it.
    bool cleanPoint(Vec3f& p, Vec3f& normal, uint32_t x, uint32_t y) const {
        const Vec3f centre = p;
        p = litPoint(p);
        if (!vecEqual(p, centre)) {
            clean->moved[size_t(y) * clean->width + x] = 1;
            clean->anyMoved = true;
        }
        if (setup.clean->leakGuard && !clean->probesOff && guardRays() &&
            pointEnclosed(*guardRays(), *clean, triangle, p)) {
            clean->enclosed[size_t(y) * clean->width + x] = 1;
            clean->anyEnclosed = true;
            return false;
        }
        normal = shadingNormal(*clean, centre, normal);
        return true;
    }

    // The point and normal lumel (x, y) is lit with; false when the leak
    // guard found it enclosed (it is filled afterwards).
    bool lumelPoint(uint32_t x, uint32_t y, Vec3f& p, Vec3f& normal) const {
        p = point(float(x) + 0.5f, float(y) + 0.5f);
        return !clean || cleanPoint(p, normal, x, y);
    }

    PackedColor lumel(PackedColor ambient, Vec3f normal, uint32_t x, uint32_t y) const {
        Vec3f p;
        if (!lumelPoint(x, y, p, normal)) return ambient;
        PackedColor colour = setup.indirect ? indirectLumelStart(*setup.indirect, worker.indirectCounts, ambient,
                                                                 triangle, p, normal, x, y)
                                            : ambient;
        for (const ActiveLight& light : worker.activeLights) {
            if (colour == kColorWhite) break;
            // A light that adds nothing here needs no shadow ray: whatever the
            // ray said, the colour would stay as it is.
            const PackedColor lit = evaluateActive(*setup.lights, light, p, normal);
            if (colorAdd(colour, lit) == colour) continue;
            const PackedColor mask = light.castsShadows ? shadowMask(light, p, x, y) : kColorWhite;
            if (mask == kColorBlack) continue;
            colour = colorAdd(colour, colorMin(lit, mask));
        }
        return colour;
    }

    // The lumel in linear floats (HDR light): the same point, normal and
    // shadow rays as lumel(), each light's unclamped light times the share
    // of it its shadow rays let through, summed without a ceiling. An
    // enclosed lumel gives the ambient, as lumel() does.
    LinearColor lumelHdr(PackedColor ambient, Vec3f normal, uint32_t x, uint32_t y) const {
        Vec3f p;
        if (!lumelPoint(x, y, p, normal)) return linearOfPacked(ambient);
        LinearColor colour = setup.indirect ? indirectLumelStartHdr(*setup.indirect, worker.indirectCounts, ambient,
                                                                    triangle, p, normal, x, y)
                                            : linearOfPacked(ambient);
        for (const ActiveLight& light : worker.activeLights) {
            const LinearColor lit = evaluateActiveHdr(*setup.lights, light, p, normal);
            if (!(lit.r > 0.0f || lit.g > 0.0f || lit.b > 0.0f)) continue;
            const PackedColor mask = light.castsShadows ? shadowMask(light, p, x, y) : kColorWhite;
            if (mask == kColorBlack) continue;
            colour = linearAdd(colour, filtered(lit, mask));
        }
        return colour;
    }
};

// Room for `entries` corner results; new entries get stamp 0, which no
// lightmap serial has. False when memory runs out.
bool reserveCornerSamples(LightingWorker& worker, size_t entries) {
    if (worker.shadowSamples.size() >= entries && worker.sampleStamps.size() >= entries) return true;
    try {
        worker.shadowSamples.resize(entries, 0);
        worker.sampleStamps.resize(entries, 0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// Every lumel of an 8-bit lightmap (opaque) or of a float one (HDR light).
template <bool kRecord, typename Image>
void shadeLumels(const ShadingPass<kRecord>& pass, Image& image, PackedColor ambient, Vec3f normal) {
    const uint32_t w = image.width, h = image.height;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            if constexpr (std::is_same_v<Image, HdrImage>) {
                image.pixels[size_t(y) * w + x] = pass.lumelHdr(ambient, normal, x, y);
            } else {
                image.pixels[size_t(y) * w + x] = pass.lumel(ambient, normal, x, y) | kAlphaOpaque;
            }
        }
    }
}

// Lights every lumel again with the enclosure probes off (see
// CleanLightmap::probesOff).
template <bool kRecord, typename Image>
void relightWithoutProbes(const ShadingPass<kRecord>& pass, CleanLightmap& clean, Image& image,
                          PackedColor ambient, Vec3f normal) {
    clean.probesOff = true;
    clean.anyEnclosed = false;
    std::fill(clean.enclosed.begin(), clean.enclosed.end(), uint8_t{0});
    shadeLumels(pass, image, ambient, normal);
}

// Shades the lumels, and once more without the probes when they found every
// lumel enclosed.
template <bool kRecord, typename Image>
void shadeAllLumels(const ShadingPass<kRecord>& pass, Image& image, PackedColor ambient, Vec3f normal) {
    shadeLumels(pass, image, ambient, normal);
    if (pass.clean && everyLumelEnclosed(*pass.clean)) relightWithoutProbes(pass, *pass.clean, image, ambient, normal);
}

uint32_t floatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Starts a new lightmap for the corner stamps; on the serial's wrap every
// stamp is cleared so none can match by accident.
void nextLightmapSerial(LightingWorker& worker) {
    if (++worker.lightmapSerial == 0) {
        std::fill(worker.sampleStamps.begin(), worker.sampleStamps.end(), 0u);
        worker.lightmapSerial = 1;
    }
}

// Shades image (8-bit or HDR floats) for triangle t: the lights, the
// clean-lightmap state, option H's corner buffers, the lumels, and the
// leak guard's fill of enclosed lumels (the ambient where none was lit).
template <typename Image>
void shadeImage(const LightingSetup& setup, LightingWorker& worker, uint32_t t, Image& image, Vec3f origin,
                Vec3f uSpan, Vec3f vSpan, Vec3f normal) {
    const uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || image.pixels.size() < size_t(w) * h) return;
    const uint32_t sampleBlocks = collectActiveLights(setup, worker);
    CleanLightmap* clean = nullptr;
    if (setup.clean) {
        clean = &worker.cleanLightmap;
        if (!beginCleanLightmap(*setup.clean, *setup.mesh, *setup.triangles, t, w, h, normal, *clean)) {
            worker.samplesFailed = true;
            return;
        }
    }

    const size_t stride = size_t(w) + 1;
    const size_t perLight = stride * (size_t(h) + 1);
    // LIGHTMAP.SAMPLES above 1 takes the place of option H's corners.
    const bool oversample = setup.shadowsEnabled && setup.shadows && setup.highQualityShadows && sampleBlocks > 0 &&
                            !(setup.clean && setup.clean->samples > 1);
    if (oversample) {
        if (!reserveCornerSamples(worker, perLight * sampleBlocks)) {
            worker.samplesFailed = true;
            return;
        }
        nextLightmapSerial(worker);
    }
    worker.litLumels += uint64_t(w) * h;
    // The stored alpha is always 255, so the ambient's alpha byte never
    // shows; dropping it up front lets the white test stop as early as the
    // colour is saturated.
    const PackedColor ambient = setup.ambient & kColorWhite;
    if (worker.rays.segments) {
        shadeAllLumels(ShadingPass<true>{setup, worker, t, origin, uSpan, vSpan, float(w), float(h), stride, perLight,
                                         oversample, clean},
                       image, ambient, normal);
    } else {
        shadeAllLumels(ShadingPass<false>{setup, worker, t, origin, uSpan, vSpan, float(w), float(h), stride, perLight,
                                          oversample, clean},
                       image, ambient, normal);
    }
    if (!clean) return;
    if constexpr (std::is_same_v<Image, HdrImage>) {
        fillEnclosedLumels(*clean, image, linearOfPacked(ambient));
    } else {
        fillEnclosedLumels(*clean, image, ambient | kAlphaOpaque);
    }
}

}  // namespace

void shadeLightmap(const LightingSetup& setup, LightingWorker& worker, uint32_t t, ArgbImage& image, Vec3f origin,
                   Vec3f uSpan, Vec3f vSpan, Vec3f normal) {
    shadeImage(setup, worker, t, image, origin, uSpan, vSpan, normal);
}

void shadeLightmapHdr(const LightingSetup& setup, LightingWorker& worker, uint32_t t, HdrImage& image, Vec3f origin,
                      Vec3f uSpan, Vec3f vSpan, Vec3f normal) {
    shadeImage(setup, worker, t, image, origin, uSpan, vSpan, normal);
}

PackedColor shadePoint(const LightingSetup& setup, LightingWorker& worker, Vec3f p, Vec3f n) {
    selectLightsAtPoint(setup, worker, p, n);
    collectActiveLights(setup, worker);
    const PackedColor ambient = setup.ambient & kColorWhite;
    PackedColor colour = ambient;
    if (setup.indirect) {
        // The point's own hemisphere key: its position's bits.
        const uint32_t key[3] = {floatBits(p.x), floatBits(p.y), floatBits(p.z)};
        colour = indirectLumelStart(*setup.indirect, worker.indirectCounts, ambient, kNoTriangle, p, n, key[0] ^ key[2],
                                    key[1]);
    }
    for (const ActiveLight& light : worker.activeLights) {
        if (colour == kColorWhite) break;
        const PackedColor lit = evaluateActive(*setup.lights, light, p, n);
        if (colorAdd(colour, lit) == colour) continue;
        const PackedColor mask = light.castsShadows ? castShadowRay(*setup.shadows, worker.rays, kNoTriangle,
                                                                    lightPoint(setup, light, p), p)
                                                    : kColorWhite;
        if (mask == kColorBlack) continue;
        colour = colorAdd(colour, colorMin(lit, mask));
    }
    return colour | kAlphaOpaque;
}
