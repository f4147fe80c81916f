// Checks on what Pagefold wrote, read back from the files alone: base.2.briq
// and base.lmdb (its input), base.3.briq and the page files (its output).
//
// - checkCorners: the page texel under each corner of every lit triangle is
//   the database lightmap's texel under the same corner (in the page's form:
//   16-bit pages keep the top five bits of each colour and alpha's top bit,
//   BMP pages drop alpha).
// - checkMipIsolation: every lightmap's texels at mip levels 1 and 2 of its
//   page (box filter: averages of the aligned 2 x 2 and 4 x 4 texel blocks
//   of the page, cut at the page's edge) come from that lightmap alone: each
//   texel of a block that meets a lightmap is the lightmap's texel there, or
//   outside it the lightmap's nearest edge texel (its gutter, option P).
//
// Where each lightmap lies is found from the coordinates: a triangle's page
// coordinates are its database coordinates moved (and for a turned
// lightmap turned by 90 degrees, texel (a, b) of a W x H lightmap going to
// column H - 1 - b, row a of its place) into the page; a single-coloured
// lightmap is a 3 x 3 block with all three corners at its centre.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/briq.h"
#include "tests/support/testutil.h"

namespace pagecheck {

struct Image {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    // The texel at (x, y), or outside the image its nearest edge texel.
    uint32_t clamped(int64_t x, int64_t y) const {
        return at(int32_t(std::clamp<int64_t>(x, 0, width - 1)), int32_t(std::clamp<int64_t>(y, 0, height - 1)));
    }
};

// The lightmap records of a database, in triangle order; false when the file
// is not one.
inline bool readDatabase(const std::string& file, uint16_t& pageSize, std::vector<Image>& lightmaps) {
    using testutil::getU16;
    using testutil::getU32;
    const std::vector<uint8_t> bytes = testutil::readBytes(file);
    if (bytes.size() < 14 || std::string(bytes.begin(), bytes.begin() + 4) != "LMDB") return false;
    const uint32_t count = getU32(bytes, 8);
    pageSize = getU16(bytes, 12);
    size_t at = 14;
    lightmaps.assign(count, Image{});
    for (Image& image : lightmaps) {
        if (at + 12 > bytes.size()) return false;
        image.width = getU16(bytes, at + 8);
        image.height = getU16(bytes, at + 10);
        at += 12;
        const size_t texels = size_t(image.width) * size_t(image.height);
        if (at + 4 * texels > bytes.size()) return false;
        for (size_t i = 0; i < texels; ++i) image.pixels.push_back(getU32(bytes, at + 4 * i));
        at += 4 * texels;
    }
    return at == bytes.size();
}

// A page file (32- or 16-bit TGA, 24-bit BMP) as 32-bit texels, top row
// first: 16-bit texels widened back (alpha 0x80 or 0, each colour's five
// bits at the top of its byte), BMP texels with alpha 0. `mask` is what a
// database texel keeps in that form.
struct Page {
    Image image;
    uint32_t mask = 0xFFFFFFFFu;
};

inline bool readPage(const std::string& file, Page& page) {
    using testutil::getU16;
    using testutil::getU32;
    const std::vector<uint8_t> bytes = testutil::readBytes(file);
    Image& image = page.image;
    image.pixels.clear();
    if (bytes.size() >= 54 && bytes[0] == 'B' && bytes[1] == 'M') {
        image.width = int32_t(getU32(bytes, 18));
        image.height = int32_t(getU32(bytes, 22));
        if (getU16(bytes, 28) != 24 || image.width < 0 || image.height < 0) return false;
        const size_t stride = (3 * size_t(image.width) + 3) / 4 * 4;
        const size_t data = getU32(bytes, 10);
        if (data + stride * size_t(image.height) > bytes.size()) return false;
        page.mask = 0x00FFFFFFu;
        for (int32_t y = 0; y < image.height; ++y) {
            const size_t row = data + size_t(image.height - 1 - y) * stride;  // bottom row first
            for (int32_t x = 0; x < image.width; ++x) {
                const size_t p = row + 3 * size_t(x);
                image.pixels.push_back(uint32_t(bytes[p]) | uint32_t(bytes[p + 1]) << 8 | uint32_t(bytes[p + 2]) << 16);
            }
        }
        return true;
    }
    if (bytes.size() < 18 || bytes[2] != 2) return false;
    image.width = getU16(bytes, 12);
    image.height = getU16(bytes, 14);
    const int depth = bytes[16];
    const bool topFirst = (bytes[17] & 0x20) != 0;
    const size_t texelBytes = depth == 32 ? 4 : depth == 16 ? 2 : 0;
    const size_t data = 18 + bytes[0];
    if (texelBytes == 0 || data + texelBytes * size_t(image.width) * size_t(image.height) > bytes.size()) return false;
    page.mask = depth == 32 ? 0xFFFFFFFFu : 0x80F8F8F8u;
    for (int32_t y = 0; y < image.height; ++y) {
        const size_t row = data + size_t(topFirst ? y : image.height - 1 - y) * size_t(image.width) * texelBytes;
        for (int32_t x = 0; x < image.width; ++x) {
            const size_t p = row + size_t(x) * texelBytes;
            if (depth == 32) {
                image.pixels.push_back(getU32(bytes, p));
                continue;
            }
            const uint32_t v = getU16(bytes, p);
            image.pixels.push_back((v >> 15) << 31 | ((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3);
        }
    }
    return true;
}

// One lit triangle of base.3.briq with what it came from.
struct LitTriangle {
    size_t output = 0;              // triangle number in base.3.briq
    size_t source = 0;              // triangle number in base.2.briq and the database
    size_t page = 0;                // index into PackedLevel::pages
    double pageX[3], pageY[3];      // corners in page texels
    double sourceX[3], sourceY[3];  // corners in the database lightmap's texels
};

// Everything a check needs, read from a folder after a Pagefold run.
struct PackedLevel {
    std::vector<Image> lightmaps;  // the database's
    std::vector<Page> pages;
    std::vector<std::string> pageNames;
    std::vector<LitTriangle> triangles;
    std::string error;  // why the level could not be read; empty when it was
};

namespace detail {

// A triangle's vertex records with the lightmap coordinates blanked: the
// same triangle in base.2.briq and base.3.briq.
inline std::string triangleKey(const BriqFile& mesh, size_t t) {
    const size_t stride = mesh.header.vertexRecordSize;
    std::string key(reinterpret_cast<const char*>(mesh.triangles.data() + t * 3 * stride), 3 * stride);
    for (size_t v = 0; v < 3; ++v) std::fill_n(key.begin() + long(v * stride + 20), 8, '\0');
    return key;
}

}  // namespace detail

inline PackedLevel readPackedLevel(const std::string& dir, const std::string& base) {
    PackedLevel level;
    uint16_t pageSize = 0;
    if (!readDatabase(dir + "/" + base + ".lmdb", pageSize, level.lightmaps)) {
        level.error = "database unreadable";
        return level;
    }
    BriqFile input, output;
    readBriqFile(dir + "/" + base + ".2.briq", input);
    readBriqFile(dir + "/" + base + ".3.briq", output);
    if (!input.loaded || !output.loaded || input.header.triangleCount != level.lightmaps.size() ||
        output.header.triangleCount != input.header.triangleCount) {
        level.error = "meshes unreadable";
        return level;
    }
    std::multimap<std::string, size_t> sources;
    for (size_t t = 0; t < input.header.triangleCount; ++t) sources.emplace(detail::triangleKey(input, t), t);
    std::map<uint16_t, size_t> pageOfTexture;
    for (size_t s = 0; s < output.header.subsetCount; ++s) {
        const BriqSubset subset = getSubset(output, s);
        if (subset.lightmapIndex == kNoIndex) continue;
        auto known = pageOfTexture.find(subset.lightmapIndex);
        if (known == pageOfTexture.end()) {
            Page page;
            const std::string name = textureName(output, subset.lightmapIndex);
            if (!readPage(dir + "/" + name, page) || page.image.width != pageSize || page.image.height != pageSize) {
                level.error = "page " + name + " unreadable";
                return level;
            }
            known = pageOfTexture.emplace(subset.lightmapIndex, level.pages.size()).first;
            level.pages.push_back(std::move(page));
            level.pageNames.push_back(name);
        }
        for (size_t t = subset.firstTriangle; t < size_t(subset.firstTriangle) + subset.triangleCount; ++t) {
            auto source = sources.find(detail::triangleKey(output, t));
            if (source == sources.end()) {
                level.error = "output triangle " + std::to_string(t) + " not in the input";
                return level;
            }
            LitTriangle lit;
            lit.output = t;
            lit.source = source->second;
            sources.erase(source);
            lit.page = known->second;
            const Image& lightmap = level.lightmaps[lit.source];
            for (size_t v = 0; v < 3; ++v) {
                const BriqVertex out = getVertex(output, 3 * t + v), in = getVertex(input, 3 * lit.source + v);
                lit.pageX[v] = double(out.lightmapU) * pageSize;
                lit.pageY[v] = double(out.lightmapV) * pageSize;
                lit.sourceX[v] = double(in.lightmapU) * lightmap.width;
                lit.sourceY[v] = double(in.lightmapV) * lightmap.height;
            }
            level.triangles.push_back(lit);
        }
    }
    return level;
}

struct Findings {
    size_t checked = 0;                 // corners sampled, or texels compared
    size_t skipped = 0;                 // corners on a texel edge even after the nudge
    size_t blocks = 0;                  // lightmaps found as 3 x 3 single-colour blocks
    size_t turned = 0;                  // lightmaps found turned by 90 degrees
    std::vector<std::string> failures;  // the first few
    void fail(const std::string& text) {
        if (failures.size() < 10) failures.push_back(text);
    }
};

// Each corner is moved a twentieth of the way towards the triangle's
// centroid, in both spaces alike (the page placement is a move and maybe a
// quarter turn, so the two points still correspond): a corner exactly on a
// texel edge would otherwise name either texel.
inline Findings checkCorners(const PackedLevel& level) {
    Findings found;
    constexpr double kNudge = 0.05, kEdge = 1e-4;
    auto onEdge = [&](double c) { return std::abs(c - std::round(c)) < kEdge; };
    for (const LitTriangle& t : level.triangles) {
        const Image& lightmap = level.lightmaps[t.source];
        const Page& page = level.pages[t.page];
        const double pageCx = (t.pageX[0] + t.pageX[1] + t.pageX[2]) / 3,
                     pageCy = (t.pageY[0] + t.pageY[1] + t.pageY[2]) / 3;
        const double srcCx = (t.sourceX[0] + t.sourceX[1] + t.sourceX[2]) / 3,
                     srcCy = (t.sourceY[0] + t.sourceY[1] + t.sourceY[2]) / 3;
        for (size_t v = 0; v < 3; ++v) {
            const double px = t.pageX[v] + kNudge * (pageCx - t.pageX[v]),
                         py = t.pageY[v] + kNudge * (pageCy - t.pageY[v]);
            const double sx = t.sourceX[v] + kNudge * (srcCx - t.sourceX[v]),
                         sy = t.sourceY[v] + kNudge * (srcCy - t.sourceY[v]);
            if (onEdge(px) || onEdge(py) || onEdge(sx) || onEdge(sy)) {
                ++found.skipped;
                continue;
            }
            ++found.checked;
            const int64_t x = int64_t(std::floor(px)), y = int64_t(std::floor(py));
            const int64_t a = int64_t(std::floor(sx)), b = int64_t(std::floor(sy));
            std::ostringstream where;
            where << "triangle " << t.output << " (input " << t.source << ") corner " << v << ": page "
                  << level.pageNames[t.page] << " texel (" << x << ", " << y << "), lightmap texel (" << a << ", " << b
                  << ")";
            if (x < 0 || y < 0 || x >= page.image.width || y >= page.image.height || a < 0 || b < 0 ||
                a >= lightmap.width || b >= lightmap.height) {
                found.fail(where.str() + " outside");
                continue;
            }
            const uint32_t want = lightmap.at(int32_t(a), int32_t(b)) & page.mask;
            const uint32_t got = page.image.at(int32_t(x), int32_t(y));
            if (got != want) {
                std::ostringstream text;
                text << where.str() << ": page has 0x" << std::hex << got << ", lightmap 0x" << want;
                found.fail(text.str());
            }
        }
    }
    return found;
}

// Where one lightmap lies on a page: its first texel and its texels as they
// lie there (turned if it was), in the page's form.
struct Placed {
    int64_t x = 0, y = 0;
    Image texels;
    size_t triangle = 0;  // an output triangle using it, for the messages
};

namespace detail {

constexpr double kSame = 1e-3;  // page coordinates are floats: a few ulps of 65536 at most

inline bool near(double a, double b) { return std::abs(a - b) < kSame; }

// Finds where t's lightmap lies; false (with a failure) when the corners fit
// no placement.
inline bool placementOf(const PackedLevel& level, const LitTriangle& t, Placed& placed, Findings& found) {
    const Image& lightmap = level.lightmaps[t.source];
    const uint32_t mask = level.pages[t.page].mask;
    placed.triangle = t.output;
    if (near(t.pageX[0], t.pageX[1]) && near(t.pageX[0], t.pageX[2]) && near(t.pageY[0], t.pageY[1]) &&
        near(t.pageY[0], t.pageY[2])) {
        // A single-coloured lightmap's 3 x 3 block, the corners at its centre.
        const double x = t.pageX[0] - 1.5, y = t.pageY[0] - 1.5;
        if (!near(x, std::round(x)) || !near(y, std::round(y)) || lightmap.pixels.empty()) {
            found.fail("triangle " + std::to_string(t.output) + ": corners together but not at a texel centre");
            return false;
        }
        placed.x = int64_t(std::round(x));
        placed.y = int64_t(std::round(y));
        placed.texels = {3, 3, std::vector<uint32_t>(9, lightmap.pixels[0] & mask)};
        ++found.blocks;
        return true;
    }
    auto fits = [&](bool turned, double& x, double& y) {
        for (size_t v = 0; v < 3; ++v) {
            const double cx = turned ? t.pageX[v] - lightmap.height + t.sourceY[v] : t.pageX[v] - t.sourceX[v];
            const double cy = turned ? t.pageY[v] - t.sourceX[v] : t.pageY[v] - t.sourceY[v];
            if (v == 0) {
                x = cx;
                y = cy;
            } else if (!near(cx, x) || !near(cy, y)) {
                return false;
            }
        }
        return near(x, std::round(x)) && near(y, std::round(y));
    };
    double x = 0, y = 0, tx = 0, ty = 0;
    const bool straight = fits(false, x, y), turned = fits(true, tx, ty);
    if (straight == turned) {
        found.fail("triangle " + std::to_string(t.output) +
                   (straight ? ": placement ambiguous" : ": no placement fits"));
        return false;
    }
    placed.x = int64_t(std::round(turned ? tx : x));
    placed.y = int64_t(std::round(turned ? ty : y));
    Image& out = placed.texels;
    out.width = turned ? lightmap.height : lightmap.width;
    out.height = turned ? lightmap.width : lightmap.height;
    out.pixels.assign(size_t(out.width) * size_t(out.height), 0);
    for (int32_t j = 0; j < out.height; ++j)
        for (int32_t i = 0; i < out.width; ++i)
            out.pixels[size_t(j) * size_t(out.width) + size_t(i)] =
                (turned ? lightmap.at(j, lightmap.height - 1 - i) : lightmap.at(i, j)) & mask;
    found.turned += turned ? 1 : 0;
    return true;
}

}  // namespace detail

// Mip level `level` (1 or 2) of the page, at block column bx, row by: the
// per-channel rounded average of the page's aligned 2^level block there, or
// of `alone`'s (the lightmap's texels extended by its edges) when given.
inline uint32_t mipTexel(const Image& page, int level, int64_t bx, int64_t by, const Placed* alone) {
    const int64_t side = int64_t(1) << level;
    uint64_t sum[4] = {0, 0, 0, 0}, count = 0;
    for (int64_t y = by * side; y < std::min<int64_t>(by * side + side, page.height); ++y)
        for (int64_t x = bx * side; x < std::min<int64_t>(bx * side + side, page.width); ++x) {
            const uint32_t texel =
                alone ? alone->texels.clamped(x - alone->x, y - alone->y) : page.at(int32_t(x), int32_t(y));
            for (int c = 0; c < 4; ++c) sum[c] += (texel >> (8 * c)) & 0xFF;
            ++count;
        }
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) out |= uint32_t((sum[c] + count / 2) / count) << (8 * c);
    return out;
}

inline Findings checkMipIsolation(const PackedLevel& level) {
    Findings found;
    // Each placed lightmap once per page (sharers name the same place).
    std::vector<std::map<std::pair<int64_t, int64_t>, Placed>> placedOn(level.pages.size());
    for (const LitTriangle& t : level.triangles) {
        Placed placed;
        if (!detail::placementOf(level, t, placed, found)) continue;
        auto [slot, inserted] = placedOn[t.page].emplace(std::make_pair(placed.x, placed.y), placed);
        if (!inserted && slot->second.texels.pixels != placed.texels.pixels)
            found.fail("triangle " + std::to_string(t.output) + ": two different lightmaps at one place");
    }
    for (size_t p = 0; p < level.pages.size(); ++p) {
        const Image& page = level.pages[p].image;
        for (const auto& [at, placed] : placedOn[p]) {
            const Image& own = placed.texels;
            if (placed.x < 0 || placed.y < 0 || placed.x + own.width > page.width ||
                placed.y + own.height > page.height) {
                found.fail("triangle " + std::to_string(placed.triangle) + ": lightmap outside its page");
                continue;
            }
            for (int mip = 1; mip <= 2; ++mip) {
                const int64_t side = int64_t(1) << mip;
                for (int64_t by = placed.y / side; by <= (placed.y + own.height - 1) / side; ++by)
                    for (int64_t bx = placed.x / side; bx <= (placed.x + own.width - 1) / side; ++bx) {
                        // Texel by texel first, for a message that names the intruder.
                        bool clean = true;
                        for (int64_t y = by * side; clean && y < std::min<int64_t>(by * side + side, page.height); ++y)
                            for (int64_t x = bx * side; clean && x < std::min<int64_t>(bx * side + side, page.width);
                                 ++x) {
                                ++found.checked;
                                const uint32_t got = page.at(int32_t(x), int32_t(y));
                                const uint32_t want = own.clamped(x - placed.x, y - placed.y);
                                if (got == want) continue;
                                clean = false;
                                std::ostringstream text;
                                text << level.pageNames[p] << " level " << mip << " texel (" << bx << ", " << by
                                     << "): the " << own.width << " x " << own.height << " lightmap at (" << placed.x
                                     << ", " << placed.y << ") of triangle " << placed.triangle << " meets page texel ("
                                     << x << ", " << y << ") = 0x" << std::hex << got << ", not its own 0x" << want;
                                found.fail(text.str());
                            }
                        if (clean && mipTexel(page, mip, bx, by, nullptr) != mipTexel(page, mip, bx, by, &placed))
                            found.fail(level.pageNames[p] + ": mip texel differs from the lightmap's own");
                    }
            }
        }
    }
    return found;
}

inline std::string describe(const Findings& found) {
    std::string text;
    for (const std::string& line : found.failures) text += line + "\n";
    return text;
}

}  // namespace pagecheck
