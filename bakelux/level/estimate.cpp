// The bake's estimate and its refusal; see estimate.h.
#include "bakelux/level/estimate.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>

#include "bakelux/level/lightmap_plan.h"
#include "bakelux/level/run_state.h"
#include "bakelux/script/sse.h"
#include "formats/lightgrid.h"
#include "formats/run.h"

namespace {

// Measured on the generated levels (peak resident memory of bakes from 1 to
// 20 rooms): the program and its libraries, and what each triangle costs in
// the triangle table, the ray scenes and the octree beyond the mesh.
constexpr uint64_t kProgramBytes = 4ull << 20;
constexpr uint64_t kBytesPerTriangle = 280;
constexpr uint64_t kRecordSlotsPerThread = 64;  // the lit records a thread may run ahead by
// A light grid point: its coefficients and flags as baked, and the same
// again as the file's bytes when it is written.
constexpr uint64_t kGridBytesPerPoint = 2 * kLightgridPointSize;

// Free space in the folder that holds the file: "a/b.x" asks about "a", "/b.x" about "/", and a
// bare name about the current folder. If the query fails, the answer is the largest value, so the
// disk check lets the bake go on.
uint64_t freeBytesBeside(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    struct statvfs info;
    if (statvfs(folder.c_str(), &info) != 0) return UINT64_MAX;
    // f_bavail counts blocks open to unprivileged users, in units of f_frsize. The cast keeps the
    // product in 64 bits.
    return uint64_t(info.f_bavail) * info.f_frsize;
}

double gigabytes(uint64_t bytes) { return double(bytes) / 1e9; }

}  // namespace

// Plain arithmetic on the planned figures, with no look at the machine. The grid's bytes are also
// kept apart from the total so that memoryRefusal() can tell which setting to blame.
BakeEstimate estimateBake(const BakePlanFigures& f) {
    BakeEstimate e;
    // For 1000 triangles and 100,000 recorded lumels this is 14 + 12,000 + 400,000 = 412,014
    // bytes; an HDR database adds another 612,014.
    e.databaseBytes = 14 + 12 * f.triangles + 4 * f.recordLumels;
    // The HDR database beside it: the same records, 6 bytes a lumel.
    if (f.hdrDatabase) e.databaseBytes += 14 + 12 * f.triangles + 6 * f.recordLumels;
    // A plan without lit lightmaps would otherwise divide by zero.
    const uint64_t meanLit = f.litLightmaps ? f.litLumels / f.litLightmaps : 0;
    // Per thread: its work images (lightmap, filter) of the largest
    // lightmap, and the records it lit ahead of the writer.
    uint64_t lightmaps = f.threads * (2 * f.largestLumels * 4 + kRecordSlotsPerThread * meanLit * 4);
    if (f.wholeLevel) lightmaps += f.litLumels * (f.bounces ? 40 : 4) + f.litLightmaps * 64;
    if (f.hdrLight) lightmaps += f.litLumels * 12 + f.litLightmaps * 32;
    else lightmaps = std::min(lightmaps, f.threads * 2 * f.largestLumels * 4 + f.litLumels * 4);
    // Option H: a corner sample per light of the largest lightmap's corners.
    if (f.oversampled) lightmaps += f.threads * (f.largestLumels + 2 * f.largestLumels / 16 + 1) * f.lights * 8;
    // Saturates instead of wrapping. lightGridPoints() can itself return UINT64_MAX, and a wrapped
    // product could look small enough to pass the memory check.
    e.gridBytes = f.gridPoints > UINT64_MAX / kGridBytesPerPoint ? UINT64_MAX : f.gridPoints * kGridBytesPerPoint;
    e.memoryBytes = kProgramBytes + 2 * f.meshBytes + kBytesPerTriangle * f.triangles + lightmaps;
    // The test subtracts rather than adds, so it cannot overflow itself. The total is never below
    // gridBytes, which memoryRefusal() relies on when it subtracts them again.
    e.memoryBytes = e.gridBytes > UINT64_MAX - e.memoryBytes ? UINT64_MAX : e.memoryBytes + e.gridBytes;
    return e;
}

void levelBox(const BriqFile& mesh, Vec3f& lo, Vec3f& hi) {
    const float inf = std::numeric_limits<float>::infinity();
    // The box starts inside out, so the first vertex sets both corners.
    lo = Vec3f{inf, inf, inf};
    hi = Vec3f{-inf, -inf, -inf};
    const size_t vertices = size_t(mesh.header.triangleCount) * 3;
    for (size_t v = 0; v < vertices; ++v) {
        const Vec3f p = getVertex(mesh, v).position;
        // The running bound comes first in each call: std::min and std::max return their first
        // argument when the comparison fails, so a NaN coordinate leaves the bound unchanged.
        lo = Vec3f{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = Vec3f{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    // Without vertices the infinities would remain; the box becomes the origin instead.
    if (vertices == 0) lo = hi = Vec3f{};
}

// Spacing must be above 0, which lightGridPoints() checks first. An extent of 1000 at spacing 300
// gives 4 points, and a flat axis still gives 1. The subtraction is done in double, where two huge
// floats of opposite sign do not overflow.
double lightGridAxisPoints(float lo, float hi, float spacing) {
    const double extent = std::max(0.0, double(hi) - double(lo));
    return std::max(1.0, std::ceil(extent / double(spacing)));
}

uint64_t lightGridPoints(const BriqFile& mesh, const LightgridSettings& settings) {
    const SettingTriple& s = settings.SPACING;
    // Written as a negated test so that a NaN spacing is turned away together with 0 and negative
    // ones.
    if (!(s.x > 0.0f && s.y > 0.0f && s.z > 0.0f)) return 0;
    Vec3f lo, hi;
    levelBox(mesh, lo, hi);
    const double points = lightGridAxisPoints(lo.x, hi.x, s.x) * lightGridAxisPoints(lo.y, hi.y, s.y) *
                          lightGridAxisPoints(lo.z, hi.z, s.z);
    // The product is formed in double because it may exceed 64 bits, and casting a double of 2^64
    // or more to uint64_t is undefined.
    return points >= 0x1p64 ? UINT64_MAX : uint64_t(points);
}

// An empty string means the bake may go on. A memory of 0 turns the check off.
std::string memoryRefusal(const BakePlanFigures& figures, const BakeEstimate& estimate, uint64_t memory,
                          float lumelSize) {
    if (memory == 0 || estimate.memoryBytes <= memory) return {};
    char line[512];
    // Names the light grid when the rest would fit without it. On a 16 GB machine, a 20 GB bake
    // with a 15 GB grid leaves 5 GB, so the grid's spacing is blamed; with a 2 GB grid 18 GB
    // remain, and the lumel size is.
    if (estimate.memoryBytes - estimate.gridBytes <= memory) {
        std::snprintf(line, sizeof line,
                      "ERROR: this bake needs about %.2f GB of memory (%.2f GB for the light grid's %llu points), "
                      "more than the %.2f GB this machine has; raise LIGHTGRID.SPACING.",
                      gigabytes(estimate.memoryBytes), gigabytes(estimate.gridBytes),
                      (unsigned long long)figures.gridPoints, gigabytes(memory));
    } else {
        std::snprintf(line, sizeof line,
                      "ERROR: this bake needs about %.2f GB of memory (%llu lumels at LIGHTMAP.LUMEL_SIZE = %g%s), "
                      "more than the %.2f GB this machine has; raise LIGHTMAP.LUMEL_SIZE.",
                      gigabytes(estimate.memoryBytes), (unsigned long long)figures.litLumels, double(lumelSize),
                      figures.wholeLevel ? ", every lumel kept for LIGHTMAP.SEAMLESS or BOUNCE.COUNT" : "",
                      gigabytes(memory));
    }
    return line;
}

BakePlanFigures planFigures(const BakeluxState& state, const LightmapPlan& plan, const LightmapFormat& format) {
    BakePlanFigures f;
    f.triangles = state.triangleTable.size();
    f.meshBytes = state.sceneMesh.triangles.size() + state.sceneMesh.subsets.size() + state.sceneMesh.textures.size();
    // Carries the size of the last lit lightmap to the triangles after it. A lit 64 x 32 lightmap
    // followed by one triangle that has a lightmap but is not lit adds 2048 to litLumels and 4096
    // to recordLumels.
    uint64_t lastLumels = 0;
    for (size_t t = 0; t < plan.actions.size() && t < state.triangleTable.size(); ++t) {
        if (plan.actions[t] == kLitLightmap) {
            const LightmapSize size = lightmapSize(state.triangleTable[t], format.lumelSize, format.maxSize);
            lastLumels = uint64_t(size.width) * size.height;
            f.litLightmaps += 1;
            f.litLumels += lastLumels;
            f.largestLumels = std::max(f.largestLumels, lastLumels);
        }
        if (plan.actions[t] != kNoLightmap) f.recordLumels += lastLumels;
    }
    const uint32_t threads = lightingThreadCount(state.settings.lightmap.THREADS, std::thread::hardware_concurrency(),
                                                 state.sceneMesh.header.triangleCount);
    // More threads than lit lightmaps would have no work, so 16 threads and 3 lightmaps count as
    // 3. At least one is counted even when nothing is lit.
    f.threads = std::max<uint64_t>(1, std::min<uint64_t>(threads, f.litLightmaps));
    f.lights = lightCount(state.lights);
    f.wholeLevel = needsWholeLevel(state.settings);
    f.bounces = bounceEnabled(state.settings);
    f.hdrLight = hdrLightingWanted(state.settings.lightmap);
    f.hdrDatabase = state.settings.lightmap.HDR;
    f.oversampled = state.highQualityShadows && state.shadowsEnabled && state.settings.lightmap.SAMPLES <= 1;
    f.gridPoints = lightGridPoints(state.sceneMesh, state.settings.lightgrid);
    return f;
}

// Compares the plan with three limits in turn: the grid's point count, the machine's memory, and
// the free disk space. The point limit holds however much memory there is.
void refuseOversizedBake(const BakeluxState& state, const LightmapPlan& plan, const LightmapFormat& format) {
    const BakePlanFigures figures = planFigures(state, plan, format);
    const BakeEstimate estimate = estimateBake(figures);
    if (figures.gridPoints > kMaxLightgridPoints) {
        failRun("ERROR: the light grid would have more than %llu points; raise LIGHTGRID.SPACING.",
                static_cast<unsigned long long>(kMaxLightgridPoints));
    }
    const std::string memoryLine = memoryRefusal(figures, estimate, machineMemoryBytes(), format.lumelSize);
    // Passed through "%s" so that the finished line is not read as a format string.
    if (!memoryLine.empty()) failRun("%s", memoryLine.c_str());
    const std::string database = state.baseName + ".lmdb";
    const uint64_t space = freeBytesBeside(database);
    // databaseBytes already includes the HDR database where one is wanted, so both are weighed
    // against the space in the one folder.
    if (estimate.databaseBytes > space)
        failRun("ERROR: this bake would write about %.2f GB of lightmaps (%llu lumels at LIGHTMAP.LUMEL_SIZE = %g, "
                "LIGHTMAP.MAX_SIZE = %d), more than the %.2f GB free beside [%s]; raise LIGHTMAP.LUMEL_SIZE.",
                gigabytes(estimate.databaseBytes), (unsigned long long)figures.recordLumels,
                double(format.lumelSize), int(format.maxSize), gigabytes(space), printableName(database).c_str());
}
