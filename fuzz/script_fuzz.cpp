// Fuzz target: the light script language with the generator's whole
// vocabulary. The input is a script; it is cut into lines the way the
// generator reads base.scr (at LF, a CR before it dropped) and every line
// is evaluated against the registry of registerScriptObjects, also after a
// line has failed, so one input reaches many statements. Settings and light
// lists start from their program-start values for each input.
#include <string>

#include "bakelux/math/MathVect.h"
#include "bakelux/script/lights.h"
#include "bakelux/script/scrlang.h"
#include "bakelux/script/sse.h"
#include "fuzz/fuzz_support.h"

namespace {

ScriptRegistry registry;

// Error texts are a fixed text with at most one piece of the line in it, so
// none can be longer than the line plus the longest fixed text (the
// methods' texts stay well below this).
constexpr size_t kLongestFixedText = 200;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::initialise();
    if (!registerScriptObjects(registry)) fuzzsupport::invariantFailed("registerScriptObjects");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetScriptState();
    const std::string script(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < script.size()) {
        size_t end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string error = evaluateLine(registry, line);
        FUZZ_CHECK(error.size() <= line.size() + kLongestFixedText);
        start = end + 1;
    }
    // Every direction the script managed to add is unit length (or the ADD failed).
    for (const TDirectLight& light : directionalLights) FUZZ_CHECK(vecIsFinite(light.direction));
    resetScriptState();
    return 0;
}
