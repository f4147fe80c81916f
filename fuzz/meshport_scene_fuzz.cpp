// Fuzz target: the converter on one 3DS scene, in process: loading the file
// (loadChunkFile), the scene check with material and mesh extraction
// (checkScene), reading the lights (readLights), building and saving the
// mesh (buildMesh, saveMesh) and the light script text (lightScriptText),
// each input on a fresh MeshportState. Every failure must come out as
// RunError or ChunkError, what the driver turns into the run's one error
// line; anything else is a crash.
//
// Most mutations break the main chunk's length, which must equal the file
// size; such an input is tried as it is and then once more with that
// length set, so the fuzzer gets past the first check.
#include <cstring>
#include <string>
#include <vector>

#include "formats/briq.h"
#include "formats/run.h"
#include "fuzz/fuzz_support.h"
#include "meshport/global.h"
#include "meshport/mesh.h"
#include "meshport/reader3ds.h"
#include "meshport/script.h"

namespace {

void loadScene(const std::string& name, const uint8_t* data, size_t size, ChunkFile& scene) {
    fuzzsupport::writeFile(name, data, size);
    loadChunkFile(name, scene);
    if (scene.loaded || size < 6 || data[0] != 0x4D || data[1] != 0x4D) return;
    std::vector<uint8_t> fixed(data, data + size);
    uint32_t length = uint32_t(size);
    std::memcpy(fixed.data() + 2, &length, 4);
    fuzzsupport::writeFile(name, fixed.data(), fixed.size());
    loadChunkFile(name, scene);
    FUZZ_CHECK(scene.loaded && scene.size == size);
}

void checkBuiltMesh(const MeshportState& state) {
    const BriqFile& mesh = state.outputMesh;
    const BriqHeader& h = mesh.header;
    FUZZ_CHECK(mesh.loaded && h.triangleCount == state.faces.size() && h.textureCount == uint32_t(state.mapCount));
    uint64_t covered = 0;
    for (size_t s = 0; s < h.subsetCount; ++s) {
        BriqSubset subset = getSubset(mesh, s);
        FUZZ_CHECK(subset.firstTriangle == covered);
        FUZZ_CHECK(subset.textureIndex == kNoIndex || subset.textureIndex < h.textureCount);
        covered += subset.triangleCount;
    }
    FUZZ_CHECK(covered == h.triangleCount);
    for (const MeshFace& face : state.faces)
        for (uint32_t v : face.vertex) FUZZ_CHECK(v < state.vertices.size());
}

// Every line of the script is empty, a comment or a statement of one of the
// three objects the converter writes, and ends with CR LF.
void checkScriptText(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        FUZZ_CHECK(end != std::string::npos);
        std::string line = text.substr(start, end - start);
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(line.empty() || line[0] == ';' || line.rfind("AMBIENT_GLOBAL.", 0) == 0 ||
                   line.rfind("OMNI_POINT.", 0) == 0 || line.rfind("SPOTLIGHT.", 0) == 0);
        start = end + 2;
    }
}

void runStages(MeshportState& state) {
    checkScene(state);
    readLights(state);
    buildMesh(state);
    checkBuiltMesh(state);
    saveMesh(state);
    commitOutputs(state.files);
    BriqFile reread;
    readBriqFile(state.baseName + ".1.briq", reread);
    FUZZ_CHECK(reread.loaded && reread.triangles == state.outputMesh.triangles &&
               reread.subsets == state.outputMesh.subsets);
    std::string text = lightScriptText(state);
    FUZZ_CHECK(state.lightCount == int32_t(state.sceneLights.size()) + (state.ambientFound ? 1 : 0));
    checkScriptText(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MeshportState state;
    state.baseName = fuzzsupport::scratchPath("scene");
    loadScene(state.baseName + ".3ds", data, size, state.sceneFile);
    if (state.sceneFile.loaded) {
        try {
            runStages(state);
        } catch (const RunError& error) {
            FUZZ_CHECK(error.exitCode == 1 && error.text.ends_with("\n"));
        } catch (const ChunkError& error) {
            FUZZ_CHECK(!corruptFileMessage(error).empty());
        }
    }
    return 0;
}
