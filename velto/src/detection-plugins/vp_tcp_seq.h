// The seq rule option: the TCP sequence number equals a number.  Only in
// tcp rules.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

struct SeqOptionData {
    uint64_t value;  // the 32-bit number in network byte order
};

void SeqOptionSetup();
void SeqOptionInit(char* args, OptTreeNode* rule, int protocol);
// As the ack option's argument.
void SeqOptionParse(const char* args, SeqOptionData* data);
int SeqOptionEval(void* option_data, Packet* packet);
uint32_t SeqOptionHash(const void* data);
int SeqOptionCompare(const void* a, const void* b);
