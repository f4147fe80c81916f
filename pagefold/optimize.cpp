/*
 * Two passes over the lightmaps that cut what the packer must place. The first turns uniform
 * lightmaps into small blocks and moves their triangles' coordinates; the second records repeats
 * in shareTarget, which packPages later turns into sharer lists. The order matters: an 8 x 8 and a
 * 16 x 4 lightmap of one colour differ at first, but as 3 x 3 blocks they can be shared within a
 * subset. HDR lightmaps, when present, change in step with the 8-bit ones so that both keep the
 * same size.
 */
#include "pagefold/optimize.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// On a 3 x 3 block 0.5 x 3 = 1.5, the middle of the centre texel, so bilinear filtering there
// stays inside the block. Turning the block leaves the point in place, as 1 - 0.5 = 0.5.
constexpr float kBlockCentre = 0.5f;

// The HDR lightmap of a block: its first texel, 3 x 3 times.
void replaceHdrByBlock(HalfImage& image) {
    // The colour is read before clear() discards it; hdrSingleColoured has already ensured that a
    // first texel exists.
    const uint16_t r = image.halves[0], g = image.halves[1], b = image.halves[2];
    image.width = 3;
    image.height = 3;
    image.halves.clear();
    for (int i = 0; i < 9; ++i) image.halves.insert(image.halves.end(), {r, g, b});
}

// Compares the bit patterns of the halves, so +0 and -0 count as different.
bool hdrSingleColoured(const HalfImage& image) {
    const size_t n = size_t(image.width) * image.height;
    if (n < 2 || image.halves.size() < 3 * n) return false;
    for (size_t i = 1; i < n; ++i) {
        if (!std::equal(image.halves.begin(), image.halves.begin() + 3, image.halves.begin() + std::ptrdiff_t(3 * i)))
            return false;
    }
    return true;
}

void replaceByBlock(ArgbImage& image) {
    // Copied by value, because freeImage comes before the last use.
    PackedColor colour = image.pixels[0];
    freeImage(image);
    createImage(3, 3, image);
    if (!image.valid) failOutOfMemory();
    for (PackedColor& pixel : image.pixels) pixel = colour;
}

void pointAtBlockCentre(BriqFile& mesh, size_t triangle) {
    for (size_t v = 0; v < 3; ++v) setLightmapCoords(mesh, 3 * triangle + v, kBlockCentre, kBlockCentre);
}

size_t texelCount(const ArgbImage& image) { return size_t(image.width) * image.height; }

// Hash of everything that makes two lightmaps shareable: subset, size and
// pixels. Equal lightmaps always hash equal; collisions only cost a compare.
// Two independent lanes over alternate pixels halve the multiply chain.
uint64_t shareKey(int32_t subset, const ArgbImage& image) {
    constexpr uint64_t kOdd1 = 0x9E3779B97F4A7C15ull, kOdd2 = 0xC2B2AE3D27D4EB4Full;
    uint64_t a = uint64_t(uint32_t(subset)) * kOdd1;
    uint64_t b = (uint64_t(image.width) << 16 | image.height) * kOdd2;
    const PackedColor* pixel = image.pixels.data();
    size_t count = texelCount(image);
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        a = (a ^ pixel[i]) * kOdd1;
        b = (b ^ pixel[i + 1]) * kOdd2;
    }
    // With an odd number of pixels the last one goes into the first lane.
    if (i < count) a = (a ^ pixel[i]) * kOdd1;
    // HDR texels are not part of the key: lightmaps that differ only there get the same hash and
    // are told apart by sameLightmap.
    uint64_t h = a ^ (b >> 29 | b << 35);
    return h ^ (h >> 32);
}

bool sameLightmap(const PackerState& state, size_t a, size_t b) {
    const ArgbImage& x = state.lightmaps[a];
    const ArgbImage& y = state.lightmaps[b];
    // The sizes are compared before memcmp runs, so one texel count is valid for both buffers.
    return state.triangleSubset[a] == state.triangleSubset[b] && x.width == y.width &&
           x.height == y.height &&
           std::memcmp(x.pixels.data(), y.pixels.data(), texelCount(x) * sizeof(PackedColor)) == 0 &&
           (!state.hdr || state.hdrLightmaps[a].halves == state.hdrLightmaps[b].halves);
}

}  // namespace

bool isSingleColoured(const ArgbImage& image) {
    size_t n = texelCount(image);
    if (n < 2 || image.pixels.size() < n) return false;
    PackedColor first = image.pixels[0];
    for (size_t i = 1; i < n; ++i)
        if (image.pixels[i] != first) return false;
    return true;
}

void optimizeUniform(PackerState& state) {
    int64_t optimized = 0;
    for (size_t i = 0; i < state.lightmaps.size(); ++i) {
        if (!isSingleColoured(state.lightmaps[i])) continue;
        // With HDR lightmaps both must be single-coloured: equal 8-bit
        // texels may stand for different light.
        if (state.hdr && !hdrSingleColoured(state.hdrLightmaps[i])) continue;
        replaceByBlock(state.lightmaps[i]);
        if (state.hdr) replaceHdrByBlock(state.hdrLightmaps[i]);
        pointAtBlockCentre(state.sourceMesh, i);
        ++optimized;
    }
    std::printf("* Lightmaps optimized: %d/%u (%.2f%%).\n", int(optimized), unsigned(triangleCount(state)),
                percentOfTriangles(state, optimized));
}

// Walking the lightmaps upwards, the first of each distinct content becomes
// its representative, so every later equal lightmap finds the lowest-numbered
// one. Representatives with the same hash are chained.
void shareIdentical(PackerState& state) {
    size_t count = state.lightmaps.size();
    std::unordered_map<uint64_t, int32_t> firstWithKey;
    firstWithKey.reserve(count);
    // Links representatives of equal hash in ascending order; -1 ends a chain.
    std::vector<int32_t> nextWithKey(count, -1);
    int64_t shared = 0;
    for (size_t a = 0; a < count; ++a) {
        // Lightmaps without texels keep their shareTarget and never become a representative.
        if (texelCount(state.lightmaps[a]) == 0) continue;
        auto [slot, inserted] = firstWithKey.try_emplace(shareKey(state.triangleSubset[a], state.lightmaps[a]),
                                                         int32_t(a));
        if (inserted) continue;
        for (int32_t candidate = slot->second;; candidate = nextWithKey[size_t(candidate)]) {
            if (sameLightmap(state, a, size_t(candidate))) {
                // A sharer is not added to the chain, so a target is itself never a sharer. If 2
                // and 5 collide but differ, and 9 equals 5, then 9 is compared with 2, then with
                // 5, and gets target 5.
                state.shareTarget[a] = candidate;
                ++shared;
                break;
            }
            if (nextWithKey[size_t(candidate)] < 0) {
                nextWithKey[size_t(candidate)] = int32_t(a);
                break;
            }
        }
    }
    std::printf("* Lightmaps shared: %d/%u (%.2f%%).\n", int(shared), unsigned(triangleCount(state)),
                percentOfTriangles(state, shared));
}
