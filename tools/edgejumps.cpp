// Seams as a renderer shows them: reads a packed level (base.3.briq and its
// lightmap pages, as Pagefold writes them) and, for every edge two
// triangles share (both corners at the same positions), reads both
// triangles' pages bilinearly at the same points of the edge (1/8 ... 7/8
// of the way along), as an engine reads them. The jump of an edge is the
// largest difference of one colour channel between the two readings.
//
// Usage: Edgejumps <base> [all] [visible] [threshold]
//   without "all" only edges between coplanar triangles count (floor
//   tiles); with it every shared edge does (a smoothed prop). With
//   "visible" a point of an edge counts only where neither side lies under
//   something standing on it (the ray up from just inside either triangle
//   first meets a back face: the foot of a stair's riser on the edge, a
//   post): what is under a prop never shows. Prints the
//   edges measured, those jumping by threshold/255 or more (default 4) and
//   the largest jump; with EDGEJUMPS_LIST set in the environment, every
//   such edge too. Not part of the delivered programs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "formats/argb.h"
#include "formats/briq.h"
#include "formats/image_decode.h"
#include "formats/texture_names.h"

namespace {

struct Corner {
    Vec3f p;
    float u, v;  // lightmap coordinates
};

struct Face {
    Corner c[3];
    int page = -1;  // index into the pages; -1: no lightmap
    double n[3];
};

using Key = std::tuple<float, float, float, float, float, float>;

Key edgeKey(Vec3f a, Vec3f b) {
    if (std::tie(b.x, b.y, b.z) < std::tie(a.x, a.y, a.z)) std::swap(a, b);
    return {a.x, a.y, a.z, b.x, b.y, b.z};
}

bool samePoint(Vec3f a, Vec3f b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Bilinear reading of a page at lightmap coordinates (u, v), texel centres
// at half-texel positions, edges repeated.
void readPage(const ArgbImage& page, double u, double v, double out[3]) {
    const double x = u * page.width - 0.5, y = v * page.height - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const double ax = x - fx, ay = y - fy;
    auto texel = [&](double tx, double ty, int channel) {
        const int cx = int(std::clamp(tx, 0.0, double(page.width - 1)));
        const int cy = int(std::clamp(ty, 0.0, double(page.height - 1)));
        return double((page.pixels[size_t(cy) * page.width + size_t(cx)] >> (16 - 8 * channel)) & 0xFF);
    };
    for (int c = 0; c < 3; ++c) {
        const double top = texel(fx, fy, c) * (1 - ax) + texel(fx + 1, fy, c) * ax;
        const double bottom = texel(fx, fy + 1, c) * (1 - ax) + texel(fx + 1, fy + 1, c) * ax;
        out[c] = top * (1 - ay) + bottom * ay;
    }
}

// The reading of face f at the point `along` of the way from its corner i to
// its corner j.
void readEdge(const Face& f, const std::vector<ArgbImage>& pages, int i, int j, double along, double out[3]) {
    const double u = f.c[i].u + (f.c[j].u - f.c[i].u) * along, v = f.c[i].v + (f.c[j].v - f.c[i].v) * along;
    readPage(pages[size_t(f.page)], u, v, out);
}

// Whether point p of a face with unit normal n lies under geometry: the
// ray from just above it along n first meets a triangle from behind (the
// inside of a closed box standing on the face). Brute force over every
// triangle; only asked for the few edges that jump.
bool covered(const std::vector<Face>& solids, const double p[3], const double n[3]) {
    const double lift = 1e-3;
    const double o[3] = {p[0] + n[0] * lift, p[1] + n[1] * lift, p[2] + n[2] * lift};
    double nearest = 1e30;
    bool back = false;
    for (const Face& f : solids) {
        double a[3], e1[3], e2[3];
        const Vec3f c0 = f.c[0].p, c1 = f.c[1].p, c2 = f.c[2].p;
        a[0] = c0.x, a[1] = c0.y, a[2] = c0.z;
        e1[0] = c1.x - a[0], e1[1] = c1.y - a[1], e1[2] = c1.z - a[2];
        e2[0] = c2.x - a[0], e2[1] = c2.y - a[1], e2[2] = c2.z - a[2];
        const double q[3] = {n[1] * e2[2] - n[2] * e2[1], n[2] * e2[0] - n[0] * e2[2], n[0] * e2[1] - n[1] * e2[0]};
        const double det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
        if (std::fabs(det) < 1e-12) continue;
        const double inv = 1.0 / det;
        const double t0[3] = {o[0] - a[0], o[1] - a[1], o[2] - a[2]};
        const double u = (t0[0] * q[0] + t0[1] * q[1] + t0[2] * q[2]) * inv;
        if (u < 0 || u > 1) continue;
        const double r[3] = {t0[1] * e1[2] - t0[2] * e1[1], t0[2] * e1[0] - t0[0] * e1[2], t0[0] * e1[1] - t0[1] * e1[0]};
        const double v = (n[0] * r[0] + n[1] * r[1] + n[2] * r[2]) * inv;
        if (v < 0 || u + v > 1) continue;
        const double t = (e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) * inv;
        if (!(t > 0) || t >= nearest) continue;
        nearest = t;
        // The triangle's normal along the ray: met from behind.
        const double m[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        back = m[0] * n[0] + m[1] * n[1] + m[2] * n[2] > 0;
    }
    return back;
}

int cornerAt(const Face& f, Vec3f p) {
    for (int k = 0; k < 3; ++k) {
        if (samePoint(f.c[k].p, p)) return k;
    }
    return -1;
}

// The point `along` of the way from corner i to corner j of face f, moved a
// thousandth of the edge's length into the face (toward its third corner).
void pointInside(const Face& f, int i, int j, double along, double out[3]) {
    const Vec3f a = f.c[i].p, b = f.c[j].p, c = f.c[3 - i - j].p;
    const double e[3] = {double(a.x) + (double(b.x) - a.x) * along, double(a.y) + (double(b.y) - a.y) * along,
                         double(a.z) + (double(b.z) - a.z) * along};
    const double length = std::sqrt(double(b.x - a.x) * (b.x - a.x) + double(b.y - a.y) * (b.y - a.y) +
                                    double(b.z - a.z) * (b.z - a.z));
    double d[3] = {c.x - e[0], c.y - e[1], c.z - e[2]};
    const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; ++k) out[k] = e[k] + (dl > 0 ? d[k] / dl * length * 1e-3 : 0);
}

// The jump of an edge over the points where neither side is covered.
double visibleJump(const std::vector<Face>& faces, const std::vector<ArgbImage>& pages, const Face& fa, int ia,
                   int ja, const Face& fb, int ib, int jb) {
    double jump = 0;
    for (int s = 1; s <= 7; ++s) {
        double pa[3], pb[3];
        pointInside(fa, ia, ja, s / 8.0, pa);
        pointInside(fb, ib, jb, s / 8.0, pb);
        if (covered(faces, pa, fa.n) || covered(faces, pb, fb.n)) continue;
        double ra[3], rb[3];
        readEdge(fa, pages, ia, ja, s / 8.0, ra);
        readEdge(fb, pages, ib, jb, s / 8.0, rb);
        for (int c = 0; c < 3; ++c) jump = std::max(jump, std::fabs(ra[c] - rb[c]));
    }
    return jump;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("Usage: Edgejumps <base> [all] [visible] [threshold]\n");
        return 1;
    }
    const std::string base = argv[1];
    int next = 2;
    const bool all = argc > next && std::string(argv[next]) == "all";
    if (all) ++next;
    const bool visibleOnly = argc > next && std::string(argv[next]) == "visible";
    if (visibleOnly) ++next;
    const double threshold = argc > next ? std::atof(argv[next]) : 4.0;
    BriqFile mesh;
    try {
        readBriqFile(base + ".3.briq", mesh);
    } catch (...) {
        std::printf("Cannot read %s.3.briq\n", base.c_str());
        return 1;
    }
    // Pages by mesh texture entry.
    std::vector<ArgbImage> pages;
    std::vector<int> pageOfEntry(mesh.header.textureCount, -1);
    for (size_t i = 0; i < mesh.header.textureCount; ++i) {
        if (getTexture(mesh, i).kind != 1) continue;
        std::vector<uint8_t> bytes;
        const std::string name = pageFileName(base, textureName(mesh, i));
        if (!readWholeFile(name, bytes)) {
            std::printf("Cannot read page %s\n", name.c_str());
            return 1;
        }
        pages.push_back(decodePageImage(bytes));
        if (!pages.back().valid) {
            std::printf("Not a page: %s\n", name.c_str());
            return 1;
        }
        pageOfEntry[i] = int(pages.size() - 1);
    }
    const std::vector<int32_t> subsets = triangleSubsets(mesh);
    std::vector<Face> faces(mesh.header.triangleCount);
    std::map<Key, std::vector<uint32_t>> edges;
    for (uint32_t t = 0; t < mesh.header.triangleCount; ++t) {
        Face& f = faces[t];
        for (int k = 0; k < 3; ++k) {
            const BriqVertex v = getVertex(mesh, size_t(t) * 3 + size_t(k));
            f.c[k] = Corner{v.position, v.lightmapU, v.lightmapV};
        }
        uint16_t texture = kNoIndex, lightmap = kNoIndex;
        if (subsets[t] >= 0) subsetIndices(mesh, subsets[t], texture, lightmap);
        if (lightmap != kNoIndex && lightmap < pageOfEntry.size()) f.page = pageOfEntry[lightmap];
        if (f.page < 0) continue;
        const double e1[3] = {f.c[1].p.x - f.c[0].p.x, f.c[1].p.y - f.c[0].p.y, f.c[1].p.z - f.c[0].p.z};
        const double e2[3] = {f.c[2].p.x - f.c[0].p.x, f.c[2].p.y - f.c[0].p.y, f.c[2].p.z - f.c[0].p.z};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(length > 0)) continue;
        for (int i = 0; i < 3; ++i) f.n[i] = n[i] / length;
        for (int k = 0; k < 3; ++k) edges[edgeKey(f.c[k].p, f.c[(k + 1) % 3].p)].push_back(t);
    }
    size_t measured = 0, jumping = 0;
    double largest = 0;
    for (const auto& [key, list] : edges) {
        for (size_t a = 0; a < list.size(); ++a) {
            for (size_t b = a + 1; b < list.size(); ++b) {
                const Face &fa = faces[list[a]], &fb = faces[list[b]];
                const double cosine = fa.n[0] * fb.n[0] + fa.n[1] * fb.n[1] + fa.n[2] * fb.n[2];
                if (!all && cosine < 0.9999) continue;
                if (cosine < -0.5) continue;  // back to back: two sides of a thin sheet
                const Vec3f p0{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
                const Vec3f p1{std::get<3>(key), std::get<4>(key), std::get<5>(key)};
                const int ia = cornerAt(fa, p0), ja = cornerAt(fa, p1), ib = cornerAt(fb, p0), jb = cornerAt(fb, p1);
                if (ia < 0 || ja < 0 || ib < 0 || jb < 0) continue;
                double jump = 0;
                for (int s = 1; s <= 7; ++s) {
                    double ra[3], rb[3];
                    readEdge(fa, pages, ia, ja, s / 8.0, ra);
                    readEdge(fb, pages, ib, jb, s / 8.0, rb);
                    for (int c = 0; c < 3; ++c) jump = std::max(jump, std::fabs(ra[c] - rb[c]));
                }
                if (visibleOnly && jump >= threshold) jump = visibleJump(faces, pages, fa, ia, ja, fb, ib, jb);
                ++measured;
                jumping += jump >= threshold;
                if (jump >= threshold && std::getenv("EDGEJUMPS_LIST")) {
                    std::printf("  %.1f: (%g %g %g) - (%g %g %g), triangles %u %u\n", jump, p0.x, p0.y, p0.z, p1.x,
                                p1.y, p1.z, list[a], list[b]);
                }
                largest = std::max(largest, jump);
            }
        }
    }
    std::printf("%zu edges, %zu jump by %g/255 or more (%.0f%%), largest %.1f/255\n", measured, jumping, threshold,
                measured ? 100.0 * double(jumping) / double(measured) : 0.0, largest);
    return 0;
}
