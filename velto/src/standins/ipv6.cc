// Stand-in for the IPv6 checks: an IPv6 packet is not decoded into the
// record, so until its anomaly checks exist the hand-off only counts it.
// Replaced by the IPv6 decoder.
#include "decode.h"
#include "stats.h"

void DecodeIpv6Header(uint8_t*, uint32_t, Packet*) {
    packet_counters.ipv6++;
}
