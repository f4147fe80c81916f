// Sky light and ambient occlusion. See indirect.h.
#include "bakelux/lighting/indirect.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "bakelux/math/MathVect.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/math/hemisphere.h"
#include "bakelux/script/sse.h"

namespace {

// Rays start this fraction of the safe distance above the lumel.
constexpr float kLiftOfSafeDistance = 0.125f;

// Rounds in the current floating-point mode, by default halves to even: 2.5 gives 2 and 3.5 gives
// 4. Both limits are tested before the cast, because converting a negative or too large float to
// unsigned is undefined.
unsigned roundedChannel(float value) {
    const float k = std::nearbyint(value);
    if (!(k > 0.0f)) return 0;  // also NaN
    return k >= 255.0f ? 255u : unsigned(k);
}

// The lift is a distance in world units only if n has unit length.
Vec3f rayStart(const IndirectLighting& indirect, Vec3f p, Vec3f n) {
    return vecAdd(p, vecScale(n, indirect.rayLift));
}

}  // namespace

// The record keeps pointers to the rays, triangles and sky subsets, so these must outlive it.
IndirectLighting indirectLighting(const ScriptSettings& settings, const RayScene* rays,
                                  const TriangleTable& triangles, const std::vector<uint8_t>& skySubsets,
                                  float safeDistance) {
    IndirectLighting indirect;
    indirect.rays = rays;
    indirect.triangles = &triangles;
    indirect.skySubsets = &skySubsets;
    // Found once here so that hemisphereFraction can use the simpler any-hit trace when no
    // triangle can belong to a sky box.
    indirect.anySkySubset = std::any_of(skySubsets.begin(), skySubsets.end(), [](uint8_t s) { return s != 0; });
    // A lift at least a few units of the last place of the level's largest
    // coordinate, so that it survives the addition.
    const float magnitude = rays ? rays->sceneMagnitude : 0.0f;
    // With a safe distance of 2 the first term is 0.25. It gives way once coordinates pass 262144:
    // at 1048576 neighbouring floats lie 0.125 apart, and the second term gives a lift of 1.
    indirect.rayLift = std::max(safeDistance * kLiftOfSafeDistance, magnitude * 0x1p-20f);
    const SkylightSettings& sky = settings.skylight;
    indirect.sky = sky.ENABLED;
    indirect.skyColor = PackedColor(sky.COLOR) & kColorWhite;
    indirect.skyMultiplier = sky.MULTIPLIER;
    // Raised to at least 1 before the cast, which would turn a negative setting into a huge ray
    // count.
    if (indirect.sky) indirect.skyRays = hemisphereSet(uint32_t(std::max(sky.RAYS, 1)));
    const AmbientOcclusionSettings& occlusion = settings.occlusion;
    // The distance alone switches occlusion on; a strength of 0 is caught later, before rays are
    // traced.
    indirect.occlusion = occlusion.DISTANCE > 0.0f;
    indirect.occlusionDistance = occlusion.DISTANCE;
    indirect.occlusionStrength = occlusion.STRENGTH;
    if (indirect.occlusion) indirect.occlusionRays = hemisphereSet(uint32_t(std::max(occlusion.RAYS, 1)));
    return indirect;
}

// Answers false when a table is absent or an index is out of range, so such a triangle counts as
// ordinary geometry.
bool skyTriangle(const IndirectLighting& indirect, uint32_t t) {
    if (!indirect.triangles || !indirect.skySubsets || t >= indirect.triangles->size()) return false;
    const uint16_t subset = (*indirect.triangles)[t].subsetIndex;
    return subset != kNoIndex && subset < indirect.skySubsets->size() && (*indirect.skySubsets)[subset] != 0;
}

namespace {

// What one lumel's rays of a purpose (sky or occlusion) meet: the
// fraction of the rays of set, from p about n up to maxDistance, that meet
// a triangle other than a sky box's (countMet) or that do not (the sky's).
float hemisphereFraction(const IndirectLighting& indirect, const HemisphereSet& set, uint32_t purpose,
                         float maxDistance, uint32_t t, Vec3f p, Vec3f n, uint32_t x, uint32_t y, bool countMet) {
    // The key is built from the triangle, lumel and purpose alone, so a lumel's rays do not depend
    // on which thread lights it or in what order.
    const HemisphereFrame frame = hemisphereFrame(n, hemisphereKey(t, x, y, purpose), set.count);
    const Vec3f start = rayStart(indirect, p, n);
    uint32_t counted = 0;
    // Counts the rays whose outcome is the wanted one. If 16 of 64 rays meet geometry, occlusion
    // gets 16/64 = 0.25 and the sky gets 48/64 = 0.75.
    const auto count = [&](bool met) { counted += met == countMet ? 1u : 0u; };
    // A sky box is made of triangles too, so the nearest hit must be known: meeting the sky box
    // first counts as meeting nothing. An any-hit trace could not tell it from a wall.
    if (indirect.anySkySubset) {
        traceHemisphere(*indirect.rays, start, set, frame, maxDistance, t, [&](const RayNearestHit& hit) {
            count(hit.triangle != kNoTriangle && !skyTriangle(indirect, hit.triangle));
        });
    } else {
        // Without a sky box the triangle met does not matter, only whether
        // one is.
        traceHemisphereAny(*indirect.rays, start, set, frame, maxDistance, t, count);
    }
    // set.count must not be 0 here; both callers return early for an empty set.
    return float(double(counted) / double(set.count));
}

}  // namespace

// Without rays to trace the sky counts as fully open, hence 1. Otherwise the rays have no distance
// limit, so geometry however far away can hide the sky.
float skyFraction(const IndirectLighting& indirect, IndirectCounts& counts, uint32_t t, Vec3f p, Vec3f n,
                  uint32_t x, uint32_t y) {
    if (!indirect.rays || indirect.skyRays.count == 0) return 1.0f;
    counts.skyRays += indirect.skyRays.count;
    return hemisphereFraction(indirect, indirect.skyRays, kSkyRays, std::numeric_limits<float>::infinity(), t, p, n,
                              x, y, false);
}

// Without rays nothing counts as occluded, hence 0, which leaves the ambient colour unchanged.
// Geometry beyond occlusionDistance does not count.
float occludedFraction(const IndirectLighting& indirect, IndirectCounts& counts, uint32_t t, Vec3f p, Vec3f n,
                       uint32_t x, uint32_t y) {
    if (!indirect.rays || indirect.occlusionRays.count == 0) return 0.0f;
    counts.occlusionRays += indirect.occlusionRays.count;
    return hemisphereFraction(indirect, indirect.occlusionRays, kOcclusionRays, indirect.occlusionDistance, t, p, n,
                              x, y, true);
}

// With strength 0.5 and fraction 0.5, keep is 0.75 and a channel of 200 becomes 150. A negative
// product ends at 0 through roundedChannel.
PackedColor scaleAmbient(PackedColor ambient, float strength, float fraction) {
    const float keep = 1.0f - strength * fraction;
    return colorRgb(roundedChannel(float(colorRed(ambient)) * keep), roundedChannel(float(colorGreen(ambient)) * keep),
                    roundedChannel(float(colorBlue(ambient)) * keep));
}

// A multiplier above 1 can push channels past the byte range, where they saturate: 200 with
// multiplier 2 and fraction 0.75 gives 300, stored as 255. Channels saturate one by one, so the
// hue can shift.
PackedColor skyContribution(PackedColor color, float multiplier, float fraction) {
    const float k = multiplier * fraction;
    return colorRgb(roundedChannel(float(colorRed(color)) * k), roundedChannel(float(colorGreen(color)) * k),
                    roundedChannel(float(colorBlue(color)) * k));
}

// The early return also leaves the occlusion ray count untouched, so the counter reflects only
// lumels that needed tracing.
PackedColor occludedAmbient(const IndirectLighting& indirect, IndirectCounts& counts, PackedColor ambient,
                            uint32_t t, Vec3f p, Vec3f n, uint32_t x, uint32_t y) {
    ambient &= kColorWhite;
    // Black ambient stays black: no rays needed.
    if (!indirect.occlusion || ambient == 0 || indirect.occlusionStrength == 0.0f) return ambient;
    return scaleAmbient(ambient, indirect.occlusionStrength, occludedFraction(indirect, counts, t, p, n, x, y));
}

// Gives the colour a lumel starts from before the lights. Occlusion darkens only the ambient part;
// the sky is added afterwards, weighted by its own visibility.
PackedColor indirectLumelStart(const IndirectLighting& indirect, IndirectCounts& counts, PackedColor ambient,
                               uint32_t t, Vec3f p, Vec3f n, uint32_t x, uint32_t y) {
    if (!indirectActive(indirect)) return ambient & kColorWhite;
    PackedColor start = occludedAmbient(indirect, counts, ambient, t, p, n, x, y);
    // A black sky or a multiplier of 0 adds nothing, so its rays are not traced or counted.
    if (indirect.sky && (indirect.skyColor & kColorWhite) != 0 && indirect.skyMultiplier > 0.0f) {
        const float v = skyFraction(indirect, counts, t, p, n, x, y);
        start = colorAdd(start, skyContribution(indirect.skyColor, indirect.skyMultiplier, v));
    }
    return start;
}

// The float counterpart of occludedAmbient, with 1.0 standing for a channel of 255 and no rounding
// to whole steps.
LinearColor occludedAmbientHdr(const IndirectLighting& indirect, IndirectCounts& counts, PackedColor ambient,
                               uint32_t t, Vec3f p, Vec3f n, uint32_t x, uint32_t y) {
    ambient &= kColorWhite;
    const LinearColor flat{float(colorRed(ambient)) / 255.0f, float(colorGreen(ambient)) / 255.0f,
                           float(colorBlue(ambient)) / 255.0f};
    if (!indirect.occlusion || ambient == 0 || indirect.occlusionStrength == 0.0f) return flat;
    const float keep = 1.0f - indirect.occlusionStrength * occludedFraction(indirect, counts, t, p, n, x, y);
    return LinearColor{flat.r * keep, flat.g * keep, flat.b * keep};
}

// Needs no separate test for active indirect light: with occlusion and sky both off it falls
// through to the flat ambient.
LinearColor indirectLumelStartHdr(const IndirectLighting& indirect, IndirectCounts& counts, PackedColor ambient,
                                  uint32_t t, Vec3f p, Vec3f n, uint32_t x, uint32_t y) {
    LinearColor start = occludedAmbientHdr(indirect, counts, ambient, t, p, n, x, y);
    if (indirect.sky && (indirect.skyColor & kColorWhite) != 0 && indirect.skyMultiplier > 0.0f) {
        // The division by 255 brings the byte channels of the sky colour to the scale of start.
        // Nothing is clamped: a channel of 255 with multiplier 2 under an open sky adds 2.0.
        const float k = indirect.skyMultiplier * skyFraction(indirect, counts, t, p, n, x, y) / 255.0f;
        const PackedColor c = indirect.skyColor;
        start = LinearColor{start.r + float(colorRed(c)) * k, start.g + float(colorGreen(c)) * k,
                            start.b + float(colorBlue(c)) * k};
    }
    return start;
}
