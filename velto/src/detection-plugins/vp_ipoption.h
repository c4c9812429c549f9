// The ipopts rule option: the packet carries a given IPv4 option, or any.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

struct IpOptsOptionData {
    uint8_t code;
    uint8_t any;
};

void IpOptsOptionSetup();
void IpOptsOptionInit(char* args, OptTreeNode* rule, int protocol);
// One word naming the option (rr, eol, nop, ts, esec, sec, lsrr, lsrre,
// satid, ssrr) or any; anything else, or no argument, is fatal.
void IpOptsOptionParse(const char* args, IpOptsOptionData* data);
int IpOptsOptionEval(void* option_data, Packet* packet);
uint32_t IpOptsOptionHash(const void* data);
int IpOptsOptionCompare(const void* a, const void* b);
