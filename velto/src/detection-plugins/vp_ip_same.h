// The sameip rule option: the IPv4 source address equals the destination.
// It has no record: the rule's slot holds a marker and the option table is
// offered nothing.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

void SameIpOptionSetup();
// The argument is ignored; a second sameip in a rule is fatal.
void SameIpOptionInit(char* args, OptTreeNode* rule, int protocol);
int SameIpOptionEval(void* option_data, Packet* packet);
// A constant: every sameip is alike.
uint32_t SameIpOptionHash(const void* data);
int SameIpOptionCompare(const void* a, const void* b);
