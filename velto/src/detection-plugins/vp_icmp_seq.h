// The icmp_seq rule option: the sequence number of an ICMP echo request or reply
// equals a number.  Only in icmp rules; other ICMP types never match.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

struct IcmpSeqOptionData {
    uint16_t sequence;  // network byte order
};

void IcmpSeqOptionSetup();
void IcmpSeqOptionInit(char* args, OptTreeNode* rule, int protocol);
// A decimal number (text that is not a number gives 0), kept in 16 bits;
// an absent argument is fatal.
void IcmpSeqOptionParse(const char* args, IcmpSeqOptionData* data);
int IcmpSeqOptionEval(void* option_data, Packet* packet);
uint32_t IcmpSeqOptionHash(const void* data);
int IcmpSeqOptionCompare(const void* a, const void* b);
