// The image stages: the lightmap pages (texture table entries of kind 1) and
// the scene textures (entries of kind 0 that a subset uses), each found
// beside the base name and kept in ViewerState::images at its entry's index.
//
// Every page must load and all pages must be square and of one size; a
// missing or broken page fails the run. Textures are optional: one that is
// missing or unreadable is drawn without, after a warning. The
// lighting-only and density views load no textures, unless the level is
// also exported.
#pragma once

#include "briqview/global.h"

void loadPages(ViewerState& state);
void loadTextures(ViewerState& state);

// For the glTF export: the OpenEXR page beside every page, when the bake
// kept HDR light (Pagefold writes all of them or none). None found leaves
// ViewerState::hdrPageFiles empty; once one is there, a missing, damaged
// or wrongly sized one fails the run.
void loadHdrPageFiles(ViewerState& state);
