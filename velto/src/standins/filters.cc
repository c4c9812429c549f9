// Stand-in for the replacement, obfuscation-reset and IPv6 substitute
// services detection calls (see filters.h): nothing acts.
#include "standins/filters.h"

void ReplaceQueueApply(Packet*) {}
void ObfuscationReset() {}
Packet* Ipv6SubstitutePacket() {
    return nullptr;
}
