// Light probes: lamps and ray directions. See probe.h.
#include "bakelux/lighting/probe.h"

#include <algorithm>
#include <cmath>

#include "bakelux/lighting/light_selection.h"
#include "bakelux/math/MathVect.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/script/lights.h"

namespace {

// A lamp as a probe sees it: the direction toward it, where its shadow ray
// starts, and its intensity for a surface facing it, in the lightmaps'
// units (255: white at MULTIPLIER 1).
struct LampView {
    Vec3f toLamp;
    Vec3f from;
    LinearColor intensity;
};

LinearColor fromPacked(PackedColor c) {
    return LinearColor{float(colorRed(c)), float(colorGreen(c)), float(colorBlue(c))};
}

LinearColor scaled(LinearColor c, float k) { return LinearColor{c.r * k, c.g * k, c.b * k}; }

bool pointLampView(Vec3f position, Vec3f p, Vec3f& toLamp) {
    const Vec3f d = vecSub(position, p);
    const float length = vecLength(d);
    if (!(length > 0.0f) || !std::isfinite(length)) return false;
    toLamp = vecScale(d, 1.0f / length);
    return true;
}

// The lamp through its shadow ray's mask: capped by the mask's channels as
// a lumel's 8-bit light is, or scaled by them (over 255) with HDR light.
void addLamp(const LightingSetup& setup, LightingWorker& worker, Vec3f p, const LampView& lamp, bool castsShadows,
             bool hdr, ProbeSums& sums) {
    LinearColor lit = lamp.intensity;
    if (!(lit.r > 0.0f || lit.g > 0.0f || lit.b > 0.0f)) return;
    if (castsShadows && setup.shadowsEnabled && setup.shadows) {
        const LinearColor mask = fromPacked(castShadowRay(*setup.shadows, worker.rays, kNoTriangle, lamp.from, p));
        if (hdr) {
            lit = LinearColor{lit.r * mask.r / 255.0f, lit.g * mask.g / 255.0f, lit.b * mask.b / 255.0f};
        } else {
            lit = LinearColor{std::min(lit.r, mask.r), std::min(lit.g, mask.g), std::min(lit.b, mask.b)};
        }
    }
    addRadiance(sums, lamp.toLamp, lit.r, lit.g, lit.b, M_PI);
}

}  // namespace

void addRadiance(ProbeSums& sums, Vec3f d, double r, double g, double b, double weight) {
    const std::array<float, 9> y = shBasis(d);
    for (int k = 0; k < 9; ++k) {
        const double w = weight * double(y[k]);
        sums[3 * k] += r * w;
        sums[3 * k + 1] += g * w;
        sums[3 * k + 2] += b * w;
    }
}

void addRadianceBatch(ProbeSums& sums, const RadianceBatch& batch) {
    constexpr uint32_t kLanes = 8;
    const uint32_t count = std::min(batch.count, kRadianceBatch);
    const uint32_t padded = (count + kLanes - 1) / kLanes * kLanes;
    // Per coefficient and per channel one row over the rays, zero past the
    // batch's end.
    alignas(32) float basis[9][kRadianceBatch];
    alignas(32) float light[3][kRadianceBatch];
    for (uint32_t i = 0; i < padded; ++i) {
        const bool ray = i < count;
        const std::array<float, 9> y = shBasis(ray ? batch.dirs[i] : Vec3f{0, 1, 0});
        for (int k = 0; k < 9; ++k) basis[k][i] = y[k];
        light[0][i] = ray ? batch.light[i].r : 0.0f;
        light[1][i] = ray ? batch.light[i].g : 0.0f;
        light[2][i] = ray ? batch.light[i].b : 0.0f;
    }
    for (int k = 0; k < 9; ++k) {
        for (int c = 0; c < 3; ++c) {
            float lanes[kLanes] = {};
            for (uint32_t i = 0; i < padded; i += kLanes) {
                for (uint32_t j = 0; j < kLanes; ++j) lanes[j] += basis[k][i + j] * light[c][i + j];
            }
            double sum = 0;
            for (uint32_t j = 0; j < kLanes; ++j) sum += double(lanes[j]);
            sums[3 * k + c] += sum;
        }
    }
}

void addLampsToProbe(const LightingSetup& setup, LightingWorker& worker, Vec3f p, bool hdr, ProbeSums& sums) {
    const LightLists& lights = *setup.lights;
    for (const TDirectLight& light : lights.directional) {
        if (!light.enabled) continue;
        const Vec3f n = light.toLight;
        const LinearColor i = hdr ? scaled(evaluateDirectionalHdr(n, light), 255.0f)
                                  : fromPacked(evaluateDirectional(n, light));
        addLamp(setup, worker, p, LampView{n, vecAdd(p, vecScale(n, setup.sceneDiagonal)), i}, light.castShadows, hdr,
                sums);
    }
    // Only the point lights whose range can take in p: a level's lamps
    // are many, and each probe is within the range of a few.
    pointLightsNear(setup, p, worker.candidateLights);
    const size_t omniCount = lights.omni.size();
    for (const uint32_t k : worker.candidateLights) {
        Vec3f n;
        if (k < omniCount) {
            const TOmni_Point& light = lights.omni[k];
            if (!light.enabled || !pointLampView(light.position, p, n)) continue;
            const LinearColor i =
                hdr ? scaled(evaluateOmniHdr(p, n, light), 255.0f) : fromPacked(evaluateOmni(p, n, light));
            addLamp(setup, worker, p, LampView{n, light.position, i}, light.castShadows, hdr, sums);
        } else {
            const TSpotLight& light = lights.spot[k - omniCount];
            if (!light.enabled || !pointLampView(light.position, p, n)) continue;
            const LinearColor i =
                hdr ? scaled(evaluateSpotHdr(p, n, light), 255.0f) : fromPacked(evaluateSpot(p, n, light));
            addLamp(setup, worker, p, LampView{n, light.position, i}, light.castShadows, hdr, sums);
        }
    }
}

SphereSet sphereSet(uint32_t count) {
    SphereSet set;
    set.count = count;
    set.y.resize(count);
    set.radius.resize(count);
    set.cosPhi.resize(count);
    set.sinPhi.resize(count);
    const double golden = 0.5 * (3.0 - std::sqrt(5.0));  // the golden angle over 2 pi
    for (uint32_t i = 0; i < count; ++i) {
        const double y = 1.0 - (2.0 * double(i) + 1.0) / double(count);
        set.y[i] = y;
        set.radius[i] = std::sqrt(std::max(0.0, 1.0 - y * y));
        // Bands 4 j ... 4 j + 3 start from azimuth j golden turns, each
        // band a quarter or half turn on: over a group the harmonics'
        // terms that go once or twice round in azimuth nearly cancel, so
        // light that depends on height alone (a sky over a floor) leaves
        // next to nothing in them, where a plain golden spiral leaves a
        // few per cent of the sky at the horizon.
        static constexpr double kQuarter[4] = {0.0, 0.5, 0.25, 0.75};
        const double turns = double(i / 4) * golden + kQuarter[i % 4];
        const double phi = 2.0 * M_PI * (turns - std::floor(turns));
        set.cosPhi[i] = std::cos(phi);
        set.sinPhi[i] = std::sin(phi);
    }
    // Bit-reversed indices over the next power of two, those past the end
    // left out.
    uint32_t bits = 0;
    while ((uint64_t(1) << bits) < count) ++bits;
    set.order.reserve(count);
    for (uint64_t k = 0; k < (uint64_t(1) << bits); ++k) {
        uint64_t reversed = 0;
        for (uint32_t b = 0; b < bits; ++b) reversed |= ((k >> b) & 1) << (bits - 1 - b);
        if (reversed < count) set.order.push_back(uint32_t(reversed));
    }
    return set;
}

SphereTurn sphereTurn(uint32_t key) {
    const double angle = 2.0 * M_PI * (double(key) * 0x1p-32);
    return SphereTurn{std::cos(angle), std::sin(angle)};
}

Vec3f sphereDirection(const SphereSet& set, SphereTurn turn, uint32_t i) {
    const double c = set.cosPhi[i] * turn.cosA - set.sinPhi[i] * turn.sinA;
    const double s = set.sinPhi[i] * turn.cosA + set.cosPhi[i] * turn.sinA;
    return Vec3f{float(set.radius[i] * c), float(set.y[i]), float(set.radius[i] * s)};
}
