// MultiSearch: the one handle through which the engine runs multi-pattern
// searches.
//
// A handle wraps one matcher chosen by a search-method number when it is
// made; every operation forwards to the operation record (MultiSearchOps,
// mpse_common.h) of the family serving that method.  The front end adds the
// searched-byte counters and the summary print-outs.  The owner adds
// patterns (each with opaque user data), compiles once, then searches; the
// matcher reports match states through the callbacks of mpse_common.h and
// never decides whether a rule matches.
//
// A matcher family exports its record and takes its rows in the method
// table of mpse.cc.  Methods 0, 1, 3, 5 and every number above 13 have no
// matcher and give no handle.  Not reentrant: the matchers share
// process-wide tables and the searched-byte count.
#pragma once

#include <cstdint>

#include "mpse_common.h"

// Search-method numbers (the `search-method` keywords map onto them).
inline constexpr unsigned MPSE_AC_STD = 2;
inline constexpr unsigned MPSE_LOWMEM_NQ = 4;
inline constexpr unsigned MPSE_AC_FULL = 6;
inline constexpr unsigned MPSE_AC_SPARSE = 7;
inline constexpr unsigned MPSE_AC_BANDED = 8;
inline constexpr unsigned MPSE_AC_SPARSE_BANDS = 9;
inline constexpr unsigned MPSE_AC_BNFA = 10;
inline constexpr unsigned MPSE_AC_BNFA_Q = 11;
inline constexpr unsigned MPSE_AC_FULL_Q = 12;
inline constexpr unsigned MPSE_LOWMEM_Q = 13;
inline constexpr unsigned MPSE_METHOD_COUNT = MPSE_LOWMEM_Q + 1;  // method numbers are below this

struct MultiSearch {
    uint32_t method;
    const MultiSearchOps* ops;           // the family serving `method`
    MultiSearchQueueStats* queue_stats;  // nullptr: none kept
    void* engine;                        // the matcher record; owned by the handle
    uint64_t bytes_searched;
    unsigned char count_globally;
};

// New handle for `method`; the free callbacks go to the matcher (each may be
// absent).  nullptr for a method without matcher or when memory runs out.
// Release with MultiSearchFree.
MultiSearch* MultiSearchNew(unsigned method, int count_globally, void (*user_free)(void*),
                            void (*tree_free)(void**), void (*negated_free)(void**));

// Adds a pattern; the matcher copies the bytes and keeps `user_data` (freed
// through the user free when the handle is).  Offset, depth and the internal
// id are not read by any search, and every matcher compares case-folded
// whatever `nocase` says.  0, or -1 when the matcher refuses or runs out of
// memory, or for a method without matcher.
int MultiSearchAddPattern(MultiSearch* handle, const unsigned char* pattern, int length, int nocase,
                          int offset, int depth, int negated, void* user_data, int internal_id);

// Compiles the handle once, attaching trees through `build` and `negated`
// (only when both are given).  0 on success, any other value on failure;
// 1 for a method without matcher.
int MultiSearchCompile(MultiSearch* handle, BuildTreeCallback build, BuildTreeCallback negated);

// Searches `text` from the start state, reporting through `match`.  Counts
// the length into the handle's and, when asked, the process-wide searched
// bytes first.  Immediate methods answer the number of reports; queued
// methods 1 when a callback ended the search, else 0; 1 for a method without
// matcher.  A negative length searches and counts nothing.  Allocates
// nothing.
int MultiSearchScan(MultiSearch* handle, const unsigned char* text, int length, MatchCallback match,
                    void* search_data, uint32_t* state);

// Destroys the matcher (its free callbacks run) and the handle; nullptr is
// ignored.
void MultiSearchFree(MultiSearch* handle);

// Patterns added; 0 for nullptr.
int MultiSearchPatternCount(const MultiSearch* handle);

// Methods 6 and 12: the optimized matcher's compress-states flag; 10 and
// 11: AC-BNFA's fail-state optimization flag; other methods ignore it.
void MultiSearchSetOption(MultiSearch* handle, int flag);

// Where the queued matchers count their queue statistics (the owning
// configuration's record); nullptr, the default, keeps none.
void MultiSearchSetQueueStats(MultiSearch* handle, MultiSearchQueueStats* stats);

// Prints the handle's information box where its matcher has one (AC-BNFA;
// the two Aho-Corasick matchers print nothing): 0, or 1 for the trie.
int MultiSearchPrintInfo(const MultiSearch* handle);

// Whether the front end enters whole patterns for `method` (the full-table
// methods), instead of trimming a null-byte prefix; false for an unknown
// method.
bool MultiSearchWholePatterns(unsigned method);

// Whether `method` reports through the queue, whose reports carry index 0
// instead of the match's position; false for an unknown method.
bool MultiSearchQueued(unsigned method);

// Clears the matchers' process-wide summaries; called before a
// configuration's rules are read.
void MultiSearchInitSummary();

// Prints the summary of every handle of `method` compiled since the last
// MultiSearchInitSummary; always 0.
int MultiSearchPrintSummary(unsigned method);

uint64_t MultiSearchTotalBytes();
void MultiSearchResetTotalBytes();

// Prints `stats` for each queued matcher family, once a queue held something.
void MultiSearchPrintQueueStats(const MultiSearchQueueStats* stats);
