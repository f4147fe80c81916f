// What the four programs share about a run: the one way a stage ends it,
// and loading the mesh a program starts from.
//
// A stage that cannot go on throws RunError with the text it would print
// (line end included) and the exit code; the program's driver lets it
// through to main, which prints the text and ends the run once, after its
// own tidying (the generator closes its log first). Nothing else ends a
// run early, so threads and files are released by their owners on the way
// out, and tests and benchmarks can call a driver and catch the error.
#pragma once

#include <cstdint>
#include <string>

#include "formats/briq.h"

struct RunError {
    std::string text;  // printed as it stands; a line ends in "\n"
    int exitCode = 1;
};

// Formats one line (printf style, the line end added) and throws it as
// RunError with exit code 1.
[[noreturn]] void failRun(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line every program gives when memory runs out is its own; this
// throws RunError with it.
[[noreturn]] void failRunText(std::string text, int exitCode = 1);

// A name read from a file, made safe to print: control bytes (below 32, and
// 127) become \xHH, so a name cannot move the cursor, clear the screen or
// split a console line. Every other byte is kept.
std::string printableName(const std::string& name);

// Reads the mesh file `name` into mesh and prints "* 3D Data successfully
// loaded (T tris in S subsets)."; a file that cannot be read or is not a
// valid mesh fails the run with "Error loading file [name].".
void loadRunMesh(const std::string& name, BriqFile& mesh);

// The memory one program can have on this machine: the physical memory, or
// the control group's limit when that is smaller; 0 when unknown. Programs
// compare what a plan needs against it before they allocate.
uint64_t machineMemoryBytes();
