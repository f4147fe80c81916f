// Sky light and ambient occlusion: what a lumel gets before the lights,
// from rays cast over the hemisphere about its normal (hemisphere.h).
//
// - Sky light (SKYLIGHT): COLOR x MULTIPLIER x v, v the fraction of the
//   lumel's cosine-weighted rays that leave the level without meeting a
//   triangle, or whose first triangle belongs to a SKYLIGHT.SUBSET (a sky
//   box). Alpha-tested triangles let rays through where their texel is
//   more than half transparent, as the ray engine's nearest hit does with
//   option A.
// - Ambient occlusion (AMBIENT_OCCLUSION): the flat ambient colour scaled
//   by 1 - STRENGTH x o, o the fraction of rays that meet a triangle (other
//   than a sky subset's) within DISTANCE. A lumel of an open floor keeps the
//   ambient colour exactly.
//
// Rays start at the lumel's point lifted a little along its normal (an
// eighth of the safe distance), so the triangle's coplanar neighbours are
// never met at a distance of rounding; the lumel's own triangle is skipped.
// The rays' directions depend only on the triangle, the lumel and the
// purpose, so the result is the same at every thread count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bakelux/level/global.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/math/hemisphere.h"
#include "bakelux/rays/raytrace.h"
#include "formats/argb.h"

struct ScriptSettings;

// The shared, read-only inputs of the sky light and the occlusion.
struct IndirectLighting {
    const RayScene* rays = nullptr;                // the level's triangles; null or empty: nothing is met
    const TriangleTable* triangles = nullptr;      // for the subset of a triangle met
    const std::vector<uint8_t>* skySubsets = nullptr;  // per subset: part of the sky
    bool anySkySubset = false;                     // some entry of skySubsets is set
    float rayLift = 0;                             // how far along the normal rays start

    bool sky = false;
    PackedColor skyColor = 0;
    float skyMultiplier = 1;
    HemisphereSet skyRays;  // SKYLIGHT.RAYS samples

    bool occlusion = false;
    float occlusionDistance = 0;
    float occlusionStrength = 1;
    HemisphereSet occlusionRays;  // AMBIENT_OCCLUSION.RAYS samples
};

// One lighting thread's sky and occlusion rays.
struct IndirectCounts {
    uint64_t skyRays = 0;
    uint64_t occlusionRays = 0;
};

// The sky light and occlusion settings as lighting reads them; rays may be
// null while no scene is built.
IndirectLighting indirectLighting(const ScriptSettings& settings, const RayScene* rays,
                                  const TriangleTable& triangles, const std::vector<uint8_t>& skySubsets,
                                  float safeDistance);

// Whether a lumel's start colour differs from the flat ambient colour.
inline bool indirectActive(const IndirectLighting& indirect) { return indirect.sky || indirect.occlusion; }

// Whether triangle t belongs to a sky subset.
bool skyTriangle(const IndirectLighting& indirect, uint32_t t);

// The fraction of lumel (x, y)'s sky rays from p (on triangle t, unit
// normal n) that reach the sky.
float skyFraction(const IndirectLighting& indirect, IndirectCounts& counts, uint32_t t, Vec3f p, Vec3f n,
                  uint32_t x, uint32_t y);
// The fraction of its occlusion rays that meet a triangle within the distance.
float occludedFraction(const IndirectLighting& indirect, IndirectCounts& counts, uint32_t t, Vec3f p, Vec3f n,
                       uint32_t x, uint32_t y);

// ambient scaled by 1 - strength x fraction, per channel, halves to even;
// alpha 0.
PackedColor scaleAmbient(PackedColor ambient, float strength, float fraction);
// color x multiplier x fraction, per channel, halves to even, at most 255;
// alpha 0.
PackedColor skyContribution(PackedColor color, float multiplier, float fraction);

// The ambient colour (alpha dropped) as occlusion leaves it at the lumel.
PackedColor occludedAmbient(const IndirectLighting& indirect, IndirectCounts& counts, PackedColor ambient,
                            uint32_t t, Vec3f p, Vec3f n, uint32_t x, uint32_t y);

// What lumel (x, y) starts from before the lights: the occluded ambient
// plus the sky light (each channel at most 255).
PackedColor indirectLumelStart(const IndirectLighting& indirect, IndirectCounts& counts, PackedColor ambient,
                               uint32_t t, Vec3f p, Vec3f n, uint32_t x, uint32_t y);

// The same in linear floats for HDR light (1.0 is 255), unrounded and
// without a ceiling: the ambient over 255 times 1 - strength x fraction,
// and the sky's colour over 255 times multiplier x fraction.
LinearColor occludedAmbientHdr(const IndirectLighting& indirect, IndirectCounts& counts, PackedColor ambient,
                               uint32_t t, Vec3f p, Vec3f n, uint32_t x, uint32_t y);
LinearColor indirectLumelStartHdr(const IndirectLighting& indirect, IndirectCounts& counts, PackedColor ambient,
                                  uint32_t t, Vec3f p, Vec3f n, uint32_t x, uint32_t y);

// A lumel's hemisphere rays are traced this many at a time.
constexpr uint32_t kHemisphereBatch = 64;

// The rays of set (ray i along hemisphereDirection(set, frame, i)) a batch
// at a time: trace(dirs, count, results) answers a batch, and visit gets
// each result in ray order.
template <typename Result, typename Trace, typename Visit>
void traceHemisphereBatches(const HemisphereSet& set, const HemisphereFrame& frame, Trace&& trace, Visit&& visit) {
    Vec3f dirs[kHemisphereBatch];
    Result results[kHemisphereBatch];
    for (uint32_t first = 0; first < set.count; first += kHemisphereBatch) {
        const uint32_t batch = std::min(kHemisphereBatch, set.count - first);
        hemisphereDirections(set, frame, first, batch, dirs);
        trace(dirs, batch, results);
        for (uint32_t i = 0; i < batch; ++i) visit(results[i]);
    }
}

// Traces the rays of set from start up to maxDistance, ignoring triangle
// ownTriangle, and hands each nearest hit to visit in ray order (triangle
// kNoTriangle: none). The rays share their start, so they are traced a
// batch at a time.
template <typename Visit>
void traceHemisphere(const RayScene& scene, Vec3f start, const HemisphereSet& set, const HemisphereFrame& frame,
                     float maxDistance, uint32_t ownTriangle, Visit&& visit) {
    traceHemisphereBatches<RayNearestHit>(
        set, frame,
        [&](const Vec3f* dirs, uint32_t count, RayNearestHit* hits) {
            nearestHits(scene, start, dirs, count, maxDistance, ownTriangle, hits);
        },
        visit);
}

// Whether each ray of set from start meets a triangle (other than
// ownTriangle) within maxDistance, i.e. whether traceHemisphere would hand
// it a hit; visit(found) in ray order. The walks end at the first triangle
// met, so this is the cheaper query where the triangle does not matter.
template <typename Visit>
void traceHemisphereAny(const RayScene& scene, Vec3f start, const HemisphereSet& set, const HemisphereFrame& frame,
                        float maxDistance, uint32_t ownTriangle, Visit&& visit) {
    traceHemisphereBatches<bool>(
        set, frame,
        [&](const Vec3f* dirs, uint32_t count, bool* found) {
            anyHits(scene, start, dirs, count, maxDistance, ownTriangle, found);
        },
        visit);
}
