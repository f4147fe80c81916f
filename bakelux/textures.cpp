// Alpha textures: with alpha shadows on (option A, shadows not switched off)
// the texture stage (loadTextures, declared with the other stages in
// bakelux.h) loads one image per entry of the mesh's texture table, in
// table order, from 32-bit uncompressed TGA files beside the base name,
// turned top row first. The same stage creates the run's lighting workers
// (one per lighting thread); each grows its filter work image as it
// filters.
//
// Where an entry is looked for, and which names are refused, is the
// formats' texture_names unit: backslash names, ".tga" in place of the
// extension, another letter case when the exact file is missing, nothing
// outside the base name's folder. A texture that cannot be loaded ends the
// run with "Error loading file [name]." naming the file looked for.

#include <cstdio>
#include <string>

#include "bakelux/bakelux.h"
#include "bakelux/bounce.h"
#include "bakelux/indirect.h"
#include "formats/image_decode.h"
#include "formats/run.h"
#include "formats/texture_names.h"

namespace {

void loadTexture(BakeluxState& state, size_t index) {
    const std::string entry = textureName(state.sceneMesh, index);
    const std::string name = textureFileName(state.baseName, entry);
    const std::string found = entryNameConfined(entry) ? resolveFile(name) : std::string();
    if (found.empty() || !loadTextureFile(found, state.textureImages[index])) {
        failRun("Error loading file [%s].", printableName(name).c_str());
    }
}

// Bounced light reads the textures' colours, but a texture it cannot load
// only makes that surface reflect BOUNCE.DEFAULT_COLOR: a warning, not the
// end of the run (which it stays for the alpha test).
void loadReflectanceTexture(BakeluxState& state, size_t index) {
    const std::string entry = textureName(state.sceneMesh, index);
    const std::string name = textureFileName(state.baseName, entry);
    const std::string found = entryNameConfined(entry) ? resolveFile(name) : std::string();
    if (!found.empty() && loadTextureFile(found, state.textureImages[index])) return;
    state.textureImages[index] = ArgbImage{};
    logLine(state, "- Warning! cannot load texture [" + printableName(name) +
                       "]; bounced light uses bounce.default_color for it.");
}

}  // namespace

void loadTextures(BakeluxState& state) {
    createLightingWorkers(state);
    // The alpha test needs the textures wherever rays are traced: for
    // shadows, and for sky light, occlusion and bounces also without them.
    const bool alphaTested = state.alphaShadows && (state.shadowsEnabled || indirectNeedsRays(state.settings));
    const bool reflecting = bounceEnabled(state.settings);
    if (!alphaTested && !reflecting) return;

    const size_t count = state.sceneMesh.header.textureCount;
    state.textureImages.assign(count, ArgbImage{});
    for (size_t i = 0; i < count; ++i) {
        if (alphaTested) {
            loadTexture(state, i);
        } else {
            loadReflectanceTexture(state, i);
        }
    }
    std::printf("* 2D Data successfully loaded (%u textures).\n", unsigned(count));
}
