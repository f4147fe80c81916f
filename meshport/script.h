// Light script output: gathers the scene's ambient colour and its omni and
// spot lights (readLights, before any output file is written, so a broken
// light chunk ends the run with nothing written), then writes base.scr in
// the generator's script language (writeLightScript, after base.1.briq;
// only when state.scriptRequested).
//
// Every light is written with all its properties and its ADD line, in scene
// order; numbers with two decimals and "." as decimal point, colours as "$"
// and eight upper-case hex digits, lines ended by CR LF. Positions and
// targets are written x, z, y (the 3DS y and z exchanged, as for the mesh).
#pragma once

#include <string>

#include "meshport/global.h"

void readLights(MeshportState& state);
void writeLightScript(MeshportState& state);

// The whole script text from state.ambientFound, ambientColor and
// sceneLights; sets state.lightCount to the blocks written.
std::string lightScriptText(MeshportState& state);

std::string formatNumber(float value);     // "%.2f"
std::string formatColor(uint32_t color);   // "$" and eight hex digits
