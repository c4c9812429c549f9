// The fragoffset rule option: compares the IPv4 fragment offset, in bytes,
// with a number (equal, greater or less, optionally negated).
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

enum FragOffsetComparison : uint8_t {
    FRAGOFFSET_EQUAL = 0,
    FRAGOFFSET_GREATER = 1,
    FRAGOFFSET_LESS = 2
};

struct FragOffsetOptionData {
    uint8_t comparison;  // FragOffsetComparison
    uint8_t negated;
    uint16_t offset;  // bytes
};

void FragOffsetOptionSetup();
// Any number per rule; the rule's slot keeps the last one.
void FragOffsetOptionInit(char* args, OptTreeNode* rule, int protocol);
void FragOffsetOptionParse(const char* args, FragOffsetOptionData* data);
int FragOffsetOptionEval(void* option_data, Packet* packet);
uint32_t FragOffsetOptionHash(const void* data);
int FragOffsetOptionCompare(const void* a, const void* b);
