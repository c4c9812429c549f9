// velto: network intrusion-detection engine.  main() keeps nothing of its own
// and hands over to the driver.
#include "velto.h"

int main(int argc, char** argv) { return RunEngine(argc, argv); }
