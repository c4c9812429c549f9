// The isdataat rule option: data exists at an offset from the buffer start
// or, relative, from the detection cursor (optionally negated, optionally on
// the raw payload).  The cursor is not moved.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

inline constexpr uint32_t ISDATAAT_RELATIVE_FLAG = 0x1;
inline constexpr uint32_t ISDATAAT_RAWBYTES_FLAG = 0x2;
inline constexpr uint32_t ISDATAAT_NOT_FLAG = 0x4;

struct IsDataAtOptionData {
    uint32_t offset;  // 0 to 65535
    uint32_t flags;
};

void IsDataAtOptionSetup();
// Any number per rule.
void IsDataAtOptionInit(char* args, OptTreeNode* rule, int protocol);
void IsDataAtOptionParse(const char* args, IsDataAtOptionData* data);
int IsDataAtOptionEval(void* option_data, Packet* packet);
uint32_t IsDataAtOptionHash(const void* data);
int IsDataAtOptionCompare(const void* a, const void* b);
