// Low-memory keyword trie: the matcher behind search methods 4 (immediate)
// and 13 (queued).
//
// The patterns live in a trie of sibling and child links, one small node per
// distinct byte of a pattern prefix, with no fail states and no tables; a
// search walks the trie from every start position of the text.  Patterns and
// text are compared folded to lower case, whatever a pattern's nocase flag.
// Patterns with the same folded bytes end at one node, whose first pattern
// (the first added) is the one reported.  In immediate mode a skip table
// built from the shortest pattern lets the search jump over start positions
// at which no pattern can begin.
//
// Allocation failures never end the process: lowmemNew answers none, adding
// and compiling -1.  Every allocation adds its size to a process-wide byte
// count, which releases do not lower.
//
// Life cycle: lowmemNew, lowmemAddPattern (any number), one lowmemCompile,
// any number of lowmemScan, lowmemDestroy.  Not reentrant: the case table,
// the byte count and the fold buffer are process-wide, and the queued mode
// updates the queue statistics record its front end gave it.
#pragma once

#include <cstdint>

#include "mpse_common.h"

inline constexpr int LOWMEM_ALPHABET_SIZE = 256;
// Skip-table entries are 16-bit: the shortest length counts up to this.
inline constexpr int LOWMEM_MAX_SHORTEST = 32000;
// Immediate searches fold a text of up to this many bytes into a buffer
// first; a longer one byte by byte as they go.
inline constexpr int LOWMEM_TEXT_BUFFER_SIZE = 66560;

struct LowmemPattern {
    LowmemPattern* next;          // the trie's pattern list
    LowmemPattern* next_in_node;  // the patterns ending at one node
    unsigned char* folded;        // lower-cased through the case table
    unsigned char* unfolded;      // as added
    int length;
    int nocase;
    int negated;
    void* user_data;
    void* tree;          // filled in a node's head pattern only
    void* negated_list;  // filled in a node's head pattern only
};

struct LowmemNode {
    int byte;
    LowmemNode* sibling;  // same parent, another byte
    LowmemNode* child;    // the byte that follows
    LowmemPattern* patterns;
};

struct LowmemTrie {
    LowmemPattern* patterns;                  // most recently added first
    LowmemNode* roots[LOWMEM_ALPHABET_SIZE];  // by first folded byte
    int pattern_count;
    int queue_flag;
    int shortest;
    int16_t skip[LOWMEM_ALPHABET_SIZE];  // by folded byte
    MatcherFreeCallbacks callbacks;
    MatchQueue queue;
    int compiled;  // 1 once compiled (a trie compiles once), -1 when that failed
};

// New empty trie (queue flag 1 for the queued mode); none when memory runs
// out.  The first of the process fills the case table.
LowmemTrie* lowmemNew(int queue_flag, void (*user_free)(void*), void (*tree_free)(void**),
                      void (*negated_free)(void**));

// Keeps copies of the bytes (folded and as given).  0; -1 for a length of 0
// or less, absent bytes, a trie already compiled, or when memory runs out
// (the trie is unchanged then).
int lowmemAddPattern(LowmemTrie* trie, const unsigned char* bytes, int length, int nocase,
                     int negated, void* user_data);

// Builds the trie and the skip table, then attaches the trees through the
// two callbacks when both are given.  0; -1 when a node cannot be allocated
// (the trie then finds nothing and can only be destroyed) or the trie was
// already compiled.
int lowmemCompile(LowmemTrie* trie, BuildTreeCallback build, BuildTreeCallback negated);

// Immediate mode answers the number of reports, queued mode 1 when a
// callback ended the search, else 0.  A match's index is its start.
// Allocates nothing.
int lowmemScan(LowmemTrie* trie, const unsigned char* text, int length, MatchCallback match,
               void* search_data);

int lowmemCountPatterns(const LowmemTrie* trie);

// Releases the trie: every present user data goes to the user free, filled
// tree and negated-list slots to their free callbacks.  Absent trie: nothing.
void lowmemDestroy(LowmemTrie* trie);

uint32_t lowmemMemoryUsed();
void lowmemResetMemoryUsed();
// Queue statistics `stats`, when a queue ever held something.
void lowmemShowQueueStats(const MultiSearchQueueStats* stats);

// The family's record for the front end (methods MPSE_LOWMEM_NQ and
// MPSE_LOWMEM_Q).  Its summary is the byte count, in decimal units.
extern const MultiSearchOps LOWMEM_OPS;

// Test hook: after `count` more allocations succeed, the next one fails,
// once; a negative count (the default) fails none.
void lowmemFailAllocation(long count);
