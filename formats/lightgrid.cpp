// The light grid file and its lookup. See lightgrid.h.
#include "formats/lightgrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/filez.h"

namespace {

constexpr char kMagic[4] = {'L', 'G', 'R', 'D'};

// The cosine lobe's factor per band, over pi: a surface's irradiance in
// the lightmaps' units is the radiance convolved with max(0, cos) / pi.
constexpr float kBandFactor[3] = {1.0f, 2.0f / 3.0f, 0.25f};
// Band of each coefficient index: one coefficient in band 0, three in band 1 and five in band 2.
constexpr int kBandOf[9] = {0, 1, 1, 1, 2, 2, 2, 2, 2};

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    // Shifting the low byte out first fixes the file's byte order whatever the host's is.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Stores the bit pattern itself, so getF32 gives back exactly the same value.
void putF32(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    putU32(out, v);
}
uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
float getF32(const uint8_t* p) {
    const uint32_t v = getU32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Along one axis: the two point indices around coordinate x and the second
// one's weight.
struct AxisStep {
    // Both lie inside the axis, and they are equal when the axis has a single point.
    uint32_t i0, i1;
    float w1;
};
// Turns x into a position counted in points and holds it at the ends of the axis. With origin 0,
// spacing 2 and 4 points, x = 5 gives 2.5: points 2 and 3, weight 0.5. count must be at least 1,
// or count - 1 wraps.
AxisStep axisStep(float x, float origin, float spacing, uint32_t count) {
    float f = (x - origin) / spacing;
    if (!(f > 0.0f)) f = 0.0f;  // also NaN
    const float last = float(count - 1);
    if (f > last) f = last;
    uint32_t i0 = uint32_t(f);
    // At the far end the pair steps back by one, so that i1 stays in range: in the same example x
    // = 9 is held at 3 and gives points 2 and 3 with weight 1.
    if (i0 >= count - 1) i0 = count > 1 ? count - 2 : 0;
    const uint32_t i1 = std::min(i0 + 1, count - 1);
    return AxisStep{i0, i1, i1 == i0 ? 0.0f : f - float(i0)};
}

}  // namespace

// The nine real spherical harmonics of bands 0 to 2. d must have unit length, since nothing here
// normalises it. The order has to match both kBandOf and the order in which a probe stores its
// coefficients.
std::array<float, 9> shBasis(Vec3f d) {
    const float x = d.x, y = d.y, z = d.z;
    return {0.282095f,          0.488603f * y,     0.488603f * z,
            0.488603f * x,      1.092548f * x * y, 1.092548f * y * z,
            0.315392f * (3.0f * z * z - 1.0f), 1.092548f * x * z, 0.546274f * (x * x - y * y)};
}

Rgb probeIrradiance(const ProbeCoefficients& probe, Vec3f n) {
    const std::array<float, 9> y = shBasis(n);
    double sum[3] = {0, 0, 0};
    for (int k = 0; k < 9; ++k) {
        const double w = double(kBandFactor[kBandOf[k]]) * double(y[k]);
        // Coefficients are stored with the three channels together, so harmonic k of channel c is
        // at 3k + c.
        for (int c = 0; c < 3; ++c) sum[c] += w * double(probe.c[3 * k + c]);
    }
    // Nine terms only approximate the light, and the sum can dip below zero facing away from a
    // strong source; that part is cut to 0.
    return Rgb{float(std::max(0.0, sum[0])), float(std::max(0.0, sum[1])), float(std::max(0.0, sum[2]))};
}

// Blends the coefficients of the eight grid points around p, leaving out those flagged as inside,
// then evaluates the blend once for the normal n. A point outside the grid takes the light at its
// nearest edge.
Rgb sampleProbeGrid(const ProbeGrid& grid, Vec3f p, Vec3f n) {
    if (grid.probes.empty()) return Rgb{};
    const float at[3] = {p.x, p.y, p.z};
    AxisStep step[3];
    for (int a = 0; a < 3; ++a) step[a] = axisStep(at[a], grid.origin[a], grid.spacing[a], grid.counts[a]);
    struct Corner {
        size_t index;
        float weight;
    };
    Corner corners[8];
    for (int k = 0; k < 8; ++k) {
        const AxisStep& sx = step[0];
        const AxisStep& sy = step[1];
        const AxisStep& sz = step[2];
        // The bits of k pick the corner: k = 5 takes the second point along x and z and the first
        // along y.
        const uint32_t ix = (k & 1) ? sx.i1 : sx.i0, iy = (k & 2) ? sy.i1 : sy.i0, iz = (k & 4) ? sz.i1 : sz.i0;
        const float w = ((k & 1) ? sx.w1 : 1.0f - sx.w1) * ((k & 2) ? sy.w1 : 1.0f - sy.w1) *
                        ((k & 4) ? sz.w1 : 1.0f - sz.w1);
        // x runs fastest, then y, then z. With counts 4, 3, 2 the point (1, 2, 1) is (1 x 3 + 2) x
        // 4 + 1 = 21.
        corners[k] = Corner{(size_t(iz) * grid.counts[1] + iy) * grid.counts[0] + ix, w};
    }
    double kept = 0;
    for (const Corner& c : corners) {
        if (!(grid.flags[c.index] & kProbeInside)) kept += c.weight;
    }
    // When the points outside carry no weight there is nothing to scale up, so the plain blend of
    // the eight corners is used instead of dividing by zero.
    const bool useAll = !(kept > 0.0);
    // Scaling makes the remaining weights add up to 1 again: if flagged corners hold 0.25, kept is
    // 0.75 and the others grow by a third, so the result doesn't darken beside a wall.
    const double scale = useAll ? 1.0 : 1.0 / kept;
    std::array<double, 27> blend{};
    for (const Corner& c : corners) {
        if (!useAll && (grid.flags[c.index] & kProbeInside)) continue;
        const double w = double(c.weight) * scale;
        // Common on an axis with a single point, where both indices name the same point and the
        // second has weight 0.
        if (w == 0.0) continue;
        for (size_t i = 0; i < 27; ++i) blend[i] += w * double(grid.probes[c.index].c[i]);
    }
    ProbeCoefficients mixed;
    for (size_t i = 0; i < 27; ++i) mixed.c[i] = float(blend[i]);
    return probeIrradiance(mixed, n);
}

// Writes the fields at the offsets parseProbeGrid reads: tag 0, version 4, origin 8, spacing 20,
// counts 32, point size 44, points from 48. The order of these calls is the file format.
// grid.flags needs an entry for each probe.
std::vector<uint8_t> probeGridBytes(const ProbeGrid& grid) {
    std::vector<uint8_t> out;
    out.reserve(kLightgridHeaderSize + grid.probes.size() * kLightgridPointSize);
    out.insert(out.end(), kMagic, kMagic + 4);
    putU32(out, kLightgridVersion);
    for (float v : grid.origin) putF32(out, v);
    for (float v : grid.spacing) putF32(out, v);
    for (uint32_t v : grid.counts) putU32(out, v);
    putU32(out, uint32_t(kLightgridPointSize));
    for (size_t i = 0; i < grid.probes.size(); ++i) {
        for (float v : grid.probes[i].c) putF32(out, v);
        // The flags follow 27 floats, at byte 108 of the point, and bring it to 112 bytes.
        putU32(out, grid.flags[i]);
    }
    return out;
}

bool writeProbeGrid(const std::string& name, const ProbeGrid& grid) {
    if (name.empty()) return false;
    const std::vector<uint8_t> bytes = probeGridBytes(grid);
    BinaryFile file;
    if (!openFile(name, kOpenWrite, file)) return false;
    // On a failed write the file closes as it goes out of scope; what was written so far stays on
    // disk.
    if (!writeBlock(file, bytes.data(), bytes.size())) return false;
    // Closing is part of the write, as bytes still buffered can fail here.
    return closeFile(file);
}

bool parseProbeGrid(const std::vector<uint8_t>& bytes, ProbeGrid& grid, std::string& error) {
    grid = ProbeGrid{};
    // Empties the grid again on refusal, so a caller doesn't see fields from a file that failed
    // halfway.
    auto fail = [&](const char* why) {
        grid = ProbeGrid{};
        error = why;
        return false;
    };
    if (bytes.size() < kLightgridHeaderSize) return fail("the file is shorter than its header");
    const uint8_t* p = bytes.data();
    if (std::memcmp(p, kMagic, 4) != 0) return fail("not a light grid file (no LGRD tag)");
    if (getU32(p + 4) != kLightgridVersion) return fail("unknown light grid version");
    uint64_t points = 1;
    for (int a = 0; a < 3; ++a) {
        grid.origin[a] = getF32(p + 8 + 4 * a);
        grid.spacing[a] = getF32(p + 20 + 4 * a);
        grid.counts[a] = getU32(p + 32 + 4 * a);
        // The spacing is tested above 0 because axisStep divides by it.
        if (!std::isfinite(grid.origin[a]) || !std::isfinite(grid.spacing[a]) || !(grid.spacing[a] > 0.0f))
            return fail("the origin or spacing is not a finite number (spacing above 0)");
        if (grid.counts[a] == 0) return fail("a point count is 0");
        points *= grid.counts[a];
        // Tested after each axis, so the product stays bounded before the next count multiplies
        // it.
        if (points > kMaxLightgridPoints) return fail("the grid has more points than a light grid may have");
    }
    if (getU32(p + 44) != kLightgridPointSize) return fail("the point size is not 112 bytes");
    // An exact match is required, so trailing bytes are refused as well, and the loop below needs
    // no bounds checks of its own.
    if (bytes.size() != kLightgridHeaderSize + points * kLightgridPointSize)
        return fail("the file's size does not match its point counts");
    // Allocated after the size has matched, so the counts can't ask for more points than the bytes
    // really hold.
    grid.probes.resize(points);
    grid.flags.resize(points);
    const uint8_t* at = p + kLightgridHeaderSize;
    for (size_t i = 0; i < points; ++i, at += kLightgridPointSize) {
        for (size_t k = 0; k < 27; ++k) {
            const float v = getF32(at + 4 * k);
            // A single NaN or infinity would spread through the blend to every surface sampled
            // near this point.
            if (!std::isfinite(v)) return fail("a coefficient is not a finite number");
            grid.probes[i].c[k] = v;
        }
        grid.flags[i] = getU32(at + 108);
    }
    error.clear();
    return true;
}

bool readProbeGrid(const std::string& name, ProbeGrid& grid, std::string& error) {
    grid = ProbeGrid{};
    BinaryFile file;
    if (!openFile(name, kOpenRead, file)) {
        error = "cannot be opened";
        return false;
    }
    // The size is checked against the header before the points are read.
    const uint64_t size = remainingBytes(file);
    if (size < kLightgridHeaderSize || size > kLightgridHeaderSize + kMaxLightgridPoints * kLightgridPointSize) {
        error = size < kLightgridHeaderSize ? "the file is shorter than its header"
                                            : "the file is larger than a light grid may be";
        return false;
    }
    // The header is read alone first, so that the full buffer is allocated when the counts agree
    // with the file's size and not before.
    std::vector<uint8_t> bytes(kLightgridHeaderSize);
    if (!readBlock(file, bytes.data(), bytes.size())) {
        error = "cannot be read";
        return false;
    }
    // The header's counts decide the size; a file of another size fails
    // the header's own checks (parsed alone it can hold no point).
    uint64_t points = 1;
    // A count of 0 is taken as 1 here, and parseProbeGrid refuses it on either path. The loop
    // stops once the limit is passed, before a further count can multiply the product.
    for (int a = 0; a < 3 && points <= kMaxLightgridPoints; ++a)
        points *= std::max<uint32_t>(1, getU32(bytes.data() + 32 + 4 * a));
    if (points > kMaxLightgridPoints || size != kLightgridHeaderSize + points * kLightgridPointSize) {
        // Called for its message, which names the first thing wrong in the header, such as a
        // missing tag, ahead of the size mismatch.
        parseProbeGrid(bytes, grid, error);
        return false;
    }
    std::vector<uint8_t> whole(size);
    // The file already stands past the header, so those bytes are copied over and the rest is read
    // in behind them; the parser then sees the whole file from offset 0.
    std::memcpy(whole.data(), bytes.data(), kLightgridHeaderSize);
    bytes.swap(whole);
    if (!readBlock(file, bytes.data() + kLightgridHeaderSize, size - kLightgridHeaderSize)) {
        error = "cannot be read";
        return false;
    }
    return parseProbeGrid(bytes, grid, error);
}
