// Lightgrid, the light grid sampler: prints the irradiance base.lightgrid
// gives at a point for a normal (see sampler.h). Exit code 0, or 1 after
// the usage text or one error line.
#include <cstdio>
#include <new>

#include "formats/run.h"
#include "lightgrid/sampler.h"

int main(int argc, char** argv) {
    try {
        runLightgrid(argc, argv, stdin, stdout);
    } catch (const RunError& error) {
        std::fflush(stdout);
        std::fwrite(error.text.data(), 1, error.text.size(), stderr);
        return error.exitCode;
    } catch (const std::bad_alloc&) {
        std::fputs("ERROR: Not enough memory.\n", stderr);
        return 1;
    }
    return 0;
}
