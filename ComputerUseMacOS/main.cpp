#include <cstdio>

int main(int, char**) {
    std::fputs("corvane-computer-use-macos: the command line is not built yet\n", stderr);
    return 13;
}
