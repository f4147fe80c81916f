// The light grid (LIGHTGRID): a uniform grid of light probes over the
// level, baked once the whole level's light is known (after the bounces,
// before the ambient colour is added to the lightmaps) and written as
// base.lightgrid (formats/lightgrid.h).
//
// The points: per axis n = ceil(extent / spacing) of them (at least one),
// spacing apart and centred in the level's box (the box of every vertex),
// so no point lies on the box's faces (a floor at the bottom of the level).
//
// Each probe gathers the light arriving at its point: the lamps with their
// shadows (lighting/probe.h), and over LIGHTGRID.RAYS rays spread evenly
// over the sphere (each 4 pi / N of solid angle), at the nearest hit:
// - nothing, or a sky subset's triangle: the sky (SKYLIGHT.COLOR x
//   MULTIPLIER), when the sky is on;
// - a front face with a lightmap: the light of its lightmap there (read
//   bilinearly, unfiltered: the lamps, the sky and every bounce, without
//   the flat ambient colour) times its reflectance and BOUNCE.SCALE;
// - a back face: nothing, and the ray counts toward the flag;
// and from every direction the flat ambient colour (AMBIENT_GLOBAL.COLOR),
// scaled by 1 - AMBIENT_OCCLUSION.STRENGTH where the ray meets a triangle
// within the occlusion distance, as a lumel's is. A point whose rays meet
// back faces more than 40 % of the time lies inside geometry (inside a
// wall, under a floor) and is flagged; the lookup leaves it out. A probe
// stops casting once its back faces alone pass that share of all its rays
// (its rays go out in an order whose every prefix sees every side, so
// what it holds is still an estimate from all around).
//
// A probe's rays are keyed by its grid index, so the grid's bytes are the
// same at every thread count.
#pragma once

#include <cstdint>

#include "bakelux/level/lightmap_plan.h"
#include "bakelux/lighting/context.h"
#include "bakelux/passes/direct_light.h"
#include "bakelux/script/sse.h"
#include "formats/lightgrid.h"

// A probe whose rays meet back faces more often than this is inside.
constexpr double kInsideBackFaceShare = 0.4;

// The grid's points for the level box lo ... hi and settings: origin,
// spacing and counts, no probes yet. Fails the run when the grid would
// have more than kMaxLightgridPoints points (the bake's estimate refuses
// such a grid before any work; see level/estimate.h).
ProbeGrid planProbeGrid(Vec3f lo, Vec3f hi, const LightgridSettings& settings);

// The rows of probes (a row: every x of one y and z, row y + z * count y)
// one of several ranks bakes: every step-th row from first. Rows taken in
// turn spread open and walled parts of the level evenly over the ranks.
struct ProbeRows {
    size_t first = 0;
    size_t step = 1;
};
ProbeRows lightGridRows(int rank, int ranks);
// How many of rows rows `of` holds.
size_t probeRowCount(ProbeRows of, size_t rows);

// Bakes the probes of grid (planned) in rows `of` (every row by default)
// from the level's light, on the context's workers; the whole grid shows
// the progress text "Baking light grid". The other probes are left empty.
// ambientInImages: level.images hold the flat ambient colour (no bounces),
// which the surfaces' light leaves out. Throws std::bad_alloc when memory
// runs out.
void bakeProbeGrid(LightingContext& context, const LevelLight& level, const ScriptSettings& settings,
                   bool ambientInImages, ProbeGrid& grid, ProbeRows of = {});
