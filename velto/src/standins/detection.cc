// Stand-in for the option-list end and the detection-filter test (see
// detection.h).
#include "standins/detection.h"

int OptListEnd(void*, Packet*) {
    return 1;
}

int DetectionFilterTest(void*, uint32_t, uint32_t, uint64_t) {
    return 0;
}
