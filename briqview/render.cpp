// Camera, drawing and preview output; see render.h.
#include "briqview/render.h"

#include <algorithm>
#include <cstdio>

#include "briqview/pngout.h"
#include "formats/run.h"

namespace {

// Widens to double so that bounds, framing and clipping work in one precision.
Vec3d toVec3d(Vec3f p) { return {p.x, p.y, p.z}; }

double aspectOf(const ViewOptions& options) { return double(options.width) / double(options.height); }

// Geometry nearer to the eye than this is cut away: small against the
// scene, so nothing visible is lost, and far from zero, so 1 / z stays sane.
double nearPlaneOf(const Bounds& bounds) {
    // Half the box's diagonal; a mesh without bounds counts as radius 1. A diagonal of 2000 gives
    // radius 1000 and a near plane at 0.1.
    double radius = bounds.empty ? 1.0 : length(bounds.max - bounds.min) * 0.5;
    // The floor keeps the plane in front of the eye even when all vertices coincide and the radius
    // is 0.
    return std::max(radius, 1e-6) * 1e-4;
}

// An index past the table and an entry whose image is not valid both become -1, which the
// rasteriser takes as no image.
int32_t usableImage(const std::vector<ArgbImage>& images, uint16_t index) {
    return index < images.size() && images[index].valid ? int32_t(index) : -1;
}

}  // namespace

Bounds meshBounds(const BriqFile& mesh) {
    Bounds bounds;
    size_t vertices = size_t(mesh.header.triangleCount) * 3;
    for (size_t v = 0; v < vertices; ++v) addPoint(bounds, toVec3d(getVertex(mesh, v).position));
    return bounds;
}

ViewTriangle viewTriangleOf(const BriqFile& mesh, const std::vector<ArgbImage>& images, size_t triangle,
                            const BriqSubset& subset) {
    ViewTriangle out;
    for (int i = 0; i < 3; ++i) {
        // Vertices are stored unshared, three per triangle in a row: triangle 5 reads vertices 15,
        // 16 and 17.
        BriqVertex v = getVertex(mesh, triangle * 3 + size_t(i));
        out.vertex[i] = {toVec3d(v.position), v.textureU, v.textureV, v.lightmapU, v.lightmapV};
    }
    out.texture = usableImage(images, subset.textureIndex);
    out.lightmap = usableImage(images, subset.lightmapIndex);
    return out;
}

Camera autoCamera(const BriqFile& mesh, double fovDegrees, double aspect) {
    size_t vertices = size_t(mesh.header.triangleCount) * 3;
    std::vector<Vec3d> points;
    points.reserve(vertices);
    for (size_t v = 0; v < vertices; ++v) points.push_back(toVec3d(getVertex(mesh, v).position));
    return framePoints(points, fovDegrees, aspect);
}

// Starts from the automatic camera and then overrides parts of it, so a target given without an
// eye keeps the automatic eye. It must run before renderPreview, which reads state.camera.
void setupCamera(ViewerState& state) {
    const ViewOptions& o = state.options;
    Camera camera = autoCamera(state.mesh, o.fovDegrees, aspectOf(o));
    if (o.eyeSet) {
        camera.eye = o.eye;
        // The automatic view's target may lie anywhere on its line of sight,
        // even below the floor; the level's centre is always worth a look.
        Bounds bounds = meshBounds(state.mesh);
        camera.target = bounds.empty ? Vec3d{} : (bounds.min + bounds.max) * 0.5;
    }
    if (o.targetSet) camera.target = o.target;
    // Written as a negated comparison so that a NaN distance is refused along with zero.
    if (!(length(camera.target - camera.eye) > 0)) failRun("ERROR: Camera eye and target are the same point.");
    state.camera = camera;
    std::printf("* Camera at (%.2f, %.2f, %.2f) looking at (%.2f, %.2f, %.2f).\n", camera.eye.x, camera.eye.y,
                camera.eye.z, camera.target.x, camera.target.y, camera.target.z);
}

void renderPreview(ViewerState& state) {
    const ViewOptions& o = state.options;
    const BriqFile& mesh = state.mesh;
    state.frame = makeFramebuffer(o.width, o.height);
    RasterContext context;
    context.view = viewOf(state.camera, aspectOf(o));
    context.nearPlane = nearPlaneOf(meshBounds(mesh));
    // Only borrowed: state.images must not be changed while the loop below draws.
    context.images = &state.images;
    context.settings = o.shading;

    // done counts across subsets and doubles as the mesh's triangle index, because each subset
    // owns the run of triangles after the previous subset's.
    uint32_t total = mesh.header.triangleCount, done = 0, drawn = 0;
    int shown = -1;
    for (size_t s = 0; s < mesh.header.subsetCount; ++s) {
        BriqSubset subset = getSubset(mesh, s);
        for (uint32_t k = 0; k < subset.triangleCount; ++k, ++done) {
            // Widened first, since done * 100 would overflow 32 bits from 42,949,673 triangles on.
            int percent = int(uint64_t(done) * 100 / total);
            if (percent != shown) {
                std::printf("\rRendering... %d%%   ", percent);
                std::fflush(stdout);
                shown = percent;
            }
            // A triangle counts as drawn if it covered a pixel at its turn, even if a nearer one
            // hides it later.
            if (drawTriangle(state.frame, context, viewTriangleOf(mesh, state.images, done, subset))) ++drawn;
        }
    }
    std::printf("\r* Preview rendered (%ux%u pixels, %u of %u tris visible).\n", unsigned(o.width),
                unsigned(o.height), unsigned(drawn), unsigned(total));
}

// Writes the colours left in state.frame, so renderPreview has to come first.
void savePreview(ViewerState& state) {
    std::string name = previewFileName(state);
    if (!writePng(stageOutput(state.files, name), state.frame.color)) failRun("Error writing file [%s].", name.c_str());
    std::printf("* Preview saved as [%s].\n", name.c_str());
}
