// Light selection: which of the run's lights can reach a triangle. A
// directional light reaches the triangles that face it; an omni or spot
// light those in front of their plane within its range of their closest
// point. The light grid keeps the range test to the point lights whose
// reach can touch the triangle's box; the flags are the same as without it.
#pragma once

#include <cstdint>

#include "bakelux/lighting/lighting_setup.h"
#include "bakelux/script/lights.h"

// Sorts lights' omni and spot lights into grid. Throws std::bad_alloc when
// memory runs out.
void buildLightGrid(LightGrid& grid, const LightLists& lights);

// False when triangle t has no lightmap. Otherwise marks in the worker
// every light that can reach t, and also those reaching t + 1 when that
// triangle directly follows with an equal frame (its lightmap will be a
// copy of t's), and returns true.
bool selectLights(const LightingSetup& setup, LightingWorker& worker, uint32_t t);

// Marks in the worker every enabled light whose light can arrive at point
// p from the side normal n faces: directional lights coming from that side,
// point lights within their range of p.
void selectLightsAtPoint(const LightingSetup& setup, LightingWorker& worker, Vec3f p, Vec3f n);

// The point lights (numbered omni, then spot) that may reach point p, in
// number order: those the setup's light grid files under p's cell and those
// without a range; every point light when the setup has no grid. A light
// left out is beyond its range of p.
void pointLightsNear(const LightingSetup& setup, Vec3f p, std::vector<uint32_t>& out);
