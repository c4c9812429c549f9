// Small text helpers shared by the rule-option parsers.  Option messages
// name the layout of their file and line and are reported through
// ReportParseFatal (parse_report.h), which supplies the position.
#pragma once

#include <cstdint>

// First character of `text` that is not white space (text may be nullptr:
// the result is then nullptr).
const char* SkipSpace(const char* text);
char* SkipSpace(char* text);
// True when `text` is nullptr or holds only white space.
bool IsBlankArgument(const char* text);
// Parses a whole decimal number (after leading white space, nothing but
// white space may follow when `complete`): true and the value, else false.
bool ParseDecimal(const char* text, bool complete, int64_t* out);

struct OptTreeNode;
#include "plugbase.h"

// Shares `data` of `kind` through the option table, puts the kept record in
// the rule's slot `slot` (none for a negative slot) and appends a
// non-relative option node; answers the kept record.
void* AddSharedOption(OptTreeNode* rule, int slot, uint32_t kind, OptionEvalFunc eval, void* data);

// Comparisons of ttl, dsize, urilen, icode and itype.
enum RangeComparison : uint8_t {
    RANGE_EQUAL = 1,
    RANGE_GREATER = 2,
    RANGE_LESS = 3,
    RANGE_BETWEEN = 4,
};
// The record of the options that compare one header or size field with a
// value or a range: ttl, dsize, urilen, icode, itype.
struct RangeTestData {
    int32_t low;  // or the only value
    int32_t high;
    uint8_t comparison;  // RangeComparison
};
// The option-data hash over low, high, comparison and `kind`.
uint32_t RangeTestHash(const RangeTestData* data, uint32_t kind);
// 0 when all three fields are equal, else 1 (also for nullptr).
int RangeTestCompare(const void* a, const void* b);

// v against low (and high for RANGE_BETWEEN, both ends included or both
// excluded); an unknown comparison answers false.
bool RangeMatch(uint8_t comparison, int64_t v, int64_t low, int64_t high, bool inclusive);
