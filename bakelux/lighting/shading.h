// Lumel shading: the light of a lightmap's lumels, or of one point with a
// normal, from the lights a worker selected: the start colour (the flat
// ambient, or with indirect light the occluded ambient and the sky), then
// each light's evaluation masked by its shadow rays, summed per channel up
// to white.
#pragma once

#include <cstdint>

#include "bakelux/lighting/lighting_setup.h"
#include "bakelux/math/hdr_color.h"
#include "formats/argb.h"

// Sizes the worker's per-light flags and its shadow-ray state for setup;
// the oversampling buffers start empty and grow as shadeLightmap needs
// them. False when memory runs out.
bool prepareLightingWorker(const LightingSetup& setup, LightingWorker& worker);

// Lights all pixels of image (already created with its final size) for
// triangle t with the frame given, using the lights selectLights marked.
// With option H and shadows it first grows the worker's oversampling
// buffers where the lightmap needs more; when memory runs out for that it
// sets worker.samplesFailed and leaves the pixels as they were.
void shadeLightmap(const LightingSetup& setup, LightingWorker& worker, uint32_t t, ArgbImage& image, Vec3f origin,
                   Vec3f uSpan, Vec3f vSpan, Vec3f normal);

// The light at point p for unit normal n, belonging to no triangle: the
// start colour and every light that selectLightsAtPoint marks (it marks
// them in the worker), with shadow rays
// when shadows are on (one ray per light: no oversampling, no clean
// sampling). The sky and occlusion rays are keyed by the point's position.
// A lumel lit at the same point with the same normal gets the same colour
// wherever its own triangle and its hemisphere rays' keys make no
// difference (an open floor under the sky).
PackedColor shadePoint(const LightingSetup& setup, LightingWorker& worker, Vec3f p, Vec3f n);

// shadeLightmap in linear floats (HDR light, 1.0 is 255): the same points,
// normals, shadow rays and leak-guard fill, every light's light summed
// without a ceiling and without stopping at white.
void shadeLightmapHdr(const LightingSetup& setup, LightingWorker& worker, uint32_t t, HdrImage& image, Vec3f origin,
                      Vec3f uSpan, Vec3f vSpan, Vec3f normal);
