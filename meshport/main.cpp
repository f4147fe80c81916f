// Meshport: converts a 3DS scene (base.3ds) into the mesh file base.1.briq
// and, with -scr, the light script base.scr. The run itself is runMeshport
// (driver.h); main sets the number format, and prints the one error line of
// a failed run (RunError) and ends with its exit code (1). A broken 3DS file
// is found before anything is written.
#include <clocale>
#include <cstdio>
#include <locale>

#include "formats/run.h"
#include "meshport/driver.h"

namespace {

// The light script must use "." as decimal point whatever the machine's
// regional settings, for printf and for streams alike.
void useClassicNumbers() {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
}

}  // namespace

int main(int argc, char** argv) {
    useClassicNumbers();
    MeshportState state;
    try {
        return runMeshport(state, argc, argv);
    } catch (const RunError& error) {
        std::printf("%s", error.text.c_str());
        return error.exitCode;
    }
}
