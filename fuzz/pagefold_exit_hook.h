// The packer ends every failed run with std::exit (inside endRun), which
// would end the fuzzer too. The fuzz build compiles its own copy of
// pagefold/global.cpp with pagefold_exit_macro.h forced in, which turns that
// std::exit into std::lmc_fuzz_exit: it flushes the console and throws
// PagefoldRunEnded, so the fuzz target catches the end of a run and goes on
// with the next input. It is declared without noexcept, so the compiler
// keeps the unwinding paths through its callers (a file that a stage opened
// is closed on the way out).
#pragma once

struct PagefoldRunEnded {
    int exitCode;
};

namespace std {
[[noreturn]] void lmc_fuzz_exit(int exitCode);
}  // namespace std
