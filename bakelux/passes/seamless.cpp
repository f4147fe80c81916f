// The seamless filter. See seamless.h.
#include "bakelux/passes/seamless.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <unordered_map>

#include "bakelux/level/planning.h"
#include "bakelux/math/MathVect.h"
#include "bakelux/math/RGBColor.h"
#include "bakelux/passes/filter.h"

namespace {

// Two triangles lie in one plane when their unit normals agree to this
// (about a quarter of a degree) and each corner of one lies this close to
// the other's plane, in lumels.
constexpr float kCoplanarCosine = 0.99999f;
constexpr float kPlaneToleranceLumels = 0.01f;
// Frames lie on one grid when their origins differ by whole lumels to this.
constexpr float kGridToleranceLumels = 0.001f;

// The corner positions of a triangle, as exact bit patterns: triangles that
// share a corner are found by equal positions.
struct PositionKey {
    uint32_t bits[3];
    bool operator==(const PositionKey&) const = default;
};

struct PositionHash {
    size_t operator()(const PositionKey& k) const {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
        return size_t(h);
    }
};

PositionKey positionKey(Vec3f p) {
    PositionKey key;
    const float c[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; ++i) {
        // -0 and +0 are one position.
        const float v = c[i] == 0.0f ? 0.0f : c[i];
        std::memcpy(&key.bits[i], &v, sizeof v);
    }
    return key;
}

Vec3f cornerPosition(const BriqFile& mesh, const TriangleData& tri, int k) {
    const VertexRef ref = k == 0 ? tri.vertex0 : (k == 1 ? tri.vertex1 : tri.vertex2);
    return getVertex(mesh, ref).position;
}

// The grid cell of a frame's lumel (0, 0) in whole lumels of the plane it is
// laid on; false when it is not whole.
bool gridCell(const TriangleData& tri, float lumelSize, double& cellU, double& cellV) {
    float u, v;
    project(dominantAxis(tri.normal), tri.origin, u, v);
    cellU = std::nearbyint(double(u) / lumelSize);
    cellV = std::nearbyint(double(v) / lumelSize);
    return std::fabs(double(u) / lumelSize - cellU) <= kGridToleranceLumels &&
           std::fabs(double(v) / lumelSize - cellV) <= kGridToleranceLumels;
}

bool coplanar(const BriqFile& mesh, const TriangleData& a, const TriangleData& b, float lumelSize) {
    if (dominantAxis(a.normal) != dominantAxis(b.normal)) return false;
    if (vecDot(a.normal, b.normal) < kCoplanarCosine) return false;
    const float tolerance = kPlaneToleranceLumels * lumelSize;
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(vecDot(a.normal, cornerPosition(mesh, b, k)) - a.planeDist) > tolerance) return false;
    }
    return true;
}

// The neighbour record of other's job as seen from tri's lightmap, when the
// two lie on one plane and one grid.
bool gridNeighbour(const BriqFile& mesh, const TriangleData& tri, const TriangleData& other, uint32_t otherJob,
                   float lumelSize, GridNeighbour& neighbour) {
    if (!coplanar(mesh, tri, other, lumelSize)) return false;
    double u0, v0, u1, v1;
    if (!gridCell(tri, lumelSize, u0, v0) || !gridCell(other, lumelSize, u1, v1)) return false;
    const double dx = u0 - u1, dy = v0 - v1;
    if (std::fabs(dx) > 65536.0 || std::fabs(dy) > 65536.0) return false;
    neighbour = GridNeighbour{otherJob, int32_t(dx), int32_t(dy)};
    return true;
}

// Whether lumel (x, y) of a w x h lightmap exists.
bool holds(const ArgbImage& image, int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && x < int64_t(image.width) && y < int64_t(image.height);
}

PackedColor seamlessLumel(const LevelLight& level, uint32_t job, int64_t x, int64_t y) {
    const ArgbImage& own = level.images[job];
    if (holds(own, x, y)) return own.pixels[size_t(y) * own.width + size_t(x)];
    for (const GridNeighbour& n : level.neighbours[job]) {
        const ArgbImage& other = level.images[n.job];
        const int64_t ox = x + n.dx, oy = y + n.dy;
        if (holds(other, ox, oy)) return other.pixels[size_t(oy) * other.width + size_t(ox)];
    }
    const int64_t cx = std::clamp<int64_t>(x, 0, int64_t(own.width) - 1);
    const int64_t cy = std::clamp<int64_t>(y, 0, int64_t(own.height) - 1);
    return own.pixels[size_t(cy) * own.width + size_t(cx)];
}

// seamlessLumel on the float lightmaps of HDR light.
LinearColor seamlessLumelHdr(const LevelLight& level, uint32_t job, int64_t x, int64_t y) {
    const HdrImage& own = level.hdr[job];
    const ArgbImage& ownSize = level.images[job];
    if (holds(ownSize, x, y)) return own.pixels[size_t(y) * own.width + size_t(x)];
    for (const GridNeighbour& n : level.neighbours[job]) {
        const HdrImage& other = level.hdr[n.job];
        const int64_t ox = x + n.dx, oy = y + n.dy;
        if (holds(level.images[n.job], ox, oy)) return other.pixels[size_t(oy) * other.width + size_t(ox)];
    }
    const int64_t cx = std::clamp<int64_t>(x, 0, int64_t(own.width) - 1);
    const int64_t cy = std::clamp<int64_t>(y, 0, int64_t(own.height) - 1);
    return own.pixels[size_t(cy) * own.width + size_t(cx)];
}

uint8_t kindAt(const LevelLight& level, uint32_t job, int64_t x, int64_t y) {
    const std::vector<uint8_t>& kinds = level.lumelKinds[job];
    return kinds.empty() ? kLitInPlace : kinds[size_t(y) * level.images[job].width + size_t(x)];
}

// Darker (smaller red + green + blue, then the smaller value) first.
bool darker(PackedColor a, PackedColor b) {
    const unsigned sa = colorRed(a) + colorGreen(a) + colorBlue(a), sb = colorRed(b) + colorGreen(b) + colorBlue(b);
    return sa != sb ? sa < sb : (a & kColorWhite) < (b & kColorWhite);
}

// The same for HDR light: by the sum of the channels, then red, then green.
bool darker(LinearColor a, LinearColor b) {
    const float sa = a.r + a.g + a.b, sb = b.r + b.g + b.b;
    if (sa != sb) return sa < sb;
    return a.r != b.r ? a.r < b.r : a.g < b.g;
}

// Whether image holds the lumels level.images says job's lightmap has.
template <typename Image>
bool sizedAs(const LevelLight& level, const Image& image, uint32_t job) {
    const ArgbImage& size = level.images[job];
    return image.width == size.width && image.height == size.height &&
           image.pixels.size() == size_t(size.width) * size.height;
}

// The colour lumel (x, y) of job takes from itself and its grid neighbours,
// in images (level.images, or level.hdr with HDR light; level.images gives
// the sizes either way).
template <typename Image>
auto sharedLumel(const LevelLight& level, const std::vector<Image>& images, uint32_t job, int64_t x, int64_t y) {
    const uint8_t kind = kindAt(level, job, x, y);
    const Image& own = images[job];
    auto best = own.pixels[size_t(y) * own.width + size_t(x)];
    bool bestOpen = kind == kMovedLumel;
    for (const GridNeighbour& n : level.neighbours[job]) {
        const int64_t ox = x + n.dx, oy = y + n.dy;
        if (!holds(level.images[n.job], ox, oy) || !sizedAs(level, images[n.job], n.job)) continue;
        const Image& other = images[n.job];
        const bool open = kindAt(level, n.job, ox, oy) != kEnclosedLumel;
        const auto c = other.pixels[size_t(oy) * other.width + size_t(ox)];
        if ((open && !bestOpen) || (open == bestOpen && darker(c, best))) {
            best = c;
            bestOpen = open;
        }
    }
    return best;
}

bool sameColour(PackedColor a, PackedColor b) { return a == b; }
bool sameColour(LinearColor a, LinearColor b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// fillEnclosedFromNeighbours on images (level.images or level.hdr).
template <typename Image>
void shareGuardedLumels(const LevelLight& level, std::vector<Image>& images) {
    // Worked out first from the lightmaps as lit, then written: the result
    // does not depend on the order of the jobs.
    using Colour = std::remove_cvref_t<decltype(images[0].pixels[0])>;
    struct Fill {
        uint32_t job;
        size_t at;
        Colour colour;
    };
    std::vector<Fill> fills;
    for (uint32_t job = 0; job < images.size(); ++job) {
        if (level.lumelKinds[job].empty() || !sizedAs(level, images[job], job)) continue;
        const ArgbImage& size = level.images[job];
        for (int64_t y = 0; y < int64_t(size.height); ++y) {
            for (int64_t x = 0; x < int64_t(size.width); ++x) {
                if (kindAt(level, job, x, y) == kLitInPlace) continue;
                const size_t at = size_t(y) * size.width + size_t(x);
                const Colour colour = sharedLumel(level, images, job, x, y);
                if (!sameColour(colour, images[job].pixels[at])) fills.push_back(Fill{job, at, colour});
            }
        }
    }
    for (const Fill& fill : fills) images[fill.job].pixels[fill.at] = fill.colour;
}

// Per lumel of job's lightmap and one lumel around it, row after row of
// (width + 2): whether the guard moved or enclosed that lumel in job's
// lightmap or in a grid neighbour's. The same for both lightmaps holding a
// place, so two tiles read across their edge at the same lumels.
std::vector<uint8_t> guardedPlaces(const LevelLight& level, uint32_t job) {
    const ArgbImage& own = level.images[job];
    const int64_t w = own.width, h = own.height;
    std::vector<uint8_t> guarded(size_t(w + 2) * size_t(h + 2), 0);
    auto mark = [&](uint32_t source, int64_t dx, int64_t dy) {
        if (level.lumelKinds[source].empty()) return;
        const ArgbImage& image = level.images[source];
        for (int64_t y = -1; y <= h; ++y) {
            for (int64_t x = -1; x <= w; ++x) {
                if (!holds(image, x + dx, y + dy) || kindAt(level, source, x + dx, y + dy) == kLitInPlace) continue;
                guarded[size_t(y + 1) * size_t(w + 2) + size_t(x + 1)] = 1;
            }
        }
    };
    mark(job, 0, 0);
    for (const GridNeighbour& n : level.neighbours[job]) mark(n.job, n.dx, n.dy);
    return guarded;
}

// Whether the filter's window around lumel (x, y) meets a guarded place.
bool windowGuarded(const std::vector<uint8_t>& guarded, int64_t w, int64_t x, int64_t y) {
    for (int64_t dy = 0; dy <= 2; ++dy) {
        for (int64_t dx = 0; dx <= 2; ++dx) {
            if (guarded[size_t(y + dy) * size_t(w + 2) + size_t(x + dx)]) return true;
        }
    }
    return false;
}

// Whether job's lightmap, or a grid neighbour's, holds a lumel the guard
// moved or enclosed.
bool guardNearby(const LevelLight& level, uint32_t job) {
    if (level.lumelKinds.size() != level.images.size() || level.neighbours.size() != level.images.size()) return false;
    if (!level.lumelKinds[job].empty()) return true;
    return std::any_of(level.neighbours[job].begin(), level.neighbours[job].end(),
                       [&](const GridNeighbour& n) { return !level.lumelKinds[n.job].empty(); });
}

}  // namespace

void filterGuardedEdges(const LevelLight& level, uint32_t job, ArgbImage& record) {
    const ArgbImage& own = level.images[job];
    filterLightmap(record, own);
    if (!guardNearby(level, job)) return;
    const std::vector<uint8_t> guarded = guardedPlaces(level, job);
    for (int64_t y = 0; y < int64_t(own.height); ++y) {
        for (int64_t x = 0; x < int64_t(own.width); ++x) {
            if (!windowGuarded(guarded, own.width, x, y)) continue;
            boxFilter3x3(1, 1, [&](int64_t dx, int64_t dy) { return seamlessLumel(level, job, x + dx, y + dy); },
                         &record.pixels[size_t(y) * own.width + size_t(x)]);
        }
    }
}

void filterGuardedEdgesHdr(const LevelLight& level, uint32_t job, HdrImage& record) {
    filterHdrLightmap(level.hdr[job], record);
    if (!guardNearby(level, job)) return;
    const HdrImage& own = level.hdr[job];
    const std::vector<uint8_t> guarded = guardedPlaces(level, job);
    for (int64_t y = 0; y < int64_t(own.height); ++y) {
        for (int64_t x = 0; x < int64_t(own.width); ++x) {
            if (!windowGuarded(guarded, own.width, x, y)) continue;
            boxFilter3x3Hdr(1, 1, [&](int64_t dx, int64_t dy) { return seamlessLumelHdr(level, job, x + dx, y + dy); },
                            &record.pixels[size_t(y) * own.width + size_t(x)]);
        }
    }
}

void filterSeamlessHdr(const LevelLight& level, uint32_t job, HdrImage& record) {
    const HdrImage& own = level.hdr[job];
    createHdrImage(own.width, own.height, record);
    boxFilter3x3Hdr(own.width, own.height, [&](int64_t x, int64_t y) { return seamlessLumelHdr(level, job, x, y); },
                    record.pixels.data());
}

void findGridNeighbours(const BriqFile& mesh, const TriangleTable& triangles, const LightmapPlan& plan,
                        float lumelSize, LevelLight& level) {
    std::unordered_map<PositionKey, std::vector<uint32_t>, PositionHash> atCorner;
    for (uint32_t t = 0; t < triangles.size(); ++t) {
        if (level.jobOfTriangle[t] == kNoJob) continue;
        for (int k = 0; k < 3; ++k) atCorner[positionKey(cornerPosition(mesh, triangles[t], k))].push_back(t);
    }
    level.neighbours.assign(level.images.size(), {});
    std::vector<uint32_t> candidates;
    for (uint32_t t = 0; t < triangles.size(); ++t) {
        const uint32_t job = level.jobOfTriangle[t];
        if (job == kNoJob) continue;
        // The lit triangle of the job frames the lightmap; its copies share
        // the frame, so their neighbours count too.
        const TriangleData& framing = triangles[plan.lit[job]];
        candidates.clear();
        for (int k = 0; k < 3; ++k) {
            const auto& list = atCorner[positionKey(cornerPosition(mesh, triangles[t], k))];
            candidates.insert(candidates.end(), list.begin(), list.end());
        }
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        std::vector<GridNeighbour>& list = level.neighbours[job];
        for (uint32_t other : candidates) {
            const uint32_t otherJob = level.jobOfTriangle[other];
            if (otherJob == job) continue;
            const bool listed = std::any_of(list.begin(), list.end(),
                                            [&](const GridNeighbour& n) { return n.job == otherJob; });
            GridNeighbour neighbour;
            if (!listed && gridNeighbour(mesh, framing, triangles[other], otherJob, lumelSize, neighbour)) {
                list.push_back(neighbour);
            }
        }
    }
}

void filterSeamless(const LevelLight& level, uint32_t job, ArgbImage& record) {
    const ArgbImage& own = level.images[job];
    boxFilter3x3(own.width, own.height, [&](int64_t x, int64_t y) { return seamlessLumel(level, job, x, y); },
                 record.pixels.data());
}

void fillEnclosedFromNeighbours(LevelLight& level) {
    if (level.lumelKinds.size() != level.images.size() || level.neighbours.size() != level.images.size()) return;
    if (level.hdrLight) {
        if (level.hdr.size() == level.images.size()) shareGuardedLumels(level, level.hdr);
    } else {
        shareGuardedLumels(level, level.images);
    }
}
