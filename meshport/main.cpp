// Meshport: placeholder until its stages land.
#include <cstdio>

int main() {
    std::printf("Meshport\n\n");
    return 1;
}
