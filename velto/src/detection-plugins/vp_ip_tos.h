// The tos rule option: the IPv4 type-of-service byte equals (or, negated,
// differs from) a number, decimal or hexadecimal.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

struct TosOptionData {
    uint8_t value;
    uint8_t negated;
};

void TosOptionSetup();
void TosOptionInit(char* args, OptTreeNode* rule, int protocol);
// Text that is not a number gives 0; an absent argument is fatal.
void TosOptionParse(const char* args, TosOptionData* data);
int TosOptionEval(void* option_data, Packet* packet);
uint32_t TosOptionHash(const void* data);
int TosOptionCompare(const void* a, const void* b);

// "!"-negation and a number that is hexadecimal after the first x or X,
// else decimal; shared with the TCP window option.  Answers the negation.
bool ParseNegatedNumber(const char* text, unsigned long* value);
