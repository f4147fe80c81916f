/*
 * Ends a packer run by exception, once its pending console output is flushed.
 */
#include "fuzz/pagefold_exit_hook.h"

#include <cstdio>

void std::lmc_fuzz_exit(int exitCode) {
    std::fflush(stdout);
    throw PagefoldRunEnded{exitCode};
}
