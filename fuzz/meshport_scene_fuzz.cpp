// Fuzz target: the converter on one 3DS scene, in process: loading the file
// (loadChunkFile), the scene check with material and mesh extraction
// (checkScene), reading the lights (readLights), building and saving the
// mesh (buildMesh, saveMesh) and the light script text (writeAmbient,
// writeLight). Every failure must come out as FatalError or ChunkError,
// the converter's one error path; anything else is a crash.
//
// Most mutations break the main chunk's length, which must equal the file
// size; such an input is tried as it is and then once more with that
// length set, so the fuzzer gets past the first check.
#include <cstring>
#include <string>
#include <vector>

#include "formats/briq.h"
#include "fuzz/fuzz_support.h"
#include "meshport/global.h"
#include "meshport/mesh.h"
#include "meshport/reader3ds.h"
#include "meshport/script.h"

namespace {

void loadScene(const std::string& name, const uint8_t* data, size_t size) {
    fuzzsupport::writeFile(name, data, size);
    loadChunkFile(name, sceneFile);
    if (sceneFile.loaded || size < 6 || data[0] != 0x4D || data[1] != 0x4D) return;
    std::vector<uint8_t> fixed(data, data + size);
    uint32_t length = uint32_t(size);
    std::memcpy(fixed.data() + 2, &length, 4);
    fuzzsupport::writeFile(name, fixed.data(), fixed.size());
    loadChunkFile(name, sceneFile);
    FUZZ_CHECK(sceneFile.loaded && sceneFile.size == size);
}

void checkBuiltMesh() {
    const BriqHeader& h = outputMesh.header;
    FUZZ_CHECK(outputMesh.loaded && h.triangleCount == faces.size() && h.textureCount == uint32_t(mapCount));
    uint64_t covered = 0;
    for (size_t s = 0; s < h.subsetCount; ++s) {
        BriqSubset subset = getSubset(outputMesh, s);
        FUZZ_CHECK(subset.firstTriangle == covered);
        FUZZ_CHECK(subset.textureIndex == kNoIndex || subset.textureIndex < h.textureCount);
        covered += subset.triangleCount;
    }
    FUZZ_CHECK(covered == h.triangleCount);
    for (const MeshFace& face : faces)
        for (uint32_t v : face.vertex) FUZZ_CHECK(v < vertices.size());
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

void runStages() {
    checkScene();
    readLights();
    buildMesh();
    checkBuiltMesh();
    saveMesh();
    BriqFile reread;
    readBriqFile(baseName + ".1.briq", reread);
    FUZZ_CHECK(reread.loaded && reread.triangles == outputMesh.triangles && reread.subsets == outputMesh.subsets);
    std::string text;
    lightCount = 0;
    writeAmbient(text);
    for (const SceneLight& light : sceneLights) writeLight(text, light);
    FUZZ_CHECK(lightCount == int32_t(sceneLights.size()) + (ambientFound ? 1 : 0));
    checkScriptText(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetRunState();
    baseName = fuzzsupport::scratchPath("scene");
    loadScene(baseName + ".3ds", data, size);
    if (sceneFile.loaded) {
        try {
            runStages();
        } catch (const FatalError&) {
        } catch (const ChunkError& error) {
            FUZZ_CHECK(!corruptFileMessage(error).empty());
        }
    }
    resetRunState();
    return 0;
}
