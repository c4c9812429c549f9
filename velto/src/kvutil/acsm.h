// Standard Aho-Corasick: the matcher behind search method 2.
//
// A complete deterministic automaton with a full row of 256 next states per
// state, so that a search makes exactly one table step per byte and never
// follows a fail state.  Patterns and text are compared folded to upper
// case, whatever a pattern's nocase flag.  It spends the most memory of all
// matchers (a row of 1 KB per pattern byte) and keeps no statistics.
//
// The match list of every state holds the patterns ending there and those
// ending in a suffix of it, each entry sharing its pattern's user data
// through a reference-counted record; only the head is reported, once per
// visit.  Running out of memory ends the process ("ACSM-No Memory: %s!" on
// standard error, exit status 1).
//
// Life cycle: acsmNew, acsmAddPattern (any number), one acsmCompile, any
// number of acsmScan, acsmDestroy.  Not reentrant: the case table and the
// fold buffer are process-wide.
#pragma once

#include <cstdint>

#include "mpse_common.h"

inline constexpr int ACSM_ALPHABET_SIZE = 256;
// A missing transition while the automaton is built; none is left after.
inline constexpr int ACSM_FAIL_STATE = -1;
// Searches fold their text into a process-wide buffer of this size, a
// longer text piece by piece.
inline constexpr int ACSM_TEXT_BUFFER_SIZE = 65536;

// The user data a pattern and its match entries share.
struct AcsmUserData {
    int ref_count;
    void* user_data;
};

// A pattern record; a match entry is a copy of one.
struct AcsmPattern {
    AcsmPattern* next;
    unsigned char* folded;    // upper-cased through the case table
    unsigned char* unfolded;  // as added
    int length;
    int nocase;
    int offset;
    int depth;
    int negated;
    AcsmUserData* shared;
    int internal_id;
    void* tree;          // filled in a match list's head only
    void* negated_list;  // filled in a match list's head only
};

struct AcsmState {
    int next_state[ACSM_ALPHABET_SIZE];  // by folded byte
    int fail_state;                      // read by nothing once the rows are full
    AcsmPattern* match_list;
};

struct AcsmMachine {
    int max_states;         // 1 plus the total pattern length
    int state_count;        // states made apart from the root
    AcsmPattern* patterns;  // most recently added first
    AcsmState* states;      // max states rows
    int pattern_count;
    MatcherFreeCallbacks callbacks;
    int compiled;  // a machine compiles once
};

AcsmMachine* acsmNew(void (*user_free)(void*), void (*tree_free)(void**),
                     void (*negated_free)(void**));

// Keeps copies of the bytes (folded and as given) and every argument.  0; -1
// for a negative length, absent bytes of a non-empty pattern or a machine
// already compiled.
int acsmAddPattern(AcsmMachine* machine, const unsigned char* bytes, int length, int nocase,
                   int offset, int depth, int negated, void* user_data, int internal_id);

// Builds the automaton and attaches the trees through the two callbacks when
// both are given.  0; -1 for a machine already compiled.
int acsmCompile(AcsmMachine* machine, BuildTreeCallback build, BuildTreeCallback negated);

// Searches `text` from the state in `*state` (the root when it names no
// state; 0 without a state address) and stores the state it ends or stops
// in.  Answers the number of reports.  Allocates nothing.
int acsmScan(AcsmMachine* machine, const unsigned char* text, int length, MatchCallback match,
             void* search_data, uint32_t* state);

int acsmCountPatterns(const AcsmMachine* machine);
// Both print nothing; 0.
int acsmShowInfo(const AcsmMachine* machine);
int acsmShowSummary();

// The family's record for the front end (method MPSE_AC_STD).
extern const MultiSearchOps ACSM_OPS;

// Releases the machine: each user data goes to the user free once its last
// reference goes (also for a machine never compiled), filled tree and
// negated-list slots to their free callbacks.  Absent machine: nothing.
void acsmDestroy(AcsmMachine* machine);
