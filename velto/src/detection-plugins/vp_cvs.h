// The cvs rule option: looks for CVS client Entry lines that do not have the
// five slashes of /name/version/conflict/options/tag (the form that
// overflowed CVS servers).  It reads the TCP payload line by line; nothing
// is allocated.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

// CvsOptionData::code.
inline constexpr uint32_t CVS_CHECK_INVALID_ENTRY = 1;

struct CvsOptionData {
    uint32_t code;  // CVS_CHECK_*
};

void CvsOptionSetup();
// Any number per rule.
void CvsOptionInit(char* args, OptTreeNode* rule, int protocol);
void CvsOptionParse(const char* args, CvsOptionData* data);
// 1 when a TCP payload holds an invalid Entry line, else 0.
int CvsOptionEval(void* option_data, Packet* packet);
uint32_t CvsOptionHash(const void* data);
int CvsOptionCompare(const void* a, const void* b);
