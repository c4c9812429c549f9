// The itype rule option: compares the ICMP type with a number, "<n", ">n"
// or the exclusive range "a<>b".  Only in icmp rules.  The icode option
// shares the record shape and the grammar (ParseIcmpFieldTest).
#pragma once

#include <cstdint>

#include "detection-plugins/vp_option_parse.h"

struct OptTreeNode;
struct Packet;

// The range excludes both ends.
using IcmpFieldTestData = RangeTestData;
using ItypeOptionData = IcmpFieldTestData;

void ItypeOptionSetup();
void ItypeOptionInit(char* args, OptTreeNode* rule, int protocol);
void ItypeOptionParse(const char* args, ItypeOptionData* data);
int ItypeOptionEval(void* option_data, Packet* packet);
uint32_t ItypeOptionHash(const void* data);
int ItypeOptionCompare(const void* a, const void* b);

// The messages of one of the two options sharing the grammar.
struct IcmpFieldMessages {
    // Each follows the position laid out "FILE (LINE): ".
    const char* absent;  // no argument
    const char* blank;   // "...: %s\n" or as `absent` when it takes no argument
    bool blank_shows_argument;
    const char* invalid;  // "...: %s\n" with the argument
};
// Fills `data` from `args`; every refusal is fatal with `messages`.
void ParseIcmpFieldTest(const char* args, IcmpFieldTestData* data,
                        const IcmpFieldMessages& messages);
bool IcmpFieldTestMatch(const IcmpFieldTestData* data, uint8_t value);
