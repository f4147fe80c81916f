// The light grid in the previewer: base.lightgrid (written by Bakelux with
// LIGHTGRID.SPACING) is read for the glTF file, which carries it, and for
// -probes, which draws every point that is not flagged inside geometry as
// a small sphere (a fifth of the smallest spacing in radius) lit by its
// own harmonics: each pixel shows the probe's irradiance for the sphere's
// normal there, as a white surface would, in the preview's colours (the
// 8-bit lightmaps' clamp, or with -exposure the exposure and film curve of
// the HDR pages). The spheres meet the level in the depth buffer.
#pragma once

#include "briqview/global.h"

// Loads the grid when -probes or -gltf asks for it. Without the file
// -gltf goes on without a grid and -probes fails the run; a file that
// fails its checks fails the run.
void loadLightGrid(ViewerState& state);

// Draws the probes into a picture seen through `view`; the number drawn
// (at least partly visible).
uint32_t drawProbeSpheres(Framebuffer& frame, const CameraView& view, const ProbeGrid& grid, bool hdr,
                          float exposureScale);

// The stage after renderPreview: draws the probes when -probes asks for it.
void renderProbes(ViewerState& state);
