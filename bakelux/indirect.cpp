// Sky light and ambient occlusion. See indirect.h.
#include "bakelux/indirect.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "bakelux/MathVect.h"
#include "bakelux/RGBColor.h"
#include "bakelux/hemisphere.h"
#include "bakelux/sse.h"

namespace {

// Rays start this fraction of the safe distance above the lumel.
constexpr float kLiftOfSafeDistance = 0.125f;

// Rounds to the nearest whole number, with halves going to the even neighbour in the default
// rounding mode (126.5 gives 126, 127.5 gives 128), then clamps to 0..255.
unsigned roundedChannel(float value) {
    const float k = std::nearbyint(value);
    if (!(k > 0.0f)) return 0;  // also NaN
    // The range test must come before the cast: converting a float too large for unsigned,
    // infinity included, is undefined.
    return k >= 255.0f ? 255u : unsigned(k);
}

// The lift is a true distance only while n has unit length.
Vec3f rayStart(const IndirectLighting& indirect, Vec3f p, Vec3f n) {
    return vecAdd(p, vecScale(n, indirect.rayLift));
}

}  // namespace

// Bounces count here too, although indirectLighting() itself takes nothing from the bounce
// settings.
bool indirectNeedsRays(const ScriptSettings& settings) {
    return settings.skylight.ENABLED || settings.occlusion.DISTANCE > 0.0f || settings.bounce.COUNT > 0;
}

// The result keeps the addresses of the scene, the triangle table and the sky flags, so all three
// must outlive it. Without a scene the two fraction functions fall back to an open sky and no
// occlusion.
IndirectLighting indirectLighting(const ScriptSettings& settings, const RayScene* rays,
                                  const TriangleTable& triangles, const std::vector<uint8_t>& skySubsets,
                                  float safeDistance) {
    IndirectLighting indirect;
    indirect.rays = rays;
    indirect.triangles = &triangles;
    indirect.skySubsets = &skySubsets;
    // A lift at least a few units of the last place of the level's largest
    // coordinate, so that it survives the addition.
    const float magnitude = rays ? rays->sceneMagnitude : 0.0f;
    // With a safe distance of 1 the first term is 0.125 and wins until the magnitude passes
    // 131072. At magnitude 1024 the second term is 2^-10, eight times the spacing of floats there.
    indirect.rayLift = std::max(safeDistance * kLiftOfSafeDistance, magnitude * 0x1p-20f);
    const SkylightSettings& sky = settings.skylight;
    indirect.sky = sky.ENABLED;
    indirect.skyColor = PackedColor(sky.COLOR) & kColorWhite;
    indirect.skyMultiplier = sky.MULTIPLIER;
    // Clamped before the cast, since a setting of -1 would otherwise become 4294967295 rays.
    if (indirect.sky) indirect.skyRays = hemisphereSet(uint32_t(std::max(sky.RAYS, 1)));
    const AmbientOcclusionSettings& occlusion = settings.occlusion;
    indirect.occlusion = occlusion.DISTANCE > 0.0f;
    indirect.occlusionDistance = occlusion.DISTANCE;
    indirect.occlusionStrength = occlusion.STRENGTH;
    if (indirect.occlusion) indirect.occlusionRays = hemisphereSet(uint32_t(std::max(occlusion.RAYS, 1)));
    return indirect;
}

// Answers false for whatever it cannot look up, so such a triangle blocks light like an ordinary
// surface.
bool skyTriangle(const IndirectLighting& indirect, uint32_t t) {
    if (!indirect.triangles || !indirect.skySubsets || t >= indirect.triangles->size()) return false;
    const uint16_t subset = (*indirect.triangles)[t].subsetIndex;
    return subset != kNoIndex && subset < indirect.skySubsets->size() && (*indirect.skySubsets)[subset] != 0;
}

// Share of the hemisphere's rays that reach the sky: 48 open rays of 64 give 0.75.
float skyFraction(const IndirectLighting& indirect, IndirectCounts& counts, uint32_t t, Vec3f p, Vec3f n,
                  uint32_t x, uint32_t y) {
    const uint32_t rays = indirect.skyRays.count;
    if (!indirect.rays || rays == 0) return 1.0f;
    // The key is made from the triangle, the lumel and the kind of ray; nothing about the order in
    // which lumels are lit goes into it.
    const HemisphereFrame frame = hemisphereFrame(n, hemisphereKey(t, x, y, kSkyRays), rays);
    const Vec3f start = rayStart(indirect, p, n);
    uint32_t open = 0;
    for (uint32_t i = 0; i < rays; ++i) {
        const Vec3f dir = hemisphereDirection(indirect.skyRays, frame, i);
        const std::optional<RayNearestHit> hit =
            nearestHit(*indirect.rays, start, dir, std::numeric_limits<float>::infinity(), t);
        // A ray that leaves the level counts as sky, as does one whose nearest hit is a sky
        // triangle. A wall in front of a sky surface is the nearer hit and closes the ray.
        open += !hit || skyTriangle(indirect, hit->triangle);
    }
    counts.skyRays += rays;
    return float(double(open) / double(rays));
}

// Counterpart of skyFraction() with rays of limited length: surfaces beyond the occlusion distance
// do not count. The fallback is 0, which leaves the ambient undimmed.
float occludedFraction(const IndirectLighting& indirect, IndirectCounts& counts, uint32_t t, Vec3f p, Vec3f n,
                       uint32_t x, uint32_t y) {
    const uint32_t rays = indirect.occlusionRays.count;
    if (!indirect.rays || rays == 0) return 0.0f;
    const HemisphereFrame frame = hemisphereFrame(n, hemisphereKey(t, x, y, kOcclusionRays), rays);
    const Vec3f start = rayStart(indirect, p, n);
    uint32_t met = 0;
    for (uint32_t i = 0; i < rays; ++i) {
        const Vec3f dir = hemisphereDirection(indirect.occlusionRays, frame, i);
        const std::optional<RayNearestHit> hit = nearestHit(*indirect.rays, start, dir, indirect.occlusionDistance, t);
        // Only the nearest hit is looked at, so a wall behind a sky triangle does not occlude even
        // when it is within the distance.
        met += hit && !skyTriangle(indirect, hit->triangle);
    }
    counts.occlusionRays += rays;
    return float(double(met) / double(rays));
}

// Strength 0.5 with half the rays blocked keeps 0.75, so a channel of 100 becomes 75. A strength
// above 1 can make the factor negative; roundedChannel() then gives 0.
PackedColor scaleAmbient(PackedColor ambient, float strength, float fraction) {
    const float keep = 1.0f - strength * fraction;
    return colorRgb(roundedChannel(float(colorRed(ambient)) * keep), roundedChannel(float(colorGreen(ambient)) * keep),
                    roundedChannel(float(colorBlue(ambient)) * keep));
}

// Each channel saturates by itself: with multiplier 2 and fraction 0.75 a channel of 100 becomes
// 150, while 200 would be 300 and stops at 255.
PackedColor skyContribution(PackedColor color, float multiplier, float fraction) {
    const float k = multiplier * fraction;
    return colorRgb(roundedChannel(float(colorRed(color)) * k), roundedChannel(float(colorGreen(color)) * k),
                    roundedChannel(float(colorBlue(color)) * k));
}

PackedColor occludedAmbient(const IndirectLighting& indirect, IndirectCounts& counts, PackedColor ambient,
                            uint32_t t, Vec3f p, Vec3f n, uint32_t x, uint32_t y) {
    // Masked before the test below, so that bits outside the colour cannot make black look lit.
    ambient &= kColorWhite;
    // Black ambient stays black: no rays needed.
    if (!indirect.occlusion || ambient == 0 || indirect.occlusionStrength == 0.0f) return ambient;
    return scaleAmbient(ambient, indirect.occlusionStrength, occludedFraction(indirect, counts, t, p, n, x, y));
}

// Occlusion dims the ambient only. The sky's share is added afterwards, already reduced by its own
// rays.
PackedColor indirectLumelStart(const IndirectLighting& indirect, IndirectCounts& counts, PackedColor ambient,
                               uint32_t t, Vec3f p, Vec3f n, uint32_t x, uint32_t y) {
    if (!indirectActive(indirect)) return ambient & kColorWhite;
    // Placed after the early return, so lumels without indirect light are not timed.
    const SecondsTimer timer(&counts.hemisphereSeconds);
    PackedColor start = occludedAmbient(indirect, counts, ambient, t, p, n, x, y);
    // A black sky colour or a multiplier of 0 could add nothing, so the rays are spared.
    if (indirect.sky && (indirect.skyColor & kColorWhite) != 0 && indirect.skyMultiplier > 0.0f) {
        const float v = skyFraction(indirect, counts, t, p, n, x, y);
        start = colorAdd(start, skyContribution(indirect.skyColor, indirect.skyMultiplier, v));
    }
    return start;
}
