// Forced into the fuzz build's copy of pagefold/global.cpp (see
// pagefold_exit_hook.h). The standard headers that file uses come first, so
// the macro touches only the code of the file itself.
#pragma once

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fuzz/pagefold_exit_hook.h"

using std::lmc_fuzz_exit;
#define exit lmc_fuzz_exit
