// The IPv6 checks: IPv6 is not decoded into the packet record; its header
// and extension headers are only checked for a fixed set of anomalies and
// two BSD fragmentation attacks (through a table of first fragments), and a
// flagged packet gets a substitute with a made-up IPv4 header for the
// outputs to print.  DecodeIpv6Header itself is declared in decode.h.
#pragma once

#include <cstdint>

struct Packet;
struct XHashTable;

// Results of CheckIpv6Attacks.
enum Ipv6CheckResult : int {
    IPV6_FRAG_TABLE_FULL = -1,
    IPV6_OK = 0,
    IPV6_BSD_ICMP_FRAG = 1,
    IPV6_BAD_FRAG = 2,
    IPV6_MIN_TTL_EXCEEDED = 3,
    IPV6_IS_NOT = 4,
    IPV6_TRUNCATED_EXT = 5,
    IPV6_TRUNCATED = 7,
};

// First fragments seen, keyed by both addresses and the identification.
extern XHashTable* ipv6_frag_hash;
// The substitute of the frame being handled when its IPv6 check found
// something, else empty; the packet loop empties it before every frame.
extern Packet* ipv6_substitute_packet;

// Creates the fragment table for `max_sessions` first fragments (start-up);
// a second call does nothing.  Fatal when it cannot be made.
void Ipv6FragTableInit(uint32_t max_sessions);
// Empties the table (capture reset); nothing when it does not exist.
void Ipv6FragTableClear();
// Deletes the table (shutdown).
void Ipv6FragTableFree();

// Checks the `count` captured bytes of the IPv6 header at `header`; the
// packet supplies the time of the fragment table's entries.
int CheckIpv6Attacks(const uint8_t* header, uint32_t count, const Packet* packet);
