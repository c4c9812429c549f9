// The icmp_id rule option: the identifier of an ICMP echo request or reply
// equals a number.  Only in icmp rules; other ICMP types never match.
#pragma once

#include <cstddef>
#include <cstdint>

struct OptTreeNode;
struct Packet;

struct IcmpIdOptionData {
    uint16_t identifier;  // network byte order
};

void IcmpIdOptionSetup();
void IcmpIdOptionInit(char* args, OptTreeNode* rule, int protocol);
// A decimal number (text that is not a number gives 0), kept in 16 bits;
// an absent argument is fatal.
void IcmpIdOptionParse(const char* args, IcmpIdOptionData* data);
int IcmpIdOptionEval(void* option_data, Packet* packet);
uint32_t IcmpIdOptionHash(const void* data);
int IcmpIdOptionCompare(const void* a, const void* b);

// True when the packet is an ICMP echo request or reply whose 16-bit field
// at `offset` of the ICMP header equals `value` (both in network order).
bool IcmpEchoFieldEquals(const Packet* packet, size_t offset, uint16_t value);
