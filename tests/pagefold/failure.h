// A stage or the driver called in process where it must fail the run: what
// it printed before failing and the RunError it threw.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "formats/run.h"

namespace failure {

struct Failure {
    std::string printed;           // console output up to the failure
    RunError error{"", 0};         // exit code 0 and no text: nothing was thrown
};

template <typename Call>
Failure of(Call call) {
    Failure result;
    testing::internal::CaptureStdout();
    try {
        call();
    } catch (const RunError& error) {
        result.error = error;
    }
    std::fflush(stdout);
    result.printed = testing::internal::GetCapturedStdout();
    return result;
}

}  // namespace failure
