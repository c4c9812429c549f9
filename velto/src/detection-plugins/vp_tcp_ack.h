// The ack rule option: the TCP acknowledgement number equals a number.
// Only in tcp rules.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

struct AckOptionData {
    uint64_t value;  // the 32-bit number in network byte order
};

void AckOptionSetup();
void AckOptionInit(char* args, OptTreeNode* rule, int protocol);
// Automatic base (0x hexadecimal, leading 0 octal); text that is not a
// number gives 0; an absent argument is fatal.
void AckOptionParse(const char* args, AckOptionData* data);
int AckOptionEval(void* option_data, Packet* packet);
uint32_t AckOptionHash(const void* data);
int AckOptionCompare(const void* a, const void* b);

// The 32-bit number of an ack or seq argument, in network byte order.
uint32_t ParseTcpNumber(const char* args);
