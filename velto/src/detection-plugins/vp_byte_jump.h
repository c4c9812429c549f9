// The byte_jump rule option: reads a length field out of the inspected
// buffer (binary or text, as byte_test does) and moves the detection cursor
// past it by that many bytes, so that later relative options continue from
// there.  Jumps are computed on 64-bit offsets: a crafted length field can
// neither wrap back into the buffer nor leave it.
#pragma once

#include <cstdint>

#include "plugbase.h"

struct OptTreeNode;
struct Packet;
struct ByteOrderKeyword;

struct ByteJumpOptionData {
    uint32_t bytes;  // 1 to 10
    int32_t offset;
    uint8_t relative;
    uint8_t string;
    uint8_t from_beginning;  // the jump counts from the buffer start
    uint8_t align;           // round the jump up to a multiple of 4
    uint8_t endianness;      // 0 big, 1 little
    uint32_t base;           // text base, 0 automatic
    uint32_t multiplier;     // 0: none
    int32_t post_offset;     // added after the jump
};

// Registers "byte_jump" (detection class 2) with its extension registrar;
// frees a left-over extension list first.
void ByteJumpOptionSetup();
// Parses, shares and appends the option node, as ByteTestOptionInit does.
void ByteJumpOptionInit(char* args, OptTreeNode* rule, int protocol);
// Fills `data`; answers the extension entry the argument names, or nullptr.
// Errors are fatal with the file and line.
ByteOrderKeyword* ByteJumpOptionParse(const char* args, ByteJumpOptionData* data);
// 1 when the new cursor lies inside the buffer (the cursor is moved there);
// 0 otherwise, the cursor left where it was.
int ByteJumpOptionEval(void* option_data, Packet* packet);
uint32_t ByteJumpOptionHash(const void* data);
int ByteJumpOptionCompare(const void* a, const void* b);

void ByteJumpAddByteOrderKeyword(char* owner, char* keyword, RuleOptionOverrideParseFunc parse);
void ByteJumpFreeByteOrderKeywords();
void ByteJumpFreeByteOrderKeywordsIfAny(int signal, void* data);
