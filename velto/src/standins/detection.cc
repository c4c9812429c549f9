// Stand-in for the option-list end (see detection.h).
#include "standins/detection.h"

int OptListEnd(void*, Packet*) {
    return 1;
}
