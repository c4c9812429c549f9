// The icode rule option: compares the ICMP code with a number, "<n", ">n"
// or the exclusive range "a<>b" (the itype grammar).  Only in icmp rules.
#pragma once

#include <cstdint>

#include "detection-plugins/vp_icmp_type.h"

struct OptTreeNode;
struct Packet;

using IcodeOptionData = IcmpFieldTestData;

void IcodeOptionSetup();
void IcodeOptionInit(char* args, OptTreeNode* rule, int protocol);
void IcodeOptionParse(const char* args, IcodeOptionData* data);
int IcodeOptionEval(void* option_data, Packet* packet);
uint32_t IcodeOptionHash(const void* data);
int IcodeOptionCompare(const void* a, const void* b);
