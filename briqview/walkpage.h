// The walk-through page: base.html beside base.glb, the page of
// webview/walk.html (built into the program) with the .glb's file name and
// the preview's camera filled in (the file name percent-encoded as a URL).
// The page loads three.js from three/ beside it; the build keeps a copy of
// three.js in three/ beside the program, and this stage stages copies of it
// beside the page, committed with the page. Without that copy (or where
// three/ is not a folder) the page is still written, after a warning.
// A page for HDR pages also gets three.js's EXR loader and the inflate
// library it imports, in three/addons/ as three.js lays them out.
#pragma once

#include <string>

#include "briqview/global.h"

// What the .glb carries beyond the 8-bit pages. Only with HDR pages or a
// light grid does the page get its lines for them (those between the
// //#lit and //#end marks of webview/walk.html; lines between //#plain and
// //#end are for the other page), the start exposure and, with HDR pages,
// three.js's EXR loader beside it; without either the page is the plain
// one, byte for byte.
struct WalkPageLight {
    bool hdrPages = false;
    bool lightGrid = false;
    double exposureStops = 0;  // where the exposure control starts
};

// The page's text for a .glb of this file name (no folder) and a start
// camera in mesh coordinates.
std::string walkPageText(const std::string& glbFile, const Camera& start, const WalkPageLight& light = {});

void saveWalkPage(ViewerState& state);
