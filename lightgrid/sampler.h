// Lightgrid, the light grid sampler: the irradiance base.lightgrid gives
// at a point for a normal, by the documented lookup (sampleProbeGrid), as
// three numbers in the lightmaps' units; with "-" in place of the point,
// one "x y z nx ny nz" line per point from standard input, one line out
// each. Prints nothing else, so tools and engines can read its output.
#pragma once

#include <cstdio>

// Runs the sampler on the command line, reading points from `in` with "-"
// and printing to `out`. Fails the run (RunError) with the usage text, or
// one "ERROR: ..." line: a grid that cannot be read, a number that is not
// one, a normal of length 0.
void runLightgrid(int argc, const char* const* argv, std::FILE* in, std::FILE* out);
