// AC-BNFA: the engine's default multi-pattern matcher.
//
// An Aho-Corasick machine that keeps its fail states instead of completing
// the transition table, stored in one compact array of 32-bit words: the
// root and every state with many transitions get a full row of 256 next
// states, all other states a short sorted list of (byte, next state) words.
// A search follows fail states where a state has no transition.  Patterns and
// text are compared folded to upper case, whatever a pattern's nocase flag.
//
// The search does not walk the compact array for the shallow states, where
// nearly every step starts and most fail steps end: once the array is built,
// each state down to depth 3 gets a full row of finished next states over a
// compressed alphabet (every folded byte among the patterns' first four,
// plus one class for all other bytes), so a step from a shallow state is
// one load and never fails.  Deep states are searched in the compact array;
// their fail states are kept pre-encoded beside it, so a fail that lands on
// a shallow state takes that state's row at once.  The states reached, and so every
// report, are those of the compact array alone.
//
// Where every pattern but at most BNFA_SHORT_PATTERNS short ones has four
// bytes or more, and few distinct first fours, the search first tests the
// text for places where a pattern's first four bytes or a short pattern may
// end, and steps the automaton only from there, while its state is deep:
// elsewhere the state is shallow and matches nothing.
//
// Life cycle: acbnfaNew, acbnfaAddPattern (any number), one acbnfaCompile,
// any number of acbnfaScan, acbnfaDestroy.  Only the patterns, the match
// lists and the compact array outlive the compile.  Nothing here is
// reentrant: the case table and the summary are process-wide, and the queued
// mode updates the queue statistics record its front end gave it.
#pragma once

#include <cstdint>

#include "mpse_common.h"

// Compact array layout of one state, at its offset:
//   word 0  the state's number (its index in the match lists)
//   word 1  header: match bit, full-row bit, short-list entry count, fail state
//   then    256 next-state words (full row), or n (byte << 24 | next) words
inline constexpr uint32_t BNFA_MATCH_BIT = 1u << 31;
inline constexpr uint32_t BNFA_FULL_ROW_BIT = 1u << 30;
inline constexpr uint32_t BNFA_COUNT_SHIFT = 24;
inline constexpr uint32_t BNFA_COUNT_MASK = 0x3f;
inline constexpr uint32_t BNFA_OFFSET_MASK = 0xffffff;
inline constexpr int BNFA_ALPHABET_SIZE = 256;
// States and compact words are named by 24-bit numbers.
inline constexpr int BNFA_MAX_OFFSET = 16777215;
// A state with this many transitions or more gets a full row; the entry count
// of a short list must fit its 6 header bits.
inline constexpr int BNFA_FULL_ROW_MIN = 64;
inline constexpr int BNFA_STATE_WORDS = 2;

// The search's rows: `class_count` columns of `row_count` entries each,
// class-major (the entry of row r for class c at rows[c * row_count + r]), so
// that the entries of the few classes that make up most text lie together.
// An entry is a row number (below row_count; rows from match_row_start on
// are match states, the root is row 0), or row_count + k for the deep state
// row_targets[k].  Entries are 16 bits wide when every such number fits,
// else 32.  The search keeps its state as a row entry names it (a row
// number, or row_count + k for the row target k) or, for a state deeper than
// the row targets, as BNFA_DEEP_BIT and its compact-array offset.
inline constexpr uint32_t BNFA_DEEP_BIT = 1u << 30;
inline constexpr int BNFA_ROW_DEPTH = 3;
// The prefix filter's bit table, and the most patterns under four bytes a
// machine with the filter has.
inline constexpr int BNFA_PREFIX_FILTER_BYTES = (1 << 17) / 8;
inline constexpr int BNFA_SHORT_PATTERNS = 4;

struct AcbnfaPattern {
    AcbnfaPattern* next;
    unsigned char* bytes;  // as added, not folded
    int length;
    int nocase;
    int negated;
    void* user_data;
};

struct AcbnfaMatchEntry {
    AcbnfaPattern* pattern;
    void* tree;          // filled in the head entry only
    void* negated_list;  // filled in the head entry only
    AcbnfaMatchEntry* next;
};

// A pattern's first four bytes, folded (the first in the low byte), and the
// state they lead to from the root, as a row entry names it, with
// BNFA_PREFIX_MATCH_BIT where that state is a match state; state 0 marks a
// free slot.
struct AcbnfaPrefix {
    uint32_t bytes;
    uint32_t state;
};
inline constexpr uint32_t BNFA_PREFIX_MATCH_BIT = 1u << 31;

struct AcbnfaTransitionNode {
    int key;
    int next_state;
    AcbnfaTransitionNode* next;
};

struct AcbnfaMachine {
    int immediate;
    int alphabet_size;
    int optimize_fail_states;
    int compiled;  // a machine is compiled once; later adds and compiles are refused

    int pattern_count;
    AcbnfaPattern* patterns;  // most recently added first

    int max_states;
    int state_count;
    int transition_count;
    int match_state_count;

    // While building only.
    int* root_row;                       // alphabet-size next states, 0 = none
    AcbnfaTransitionNode** transitions;  // max states lists; the root's slot is unused
    int* fail_states;

    AcbnfaMatchEntry** match_lists;  // one per state
    int match_list_slots;            // entries allocated in match_lists
    uint32_t* compact;               // the finished machine
    int compact_words;
    int full_root;

    // The search's rows (see above); counted as compact array.
    void* rows;           // uint16_t or uint32_t entries
    int row_entry_bytes;  // 2 or 4
    int row_count;
    int match_row_start;
    int class_count;
    unsigned char classes[BNFA_ALPHABET_SIZE];  // byte -> class; 0 for bytes no row tells apart
    const void** columns;                       // byte -> the rows' column of its class
    uint32_t* row_offsets;                      // compact offset of each row's state
    uint32_t* row_targets;                      // the deep states entries name, encoded
    int row_target_count;
    uint32_t* deep_fails;  // by state number: a deep state's fail state, encoded
    // The prefix filter (see the search), built only where it pays;
    // prefix_filter is nullptr when the search walks every byte.
    uint32_t* prefix_filter;  // two bits of one word for each pattern's first four bytes
    AcbnfaPrefix* prefixes;   // those four bytes and their state, 2^prefix_bits slots
    int prefix_bits;
    int short_count;                            // distinct patterns of one to three bytes, folded:
    uint32_t short_bytes[BNFA_SHORT_PATTERNS];  // the first byte lowest
    int short_lengths[BNFA_SHORT_PATTERNS];

    int record_memory;
    int pattern_memory;
    int transition_memory;
    int compact_memory;
    int fail_state_memory;
    int match_list_memory;

    MatcherFreeCallbacks callbacks;
    MatchQueue queue;
};

// The family's record for the front end (methods MPSE_AC_BNFA, MPSE_AC_BNFA_Q).
extern const MultiSearchOps ACBNFA_OPS;

// New empty machine (immediate flag 0; the front end sets it).  Fills the
// process-wide case table on first use.  nullptr when memory runs out.
AcbnfaMachine* acbnfaNew(void (*user_free)(void*), void (*tree_free)(void**),
                         void (*negated_free)(void**));

// Sets the fail-state optimization used by the compile.
void acbnfaSetOption(AcbnfaMachine* machine, int flag);

// Copies `length` bytes of the pattern.  -1 when memory runs out, for a
// negative length, absent bytes of a non-empty pattern, or a machine already
// compiled; the machine is unchanged then.
int acbnfaAddPattern(AcbnfaMachine* machine, const unsigned char* bytes, int length, int nocase,
                     int negated, void* user_data);

// Builds the automaton, then attaches the trees through the two callbacks when
// both are given.  0 on success; -1 when memory runs out, when the machine
// would need more than 16,777,215 states or compact words, or when it was
// already compiled.  A failed compile leaves a machine that can only be
// destroyed (searching it finds nothing).
int acbnfaCompile(AcbnfaMachine* machine, BuildTreeCallback build, BuildTreeCallback negated);

// Searches `text`.  The search always starts at the root; `start_state` is
// not read.  Immediate mode answers the number of reports and writes the
// reported state's offset to `*state` when a callback stops the search;
// queued mode answers 1 when a callback stopped the search, else 0, and
// writes the state it ended in.  Allocates nothing.
int acbnfaScan(AcbnfaMachine* machine, const unsigned char* text, int length, MatchCallback match,
               void* search_data, uint32_t start_state, uint32_t* state);

int acbnfaCountPatterns(const AcbnfaMachine* machine);

// Releases the machine: every non-empty tree and negated-list slot goes to
// its free callback, every present user data to the user free.  Absent
// machine: nothing.
void acbnfaDestroy(AcbnfaMachine* machine);

// Information boxes through ReportInfo: one machine, and the summary of all
// machines compiled since acbnfaResetSummary.
void acbnfaShowInfo(const AcbnfaMachine* machine);
void acbnfaShowSummary();
void acbnfaResetSummary();
// Queue statistics `stats`, when a queue ever held something.
void acbnfaShowQueueStats(const MultiSearchQueueStats* stats);

// The process-wide fold table (upper case of every byte value).
const unsigned char* acbnfaCaseTable();

// Test hook, for machines compiled from now on: the deepest states that get
// search rows (default BNFA_ROW_DEPTH; 0 gives the root alone a row; a
// negative depth restores the default), and whether row entries are 32 bits
// wide even where 16 would do.  Lets tests drive every kind of step.
void acbnfaSetRowShape(int depth, bool wide_entries);

// Test hook, for machines compiled from now on: whether a search uses the
// prefix filter where it fits and pays (the default), wherever it fits, or
// never.  Lets tests search small pattern sets through it.
enum class AcbnfaFilterUse { kWherePays, kWhereFits, kNever };
void acbnfaSetPrefixFilterUse(AcbnfaFilterUse use);

// Test hook: after `count` more allocations of this matcher succeed, the
// next one fails, once; a negative count (the default) fails none.  Lets
// tests reach every out-of-memory path.
void acbnfaFailAllocation(long count);
