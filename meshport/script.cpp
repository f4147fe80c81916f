// Light script output: ambient block and one block per omni or spot light.
#include "meshport/script.h"

#include <cstdio>

#include "formats/filez.h"
#include "formats/run.h"
#include "meshport/reader3ds.h"

namespace {

constexpr uint32_t kHeaderBytes = 6;
constexpr uint32_t kLightDataBytes = 12;   // position x, y, z
constexpr uint32_t kSpotDataBytes = 20;    // target x, y, z, hotspot, falloff
constexpr double kPi = 3.14159265358979323846;

void appendLine(std::string& text, const std::string& line) {
    text += line;
    text += "\r\n";
}

// Each component goes through readF32, so a chunk that ends early throws ChunkError instead of
// giving a partial vector.
Vec3f readVector(const ChunkFile& scene, ChunkPos chunk, uint32_t at) {
    return {readF32(scene, chunk, at), readF32(scene, chunk, at + 4), readF32(scene, chunk, at + 8)};
}

uint32_t readColor(const ChunkFile& scene, ChunkPos color) {
    Vec3f c = readVector(scene, color, color + kHeaderBytes);
    return colorToPacked(c.x, c.y, c.z);
}

// Worked out in double and narrowed once at the end; 45 degrees gives about 0.7854.
float toRadians(float degrees) { return float(double(degrees) * kPi / 180.0); }

// Control characters in a name would end the comment line and let the name
// add statements to the script.
std::string commentText(const std::string& name) {
    std::string text = name;
    // The cast matters where char is signed: bytes from 128 up would otherwise count as negative
    // and accented letters would turn into "?". The length of the name is kept.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32) c = '?';
    return text;
}

// A light child: looked up among the children after the light's position.
ChunkPos lightChild(const ChunkFile& scene, ChunkPos light, uint16_t id) {
    // The children start 6 + 12 = 18 bytes into the light; a walk from the header's end would read
    // the position's floats as a chunk header.
    return findChunk(scene, light, light + kHeaderBytes + kLightDataBytes, id);
}

// The fallback stands in only for an absent child; one that is present but too short for a float
// throws.
float lightFloat(const ChunkFile& scene, ChunkPos light, uint16_t id, float fallback) {
    ChunkPos child = lightChild(scene, light, id);
    return child == kNoChunk ? fallback : readF32(scene, child, child + kHeaderBytes);
}

void readSpot(const ChunkFile& scene, ChunkPos spot, SceneLight& light) {
    // Checks all 20 bytes before the light is touched, so a short chunk is reported as spot data
    // and not by a general message from readF32.
    requireData(scene, spot, spot + kHeaderBytes, kSpotDataBytes, "its spot data");
    light.spot = true;
    light.target = readVector(scene, spot, spot + kHeaderBytes);
    // The file's angles are in degrees and the script gets radians: hotspot, at data offset 12,
    // becomes THETA, and falloff, at 16, becomes PHI.
    light.theta = toRadians(readF32(scene, spot, spot + kHeaderBytes + 12));
    light.phi = toRadians(readF32(scene, spot, spot + kHeaderBytes + 16));
}

void readLight(MeshportState& state, ChunkPos object, ChunkPos firstSub, const std::string& name) {
    const ChunkFile& scene = state.sceneFile;
    // The search begins at firstSub because the object's name lies between its header and its
    // sub-chunks.
    ChunkPos chunk = findChunk(scene, object, firstSub, kChunkLight);
    if (chunk == kNoChunk) return;  // a mesh or a camera
    // Must precede the lightChild calls, whose start lies just past these 12 bytes and would be
    // beyond the end of a shorter chunk.
    requireData(scene, chunk, chunk + kHeaderBytes, kLightDataBytes, "its position");
    SceneLight light;
    light.name = name;
    light.position = readVector(scene, chunk, chunk + kHeaderBytes);
    ChunkPos color = lightChild(scene, chunk, kChunkColorFloat);
    // Without a float colour child the light keeps the default colour of SceneLight.
    if (color != kNoChunk) light.color = readColor(scene, color);
    light.multiplier = lightFloat(scene, chunk, kChunkMultiplier, 1.0f);
    // The ranges count only when the attenuation chunk is there; without it they are not looked up
    // at all.
    if (lightChild(scene, chunk, kChunkAttenuate) != kNoChunk) {
        light.attenuationStart = lightFloat(scene, chunk, kChunkInnerRange, 0.0f);
        light.attenuationEnd = lightFloat(scene, chunk, kChunkOuterRange, 0.0f);
    }
    ChunkPos spot = lightChild(scene, chunk, kChunkSpot);
    if (spot != kNoChunk) readSpot(scene, spot, light);
    // Appended last, so a ChunkError on the way leaves no half-read light in the list.
    state.sceneLights.push_back(std::move(light));
}

// A position of (1, 2, 3) is written as "1.00, 3.00, 2.00".
std::string vectorText(const Vec3f& v) {  // 3DS y and z exchanged
    return formatNumber(v.x) + ", " + formatNumber(v.z) + ", " + formatNumber(v.y);
}

void writeAmbient(MeshportState& state, std::string& text) {
    if (!state.ambientFound) return;
    appendLine(text, "; Ambient light ");
    appendLine(text, "AMBIENT_GLOBAL.COLOR = " + formatColor(state.ambientColor));
    appendLine(text, "");
    // The ambient block counts as a light too, so a scene with ambient light and two omnis reports
    // 3.
    ++state.lightCount;
}

// Omni and spot blocks differ in the prefix and in the TARGET, THETA and PHI lines, which only a
// spot gets. The name is passed through commentText because it shares its line with the comment
// sign.
void writeLight(MeshportState& state, std::string& text, const SceneLight& light) {
    std::string prefix = light.spot ? "SPOTLIGHT." : "OMNI_POINT.";
    appendLine(text, "; light name: " + commentText(light.name));
    appendLine(text, prefix + "POSITION = " + vectorText(light.position));
    if (light.spot) {
        appendLine(text, prefix + "TARGET = " + vectorText(light.target));
        appendLine(text, prefix + "THETA = " + formatNumber(light.theta));
        appendLine(text, prefix + "PHI = " + formatNumber(light.phi));
    }
    appendLine(text, prefix + "MULTIPLIER = " + formatNumber(light.multiplier));
    appendLine(text, prefix + "ATTENUATION = " + formatNumber(light.attenuationStart) + ", " +
                         formatNumber(light.attenuationEnd));
    appendLine(text, prefix + "COLOR = " + formatColor(light.color));
    appendLine(text, prefix + "CAST_SHADOWS = true");
    appendLine(text, prefix + "ENABLED = true");
    appendLine(text, prefix + "ADD");
    appendLine(text, "");
    ++state.lightCount;
}

}  // namespace

std::string formatNumber(float value) {
    // Roomy enough for any float: the largest has 39 digits before the point, plus sign, point,
    // two decimals and the final zero.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", double(value));
    return text;
}

// Pads to eight digits, so 0x00FF8000 becomes "$00FF8000".
std::string formatColor(uint32_t color) {
    char text[16];
    std::snprintf(text, sizeof text, "$%08X", color);
    return text;
}

// Needs state.editorChunk set to the editor chunk's position. Flag and list are reset first, so a
// second call does not add to the first one's lights.
void readLights(MeshportState& state) {
    const ChunkFile& scene = state.sceneFile;
    state.ambientFound = false;
    ChunkPos ambient = findChunk(scene, state.editorChunk, kNoChunk, kChunkAmbient);
    // An ambient chunk without a float colour is treated as no ambient light, and no block is
    // written for it.
    ChunkPos color = ambient == kNoChunk ? kNoChunk : findChunk(scene, ambient, kNoChunk, kChunkColorFloat);
    if (color != kNoChunk) {
        state.ambientFound = true;
        state.ambientColor = readColor(scene, color);
    }
    state.sceneLights.clear();
    forEachNamedObject(scene, [&](ChunkPos object, ChunkPos firstSub, const std::string& name, bool&) {
        readLight(state, object, firstSub, name);
    });
}

std::string lightScriptText(MeshportState& state) {
    std::string text;
    appendLine(text, "; Script created automaticaly by meshport");
    appendLine(text, "; ----------------------------------------");
    appendLine(text, "");
    // Reset here and raised by each block writer, so the count is right only after this function
    // has run.
    state.lightCount = 0;
    writeAmbient(state, text);
    for (const SceneLight& light : state.sceneLights) writeLight(state, text, light);
    return text;
}

void writeLightScript(MeshportState& state) {
    if (!state.scriptRequested) return;
    std::string name = state.baseName + ".scr";
    BinaryFile file;
    if (!openFile(stageOutput(state.files, name), kOpenWrite, file)) failRun("Cannot create file [%s].", name.c_str());
    std::string text = lightScriptText(state);
    bool written = writeBlock(file, text.data(), text.size());
    // closeFile stands first so that the file is closed even after a failed write; a failure that
    // shows up only on closing ends the run as well.
    if (!closeFile(file) || !written) failRun("Error writing file [%s].", name.c_str());
    std::printf("* SCR file saved successfully; %d lights found.\n", state.lightCount);
}
