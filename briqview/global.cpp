// Driver steps of the previewer; see global.h.
#include "briqview/global.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "formats/run.h"

namespace {

// Turns the command line into the run's settings, derives the file names from the base name,
// checks the loaded mesh and frees the run's data at the end. parseCommandLine walks the arguments
// with one index, which applyOption and its helpers advance past the values they consume. A bad
// option, value or mesh throws through failRun, so code after such a check can count on it.
// checkMesh has to follow loadMesh and precede every stage that looks up textures by subset index.
constexpr const char* kUsage =
    "  USAGE: Briqview.exe base_name [options]\n"
    "\n"
    "  Where base_name is the filename without extension of the files\n"
    "  used as input (base_name.3.briq and its lightmap pages). Options:\n"
    "\n"
    "    -eye x y z      Place the camera at this point.\n"
    "    -target x y z   Aim the camera at this point.\n"
    "    -fov degrees    Vertical field of view, 1 to 170 (default 40).\n"
    "    -size w h       Image size in pixels, 1 to 8192 each (default 1280 720).\n"
    "    -lighting       Show the lighting only, without textures.\n"
    "    -bilinear       Bilinear texture filtering (default nearest texel).\n"
    "    -twosided       Draw the back faces of triangles too.\n"
    "    -density        Show the lumel grid; surfaces without lightmap in magenta.\n"
    "    -gltf           Also write base_name.glb and the walk-through base_name.html.\n"
    "\n"
    "  Without -eye the camera frames the whole level from above; with -eye\n"
    "  alone it looks at the level's centre.\n"
    "  Writes base_name.preview.png and base_name.pages.png.\n"
    "\n"
    "  Example: Briqview.exe stage1 -size 640 360 -lighting\n"
    "\n";

// A whole argument as a finite decimal number.
bool parseNumber(const char* text, double& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    // strtod stops at the first character it can't use, so "12abc" leaves end short of the
    // terminator and is refused. errno reports a value out of double's range, and isfinite refuses
    // the spelled-out "inf" and "nan". value is overwritten even when the result is false.
    value = std::strtod(text, &end);
    return *end == '\0' && errno == 0 && std::isfinite(value);
}

// A whole argument as a number of pixels from 1 to kMaxImageSide.
bool parseSide(const char* text, uint32_t& value) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        v = v * 10 + uint64_t(*c - '0');
        // Testing after each digit keeps v from overflowing however long the argument is: it never
        // exceeds 8192 * 10 + 9 = 81929 before the return.
        if (v > kMaxImageSide) return false;
    }
    value = uint32_t(v);
    // Zero gets through the digit loop, as "0" or "000", and is refused only here.
    return v >= 1;
}

// Changes ASCII letters only, so option matching doesn't depend on the locale.
std::string lowered(const char* text) {
    std::string s = text;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The values that follow an option; fails the run when there are too few.
const char* const* optionValues(int argc, const char* const* argv, int& at, int count, const char* option) {
    // The last value sits at index at + count, which must be below argc. With argc 5 and "-size"
    // at index 3, 3 + 2 = 5 fails, as only one value follows.
    if (at + count >= argc) failRun("ERROR: Missing value for option [%s].", option);
    const char* const* values = argv + at + 1;
    // Leaves the index on the last value, so that the caller's ++at lands on the next option. The
    // values aren't inspected here, which lets negative numbers such as -5 pass as values and not
    // as options.
    at += count;
    return values;
}

// Returns only when all three coordinates parsed; otherwise failRun throws and the caller's
// setting keeps its old value.
Vec3d pointOption(int argc, const char* const* argv, int& at, const char* option) {
    const char* const* v = optionValues(argc, argv, at, 3, option);
    Vec3d p;
    if (!parseNumber(v[0], p.x) || !parseNumber(v[1], p.y) || !parseNumber(v[2], p.z))
        failRun("ERROR: Bad value for option [%s].", option);
    return p;
}

// Options without values: each switches one setting on.
bool applyFlag(ViewOptions& o, const std::string& option) {
    struct Flag {
        const char* name;
        bool* setting;
        const char* line;
    };
    // The table points into the caller's options, so it is built anew on each call and can't be
    // static.
    const Flag flags[] = {
        {"-lighting", &o.shading.lightingOnly, ">> Lighting only view ENABLED.\n"},
        {"-bilinear", &o.shading.bilinearTextures, ">> Bilinear texture filtering ENABLED.\n"},
        {"-twosided", &o.shading.twoSided, ">> Two-sided triangles ENABLED.\n"},
        {"-density", &o.shading.density, ">> Lumel density view ENABLED.\n"},
        {"-gltf", &o.exportGltf, ">> glTF export ENABLED.\n"},
        {"-probes", &o.drawProbes, ">> Light grid probes ENABLED.\n"},
    };
    for (const Flag& flag : flags)
        if (option == flag.name) {
            *flag.setting = true;
            std::fputs(flag.line, stdout);
            return true;
        }
    return false;
}

void applyOption(ViewerState& state, int argc, const char* const* argv, int& at) {
    ViewOptions& o = state.options;
    // The lowered copy serves the comparisons only; error lines quote the option as it was typed.
    std::string option = lowered(argv[at]);
    if (applyFlag(o, option)) return;
    if (option == "-eye") {
        // argv[at] is evaluated before pointOption moves the index, so an error names the option
        // and not one of its values.
        o.eye = pointOption(argc, argv, at, argv[at]);
        o.eyeSet = true;
        std::printf(">> Camera eye set to (%g, %g, %g).\n", o.eye.x, o.eye.y, o.eye.z);
    } else if (option == "-target") {
        o.target = pointOption(argc, argv, at, argv[at]);
        o.targetSet = true;
        std::printf(">> Camera target set to (%g, %g, %g).\n", o.target.x, o.target.y, o.target.z);
    } else if (option == "-fov") {
        // Kept now because optionValues moves the index on to the value.
        const char* name = argv[at];
        const char* const* v = optionValues(argc, argv, at, 1, name);
        // The number goes straight into the options before its range is tested. That is harmless
        // only because a failure ends the run.
        if (!parseNumber(v[0], o.fovDegrees) || o.fovDegrees < kMinFov || o.fovDegrees > kMaxFov)
            failRun("ERROR: Bad value for option [%s].", name);
        std::printf(">> Field of view set to %g degrees.\n", o.fovDegrees);
    } else if (option == "-exposure") {
        const char* name = argv[at];
        const char* const* v = optionValues(argc, argv, at, 1, name);
        if (!parseNumber(v[0], o.exposureStops) || o.exposureStops < -32 || o.exposureStops > 32)
            failRun("ERROR: Bad value for option [%s].", name);
        o.hdrPages = true;
        std::printf(">> HDR pages at exposure %g ENABLED.\n", o.exposureStops);
    } else if (option == "-size") {
        const char* name = argv[at];
        const char* const* v = optionValues(argc, argv, at, 2, name);
        if (!parseSide(v[0], o.width) || !parseSide(v[1], o.height))
            failRun("ERROR: Bad value for option [%s].", name);
        std::printf(">> Image size set to %ux%u.\n", unsigned(o.width), unsigned(o.height));
    } else {
        failRun("ERROR: Unknown option [%s].", argv[at]);
    }
}

// The range test comes first, so getTexture is never asked for an entry beyond the table.
bool entryOfKind(const BriqFile& mesh, uint16_t index, uint16_t kind) {
    return index < mesh.header.textureCount && getTexture(mesh, index).kind == kind;
}

}  // namespace

void endRun(int exitCode) {
    std::fflush(stdout);
    std::exit(exitCode);
}

void printBanner() { std::printf("Briqview v0.1a - lit level preview renderer\n\n"); }

void parseCommandLine(ViewerState& state, int argc, const char* const* argv) {
    if (argc < 2) failRunText(kUsage, 1);
    state.baseName = argv[1];
    if (argc < 3) return;
    // Options apply from left to right, so a repeated one overrides the values given earlier.
    for (int at = 2; at < argc; ++at) applyOption(state, argc, argv, at);
    std::printf("\n");
}

std::string meshFileName(const ViewerState& state) { return state.baseName + ".3.briq"; }
std::string previewFileName(const ViewerState& state) { return state.baseName + ".preview.png"; }
std::string pageSheetFileName(const ViewerState& state) { return state.baseName + ".pages.png"; }
std::string gltfFileName(const ViewerState& state) { return state.baseName + ".glb"; }
std::string walkPageFileName(const ViewerState& state) { return state.baseName + ".html"; }
std::string lightGridFileName(const ViewerState& state) { return state.baseName + ".lightgrid"; }

void loadMesh(ViewerState& state) { loadRunMesh(meshFileName(state), state.mesh); }

void checkMesh(ViewerState& state) {
    const BriqFile& mesh = state.mesh;
    // Summed in 64 bits, so that large subset counts can't wrap round to the expected total.
    uint64_t covered = 0;
    bool valid = true;
    for (size_t s = 0; s < mesh.header.subsetCount; ++s) {
        BriqSubset subset = getSubset(mesh, s);
        covered += subset.triangleCount;
        if (subset.textureIndex != kNoIndex && !entryOfKind(mesh, subset.textureIndex, 0)) valid = false;
        if (subset.lightmapIndex != kNoIndex && !entryOfKind(mesh, subset.lightmapIndex, 1)) valid = false;
    }
    // Later code finds a subset's triangles by adding up the counts before it, as buildGlb does.
    // Equal totals keep that walk inside the triangle array and leave no triangle without a
    // subset.
    if (covered != mesh.header.triangleCount) valid = false;
    if (!valid) failRun("ERROR: file [%s] is not valid.", meshFileName(state).c_str());
}

void releaseAll(ViewerState& state) {
    state.frame = {};
    // The images are freed one by one while the vector still holds them; clearing it comes after.
    for (ArgbImage& image : state.images) freeImage(image);
    state.images = {};
    state.grid = {};
    state.hdrPageFiles = {};
    freeBriqFile(state.mesh);
}
