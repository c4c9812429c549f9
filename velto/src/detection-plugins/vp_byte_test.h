// The byte_test rule option: reads a number out of the inspected buffer (a
// binary integer of 1 to 4 bytes or a text number of 1 to 10 characters) at
// an offset from the buffer start or from the detection cursor, and
// compares it with a constant.  The cursor is not moved.
#pragma once

#include <cstdint>

#include "plugbase.h"

struct OptTreeNode;
struct Packet;

// Comparison operators; the parser produces 0 and 2 to 7, the rest come
// from rules converted from outside libraries.
enum ByteTestOperator : uint32_t {
    BYTE_TEST_EQUAL = 0,
    BYTE_TEST_FALSE = 1,
    BYTE_TEST_LESS = 2,
    BYTE_TEST_GREATER = 3,
    BYTE_TEST_LESS_EQUAL = 4,
    BYTE_TEST_GREATER_EQUAL = 5,
    BYTE_TEST_AND = 6,
    BYTE_TEST_XOR = 7,
    BYTE_TEST_ALL_BITS = 8,
    BYTE_TEST_ANY_BITS = 9,
    BYTE_TEST_NO_BITS = 10,
};

// Text bases: 0 automatic (0x hexadecimal, leading 0 octal, else decimal).
inline constexpr uint32_t TEXT_BASE_AUTO = 0;

struct ByteTestOptionData {
    uint32_t bytes;  // 1 to 10
    uint32_t value;
    uint32_t op;  // ByteTestOperator
    int32_t offset;
    uint8_t negated;
    uint8_t relative;
    uint8_t string;
    uint8_t endianness;  // 0 big, 1 little (binary only)
    uint32_t base;
};

// Registers "byte_test" (detection class 2) with its extension registrar,
// and its extension list's release on the clean-exit and post-rule-build
// lists.
void ByteTestOptionSetup();
// Parses `args` for `rule`, shares the record through the option table and
// appends the option node (relative when the option is).  Parse errors are
// fatal with the file and line.  An extension word hands the whole
// argument to its component instead.
void ByteTestOptionInit(char* args, OptTreeNode* rule, int protocol);
// Fills `data` from `args`.  Answers the extension entry whose word the
// argument holds (nothing parsed then), or nullptr.  Errors are fatal.
struct ByteOrderKeyword;
ByteOrderKeyword* ByteTestOptionParse(const char* args, ByteTestOptionData* data);
// 1 match, 0 no match (failed reads answer 0, negated or not).
int ByteTestOptionEval(void* option_data, Packet* packet);
uint32_t ByteTestOptionHash(const void* data);
// 0 equal, 1 different (also when either is nullptr).
int ByteTestOptionCompare(const void* a, const void* b);

void ByteTestAddByteOrderKeyword(char* owner, char* keyword, RuleOptionOverrideParseFunc parse);
void ByteTestFreeByteOrderKeywords();
void ByteTestFreeByteOrderKeywordsIfAny(int signal, void* data);

// Unsigned comparison of operator `op`; an unknown operator answers false.
bool ByteTestCompare(uint32_t op, uint32_t x, uint32_t v);
