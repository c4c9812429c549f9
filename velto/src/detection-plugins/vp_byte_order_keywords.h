// Extension words of byte_test and byte_jump: another component (through
// the rule-option override registry) may give either option a word of its
// own; an argument list holding such a word is handed whole to that
// component's parse function.  Each option keeps one list, newest first.
#pragma once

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
