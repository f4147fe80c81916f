// Lightmap output: every triangle's lightmap, in triangle order, into the
// lightmap database baseName + ".lmdb". A triangle of an enabled subset that
// has a lightmap is sized in lumels (at most LIGHTMAP.MAX_SIZE each way,
// with a logged warning when cut), lit, or copied from the lightmap made
// just before when the two frames are equal, box-filtered unless option F
// is given, and appended; every other triangle gets the empty record.
// Records are written as they are made. Any failure prints its line and
// ends the run through fatalExit.
//
// Lighting one triangle (lightTriangle) depends only on the triangle and
// the shared data, so which triangles are lit and which are copies can be
// decided in triangle order beforehand.
#pragma once

#include <cstdint>
#include <string>

#include "bakelux/global.h"
#include "bakelux/lights.h"
#include "formats/argb.h"
#include "formats/filez.h"

// The stage's state from the first triangle to the last.
struct LightmapOutput {
    std::string fileName;  // the database, for messages
    BinaryFile file;
    float lumelSize = 8;   // LIGHTMAP.LUMEL_SIZE, settled
    int32_t maxSize = 256; // LIGHTMAP.MAX_SIZE
    bool filterEnabled = true;
    // The unfiltered pixels of the lightmap lit or copied most recently,
    // with the frame they were made for.
    ArgbImage lastLightmap;
    Vec3f lastOrigin, lastUSpan, lastVSpan;
    ArgbImage emptyImage;  // written for triangles without a lightmap
};

struct LightmapSize {
    uint16_t width = 0;   // lumels per row
    uint16_t height = 0;  // rows
    bool tooLarge = false;  // the frame needed more than maxSize either way
};

// The frame's extent in lumels, halves to even, each cut to maxSize.
LightmapSize lightmapSize(const TriangleData& triangle, float lumelSize, int32_t maxSize);

// The 3 x 3 box filter: each pixel of image becomes the per-channel average
// (rounded down) of the nine pixels around it in work, which holds the
// image's unfiltered pixels from column 0, row 0; at an edge the edge pixel
// stands in for the missing neighbours.
void filterLightmap(ArgbImage& image, const ArgbImage& work);

// Lights triangle t's lightmap into image (already created with its size)
// with the triangle's own frame and normal; selectLights must have marked
// the worker's lights for t.
void lightTriangle(const LightingSetup& setup, LightingWorker& worker, uint32_t t, ArgbImage& image);

// Appends image to the database; on failure prints "Error writing file
// [name]." and ends the run.
void writeRecord(LightmapOutput& output, const ArgbImage& image);

// Sizes, lights or copies, filters and writes the lightmap of triangle t,
// which has a lightmap and whose lights selectLights has marked.
void renderLightmap(LightmapOutput& output, const LightingSetup& setup, LightingWorker& worker, uint32_t t);
