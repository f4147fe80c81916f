// Light probes: lamps and ray directions. See probe.h.
#include "bakelux/lighting/probe.h"

#include <cmath>

#include "bakelux/math/MathVect.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/script/lights.h"

namespace {

// A lamp as a probe sees it: the direction toward it, where its shadow ray
// starts, and its intensity for a surface facing it.
struct LampView {
    Vec3f toLamp;
    Vec3f from;
    PackedColor intensity;
};

bool pointLampView(Vec3f position, Vec3f p, Vec3f& toLamp) {
    const Vec3f d = vecSub(position, p);
    const float length = vecLength(d);
    if (!(length > 0.0f) || !std::isfinite(length)) return false;
    toLamp = vecScale(d, 1.0f / length);
    return true;
}

void addLamp(const LightingSetup& setup, LightingWorker& worker, Vec3f p, const LampView& lamp, bool castsShadows,
             ProbeSums& sums) {
    if ((lamp.intensity & kColorWhite) == 0) return;
    PackedColor lit = lamp.intensity & kColorWhite;
    if (castsShadows && setup.shadowsEnabled && setup.shadows) {
        lit = colorMin(lit, castShadowRay(*setup.shadows, worker.rays, kNoTriangle, lamp.from, p));
        if ((lit & kColorWhite) == 0) return;
    }
    addRadiance(sums, lamp.toLamp, colorRed(lit), colorGreen(lit), colorBlue(lit), M_PI);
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

void addLampsToProbe(const LightingSetup& setup, LightingWorker& worker, Vec3f p, ProbeSums& sums) {
    const LightLists& lights = *setup.lights;
    for (const TDirectLight& light : lights.directional) {
        if (!light.enabled) continue;
        const LampView lamp{light.toLight, vecAdd(p, vecScale(light.toLight, setup.sceneDiagonal)),
                            evaluateDirectional(light.toLight, light)};
        addLamp(setup, worker, p, lamp, light.castShadows, sums);
    }
    for (const TOmni_Point& light : lights.omni) {
        Vec3f toLamp;
        if (!light.enabled || !pointLampView(light.position, p, toLamp)) continue;
        addLamp(setup, worker, p, LampView{toLamp, light.position, evaluateOmni(p, toLamp, light)}, light.castShadows,
                sums);
    }
    for (const TSpotLight& light : lights.spot) {
        Vec3f toLamp;
        if (!light.enabled || !pointLampView(light.position, p, toLamp)) continue;
        addLamp(setup, worker, p, LampView{toLamp, light.position, evaluateSpot(p, toLamp, light)}, light.castShadows,
                sums);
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
        const double turns = double(i) * golden;
        const double phi = 2.0 * M_PI * (turns - std::floor(turns));
        set.cosPhi[i] = std::cos(phi);
        set.sinPhi[i] = std::sin(phi);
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
