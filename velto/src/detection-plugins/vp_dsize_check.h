// The dsize rule option: compares the payload size with a number, "<n",
// ">n" or the inclusive range "a<>b".  The urilen option shares the record
// shape and the grammar (ParseSizeTest).  Rebuilt stream packets never
// match: their size says nothing about any one segment.
#pragma once

#include <cstdint>

#include "detection-plugins/vp_option_parse.h"

struct OptTreeNode;
struct Packet;

// The range includes both ends.
using SizeTestData = RangeTestData;
using DsizeOptionData = SizeTestData;

void DsizeOptionSetup();
void DsizeOptionInit(char* args, OptTreeNode* rule, int protocol);
void DsizeOptionParse(const char* args, DsizeOptionData* data);
int DsizeOptionEval(void* option_data, Packet* packet);
uint32_t DsizeOptionHash(const void* data);
int DsizeOptionCompare(const void* a, const void* b);

// Fills `data`; every refusal is fatal with `invalid`, the text after
// "FILE(LINE): ".
// Values are kept modulo 65536.
void ParseSizeTest(const char* args, SizeTestData* data, const char* invalid);
bool SizeTestMatch(const SizeTestData* data, uint32_t size);
