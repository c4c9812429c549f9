// The ttl rule option: compares the IPv4 time to live with a number or an
// inclusive range ("3-5", "-5", "5-").
#pragma once

#include <cstdint>

#include "detection-plugins/vp_option_parse.h"

struct OptTreeNode;
struct Packet;

using TtlOptionData = RangeTestData;  // the range includes both ends

void TtlOptionSetup();
void TtlOptionInit(char* args, OptTreeNode* rule, int protocol);
// No errors but an absent argument: text that is not a number gives 0.
void TtlOptionParse(const char* args, TtlOptionData* data);
int TtlOptionEval(void* option_data, Packet* packet);
uint32_t TtlOptionHash(const void* data);
int TtlOptionCompare(const void* a, const void* b);
