// Stand-in for the filters, tags, replacement and stream services detection
// calls (see filters.h): nothing acts.
#include "standins/filters.h"

int EventFilterTest(uint32_t, uint32_t, uint32_t, uint32_t, long) {
    return 0;
}
int RateFilterTest(OptTreeNode*, Packet*) {
    return -1;
}
void TagFromAlertedRule(Packet*, OptTreeNode*, uint32_t) {}
int CheckTagList(Packet*, AlertEvent*) {
    return 0;
}
void ReplaceQueueApply(Packet*) {}
void ObfuscationReset() {}
Packet* Ipv6SubstitutePacket() {
    return nullptr;
}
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
