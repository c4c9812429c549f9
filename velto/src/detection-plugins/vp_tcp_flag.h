// The flags rule option: tests the TCP flags byte, exactly or as all, any
// or none of the given flags, after removing the flags to ignore.  Only in
// tcp rules.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

struct FlagsOptionData {
    uint8_t mode;  // BitsMode of vp_ip_fragbits.h
    uint8_t flags;
    uint8_t ignore_mask;
};

void FlagsOptionSetup();
void FlagsOptionInit(char* args, OptTreeNode* rule, int protocol);
// "[modifiers]flags[,ignored flags]"; errors are fatal.
void FlagsOptionParse(const char* args, FlagsOptionData* data);
int FlagsOptionEval(void* option_data, Packet* packet);
uint32_t FlagsOptionHash(const void* data);
int FlagsOptionCompare(const void* a, const void* b);
