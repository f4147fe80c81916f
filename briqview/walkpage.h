// The walk-through page: base.html beside base.glb, the page of
// webview/walk.html (built into the program) with the .glb's file name and
// the preview's camera filled in (the file name percent-encoded as a URL).
// The page loads three.js from three/ beside it; the build keeps a copy of
// three.js in three/ beside the program, and this stage stages copies of it
// beside the page, committed with the page. Without that copy (or where
// three/ is not a folder) the page is still written, after a warning.
#pragma once

#include <string>

#include "briqview/global.h"

// The page's text for a .glb of this file name (no folder) and a start
// camera in mesh coordinates.
std::string walkPageText(const std::string& glbFile, const Camera& start);

void saveWalkPage(ViewerState& state);
