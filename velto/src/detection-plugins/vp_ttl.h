// The ttl rule option: compares the IPv4 time to live with a number or an
// inclusive range ("3-5", "-5", "5-").
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

struct TtlOptionData {
    int32_t low;
    int32_t high;
    uint8_t comparison;  // RangeComparison
};

void TtlOptionSetup();
void TtlOptionInit(char* args, OptTreeNode* rule, int protocol);
// No errors but an absent argument: text that is not a number gives 0.
void TtlOptionParse(const char* args, TtlOptionData* data);
int TtlOptionEval(void* option_data, Packet* packet);
uint32_t TtlOptionHash(const void* data);
int TtlOptionCompare(const void* a, const void* b);
