// The urilen rule option: compares the length of the HTTP URI buffer with
// a number, "<n", ">n" or the inclusive range "a<>b" (the dsize grammar).
// Packets without HTTP buffers never match.
#pragma once

#include <cstdint>

#include "detection-plugins/vp_dsize_check.h"

struct OptTreeNode;
struct Packet;

using UriLenOptionData = SizeTestData;

void UriLenOptionSetup();
void UriLenOptionInit(char* args, OptTreeNode* rule, int protocol);
void UriLenOptionParse(const char* args, UriLenOptionData* data);
int UriLenOptionEval(void* option_data, Packet* packet);
uint32_t UriLenOptionHash(const void* data);
int UriLenOptionCompare(const void* a, const void* b);
