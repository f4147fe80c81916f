// Bakelux: placeholder until its stages land.
#include <cstdio>

int main() {
    std::printf("Bakelux\n\n");
    return 1;
}
