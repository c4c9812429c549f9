// The window rule option: the TCP window equals (or, negated, differs
// from) a number, decimal or hexadecimal.  Only in tcp rules.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

struct WindowOptionData {
    uint16_t window;  // network byte order
    uint8_t negated;
};

void WindowOptionSetup();
void WindowOptionInit(char* args, OptTreeNode* rule, int protocol);
void WindowOptionParse(const char* args, WindowOptionData* data);
int WindowOptionEval(void* option_data, Packet* packet);
uint32_t WindowOptionHash(const void* data);
int WindowOptionCompare(const void* a, const void* b);
