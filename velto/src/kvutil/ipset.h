// IP sets: sets of CIDR blocks, each with its own port ranges, as the
// port-scan detector's ignore lists use them.  Negated blocks stand first,
// so an exception inside a wider block decides before the block does.  The
// parser returns error codes; its caller words the message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvlist.h"

inline constexpr int IPSET_FAMILY_IPV4 = 1;
inline constexpr int IPSET_FAMILY_IPV6 = 2;
inline constexpr int IPSET_IPV6_WORDS = 8;

// IpSetParse results.
inline constexpr int IPSET_OK = 0;
inline constexpr int IPSET_NO_MEMORY = -2;
inline constexpr int IPSET_SYNTAX_ERROR = -5;
inline constexpr int IPSET_ADD_FAILED = -6;
inline constexpr int IPSET_NO_BLOCK = -7;

struct IpSetPortRange {
    uint32_t low;
    uint32_t high;  // 0: every port
};

// An IPv4 block (host byte order).
struct IpSetCidr {
    uint32_t mask;
    uint32_t address;  // address AND mask
    PtrList ports;     // owned IpSetPortRange
    int negated;
};

// An IPv6 block: eight 16-bit words, each address word masked by its mask word.
struct IpSetCidr6 {
    uint16_t mask[IPSET_IPV6_WORDS];
    uint16_t address[IPSET_IPV6_WORDS];
    PtrList ports;  // owned IpSetPortRange
    int negated;
};

struct IPSET {
    int family;      // IPSET_FAMILY_IPV4 or IPSET_FAMILY_IPV6
    PtrList blocks;  // owned IpSetCidr or IpSetCidr6; negated blocks first
};

// Empty set: IPv4 for family 1, IPv6 for any other value (fatal when memory
// runs out).  Free with IpSetFree.
IPSET* IpSetNew(int family);
// Frees every block with its ranges, then the set; accepts nullptr.
void IpSetFree(IPSET* set);
// Appends the range low..high: 0, or -1 for an absent list or no memory.
int IpSetAddPortRange(PtrList* ports, uint32_t low, uint32_t high);
// Adds a block.  `address` and `mask` point to a u32 (host order) for IPv4 or
// to eight u16 for IPv6.  The block takes over the ranges of `ports` (which
// is left empty; an absent list gives none, and a block without ranges never
// decides).  Negated blocks go to the head.  0, or -1 when the family differs from the
// set's or memory runs out.
int IpSetAdd(IPSET* set, const void* address, const void* mask, PtrList* ports, int negated,
             int family);
// 1 when the first block covering the address with a range covering the port
// is not negated; 0 when that block is negated, none decides, the set is
// absent or of another family; -1 for a set of unknown family.  `address`
// points to a u32 (host order) or eight u16; `port` may be absent (port 0).
// Per packet: walks the blocks, allocates nothing.
int IpSetContains(IPSET* set, const void* address, const uint16_t* port, int family);
// Parses an IPv4 block list ("[!]a.b.c.d[/bits|/mask] [port|low-high ...]",
// comma separated, optionally bracketed, "!" first negates all) into the set.
// Returns an IPSET_ code; blocks added before an error stay in the set.
int IpSetParse(IPSET* set, const char* text);
// "%d.%d.%d.%d" of a host-order address: 0, or -1 when it does not fit.
int IpSetFormatIPv4(char* buffer, size_t size, uint32_t address);
