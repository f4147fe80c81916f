// Lightmap output: every triangle's lightmap, in triangle order, into the
// lightmap database baseName + ".lmdb". A triangle of an enabled subset that
// has a lightmap is sized in lumels (at most LIGHTMAP.MAX_SIZE each way,
// with a logged warning when cut), lit, or copied from the lightmap made
// just before when the two frames are equal, box-filtered unless option F
// is given, and appended; every other triangle gets the empty record.
// Records are written as they are made. A failure ends the run with its
// error line (RunError), or as running out of memory.
//
// Lighting one triangle depends only on the triangle, the shared read-only
// data and a worker's own scratch state, so the stage works in two steps. A
// cheap sequential pass (planLightmaps) decides, in triangle order, which
// triangles get no lightmap, which are lit and which copy the lightmap lit
// last. Then the lit ones are lit and filtered on up to one thread per
// lighting worker (LIGHTMAP.THREADS), the calling thread among them, side
// by side, while the calling thread alone prints the progress texts and
// warnings and writes the records in triangle order; a copy writes the
// same record again. The console text and the files are thus the same for
// every thread count. The records made but not yet written hold at most
// the lumels of a few largest lightmaps per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bakelux/global.h"
#include "bakelux/lights.h"
#include "formats/argb.h"
#include "formats/filez.h"

// How lit lightmaps are sized and finished.
struct LightmapFormat {
    float lumelSize = 8;   // LIGHTMAP.LUMEL_SIZE, settled
    int32_t maxSize = 256; // LIGHTMAP.MAX_SIZE
    bool filterEnabled = true;
};

// The stage's state from the first triangle to the last.
struct LightmapOutput {
    std::string fileName;  // the database, for messages
    BinaryFile file;
    LightmapFormat format;
    // The record (filtered as written) of the lightmap lit most recently;
    // a copy of it is this record again.
    ArgbImage lastRecord;
    ArgbImage emptyImage;  // written for triangles without a lightmap
};

struct LightmapSize {
    uint16_t width = 0;   // lumels per row
    uint16_t height = 0;  // rows
    bool tooLarge = false;  // the frame needed more than maxSize either way
};

// What a triangle gets in the database.
enum LightmapAction : uint8_t {
    kNoLightmap = 0,   // the empty record: disabled subset, or planning failed
    kLitLightmap,      // its own lightmap, lit
    kCopiedLightmap,   // the lightmap lit last: its frame (and so its size) is the same
};

struct LightmapPlan {
    std::vector<uint8_t> actions;  // one LightmapAction per triangle
    std::vector<uint32_t> lit;     // the kLitLightmap triangles, in triangle order
};

// The frame's extent in lumels, halves to even, each cut to maxSize.
LightmapSize lightmapSize(const TriangleData& triangle, float lumelSize, int32_t maxSize);

// The decisions of the sequential stage, made up front. A triangle of a
// disabled subset (no subset counts as enabled) or without a lightmap gets
// none; any other one copies the lightmap most recently lit or copied when
// its frame is exactly equal to that one's (also across triangles without
// lightmap) and the size agrees, and is lit otherwise. False when memory
// runs out.
bool planLightmaps(const TriangleTable& triangles, const std::vector<uint8_t>& disabledSubsets,
                   const LightmapFormat& format, LightmapPlan& plan);

// The 3 x 3 box filter: each pixel of image becomes the per-channel average
// (rounded down) of the nine pixels around it in work, which holds the
// image's unfiltered pixels from column 0, row 0; at an edge the edge pixel
// stands in for the missing neighbours.
void filterLightmap(ArgbImage& image, const ArgbImage& work);

// The filter's arithmetic for a w x h image: each pixel of out (row after
// row) becomes the per-channel average (rounded down) of lumel(x + dx,
// y + dy) for dx, dy in -1 ... 1; lumel says what stands beyond the edges.
template <typename Lumel>
void boxFilter3x3(int64_t w, int64_t h, Lumel&& lumel, PackedColor* out) {
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int64_t dy = -1; dy <= 1; ++dy) {
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    const PackedColor p = lumel(x + dx, y + dy);
                    for (int channel = 0; channel < 4; ++channel) sum[channel] += (p >> (channel * 8)) & 0xFF;
                }
            }
            PackedColor filtered = 0;
            for (int channel = 0; channel < 4; ++channel) filtered |= (sum[channel] / 9) << (channel * 8);
            *out++ = filtered;
        }
    }
}

// Lights triangle t's lightmap into image (already created with its size)
// with the triangle's own frame and normal; selectLights must have marked
// the worker's lights for t.
void lightTriangle(const LightingSetup& setup, LightingWorker& worker, uint32_t t, ArgbImage& image);

// The record of lit triangle t, made with worker alone: sized, its lights
// selected (with those of t + 1 when that follows with an equal frame),
// lit and, unless format says otherwise, filtered with the worker's work
// image. False when memory runs out.
bool makeLitRecord(const LightingSetup& setup, LightingWorker& worker, const LightmapFormat& format, uint32_t t,
                   ArgbImage& record);

// Appends image to the database; fails the run with "Error writing file
// [name]." when it cannot.
void writeRecord(LightmapOutput& output, const ArgbImage& image);
