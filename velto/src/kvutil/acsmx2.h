// Optimized Aho-Corasick: the matcher behind search methods 6 to 9 and 12.
//
// The compile builds a keyword trie on per-state transition lists, its fail
// states (the NFA) and the completed deterministic machine (the DFA), which
// it writes as one next-state row per state in one of five storage formats: Full (256 next states
// per state), Sparse ((byte, next) pairs; the root full), Banded (one run of next states from the
// first to the last transition), Sparse-Bands (several such runs) and Full-Q
// (Full rows, reports through the match queue).  Full and Full-Q rows hold
// 1-, 2- or 4-byte state numbers when compress-states is on and the machine
// is small enough.  Patterns and text are compared folded to upper case,
// whatever a pattern's nocase flag.
//
// A search makes one row step per byte and never follows a fail state.  The
// match list of every state holds the patterns ending there and those ending
// in a suffix of it; only its head is reported, once per visit (Full-Q folds
// repeated visits within a window of 32 distinct states into one report).
//
// Every allocation is counted by kind into process-wide counters, and every
// compile adds to process-wide summary counters, which acsmx2ShowSummary
// prints.  Destroying a machine lowers neither.  Running out of memory ends
// the process ("ACSM-No Memory: %s!"), except for a transition or a row that
// cannot be had, which fails the compile (-1).
//
// Life cycle: acsmx2New, acsmx2SelectFormat, acsmx2AddPattern (any number),
// one acsmx2Compile, any number of acsmx2Scan, acsmx2Destroy.  Nothing here
// is reentrant: the case table and the counters are process-wide, and Full-Q
// updates the queue statistics record its front end gave it.
#pragma once

#include <cstdint>

#include "mpse_common.h"

enum Acsmx2Format {
    ACSMX2_FULL = 0,
    ACSMX2_SPARSE = 1,
    ACSMX2_BANDED = 2,
    ACSMX2_SPARSE_BANDS = 3,
    ACSMX2_FULL_Q = 4,
};

enum Acsmx2Automaton { ACSMX2_TRIE = 0, ACSMX2_NFA = 1, ACSMX2_DFA = 2 };

// Kinds of counted memory; kind 0 counts in the total only.  Next-state rows
// have counters of their own (Acsmx2Memory).
enum Acsmx2MemoryKind {
    ACSMX2_MEM_OTHER = 0,
    ACSMX2_MEM_PATTERNS = 1,
    ACSMX2_MEM_MATCH_LISTS = 2,
    ACSMX2_MEM_TRANSITIONS = 3,
    ACSMX2_MEM_FAIL_STATES = 4,
    ACSMX2_MEM_ROWS = 5,  // for the test hook only: rows are counted by state size
};

inline constexpr int ACSMX2_ALPHABET_SIZE = 256;
// A missing transition of a state other than the root while the NFA is built.
inline constexpr int ACSMX2_FAIL_STATE = -1;

// Row layout: element 0 the row's format (0 for both Full formats), element 1
// the match flag, then the format's own elements (see acsmx2.cc).
inline constexpr int ACSMX2_ROW_FORMAT = 0;
inline constexpr int ACSMX2_ROW_MATCH = 1;
inline constexpr int ACSMX2_ROW_HEADER = 2;
inline constexpr int ACSMX2_FULL_ROW_ELEMENTS = ACSMX2_ROW_HEADER + ACSMX2_ALPHABET_SIZE;

struct Acsmx2Pattern {
    Acsmx2Pattern* next;
    unsigned char* folded;    // upper-cased through the case table
    unsigned char* unfolded;  // as added
    int length;
    int nocase;
    int offset;
    int depth;
    int negated;
    void* user_data;
    int internal_id;
    void* tree;          // filled in a match list's head only
    void* negated_list;  // filled in a match list's head only
};

struct Acsmx2Transition {
    int key;
    int next_state;
    Acsmx2Transition* next;
};

struct Acsmx2Machine {
    int max_states;
    int state_count;          // after the compile, the root included
    Acsmx2Pattern* patterns;  // most recently added first
    int* fail_states;
    Acsmx2Pattern** match_lists;     // max states entries of pattern copies
    Acsmx2Transition** transitions;  // the trie, while compiling only
    void** rows;                     // one next-state row per state
    void* full_rows;                 // Full and Full-Q: every row, one after another
    int format;
    int sparse_max_row_nodes;
    int sparse_max_zeros;
    int transition_count;  // the trie's and the DFA's
    int alphabet_size;
    int automaton;
    int pattern_count;
    MatcherFreeCallbacks callbacks;
    MatchQueue queue;
    int state_size;  // bytes per state number in Full and Full-Q rows
    int compress_states;
    int compiled;  // 1 once compiled (a machine compiles once), -1 when that failed
};

// Process-wide memory counters (bytes; 64-bit, so that large machines cannot
// overflow them).
struct Acsmx2Memory {
    int64_t total;
    int64_t patterns;
    int64_t match_lists;
    int64_t transitions;
    int64_t fail_states;
    int64_t rows;  // every row and the row-pointer arrays
    int64_t rows_1byte;
    int64_t rows_2byte;
    int64_t rows_4byte;
};

// Process-wide summary of every compile since acsmx2ResetSummary.
struct Acsmx2Summary {
    int states;
    int transitions;
    unsigned instances;
    unsigned patterns;
    unsigned characters;
    int match_states;
    unsigned instances_1byte;
    unsigned instances_2byte;
    unsigned instances_4byte;
    Acsmx2Machine last;  // the last compiled machine, as it stood then
};

// New machine in format Full (the front end selects the format right
// after).  Fills the process-wide case table.  Fatal when memory runs out.
Acsmx2Machine* acsmx2New(void (*user_free)(void*), void (*tree_free)(void**),
                         void (*negated_free)(void**));

// 0, or -1 for a format above 4 (the machine keeps its format).
int acsmx2SelectFormat(Acsmx2Machine* machine, unsigned format);

// Narrower state numbers in Full and Full-Q rows for small machines; an
// absent machine is ignored.
void acsmx2SetCompressStates(Acsmx2Machine* machine, int flag);

// Keeps copies of the bytes (folded and as given) and every argument.  0; -1
// for a negative length, absent bytes of a non-empty pattern or a machine
// already compiled.  Fatal when memory runs out.
int acsmx2AddPattern(Acsmx2Machine* machine, const unsigned char* bytes, int length, int nocase,
                     int offset, int depth, int negated, void* user_data, int internal_id);

// Builds the DFA and its rows, then attaches the trees through the two
// callbacks when both are given.  0; -1 when a transition or a row cannot be
// allocated, or the machine was already compiled.  A failed compile leaves a
// machine that finds nothing and can only be destroyed.
int acsmx2Compile(Acsmx2Machine* machine, BuildTreeCallback build, BuildTreeCallback negated);

// Searches `text` from the state in `*state` (the root when it names no
// state) and stores the state reached there.  Immediate formats answer the
// number of reports; Full-Q 1 when a callback ended the search, else 0.
// Without a state address, an uncompiled machine or a negative length: 0.
// Allocates nothing.
int acsmx2Scan(Acsmx2Machine* machine, const unsigned char* text, int length, MatchCallback match,
               void* search_data, uint32_t* state);

int acsmx2CountPatterns(const Acsmx2Machine* machine);

// Releases the machine: every filled tree and negated-list slot goes to its
// free callback, every present user data to the user free.  The memory
// counters stay as they are.  Absent machine: nothing.
void acsmx2Destroy(Acsmx2Machine* machine);

// Prints nothing; 0.
int acsmx2ShowInfo(const Acsmx2Machine* machine);
// The summary box through ReportInfo (nothing before a compile); 0.
int acsmx2ShowSummary();
// Clears the summary, the copy of the last machine and the memory counters.
void acsmx2ResetSummary();
// Queue statistics `stats`, when a queue ever held something.
void acsmx2ShowQueueStats(const MultiSearchQueueStats* stats);

// Full-Q's queue: offers a match-list head (1 when the queue has just become
// full), and reports every queued head with index 0 (1 when a callback asked
// to stop).  Both keep the queue statistics of the queue's record.
int acsmx2MatchQueueAdd(MatchQueue* queue, Acsmx2Pattern* head);
int acsmx2MatchQueueFlush(MatchQueue* queue, MatchCallback match, void* search_data);

const Acsmx2Memory* acsmx2MemoryCounters();
const Acsmx2Summary* acsmx2SummaryCounters();
// The process-wide fold table (upper case of every byte value).
const unsigned char* acsmx2CaseTable();

// The family's record for the front end (methods MPSE_AC_FULL, MPSE_AC_SPARSE,
// MPSE_AC_BANDED, MPSE_AC_SPARSE_BANDS, MPSE_AC_FULL_Q; the variant is the
// storage format).  Its option is compress-states, for the Full formats only.
extern const MultiSearchOps ACSMX2_OPS;

// Test hook: after `count` more allocations of `kind` succeed, the next one
// fails, once; a negative count (the default) fails none.  Lets tests reach
// the compile's failures.
void acsmx2FailAllocation(Acsmx2MemoryKind kind, long count);
