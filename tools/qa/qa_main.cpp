// tessera-qa SCRIPT: runs a QA script through the library's own runner; exit 0 when every test passed.
#include <cstdio>

#include "tessera.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessera-qa SCRIPT\n");
        return 1;
    }
    return tsQATest(argv[1]) ? 0 : 1;
}
