// The seamless filter (LIGHTMAP.SEAMLESS): the 3 x 3 box filter reads the
// neighbours a lumel lacks at its lightmap's edge from the lightmaps of
// coplanar triangles that share a corner position with it and lie on the
// same lumel grid, so two such triangles agree along their common edge
// after filtering as they do before.
#pragma once

#include <cstdint>

#include "bakelux/level/global.h"
#include "bakelux/level/lightmap_plan.h"
#include "bakelux/passes/direct_light.h"
#include "formats/argb.h"
#include "formats/briq.h"

// Fills level.neighbours: for every job, the jobs of coplanar triangles on
// the same grid that share a corner position with the job's triangle (or
// with a triangle copying its lightmap).
void findGridNeighbours(const BriqFile& mesh, const TriangleTable& triangles, const LightmapPlan& plan,
                        float lumelSize, LevelLight& level);

// The leak guard across lightmaps, so two floor tiles meeting under a wall,
// a crate or a fence post agree along their edge as the seamless filter
// wants. A lumel that is not lit in place takes, from itself and the same
// lumel of its grid neighbours the darkest of those not enclosed (each
// tile moved it onto its own side of the wall, or one lit it in place: the
// darker never carries the other side in), or where all are enclosed, the
// darkest of those. Lumels lit in place keep their colour. Needs
// level.neighbours.
void fillEnclosedFromNeighbours(LevelLight& level);

// The 3 x 3 box filter of job's lightmap into record (created with its
// size): as filterLightmap, except that a neighbour beyond the lightmap's
// edge is read from the first grid neighbour whose lightmap holds that
// lumel, and repeats the edge only where none does.
void filterSeamless(const LevelLight& level, uint32_t job, ArgbImage& record);

// filterSeamless on the float lightmaps of HDR light (level.hdr), into
// record, created here with the lightmap's size.
void filterSeamlessHdr(const LevelLight& level, uint32_t job, HdrImage& record);

// The 3 x 3 box filter with the leak guard but without the seamless
// filter: as filterLightmap, except where the filter's window meets a
// lumel the guard moved or found enclosed (in job's lightmap or in a grid
// neighbour's at the same place); there it reads beyond the edge as
// filterSeamless does. Beside a post standing on the edge of two floor
// tiles, one tile's lumels are moved and the other's lit where they are,
// and repeating each lightmap's own edge would carry that difference into
// the two sides of the edge; elsewhere the lightmap is filtered as without
// the guard. Needs level.neighbours and level.lumelKinds.
void filterGuardedEdges(const LevelLight& level, uint32_t job, ArgbImage& record);

// filterGuardedEdges on the float lightmaps of HDR light, into record,
// created here with the lightmap's size.
void filterGuardedEdgesHdr(const LevelLight& level, uint32_t job, HdrImage& record);
