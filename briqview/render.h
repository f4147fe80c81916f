// The camera and drawing stages: places the camera (automatically unless
// the command line gave an eye point; an eye without a target looks at the
// centre of the mesh's bounding box), draws every triangle of the mesh in
// subset order into the state's framebuffer, and writes base.preview.png.
#pragma once

#include "briqview/global.h"

// Bounding box of every finite vertex position of the mesh.
Bounds meshBounds(const BriqFile& mesh);

// Triangle t of the mesh as the rasteriser takes it, with the texture and
// lightmap entries of its subset; an entry without a usable image is left
// out.
ViewTriangle viewTriangleOf(const BriqFile& mesh, const std::vector<ArgbImage>& images, size_t triangle,
                            const BriqSubset& subset);

// The automatic camera: looks down at 30 degrees with every vertex of the
// mesh in the picture.
Camera autoCamera(const BriqFile& mesh, double fovDegrees, double aspect);

void setupCamera(ViewerState& state);
void renderPreview(ViewerState& state);
void savePreview(ViewerState& state);
