// Clean-lightmap sampling: where a lumel is lit, with which normal, and how
// its shadows are sampled, under the three opt-in script settings.
//
// - LIGHTMAP.LEAK_GUARD: a lumel is lit where it is unless its point is
//   hidden from its triangle: a point beyond the triangle's edge that the
//   triangle cannot see (it lies inside or beyond a wall the triangle
//   meets) is lit at the nearest point of the triangle shrunk by the safe
//   distance instead. Visible points stay, so two coplanar triangles light
//   the same world point alike and no seam opens between them. A point
//   whose short probe rays mostly meet back faces lies inside or behind
//   geometry (a floor running under a wall): it is not lit, and takes the
//   darkest of its nearest lit neighbours afterwards. Darkest, not their
//   average: under a wall the neighbours are the room on one side and the
//   sunlit ground on the other, and an average would carry the sun into
//   the room through the filter and the bilinear reading. A lightmap whose
//   every lumel the probes call enclosed is lit without them.
// - LIGHTMAP.SMOOTHING_ANGLE: every triangle corner gets a vertex normal,
//   the corner-angle weighted average of the normals of the triangles that
//   have a corner at the same position (within a weld tolerance) and whose
//   normals lie within the angle of the corner's own triangle. A lumel is
//   shaded with the normal interpolated at its point; its shadow rays start
//   from the point lifted onto the curved surface the vertex normals
//   describe, so the shadow's edge on a smoothed mesh (the terminator)
//   follows the shading instead of the facets' outline.
// - LIGHTMAP.SAMPLES: N x N shadow rays per lumel and light, on a fixed
//   regular pattern over the three lumels each way around the lumel (the
//   reach of the 3 x 3 filter), averaged. Unlike the filter, which averages
//   nine lumel-centre results and so steps along every slanted edge, the
//   pattern follows the shadow's own outline.
//
// Everything here depends only on the triangle and the lumel being lit, so
// the lightmaps are the same for every thread count. With every setting at
// its default nothing of this unit runs (LightingSetup::clean is null).
#pragma once

#include <cstdint>
#include <vector>

#include "bakelux/level/global.h"
#include "bakelux/math/hdr_color.h"
#include "bakelux/rays/raytrace.h"
#include "formats/argb.h"
#include "formats/briq.h"

struct LightmapSettings;

// Short probe rays per lumel for the enclosed-point test.
constexpr int kEnclosureProbes = 16;
// Positions shared by more triangles than this keep their flat normals, so
// a hostile mesh cannot make the weld quadratic.
constexpr uint32_t kMaxTrianglesAtCorner = 4096;
// No triangle follows: the end of a lightmap's list of sharing triangles.
constexpr uint32_t kNoSharingTriangle = 0xFFFFFFFFu;

// The run-wide part, built once before lighting and then only read.
struct CleanSampling {
    bool leakGuard = false;
    int32_t samples = 1;      // N: N x N shadow rays per lumel and light
    float lumelSize = 8;
    float safeDistance = 2;
    float probeLength = 16;   // how far an enclosure probe looks
    // Per triangle corner (three per triangle), the vertex normal; empty
    // without smoothing.
    std::vector<Vec3f> cornerNormals;
    // Per triangle: some corner normal differs from the face normal. Empty
    // without smoothing.
    std::vector<uint8_t> smoothTriangle;
    // Per triangle: the next triangle whose record is a copy of the same
    // lightmap, or kNoSharingTriangle.
    std::vector<uint32_t> nextSharing;
};

// Fills clean for a run: settings, settled lumel size and safe distance,
// the planned triangles and per triangle the plan's LightmapAction.
// Throws std::bad_alloc when memory runs out.
void prepareCleanSampling(CleanSampling& clean, const LightmapSettings& settings, float lumelSize,
                          float safeDistance, const BriqFile& mesh, const TriangleTable& triangles,
                          const std::vector<uint8_t>& actions);

// The vertex normals of smoothing (cornerNormals, smoothTriangle) for the
// given angle in degrees; weldTolerance in world units. Exposed for tests.
void computeCornerNormals(CleanSampling& clean, const BriqFile& mesh, const TriangleTable& triangles,
                          float angleDegrees, float weldTolerance);

// Whether triangle t is shaded with smoothed normals.
bool smoothedTriangle(const CleanSampling* clean, uint32_t t);
// Whether a smoothed triangle t has a corner normal facing toward (dot > 0):
// a light that way can light some lumel of it.
bool cornerNormalFaces(const CleanSampling& clean, uint32_t t, Vec3f toward);

// One triangle a lightmap covers, in double for the nearest-point work.
struct CleanTriangle {
    uint32_t index = 0;
    double corner[3][3];  // world corners
    double inset[3][3];   // shrunk toward the incentre by the safe distance (at most half the inradius)
    Vec3f normals[3];     // the corners' vertex normals when smoothed
    bool smooth = false;
};

// The part that one lightmap being lit needs; a worker's own.
struct CleanLightmap {
    std::vector<CleanTriangle> triangles;  // the lit triangle first, then those copying its lightmap
    std::vector<uint8_t> enclosed;         // per lumel: not lit, filled from its neighbours
    bool anyEnclosed = false;
    std::vector<uint8_t> moved;            // per lumel: its centre was hidden, lit at a point moved onto the triangle
    bool anyMoved = false;
    // Every lumel was enclosed: the lightmap is lit again without the
    // probes. A triangle wholly inside geometry shows nowhere; one the
    // probes misjudge (a crease of a prop, parts pushed into each other)
    // keeps its light instead of turning to the flat ambient.
    bool probesOff = false;
    bool anySmooth = false;                // some triangle is shaded with smoothed normals
    uint32_t width = 0;
    Vec3f probe[kEnclosureProbes];         // probe rays around the face normal, probeLength long
    Vec3f lift;                            // probes start this far off the surface
    Vec3f lumelStep[2];                    // one lumel along either axis of the grid, in the plane
};

// Readies lightmap for triangle t's lightmap of width x height lumels with
// face normal n. False when memory runs out.
bool beginCleanLightmap(const CleanSampling& clean, const BriqFile& mesh, const TriangleTable& triangles, uint32_t t,
                        uint32_t width, uint32_t height, Vec3f n, CleanLightmap& lightmap);

// Where a lumel (or shadow sample) with frame point p is lit under the leak
// guard: p itself, unless p lies off the shrunk triangles and is hidden
// from them: the segment from their nearest point to p, lifted off the
// plane, meets a triangle (p lies inside or beyond a wall the triangle
// meets), and no lumel next to p along the grid's axes is both seen from
// the triangle and sees p (so a post on the triangle's corner hides
// nothing it only stands beside). A hidden point moves to that nearest
// point. A visible point stays where it is, so coplanar neighbours light
// the same world point alike. Without rays (option S and no indirect
// light) nothing is moved.
Vec3f visiblePoint(const CleanSampling& clean, const CleanLightmap& lightmap, const RayScene* rays, Vec3f p);

// Where the shadow rays of point p start: on a smoothed triangle, p lifted
// onto the curved surface its vertex normals describe (p projected onto the
// tangent plane of each corner, where it lies below it, blended by its
// weights), so the shadow follows the smooth shading instead of the flat
// facet's outline; else p itself.
Vec3f shadowOrigin(const CleanLightmap& lightmap, Vec3f p);

// Whether the probes found every lumel of the lightmap enclosed.
bool everyLumelEnclosed(const CleanLightmap& lightmap);

// The shading normal at point p: the interpolated vertex normal on a
// smoothed triangle, else faceNormal.
Vec3f shadingNormal(const CleanLightmap& lightmap, Vec3f p, Vec3f faceNormal);

// Whether point p (on the triangle) lies inside or behind geometry: most
// short probe rays from it that meet anything meet back faces, and more
// than a quarter of them do. A back face with a front face in the same
// place (a two-sided sheet) counts as a front face.
bool pointEnclosed(const RayScene& scene, const CleanLightmap& lightmap, uint32_t t, Vec3f p);

// Offset in lumels of sample i of n along one axis, from the lumel centre.
float sampleOffset(int32_t i, int32_t n);

// Per-channel sums of `count` colours, averaged with halves rounded up.
PackedColor averageColor(const uint32_t sum[3], uint32_t count);

// Gives each enclosed lumel of image the colour of the darkest (smallest
// red + green + blue, the first in row order on a tie) of its lit (or
// already filled) eight neighbours, ring after ring outward from the lit
// lumels; when no lumel of the lightmap was lit, fallback.
void fillEnclosedLumels(const CleanLightmap& lightmap, ArgbImage& image, PackedColor fallback);
// The same on the float lumels of HDR light (darkest by the sum of the
// channels).
void fillEnclosedLumels(const CleanLightmap& lightmap, HdrImage& image, LinearColor fallback);
