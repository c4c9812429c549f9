// Extension words of byte_test and byte_jump: another component (through
// the rule-option override registry) may give either option a word of its
// own; an argument list holding such a word is handed whole to that
// component's parse function.  Each option keeps one list, newest first.
// Also the argument parsing the two options share.  Every parse error is
// fatal with the configuration file and line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugbase.h"

struct ByteOrderKeyword {
    char* owner_keyword;  // copied
    char* keyword;        // copied
    RuleOptionOverrideParseFunc parse;
    ByteOrderKeyword* next;
};

// Pushes a new entry (both texts copied) at the head of *list.
void PushByteOrderKeyword(ByteOrderKeyword** list, const char* owner, const char* keyword,
                          RuleOptionOverrideParseFunc parse);
// The first entry whose keyword equals `word` ignoring case, or nullptr.
ByteOrderKeyword* FindByteOrderKeyword(ByteOrderKeyword* list, const char* word);
// Frees every entry and empties *list.
void FreeByteOrderKeywordList(ByteOrderKeyword** list);

// The argument split on "," into at most 12 tokens (str_split's array, which
// the caller releases); fewer than `required` is fatal "Bad arguments to
// <keyword>".
char** SplitByteOptionArguments(const char* args, const char* keyword, int required, int* count);
// The byte count of token 1: a decimal number of 1 to 10.
uint32_t ParseByteCount(const char* token, const char* keyword);

// One modifier word: sets *flag to `value`, or *base to `base_value` when
// `flag` is nullptr.
struct ByteModifier {
    const char* name;
    uint8_t* flag;
    uint8_t value;
    uint32_t* base;
    uint32_t base_value;
};
// Modifier words apart from the table's, applied to `data`; false when the
// word is none of them.
using ByteModifierFunc = bool (*)(const char* word, void* data);
// Applies tokens[first..count) through `table` (and `extra` when given).
// A word of `extensions` ends the walk and is answered (nothing more is
// parsed); an unknown word is fatal.  Releases the tokens in every case.
ByteOrderKeyword* ParseByteModifiers(char** tokens, int first, int count, const ByteModifier* table,
                                     size_t table_size, ByteModifierFunc extra, void* data,
                                     ByteOrderKeyword* extensions);
// A text base (hex, dec, oct) needs the string modifier.
void CheckTextBase(uint32_t base, uint8_t string);
