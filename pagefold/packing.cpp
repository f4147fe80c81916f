#include "pagefold/packing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/bitmap.h"

namespace {

bool fitsAsIs(int32_t w, int32_t h, int32_t width, int32_t height) { return w <= width && h <= height; }

// Exact for a free leaf; for anything larger a quick test that none of its
// free leaves can hold a w x h lightmap, each leaf being within the bounds.
bool mayHold(const FreeSpace& space, int32_t w, int32_t h, bool rotationAllowed) {
    if (space.shortSide < std::min(w, h)) return false;
    return fitsAsIs(w, h, space.width, space.height) ||
           (rotationAllowed && fitsAsIs(h, w, space.width, space.height));
}

FreeSpace largerOf(const FreeSpace& a, const FreeSpace& b) {
    return {std::max(a.width, b.width), std::max(a.height, b.height), std::max(a.shortSide, b.shortSide)};
}

FreeSpace leafSpace(int32_t width, int32_t height) { return {width, height, std::min(width, height)}; }

PackNode freeLeaf(int32_t parent, int32_t x, int32_t y, int32_t width, int32_t height) {
    PackNode node;
    node.parent = parent;
    node.x = x;
    node.y = y;
    node.width = width;
    node.height = height;
    node.freeSpace = leafSpace(width, height);
    return node;
}

// Sets page p's leaf of the page index and the maxima above it.
void updatePageSpace(PackerState& state, size_t page) {
    std::vector<FreeSpace>& tree = state.pageSpace;
    size_t i = state.pageSpaceLeaves + page;
    tree[i] = state.pageTrees[page].nodes[0].freeSpace;
    for (i /= 2; i >= 1; i /= 2) tree[i] = largerOf(tree[2 * i], tree[2 * i + 1]);
}

// Room for one more page in the index, doubling it when it is full.
void growPageSpace(PackerState& state) {
    if (state.pageTrees.size() < state.pageSpaceLeaves) return;
    state.pageSpaceLeaves = std::max<size_t>(1, 2 * state.pageSpaceLeaves);
    state.pageSpace.assign(2 * state.pageSpaceLeaves, FreeSpace{});
    for (size_t p = 0; p < state.pageTrees.size(); ++p) updatePageSpace(state, p);
}

// First page from `from` on whose root may hold a w x h lightmap, or -1.
int64_t firstCandidatePage(const PackerState& state, size_t node, size_t low, size_t high, size_t from,
                           int32_t w, int32_t h) {
    if (high <= from || !mayHold(state.pageSpace[node], w, h, state.rotationAllowed)) return -1;
    if (high - low == 1) return int64_t(low);
    size_t middle = (low + high) / 2;
    int64_t page = firstCandidatePage(state, 2 * node, low, middle, from, w, h);
    return page >= 0 ? page : firstCandidatePage(state, 2 * node + 1, middle, high, from, w, h);
}

void openPage(PackerState& state) {
    PageTree tree;
    tree.nodes.push_back(freeLeaf(-1, 0, 0, state.pageSize, state.pageSize));
    growPageSpace(state);
    state.pageTrees.push_back(std::move(tree));
    updatePageSpace(state, state.pageTrees.size() - 1);
}

// The subtree after node's in depth-first order within top's subtree: the
// second child of the nearest first child on the way up; -1 at the end.
int32_t nextSubtree(const PageTree& tree, int32_t node, int32_t top) {
    for (; node != top; node = tree.nodes[size_t(node)].parent) {
        const PackNode& parent = tree.nodes[size_t(tree.nodes[size_t(node)].parent)];
        if (parent.firstChild == node) return parent.secondChild;
    }
    return -1;
}

// First free leaf, depth-first with the first child first, that holds a
// w x h lightmap in an allowed orientation; -1 when there is none. Walks
// the parent links, so no stack is needed however deep the tree grows.
int32_t findFreeLeaf(const PageTree& tree, int32_t top, int32_t w, int32_t h, bool rotationAllowed) {
    int32_t node = top;
    while (node >= 0) {
        const PackNode& n = tree.nodes[size_t(node)];
        if (!mayHold(n.freeSpace, w, h, rotationAllowed))
            node = nextSubtree(tree, node, top);
        else if (n.firstChild >= 0)
            node = n.firstChild;
        else
            return node;
    }
    return -1;
}

namespace {

// The HDR lightmap turned as rotateImage90 turns the 8-bit one.
void turnHdrLightmap(HalfImage& image) {
    const uint32_t w = image.width, h = image.height;
    std::vector<uint16_t> turned(image.halves.size());
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
            std::copy_n(image.halves.begin() + std::ptrdiff_t((size_t(r) * w + c) * 3), 3,
                        turned.begin() + std::ptrdiff_t((size_t(c) * h + (h - 1 - r)) * 3));
    image.halves.swap(turned);
    image.width = uint16_t(h);
    image.height = uint16_t(w);
}

}  // namespace

void turnLightmap(PackerState& state, int32_t k) {
    ArgbImage& old = state.lightmaps[size_t(k)];
    ArgbImage turned;
    createImage(old.height, old.width, turned);
    if (!turned.valid) failOutOfMemory();
    rotateImage90(old.width, old.height, 32, reinterpret_cast<const uint8_t*>(old.pixels.data()),
                  reinterpret_cast<uint8_t*>(turned.pixels.data()));
    freeImage(old);
    old = std::move(turned);
    if (state.hdr) turnHdrLightmap(state.hdrLightmaps[size_t(k)]);
    state.rotated[size_t(k)] = 1;
}

// Splits a free leaf so that its first child has the lightmap's width or
// height: side by side when more room is left across than down, otherwise
// one above the other. Returns the first child.
int32_t splitLeaf(PageTree& tree, int32_t index, int32_t w, int32_t h) {
    PackNode n = tree.nodes[size_t(index)];
    int32_t dw = n.width - w;
    int32_t dh = n.height - h;
    int32_t first = int32_t(tree.nodes.size());
    if (dh < dw) {
        tree.nodes.push_back(freeLeaf(index, n.x, n.y, w, n.height));
        tree.nodes.push_back(freeLeaf(index, n.x + w, n.y, n.width - w, n.height));
    } else {
        tree.nodes.push_back(freeLeaf(index, n.x, n.y, n.width, h));
        tree.nodes.push_back(freeLeaf(index, n.x, n.y + h, n.width, n.height - h));
    }
    tree.nodes[size_t(index)].firstChild = first;
    tree.nodes[size_t(index)].secondChild = first + 1;
    return first;
}

// Recomputes the free space from a changed leaf up to the root; stops where
// nothing changes, as the nodes above then stay as they are.
void refreshFreeSpace(PageTree& tree, int32_t index) {
    for (; index >= 0; index = tree.nodes[size_t(index)].parent) {
        PackNode& n = tree.nodes[size_t(index)];
        FreeSpace space;
        if (n.firstChild >= 0)
            space = largerOf(tree.nodes[size_t(n.firstChild)].freeSpace, tree.nodes[size_t(n.secondChild)].freeSpace);
        else if (n.placedLightmap < 0)
            space = leafSpace(n.width, n.height);
        if (space == n.freeSpace) return;
        n.freeSpace = space;
    }
}

void takeRectangle(PackerState& state, int32_t k, const PackNode& leaf) {
    const ArgbImage& image = state.lightmaps[size_t(k)];
    const int32_t x = leaf.x + offsetInCell(int32_t(image.width), leaf.width);
    const int32_t y = leaf.y + offsetInCell(int32_t(image.height), leaf.height);
    remapTriangle(state, size_t(k), size_t(k), x, y);
    for (int32_t i = state.sharerStart[size_t(k)]; i < state.sharerStart[size_t(k) + 1]; ++i)
        remapTriangle(state, size_t(state.sharers[size_t(i)]), size_t(k), x, y);
}

// Kept lightmaps of each subset in triangle order: those of subset s are
// order[start[s] .. start[s + 1]).
void lightmapsBySubset(const PackerState& state, std::vector<int32_t>& start, std::vector<int32_t>& order) {
    size_t subsets = state.sourceMesh.header.subsetCount;
    start.assign(subsets + 1, 0);
    order.clear();
    auto kept = [&](size_t k) {
        const ArgbImage& image = state.lightmaps[k];
        return image.width != 0 && image.height != 0 && state.shareTarget[k] < 0 &&
               state.triangleSubset[k] >= 0 && size_t(state.triangleSubset[k]) < subsets;
    };
    for (size_t k = 0; k < state.lightmaps.size(); ++k)
        if (kept(k)) ++start[size_t(state.triangleSubset[k]) + 1];
    for (size_t s = 0; s < subsets; ++s) start[s + 1] += start[s];
    order.resize(size_t(start[subsets]));
    std::vector<int32_t> next(start.begin(), start.end() - 1);
    for (size_t k = 0; k < state.lightmaps.size(); ++k)
        if (kept(k)) order[size_t(next[size_t(state.triangleSubset[k])]++)] = int32_t(k);
}

}  // namespace

int32_t cellSide(const PackerState& state, int32_t texels) {
    if (!state.gutters) return texels;
    const int64_t padded = int64_t(texels) + 2 * kGutterTexels;
    const int64_t rounded = (padded + kGutterGrid - 1) / kGutterGrid * kGutterGrid;
    return int32_t(std::min<int64_t>(rounded, std::max(texels, state.pageSize)));
}

int32_t offsetInCell(int32_t texels, int32_t cell) { return std::min(kGutterTexels, cell - texels); }

void buildSharerLists(PackerState& state) {
    size_t count = state.shareTarget.size();
    state.sharerStart.assign(count + 1, 0);
    for (int32_t target : state.shareTarget)
        if (target >= 0) ++state.sharerStart[size_t(target) + 1];
    for (size_t k = 0; k < count; ++k) state.sharerStart[k + 1] += state.sharerStart[k];
    state.sharers.assign(size_t(state.sharerStart[count]), 0);
    std::vector<int32_t> next(state.sharerStart.begin(), state.sharerStart.end() - 1);
    for (size_t t = 0; t < count; ++t)
        if (state.shareTarget[t] >= 0) state.sharers[size_t(next[size_t(state.shareTarget[t])]++)] = int32_t(t);
}

void remapTriangle(PackerState& state, size_t t, size_t k, int32_t x, int32_t y) {
    const ArgbImage& lightmap = state.lightmaps[k];
    const float width = float(lightmap.width);
    const float height = float(lightmap.height);
    const float page = float(state.pageSize);
    const bool turned = state.rotated[k] != 0;
    for (size_t vertex = 3 * t; vertex < 3 * t + 3; ++vertex) {
        float u, v;
        getLightmapCoords(state.sourceMesh, vertex, u, v);
        float du, dv;
        if (turned) {
            // Texel (a, b) of the unturned lightmap sits at (H0 - b, a) once turned.
            float flipped = 1.0f - v;
            du = flipped * width;
            dv = u * height;
        } else {
            du = width * u;
            dv = height * v;
        }
        float pageX = float(x) + du;
        float pageY = float(y) + dv;
        float newU = pageX / page;
        float newV = pageY / page;
        setLightmapCoords(state.sourceMesh, vertex, newU, newV);
    }
}

bool insertIntoNode(PackerState& state, int32_t k, size_t page, int32_t node) {
    PageTree& tree = state.pageTrees[page];
    int32_t w = cellSide(state, state.lightmaps[size_t(k)].width);
    int32_t h = cellSide(state, state.lightmaps[size_t(k)].height);
    int32_t leaf = findFreeLeaf(tree, node, w, h, state.rotationAllowed);
    if (leaf < 0) return false;
    const PackNode& found = tree.nodes[size_t(leaf)];
    if (!fitsAsIs(w, h, found.width, found.height)) {
        turnLightmap(state, k);
        std::swap(w, h);
    }
    while (tree.nodes[size_t(leaf)].width != w || tree.nodes[size_t(leaf)].height != h)
        leaf = splitLeaf(tree, leaf, w, h);
    tree.nodes[size_t(leaf)].placedLightmap = k;
    refreshFreeSpace(tree, leaf);
    updatePageSpace(state, page);
    takeRectangle(state, k, tree.nodes[size_t(leaf)]);
    return true;
}

void placeLightmap(PackerState& state, int32_t k, size_t firstPage) {
    const ArgbImage& image = state.lightmaps[size_t(k)];
    // A page is square, so turning never makes a lightmap fit an empty page.
    if (image.width > state.pageSize || image.height > state.pageSize)
        failRun("ERROR: Lightmap of triangle %d (%d x %d) is larger than a page (%d x %d).", int(k),
                  int(image.width), int(image.height), int(state.pageSize), int(state.pageSize));
    // Pages are tried in order from firstPage on; the page index skips those
    // that surely can't take the lightmap, and a page opens only after the
    // last one has failed.
    const int32_t w = cellSide(state, image.width), h = cellSide(state, image.height);
    size_t from = firstPage;
    for (;;) {
        int64_t page = firstCandidatePage(state, 1, 0, state.pageSpaceLeaves, from, w, h);
        if (page < 0) {
            openPage(state);
            page = int64_t(state.pageTrees.size() - 1);
        }
        if (insertIntoNode(state, k, size_t(page), 0)) return;
        from = size_t(page) + 1;
    }
}

void packPages(PackerState& state) {
    buildSharerLists(state);
    std::vector<int32_t> start, order;
    lightmapsBySubset(state, start, order);
    size_t firstPage = 0;
    for (size_t s = 0; s + 1 < start.size(); ++s) {
        for (int32_t i = start[s]; i < start[s + 1]; ++i) placeLightmap(state, order[size_t(i)], firstPage);
        firstPage = state.pageTrees.empty() ? 0 : state.pageTrees.size() - 1;
    }
    std::printf("* Destination lightmaps created: %d lightmap(s).\n", int(state.pageTrees.size()));
}
