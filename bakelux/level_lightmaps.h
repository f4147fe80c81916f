// Whole-level lighting: every lit lightmap of the level is kept in memory,
// unfiltered, before any is filtered or written, so that later passes can
// read across lightmaps. The streaming path of unit lightmaps (light one,
// filter it, write it) cannot do that; it stays the path whenever no such
// setting is on, because it holds only a few lightmaps per thread.
//
// The passes that need the whole level:
// - the seamless filter (LIGHTMAP.SEAMLESS): the 3 x 3 box filter reads the
//   neighbours a lumel lacks at its lightmap's edge from the lightmaps of
//   coplanar triangles that share a corner position with it and lie on the
//   same lumel grid, so two such triangles agree along their common edge
//   after filtering as they do before.
// - with the leak guard too, the lumels it moved or found enclosed are
//   shared among coplanar neighbours (fillEnclosedFromNeighbours), before
//   the bounces.
// - bounced light (BOUNCE.COUNT above 0; bounce.h), run between lighting
//   and filtering, so the filter sees the final lightmaps.
//
// The records written are the same as the streaming path's when every pass
// is off: lighting, filtering and the order of the records do not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "bakelux/global.h"
#include "bakelux/lightmaps.h"
#include "bakelux/lights.h"
#include "formats/argb.h"

struct BakeluxState;
struct ScriptSettings;

constexpr uint32_t kNoJob = 0xFFFFFFFFu;
constexpr uint8_t kLitInPlace = 0, kEnclosedLumel = 1, kMovedLumel = 2;

// A coplanar triangle on the same lumel grid whose lightmap can stand in
// for the lumels beyond an edge: lumel (x, y) of the lightmap it is listed
// for is lumel (x + dx, y + dy) of job's lightmap.
struct GridNeighbour {
    uint32_t job;
    int32_t dx, dy;
};

struct LevelLightmaps {
    std::vector<ArgbImage> images;         // per lit job (the plan's lit order), unfiltered
    std::vector<uint32_t> jobOfTriangle;   // per triangle: the job whose lightmap its record is, or kNoJob
    // Per job, the neighbours the seamless filter reads, nearest triangle
    // number first; empty unless LIGHTMAP.SEAMLESS is on.
    std::vector<std::vector<GridNeighbour>> neighbours;
    // Per job, with the leak guard, per lumel: kLitInPlace, kMovedLumel (its
    // centre was hidden and it was lit on its triangle) or kEnclosedLumel
    // (its probes found it enclosed; already filled from the lightmap's own
    // lumels); empty where every lumel was lit in place.
    std::vector<std::vector<uint8_t>> lumelKinds;
};

// Runs work(job, thread) for every job 0 ... jobs - 1 on up to `threads`
// threads (thread 0 the calling one; at least one). With a progress text the
// calling thread shows "\r<text>... N%   " between its jobs, stepping
// through the percentage of every count of jobs done in turn, so the console
// text is the same at every thread count. The first exception a job throws
// stops the taking of jobs and is thrown again here once every thread has
// stopped.
void forEachJob(size_t jobs, size_t threads, const char* progressText,
                const std::function<void(size_t job, size_t thread)>& work);

// Whether the settings ask for a pass that needs the whole level.
bool needsWholeLevel(const ScriptSettings& settings);

// Per triangle the job whose record it writes: its own when lit, the lit
// one before it when copied, kNoJob without a lightmap.
std::vector<uint32_t> jobsOfTriangles(const LightmapPlan& plan);

// Lights every lit job of plan, unfiltered, into level.images on up to one
// thread per lighting worker (the calling thread among them), printing the
// progress text. Throws std::bad_alloc when memory runs out.
void lightLevel(BakeluxState& state, const LightingSetup& setup, const LightmapPlan& plan,
                const LightmapFormat& format, LevelLightmaps& level);

// Fills level.neighbours: for every job, the jobs of coplanar triangles on
// the same grid that share a corner position with the job's triangle (or
// with a triangle copying its lightmap).
void findGridNeighbours(const BriqFile& mesh, const TriangleTable& triangles, const LightmapPlan& plan,
                        float lumelSize, LevelLightmaps& level);

// The leak guard across lightmaps, so two floor tiles meeting under a wall,
// a crate or a fence post agree along their edge as the seamless filter
// wants. A lumel that is not lit in place takes, from itself and the same
// lumel of its grid neighbours the darkest of those not enclosed (each
// tile moved it onto its own side of the wall, or one lit it in place: the
// darker never carries the other side in), or where all are enclosed, the
// darkest of those. Lumels lit in place keep their colour. Needs
// level.neighbours.
void fillEnclosedFromNeighbours(LevelLightmaps& level);

// The 3 x 3 box filter of job's lightmap into record (created with its
// size): as filterLightmap, except that a neighbour beyond the lightmap's
// edge is read from the first grid neighbour whose lightmap holds that
// lumel, and repeats the edge only where none does.
void filterSeamless(const LevelLightmaps& level, uint32_t job, ArgbImage& record);
