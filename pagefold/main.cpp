// Pagefold: placeholder until its stages land.
#include <cstdio>

int main() {
    std::printf("Pagefold\n\n");
    return 1;
}
