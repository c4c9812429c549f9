// The program driver: run modes, start-up and shut-down.
#include "velto.h"

#include <cstdio>

int RunEngine(int argc, char** argv) {
    (void)argc;
    (void)argv;
    fprintf(stderr, "velto %s\n", VELTO_VERSION);
    return 0;
}
