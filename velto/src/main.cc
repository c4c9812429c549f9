// velto: network intrusion-detection engine.  main() keeps the arguments for
// a restart and hands over to the driver.
#include "velto.h"

int main(int argc, char** argv) {
    saved_argc = argc;
    saved_argv = argv;
    RunEngine(argc, argv);
}
