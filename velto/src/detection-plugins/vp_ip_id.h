// The id rule option: the IPv4 identification field equals a number.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

struct IdOptionData {
    uint64_t value;  // the 16-bit identification in network byte order
};

void IdOptionSetup();
// Refuses a second id in a rule.
void IdOptionInit(char* args, OptTreeNode* rule, int protocol);
// Text that is not a number gives 0; an absent argument is fatal.
void IdOptionParse(const char* args, IdOptionData* data);
int IdOptionEval(void* option_data, Packet* packet);
uint32_t IdOptionHash(const void* data);
int IdOptionCompare(const void* a, const void* b);
