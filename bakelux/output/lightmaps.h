// Lightmap output: every triangle's lightmap, in triangle order, into the
// lightmap database baseName + ".lmdb". A triangle of an enabled subset that
// has a lightmap is sized in lumels (at most LIGHTMAP.MAX_SIZE each way,
// with a logged warning when cut), lit, or copied from the lightmap made
// just before when the two frames are equal, box-filtered unless option F
// is given, and appended; every other triangle gets the empty record.
// Records are written as they are made. A failure ends the run with its
// error line (RunError), or as running out of memory.
//
// The records come from one of two sources. Streaming (no whole-level pass
// on): the lit triangles are lit and filtered a bounded batch at a time on
// the context's workers, and the calling thread writes the batch's records
// in order before the next batch is lit, so at most a few largest
// lightmaps per thread wait in memory. Whole level: every lightmap was lit
// (and the passes run) before, and each record is filtered, seamlessly
// when asked, as it is written. Only the calling thread prints the
// progress texts and warnings and writes, so the console text and the
// files are the same for every thread count.
#pragma once

#include <cstdint>
#include <string>

#include "bakelux/level/lightmap_plan.h"
#include "bakelux/level/run_state.h"
#include "bakelux/lighting/context.h"
#include "bakelux/math/hdr_color.h"
#include "bakelux/passes/direct_light.h"
#include "formats/argb.h"
#include "formats/filez.h"
#include "formats/hdr_lmdb.h"

// The stage's state from the first triangle to the last.
struct LightmapOutput {
    std::string fileName;  // the database, for messages
    BinaryFile file;
    LightmapFormat format;
    // The record (filtered as written) of the lightmap lit most recently;
    // a copy of it is this record again.
    ArgbImage lastRecord;
    ArgbImage emptyImage;  // written for triangles without a lightmap
    // HDR light: the 8-bit records are made from the float light through
    // the exposure's factor (2^EXPOSURE) and the tone curve; with
    // LIGHTMAP.HDR the float records go to the HDR database as well.
    bool hdrLight = false;
    float exposureScale = 1;
    ToneCurve toneCurve = kToneClamp;
    bool hdrDatabase = false;
    std::string hdrFileName;
    BinaryFile hdrFile;
    HalfImage lastHdrRecord;  // the HDR form of lastRecord
};

// Creates the staged database with its header for triangleCount records;
// fails the run with "Error writing file [name]." when it cannot.
void openLightmapDatabase(BakeluxState& state, const LightmapFormat& format, LightmapOutput& output);

// With HDR light: takes the exposure and curve from settings and, with
// LIGHTMAP.HDR, creates the staged HDR database (base.hdr.lmdb) with its
// header; fails the run as openLightmapDatabase does.
void openHdrLightmapDatabase(BakeluxState& state, const LightmapSettings& settings, LightmapOutput& output);

// Lights and writes every record, streaming.
void writeStreamedLightmaps(BakeluxState& state, LightingContext& context, const LightmapPlan& plan,
                            LightmapOutput& output);

// Writes every record from the whole level's light, filtering each
// (seamlessly when LIGHTMAP.SEAMLESS is on) unless option F is given. With
// HDR light the float lightmap is filtered, and the 8-bit record is its
// tone-mapped form; the HDR record (half floats of the same filtered
// light) goes to the HDR database when there is one.
void writeLevelLightmaps(BakeluxState& state, const LightmapPlan& plan, const LevelLight& level,
                         LightmapOutput& output);

// Closes the database (a failure there loses the last records and fails
// the run) and prints "* Lightmaps created successfully.".
void closeLightmapDatabase(LightmapOutput& output);

// Appends image to the database; fails the run with "Error writing file
// [name]." when it cannot.
void writeRecord(LightmapOutput& output, const ArgbImage& image);
