// The packer's run from the command line to the page files, as one call:
// the program's main, the tests, the fuzz target and the benchmarks all go
// through it, so they run the same stages in the same order.
#pragma once

#include "pagefold/global.h"

// Prints the banner, reads the command line, loads base.2.briq and
// base.lmdb, shrinks, shares and packs the lightmaps, writes base.3.briq
// and then the page files, releases everything and prints "Done! ;)".
// A failed stage throws RunError with its console line; memory running out
// anywhere becomes the one line "ERROR: Not enough memory.". Whatever the
// stages printed before stays on the console, in order.
void runPagefold(PackerState& state, int argc, const char* const* argv);
