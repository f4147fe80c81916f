// The texture stage. See textures.h.
#include "bakelux/level/textures.h"

#include <cstdio>
#include <string>

#include "bakelux/script/sse.h"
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
    // The alpha test needs the textures wherever rays are traced: for
    // shadows, and for sky light, occlusion and bounces also without them.
    const bool alphaTested = state.alphaShadows && (state.shadowsEnabled || levelNeedsRays(state.settings));
    const bool reflecting = reflectancesNeeded(state.settings);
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
