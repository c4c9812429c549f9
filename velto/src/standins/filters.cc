// Stand-in for the stream services detection calls (see filters.h):
// nothing acts.
#include "standins/filters.h"

int StreamInterfacePresent() {
    return 0;
}
int Stream5AlreadyAlerted(void*, Packet*, uint32_t, uint32_t) {
    return 0;
}
void Stream5RememberAlert(void*, Packet*, uint32_t, uint32_t) {}
void Stream5FlushOnAlert(Packet*) {}
int Stream5AlertMidstreamDrops() {
    return 1;
}
uint32_t Stream5ReadFlagBits(void*) {
    return 0;
}
