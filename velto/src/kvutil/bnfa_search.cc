// AC-BNFA matcher: building the keyword trie and its fail states on
// per-state transition lists, folding the fail states' match lists into
// every state, converting the whole machine into one compact word array,
// giving the shallow states full rows of finished next states, and searching.
//
// The search is the engine's hottest loop (every inspected byte of every
// packet), and each step depends on the one before, so a step must be few
// dependent loads.  From a shallow state (depth 3 or less, where nearly
// every step starts) it is one load from the rows, 16-bit entries where they
// fit so that the rows in use stay in the first-level cache; from a deep
// state it is one header load plus one row load or a few vector compares of
// list words in the compact array, which keeps a state's header and
// transitions in consecutive words and names states by word offset.  A fail
// from a deep state that lands on a shallow one ends in that state's row.
// And the text is walked in four lanes side by side, so that four chains of
// loads overlap (see "Walking the text in lanes"), or, where the patterns
// allow it, only from the places a prefix filter finds (see "The prefix
// filter").
#include "bnfa_search.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "messages_alloc.h"

namespace {

unsigned char case_table[BNFA_ALPHABET_SIZE];
bool case_table_ready = false;

// Counts and memory of every machine compiled since the last reset.
AcbnfaMachine summary;
int summary_instances = 0;

// Zero words after the last state, so that a short-list compare may load
// past the array's end.
constexpr int kSearchPaddingWords = 8;

// The compact array holds the states down to this depth first, breadth
// first (see BuildCompactArray).  Measured on the rule set's real fast
// patterns and on random ones: 3 is as fast as any other depth on traffic,
// and loses least on text that follows long patterns.
constexpr int kBreadthFirstDepth = 3;

// Allocations to go before the test hook fails one; negative: none fails.
long allocations_before_failure = -1;

// The shape of the search rows (a test hook can change it): the deepest
// states that get rows, and whether entries are 32 bits wide even where 16
// would do.
int row_depth = BNFA_ROW_DEPTH;
bool wide_row_entries = false;
AcbnfaFilterUse prefix_filter_use = AcbnfaFilterUse::kWherePays;

void FillCaseTable() {
    for (int i = 0; i < BNFA_ALPHABET_SIZE; i++) {
        case_table[i] = static_cast<unsigned char>(toupper(i));
    }
    case_table_ready = true;
}

// Zero-filled block whose size is charged to `counter`; nullptr when memory
// runs out.
void* CountedAlloc(size_t size, int* counter) {
    if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) {
        return nullptr;
    }
    void* block = calloc(1, size);
    if (block != nullptr) {
        *counter += static_cast<int>(size);
    }
    return block;
}

void CountedFree(void* block, size_t size, int* counter) {
    if (block != nullptr) {
        free(block);
        *counter -= static_cast<int>(size);
    }
}

// ---- Building on transition lists -------------------------------------

// Next state of the trie under construction; 0 (root) or -1 when none.
int BuildNextState(const AcbnfaMachine* machine, int state, int key) {
    if (state == 0) {
        return machine->root_row != nullptr ? machine->root_row[key] : 0;
    }
    for (const AcbnfaTransitionNode* node = machine->transitions[state]; node != nullptr;
         node = node->next) {
        if (node->key == key) {
            return node->next_state;
        }
    }
    return -1;
}

// 0 when added or overwritten, -1 for a state or byte out of range or when
// memory runs out.
int AddTransition(AcbnfaMachine* machine, int state, int key, int next_state) {
    if (state >= machine->max_states || key >= machine->alphabet_size) {
        return -1;
    }
    if (state == 0) {
        if (machine->root_row == nullptr) {
            machine->root_row = static_cast<int*>(
                CountedAlloc(sizeof(int) * machine->alphabet_size, &machine->transition_memory));
            if (machine->root_row == nullptr) {
                return -1;
            }
        }
        if (machine->root_row[key] == 0) {
            machine->transition_count++;
        }
        machine->root_row[key] = next_state;
        return 0;
    }
    for (AcbnfaTransitionNode* node = machine->transitions[state]; node != nullptr;
         node = node->next) {
        if (node->key == key) {
            node->next_state = next_state;
            return 0;
        }
    }
    auto* node = static_cast<AcbnfaTransitionNode*>(
        CountedAlloc(sizeof(AcbnfaTransitionNode), &machine->transition_memory));
    if (node == nullptr) {
        return -1;
    }
    node->key = key;
    node->next_state = next_state;
    node->next = machine->transitions[state];
    machine->transitions[state] = node;
    machine->transition_count++;
    return 0;
}

// Puts an entry for `pattern` at the head of the state's match list; -1 when
// memory runs out.
int PushMatchEntry(AcbnfaMachine* machine, int state, AcbnfaPattern* pattern) {
    auto* entry = static_cast<AcbnfaMatchEntry*>(
        CountedAlloc(sizeof(AcbnfaMatchEntry), &machine->match_list_memory));
    if (entry == nullptr) {
        return -1;
    }
    entry->pattern = pattern;
    entry->next = machine->match_lists[state];
    machine->match_lists[state] = entry;
    return 0;
}

int ListedTransitionCount(const AcbnfaMachine* machine, int state) {
    int count = 0;
    for (const AcbnfaTransitionNode* node = machine->transitions[state]; node != nullptr;
         node = node->next) {
        count++;
    }
    return count;
}

// Adds every pattern's folded bytes to the trie and its match entry to its
// final state.  -1 when memory runs out.
int BuildTrie(AcbnfaMachine* machine) {
    machine->state_count = 0;
    for (AcbnfaPattern* pattern = machine->patterns; pattern != nullptr; pattern = pattern->next) {
        int state = 0;
        int i = 0;
        for (; i < pattern->length; i++) {
            int next = BuildNextState(machine, state, case_table[pattern->bytes[i]]);
            if (next == 0 || next == -1) {
                break;
            }
            state = next;
        }
        for (; i < pattern->length; i++) {
            machine->state_count++;
            if (machine->state_count >= machine->max_states ||
                AddTransition(machine, state, case_table[pattern->bytes[i]],
                              machine->state_count) != 0) {
                return -1;
            }
            state = machine->state_count;
        }
        if (PushMatchEntry(machine, state, pattern) != 0) {
            return -1;
        }
    }
    return 0;
}

// Copies the fail state's entries (pattern only, slots empty) to the head of
// the state's list, so the list ends up in reverse order of the fail state's.
int CopyMatchEntries(AcbnfaMachine* machine, int state, int fail_state) {
    for (const AcbnfaMatchEntry* entry = machine->match_lists[fail_state]; entry != nullptr;
         entry = entry->next) {
        if (PushMatchEntry(machine, state, entry->pattern) != 0) {
            return -1;
        }
    }
    return 0;
}

// Fail states breadth first, so that a state's fail state (always shallower)
// has its complete match list before it is copied.  -1 when memory runs out.
int BuildFailStates(AcbnfaMachine* machine) {
    int* fail = machine->fail_states;
    int queue_bytes = static_cast<int>(sizeof(int)) * machine->state_count;
    int* queue = static_cast<int*>(CountedAlloc(queue_bytes, &machine->fail_state_memory));
    if (queue == nullptr) {
        return -1;
    }
    int head = 0;
    int tail = 0;
    for (int key = 0; key < machine->alphabet_size && machine->root_row != nullptr; key++) {
        int state = machine->root_row[key];
        if (state != 0) {
            queue[tail++] = state;
            fail[state] = 0;
        }
    }
    int result = 0;
    while (head < tail && result == 0) {
        int parent = queue[head++];
        for (const AcbnfaTransitionNode* node = machine->transitions[parent]; node != nullptr;
             node = node->next) {
            int state = node->next_state;
            queue[tail++] = state;
            int fail_state = fail[parent];
            while (fail_state != 0 && BuildNextState(machine, fail_state, node->key) == -1) {
                fail_state = fail[fail_state];
            }
            fail[state] = BuildNextState(machine, fail_state, node->key);
            if (CopyMatchEntries(machine, state, fail[state]) != 0) {
                result = -1;
                break;
            }
        }
    }
    CountedFree(queue, queue_bytes, &machine->fail_state_memory);
    return result;
}

// True when every byte listed for `covered` is also listed in `keys`, the
// byte set of the covering state: from there a fail step to `covered` is
// bound to fail again.
bool CoversState(const AcbnfaMachine* machine, const uint64_t* keys, int covered) {
    for (const AcbnfaTransitionNode* node = machine->transitions[covered]; node != nullptr;
         node = node->next) {
        if ((keys[node->key >> 6] & (uint64_t{1} << (node->key & 63))) == 0) {
            return false;
        }
    }
    return true;
}

// Moves every fail state past the states it covers.  State 1 is always a
// child of the root and keeps the root as its fail state.
void OptimizeFailStates(AcbnfaMachine* machine) {
    int* fail = machine->fail_states;
    for (int state = 2; state < machine->state_count; state++) {
        uint64_t keys[BNFA_ALPHABET_SIZE / 64] = {};
        for (const AcbnfaTransitionNode* node = machine->transitions[state]; node != nullptr;
             node = node->next) {
            keys[node->key >> 6] |= uint64_t{1} << (node->key & 63);
        }
        int fail_state = fail[state];
        while (fail_state != 0 && CoversState(machine, keys, fail_state)) {
            fail_state = fail[fail_state];
        }
        fail[state] = fail_state;
    }
}

// ---- The compact array --------------------------------------------------

bool HasFullRow(const AcbnfaMachine* machine, int state, int transitions) {
    return (state == 0 && machine->full_root) || transitions >= BNFA_FULL_ROW_MIN;
}

// A short-list state's transitions, sorted by byte: (byte << 24 | next
// state) words.  Answers the count.
int SortedTransitions(const AcbnfaMachine* machine, int state, uint32_t* entries) {
    int count = 0;
    for (const AcbnfaTransitionNode* node = machine->transitions[state]; node != nullptr;
         node = node->next) {
        uint32_t entry = static_cast<uint32_t>(node->key) << BNFA_COUNT_SHIFT |
                         static_cast<uint32_t>(node->next_state);
        int i = count++;
        for (; i > 0 && entries[i - 1] > entry; i--) {
            entries[i] = entries[i - 1];
        }
        entries[i] = entry;
    }
    return count;
}

// Writes one state at its offset, naming next and fail states by their
// offsets.
void WriteCompactState(AcbnfaMachine* machine, int state, const int* offsets) {
    uint32_t* words = machine->compact + offsets[state];
    uint32_t* next = words + BNFA_STATE_WORDS;
    int transitions = state == 0 ? BNFA_ALPHABET_SIZE : ListedTransitionCount(machine, state);
    bool full = HasFullRow(machine, state, transitions);
    uint32_t header = static_cast<uint32_t>(offsets[machine->fail_states[state]]);
    if (machine->match_lists[state] != nullptr) {
        header |= BNFA_MATCH_BIT;
    }
    if (full && state == 0) {
        for (int key = 0; key < BNFA_ALPHABET_SIZE && machine->root_row != nullptr; key++) {
            int target = machine->root_row[key];
            next[key] = target != 0 ? static_cast<uint32_t>(offsets[target]) : 0;
        }
    } else if (full) {
        for (const AcbnfaTransitionNode* node = machine->transitions[state]; node != nullptr;
             node = node->next) {
            next[node->key] = static_cast<uint32_t>(offsets[node->next_state]);
        }
    } else {
        SortedTransitions(machine, state, next);
        for (int i = 0; i < transitions; i++) {
            next[i] = (next[i] & ~BNFA_OFFSET_MASK) |
                      static_cast<uint32_t>(offsets[next[i] & BNFA_OFFSET_MASK]);
        }
        header |= static_cast<uint32_t>(transitions) << BNFA_COUNT_SHIFT;
    }
    if (full) {
        header |= BNFA_FULL_ROW_BIT;
    }
    words[0] = static_cast<uint32_t>(state);
    words[1] = header;
}

// Appends the children of `state` to `list` at `*count`.
void AppendChildren(const AcbnfaMachine* machine, int state, int* list, int* count) {
    if (state == 0) {
        for (int key = 0; key < BNFA_ALPHABET_SIZE && machine->root_row != nullptr; key++) {
            if (machine->root_row[key] != 0) {
                list[(*count)++] = machine->root_row[key];
            }
        }
        return;
    }
    for (const AcbnfaTransitionNode* node = machine->transitions[state]; node != nullptr;
         node = node->next) {
        list[(*count)++] = node->next_state;
    }
}

// Lists the root and every state down to `depth` into `order`, breadth
// first; answers how many.  `*last_level` is where the deepest level listed
// begins.
int BreadthFirst(const AcbnfaMachine* machine, int depth, int* order, int* last_level) {
    int count = 1;
    order[0] = 0;
    int level_start = 0;
    for (int level = 0; level < depth; level++) {
        int level_end = count;
        for (int i = level_start; i < level_end; i++) {
            AppendChildren(machine, order[i], order, &count);
        }
        level_start = level_end;
    }
    *last_level = level_start;
    return count;
}

// Lists every state into `order`: breadth first down to kBreadthFirstDepth,
// then below each state of that depth its subtree depth first, using
// `stack` (state-count entries) as scratch.
void LayoutOrder(const AcbnfaMachine* machine, int* order, int* stack) {
    int level_start = 0;
    int count = BreadthFirst(machine, kBreadthFirstDepth, order, &level_start);
    int level_end = count;
    for (int i = level_start; i < level_end; i++) {
        int depth_first = 0;
        AppendChildren(machine, order[i], stack, &depth_first);
        while (depth_first > 0) {
            int state = stack[--depth_first];
            order[count++] = state;
            AppendChildren(machine, state, stack, &depth_first);
        }
    }
}

// Lays the states out for the compact array's two ways of moving: the
// shallow states together in breadth-first order at the front, so that they
// share a few cache lines; below them each subtree depth first, so that
// following a long pattern walks forward through the array.  Fills
// `offsets` (state-count entries).  -1 when memory runs out or the array
// would pass 24-bit offsets.
int BuildCompactArray(AcbnfaMachine* machine, int* offsets) {
    int table_bytes = static_cast<int>(sizeof(int)) * machine->state_count;
    int* order = static_cast<int*>(CountedAlloc(table_bytes, &machine->compact_memory));
    int* stack = static_cast<int*>(CountedAlloc(table_bytes, &machine->compact_memory));
    int result = -1;
    long words = 0;
    if (order != nullptr && stack != nullptr) {
        LayoutOrder(machine, order, stack);
        for (int i = 0; i < machine->state_count && words <= BNFA_MAX_OFFSET; i++) {
            int state = order[i];
            offsets[state] = static_cast<int>(words);
            int transitions = state == 0 ? 0 : ListedTransitionCount(machine, state);
            words += BNFA_STATE_WORDS +
                     (HasFullRow(machine, state, transitions) ? BNFA_ALPHABET_SIZE : transitions);
        }
    }
    if (order != nullptr && stack != nullptr && words <= BNFA_MAX_OFFSET) {
        machine->compact = static_cast<uint32_t*>(CountedAlloc(
            sizeof(uint32_t) * (words + kSearchPaddingWords), &machine->compact_memory));
    }
    if (machine->compact != nullptr) {
        machine->compact_words = static_cast<int>(words);
        for (int state = 0; state < machine->state_count; state++) {
            WriteCompactState(machine, state, offsets);
        }
        result = 0;
    }
    CountedFree(stack, table_bytes, &machine->compact_memory);
    CountedFree(order, table_bytes, &machine->compact_memory);
    return result;
}

// ---- The search rows --------------------------------------------------------

// Gives every folded byte that a row can tell apart a class of its own,
// from 1 in byte order; every other byte value is class 0.  A step from a
// state of depth d ends in a state of depth d + 1 at most, whose last byte
// is that pattern byte: so from a state with a row, a byte that no pattern
// has among its first (row depth + 1) bytes leads back to the root, as
// every byte of class 0 does.  Deep steps compare the folded bytes.
void AssignClasses(AcbnfaMachine* machine) {
    const int depth = (row_depth > BNFA_ROW_DEPTH ? row_depth : BNFA_ROW_DEPTH) + 1;
    unsigned char folded_class[BNFA_ALPHABET_SIZE] = {};
    for (const AcbnfaPattern* pattern = machine->patterns; pattern != nullptr;
         pattern = pattern->next) {
        for (int i = 0; i < pattern->length && i < depth; i++) {
            folded_class[case_table[pattern->bytes[i]]] = 1;
        }
    }
    int classes = 1;
    for (int byte = 0; byte < BNFA_ALPHABET_SIZE; byte++) {
        if (folded_class[byte] != 0) {
            folded_class[byte] = static_cast<unsigned char>(classes++);
        }
    }
    for (int byte = 0; byte < BNFA_ALPHABET_SIZE; byte++) {
        machine->classes[byte] = folded_class[case_table[byte]];
    }
    machine->class_count = classes;
}

// The temporary tables of the row build.
struct RowBuild {
    int* shallow;    // the states that get rows, breadth first
    int* row_of;     // by state number: its row, or -1 for a deep state
    int* target_of;  // by state number: its row target, for a deep state rows name
    const int* offsets;
};

uint32_t EncodeDeep(const RowBuild& build, int state) {
    return BNFA_DEEP_BIT | static_cast<uint32_t>(build.offsets[state]);
}

// A state as the search keeps it.
uint32_t EncodeState(const RowBuild& build, int state) {
    return build.row_of[state] >= 0 ? static_cast<uint32_t>(build.row_of[state])
                                    : EncodeDeep(build, state);
}

// A state as a row entry names it.
uint32_t EntryOf(const AcbnfaMachine* machine, const RowBuild& build, int state) {
    return build.row_of[state] >= 0
               ? static_cast<uint32_t>(build.row_of[state])
               : static_cast<uint32_t>(machine->row_count + build.target_of[state]);
}

// Numbers the rows: the root first and the states without matches in
// breadth-first order, then the match states, so that "is a match state" is
// one comparison of the row number.
void NumberRows(AcbnfaMachine* machine, RowBuild& build) {
    int next = 0;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            machine->match_row_start = next;
        }
        for (int i = 0; i < machine->row_count; i++) {
            int state = build.shallow[i];
            bool match = state != 0 && machine->match_lists[state] != nullptr;
            if (match == (pass == 1)) {
                build.row_of[state] = next;
                machine->row_offsets[next++] = static_cast<uint32_t>(build.offsets[state]);
            }
        }
    }
}

// Only the children of the deepest states with rows are deep states that a
// row names: every other next state a row holds is its own state's child or
// a shallower state's.  Numbers them; answers how many.
int NumberRowTargets(AcbnfaMachine* machine, RowBuild& build, int last_level) {
    int count = 0;
    for (int i = last_level; i < machine->row_count; i++) {
        int children[BNFA_ALPHABET_SIZE];
        int child_count = 0;
        AppendChildren(machine, build.shallow[i], children, &child_count);
        for (int j = 0; j < child_count; j++) {
            if (build.row_of[children[j]] < 0) {
                build.target_of[children[j]] = count++;
            }
        }
    }
    return count;
}

// Row r is its fail state's row with the state's own transitions written
// over it: built breadth first, a fail state (always shallower) is done
// before the states that fail to it.  The root's row sends every byte
// without a transition back to the root.
template <typename Entry>
void FillRows(AcbnfaMachine* machine, const RowBuild& build) {
    auto* rows = static_cast<Entry*>(machine->rows);
    const auto stride = static_cast<size_t>(machine->row_count);
    for (int i = 0; i < machine->row_count; i++) {
        int state = build.shallow[i];
        auto row = static_cast<size_t>(build.row_of[state]);
        if (state == 0) {
            for (int c = 0; c < machine->class_count; c++) {
                rows[c * stride + row] = 0;
            }
            for (int key = 0; key < BNFA_ALPHABET_SIZE && machine->root_row != nullptr; key++) {
                if (machine->root_row[key] != 0) {
                    rows[machine->classes[key] * stride + row] =
                        static_cast<Entry>(EntryOf(machine, build, machine->root_row[key]));
                }
            }
            continue;
        }
        auto fail_row = static_cast<size_t>(build.row_of[machine->fail_states[state]]);
        for (int c = 0; c < machine->class_count; c++) {
            rows[c * stride + row] = rows[c * stride + fail_row];
        }
        for (const AcbnfaTransitionNode* node = machine->transitions[state]; node != nullptr;
             node = node->next) {
            rows[machine->classes[node->key] * stride + row] =
                static_cast<Entry>(EntryOf(machine, build, node->next_state));
        }
    }
}

// The encoded deep states: those the rows name, and every deep state's fail
// state.
void FillDeepStates(AcbnfaMachine* machine, const RowBuild& build) {
    for (int state = 0; state < machine->state_count; state++) {
        if (build.row_of[state] >= 0) {
            continue;
        }
        if (build.target_of[state] >= 0) {
            machine->row_targets[build.target_of[state]] = EncodeDeep(build, state);
        }
        machine->deep_fails[state] = EncodeState(build, machine->fail_states[state]);
    }
}

size_t RowBytes(const AcbnfaMachine* machine) {
    return static_cast<size_t>(machine->row_entry_bytes) *
           static_cast<size_t>(machine->class_count) * static_cast<size_t>(machine->row_count);
}

// The search rows of every state down to the row depth, from the transition
// lists, the fail states and the compact offsets.  -1 when memory runs out.
int BuildRows(AcbnfaMachine* machine, const int* offsets) {
    AssignClasses(machine);
    int table_bytes = static_cast<int>(sizeof(int)) * machine->state_count;
    RowBuild build{static_cast<int*>(CountedAlloc(table_bytes, &machine->compact_memory)),
                   static_cast<int*>(CountedAlloc(table_bytes, &machine->compact_memory)),
                   static_cast<int*>(CountedAlloc(table_bytes, &machine->compact_memory)), offsets};
    int result = -1;
    int last_level = 0;
    if (build.shallow != nullptr && build.row_of != nullptr && build.target_of != nullptr) {
        machine->row_count = BreadthFirst(machine, row_depth, build.shallow, &last_level);
        for (int state = 0; state < machine->state_count; state++) {
            build.row_of[state] = -1;
            build.target_of[state] = -1;
        }
        machine->row_offsets = static_cast<uint32_t*>(
            CountedAlloc(sizeof(uint32_t) * machine->row_count, &machine->compact_memory));
    }
    if (machine->row_offsets != nullptr) {
        NumberRows(machine, build);
        machine->row_target_count = NumberRowTargets(machine, build, last_level);
        bool narrow =
            !wide_row_entries && machine->row_count + machine->row_target_count <= UINT16_MAX + 1;
        machine->row_entry_bytes = narrow ? sizeof(uint16_t) : sizeof(uint32_t);
        machine->rows = CountedAlloc(RowBytes(machine), &machine->compact_memory);
        // One more target than needed, so that a machine without any still
        // has a block.
        machine->row_targets = static_cast<uint32_t*>(CountedAlloc(
            sizeof(uint32_t) * (machine->row_target_count + 1), &machine->compact_memory));
        machine->deep_fails = static_cast<uint32_t*>(
            CountedAlloc(sizeof(uint32_t) * machine->state_count, &machine->compact_memory));
        machine->columns = static_cast<const void**>(
            CountedAlloc(sizeof(void*) * BNFA_ALPHABET_SIZE, &machine->compact_memory));
    }
    if (machine->rows != nullptr && machine->row_targets != nullptr &&
        machine->deep_fails != nullptr && machine->columns != nullptr) {
        for (int byte = 0; byte < BNFA_ALPHABET_SIZE; byte++) {
            machine->columns[byte] = static_cast<const char*>(machine->rows) +
                                     static_cast<size_t>(machine->classes[byte]) *
                                         static_cast<size_t>(machine->row_count) *
                                         static_cast<size_t>(machine->row_entry_bytes);
        }
        if (machine->row_entry_bytes == sizeof(uint16_t)) {
            FillRows<uint16_t>(machine, build);
        } else {
            FillRows<uint32_t>(machine, build);
        }
        FillDeepStates(machine, build);
        result = 0;
    }
    CountedFree(build.target_of, table_bytes, &machine->compact_memory);
    CountedFree(build.row_of, table_bytes, &machine->compact_memory);
    CountedFree(build.shallow, table_bytes, &machine->compact_memory);
    return result;
}

// ---- The prefix filter ------------------------------------------------------
//
// A state deeper than 3 is reached only through text where some pattern's
// first four bytes end; everywhere else the state is shallow, named by the
// last three bytes alone, and it matches only where a pattern shorter than
// four bytes ends.  So where few positions are such places, the search
// finds them first, several at a time, and steps the automaton only from
// them on, while its state is deep (see "Walking from the filter's
// candidates").  A position is a candidate when the hash of the four bytes
// ending there has both its bits set in its word of a table of 2^17 bits
// (each pattern's first four set two bits of one word: one load tests
// both), or when a short pattern may end there.  For a candidate whose four
// bytes are a pattern's first four, a small hash table gives the state
// after them at once.
//
// The hashes and the candidates' byte compares ignore bit 5 of each byte,
// which folding to upper case changes in letters only: so text that matches
// a pattern folded is always a candidate (the build checks the case table).
constexpr int kPrefixBytes = 4;
constexpr int kPrefixFilterBits = 17;
constexpr size_t kPrefixFilterBytes = BNFA_PREFIX_FILTER_BYTES;
static_assert(kPrefixFilterBytes * 8 == size_t{1} << kPrefixFilterBits);
constexpr uint32_t kPrefixFold = 0xdfdfdfdfu;
constexpr uint32_t kPrefixMultiplier = 0x9e3779b1u;
// The filter's word is the top bits of the hash product, its two bits the
// next two groups of five.
constexpr int kFilterWordBits = kPrefixFilterBits - 5;
constexpr int kFirstBitShift = 32 - kFilterWordBits - 5;
constexpr int kSecondBitShift = kFirstBitShift - 5;
// The filter pays between these numbers of distinct prefix hashes (measured
// on traffic text): with fewer the rows lie in the first-level cache and a
// walk of every byte is as fast as the tests; with more the filter passes
// too much text (measured with one bit per prefix: at one bit in 16 of the
// table it cost a tenth, at one in 32 it gained a tenth).
constexpr int kPrefixHashesMin = 256;
constexpr int kPrefixHashesMax = (1 << kPrefixFilterBits) / 28;

inline uint32_t LoadFour(const unsigned char* bytes) {
    uint32_t word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

// The hash product of four bytes (the first lowest): the filter takes its
// word and two bits from the top, and the prefix table the slot where their
// search in a table of 2^bits slots starts.
inline uint32_t FilterProduct(uint32_t bytes) {
    return (bytes & kPrefixFold) * kPrefixMultiplier;
}
inline uint32_t FilterWord(uint32_t product) {
    return product >> (32 - kFilterWordBits);
}
inline uint32_t FilterBits(uint32_t product) {
    return 1u << (product >> kFirstBitShift & 31) | 1u << (product >> kSecondBitShift & 31);
}
inline uint32_t PrefixHash(uint32_t bytes, int bits) {
    return FilterProduct(bytes) >> (32 - bits);
}

// Four bytes folded as the case table folds them where it is the C
// locale's (the filter is built only then): bit 5 cleared in a to z.
inline uint32_t FoldFour(uint32_t bytes) {
    uint32_t low = bytes & 0x7f7f7f7fu;
    // The top bit of each byte set where the byte is at least 'a' and
    // below '{' (no carry crosses a byte: each low byte is below 0x80).
    uint32_t lower = (low + 0x1f1f1f1fu) & ~(low + 0x05050505u) & ~bytes & 0x80808080u;
    return bytes ^ (lower >> 2);
}

size_t PrefixTableBytes(const AcbnfaMachine* machine) {
    return machine->prefixes == nullptr ? 0 : sizeof(AcbnfaPrefix) << machine->prefix_bits;
}

// The state four bytes lead to from the root, through the rows.
template <typename Entry>
uint32_t RowPath(const AcbnfaMachine* machine, const unsigned char* bytes) {
    const auto* rows = static_cast<const Entry*>(machine->rows);
    uint32_t state = 0;
    for (int i = 0; i < kPrefixBytes; i++) {
        state = rows[static_cast<size_t>(machine->classes[bytes[i]]) * machine->row_count + state];
    }
    return state;
}

// Whether the filter may be built: the rows end at depth 3, the case table
// is the C locale's, the processor has AVX2, and there are few patterns
// under four bytes (the distinct ones are noted).
bool PrefixFilterFits(AcbnfaMachine* machine) {
    if (prefix_filter_use == AcbnfaFilterUse::kNever || row_depth != kPrefixBytes - 1 ||
        !__builtin_cpu_supports("avx2")) {
        return false;
    }
    for (int byte = 0; byte < BNFA_ALPHABET_SIZE; byte++) {
        if (case_table[byte] != (byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte)) {
            return false;
        }
    }
    machine->short_count = 0;
    for (const AcbnfaPattern* pattern = machine->patterns; pattern != nullptr;
         pattern = pattern->next) {
        // An empty pattern never matches.
        if (pattern->length == 0 || pattern->length >= kPrefixBytes) {
            continue;
        }
        uint32_t folded = 0;
        for (int i = 0; i < pattern->length; i++) {
            folded |= static_cast<uint32_t>(case_table[pattern->bytes[i]]) << (8 * i);
        }
        bool known = false;
        for (int i = 0; i < machine->short_count; i++) {
            known = known || (machine->short_bytes[i] == folded &&
                              machine->short_lengths[i] == pattern->length);
        }
        if (known) {
            continue;
        }
        if (machine->short_count == BNFA_SHORT_PATTERNS) {
            return false;
        }
        machine->short_bytes[machine->short_count] = folded;
        machine->short_lengths[machine->short_count++] = pattern->length;
    }
    return true;
}

// Builds the filter where it fits and pays.  -1 when memory runs out.
int BuildPrefixFilter(AcbnfaMachine* machine) {
    if (!PrefixFilterFits(machine)) {
        machine->short_count = 0;
        return 0;
    }
    auto* filter =
        static_cast<uint32_t*>(CountedAlloc(kPrefixFilterBytes, &machine->compact_memory));
    if (filter == nullptr) {
        return -1;
    }
    int hashes = 0;
    int prefixes = 0;
    for (const AcbnfaPattern* pattern = machine->patterns; pattern != nullptr;
         pattern = pattern->next) {
        if (pattern->length >= kPrefixBytes) {
            prefixes++;
            uint32_t product = FilterProduct(LoadFour(pattern->bytes));
            uint32_t two = FilterBits(product);
            hashes += (filter[FilterWord(product)] & two) != two;
            filter[FilterWord(product)] |= two;
        }
    }
    bool pays = hashes >= kPrefixHashesMin && hashes <= kPrefixHashesMax;
    if (!pays && prefix_filter_use != AcbnfaFilterUse::kWhereFits) {
        CountedFree(filter, kPrefixFilterBytes, &machine->compact_memory);
        machine->short_count = 0;
        return 0;
    }
    machine->prefix_filter = filter;
    // At least twice as many slots as patterns with prefixes, so that a
    // search of the table always ends at a free slot.
    int bits = 4;
    while ((1 << (bits - 1)) < prefixes) {
        bits++;
    }
    machine->prefixes = static_cast<AcbnfaPrefix*>(
        CountedAlloc(sizeof(AcbnfaPrefix) << bits, &machine->compact_memory));
    if (machine->prefixes == nullptr) {
        return -1;
    }
    machine->prefix_bits = bits;
    const uint32_t last = (1u << bits) - 1;
    for (const AcbnfaPattern* pattern = machine->patterns; pattern != nullptr;
         pattern = pattern->next) {
        if (pattern->length < kPrefixBytes) {
            continue;
        }
        uint32_t bytes = LoadFour(pattern->bytes);
        uint32_t folded = FoldFour(bytes);
        uint32_t slot = PrefixHash(bytes, bits);
        while (machine->prefixes[slot].state != 0 && machine->prefixes[slot].bytes != folded) {
            slot = (slot + 1) & last;
        }
        uint32_t state = machine->row_entry_bytes == sizeof(uint16_t)
                             ? RowPath<uint16_t>(machine, pattern->bytes)
                             : RowPath<uint32_t>(machine, pattern->bytes);
        uint32_t offset = machine->row_targets[state - machine->row_count] & BNFA_OFFSET_MASK;
        if ((machine->compact[offset + 1] & BNFA_MATCH_BIT) != 0) {
            state |= BNFA_PREFIX_MATCH_BIT;
        }
        machine->prefixes[slot] = {folded, state};
    }
    return 0;
}

// Releases what the search uses; after a failed compile nothing is left to
// search.
void ReleaseSearchTables(AcbnfaMachine* machine) {
    CountedFree(machine->compact, sizeof(uint32_t) * (machine->compact_words + kSearchPaddingWords),
                &machine->compact_memory);
    machine->compact = nullptr;
    CountedFree(machine->rows, RowBytes(machine), &machine->compact_memory);
    machine->rows = nullptr;
    CountedFree(machine->row_offsets, sizeof(uint32_t) * machine->row_count,
                &machine->compact_memory);
    machine->row_offsets = nullptr;
    CountedFree(machine->row_targets, sizeof(uint32_t) * (machine->row_target_count + 1),
                &machine->compact_memory);
    machine->row_targets = nullptr;
    CountedFree(machine->deep_fails, sizeof(uint32_t) * machine->state_count,
                &machine->compact_memory);
    machine->deep_fails = nullptr;
    CountedFree(machine->columns, sizeof(void*) * BNFA_ALPHABET_SIZE, &machine->compact_memory);
    machine->columns = nullptr;
    CountedFree(machine->prefix_filter, kPrefixFilterBytes, &machine->compact_memory);
    machine->prefix_filter = nullptr;
    CountedFree(machine->prefixes, PrefixTableBytes(machine), &machine->compact_memory);
    machine->prefixes = nullptr;
}

// Releases what only the build needs.
void ReleaseBuildTables(AcbnfaMachine* machine) {
    if (machine->transitions != nullptr) {
        for (int state = 0; state < machine->max_states; state++) {
            AcbnfaTransitionNode* node = machine->transitions[state];
            while (node != nullptr) {
                AcbnfaTransitionNode* next = node->next;
                CountedFree(node, sizeof(AcbnfaTransitionNode), &machine->transition_memory);
                node = next;
            }
        }
        CountedFree(machine->transitions, sizeof(AcbnfaTransitionNode*) * machine->max_states,
                    &machine->transition_memory);
        machine->transitions = nullptr;
    }
    CountedFree(machine->root_row, sizeof(int) * machine->alphabet_size,
                &machine->transition_memory);
    machine->root_row = nullptr;
    CountedFree(machine->fail_states, sizeof(int) * machine->state_count,
                &machine->fail_state_memory);
    machine->fail_states = nullptr;
}

void AddToSummary(const AcbnfaMachine* machine) {
    summary.pattern_count += machine->pattern_count;
    summary.max_states += machine->max_states;
    summary.state_count += machine->state_count;
    summary.transition_count += machine->transition_count;
    summary.match_state_count += machine->match_state_count;
    summary.record_memory += machine->record_memory;
    summary.pattern_memory += machine->pattern_memory;
    summary.transition_memory += machine->transition_memory;
    summary.compact_memory += machine->compact_memory;
    summary.fail_state_memory += machine->fail_state_memory;
    summary.match_list_memory += machine->match_list_memory;
    summary_instances++;
}

void BuildTrees(AcbnfaMachine* machine, BuildTreeCallback build, BuildTreeCallback negated) {
    for (int state = 0; state < machine->state_count; state++) {
        AcbnfaMatchEntry* head = machine->match_lists[state];
        if (head == nullptr) {
            continue;
        }
        for (AcbnfaMatchEntry* entry = head; entry != nullptr; entry = entry->next) {
            void* user_data = entry->pattern->user_data;
            if (user_data == nullptr) {
                continue;
            }
            if (entry->pattern->negated) {
                negated(user_data, &head->negated_list);
            } else {
                build(user_data, &head->tree);
            }
        }
        build(nullptr, &head->tree);
    }
}

// The steps of the compile up to the finished compact array; -1 on the first
// that fails, leaving the build tables for the caller to release.
int BuildMachine(AcbnfaMachine* machine) {
    long pattern_bytes = 0;
    for (const AcbnfaPattern* pattern = machine->patterns; pattern != nullptr;
         pattern = pattern->next) {
        pattern_bytes += pattern->length;
    }
    // The per-state arrays are sized by an int; the 24-bit bound on states is
    // checked once the shared prefixes are known.
    if (machine->max_states + pattern_bytes + 1 > INT_MAX) {
        return -1;
    }
    machine->max_states += static_cast<int>(pattern_bytes) + 1;
    machine->transitions = static_cast<AcbnfaTransitionNode**>(CountedAlloc(
        sizeof(AcbnfaTransitionNode*) * machine->max_states, &machine->transition_memory));
    machine->match_lists = static_cast<AcbnfaMatchEntry**>(
        CountedAlloc(sizeof(AcbnfaMatchEntry*) * machine->max_states, &machine->match_list_memory));
    if (machine->transitions == nullptr || machine->match_lists == nullptr) {
        return -1;
    }
    machine->match_list_slots = machine->max_states;
    if (BuildTrie(machine) != 0) {
        return -1;
    }
    machine->state_count++;  // the root
    if (machine->state_count > BNFA_MAX_OFFSET) {
        return -1;
    }
    // Shrinking cannot lose entries; when it fails the larger array stays.
    void* shrunk = realloc(machine->match_lists, sizeof(AcbnfaMatchEntry*) * machine->state_count);
    if (shrunk != nullptr) {
        machine->match_lists = static_cast<AcbnfaMatchEntry**>(shrunk);
        machine->match_list_memory -= static_cast<int>(sizeof(AcbnfaMatchEntry*)) *
                                      (machine->max_states - machine->state_count);
        machine->match_list_slots = machine->state_count;
    }
    machine->fail_states = static_cast<int*>(
        CountedAlloc(sizeof(int) * machine->state_count, &machine->fail_state_memory));
    if (machine->fail_states == nullptr || BuildFailStates(machine) != 0) {
        return -1;
    }
    if (machine->optimize_fail_states) {
        OptimizeFailStates(machine);
    }
    int table_bytes = static_cast<int>(sizeof(int)) * machine->state_count;
    int* offsets = static_cast<int*>(CountedAlloc(table_bytes, &machine->compact_memory));
    int result = offsets != nullptr && BuildCompactArray(machine, offsets) == 0 &&
                         BuildRows(machine, offsets) == 0 && BuildPrefixFilter(machine) == 0
                     ? 0
                     : -1;
    CountedFree(offsets, table_bytes, &machine->compact_memory);
    return result;
}

// ---- Searching ------------------------------------------------------------

// Bits 0-7 set for those of entries[0..7] whose byte is `key`.
inline unsigned MatchEight(const uint32_t* entries, __m128i wanted) {
    __m128i low = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)),
                                 BNFA_COUNT_SHIFT);
    __m128i high = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 4)),
                                  BNFA_COUNT_SHIFT);
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low, wanted)))) |
           static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(high, wanted))))
               << 4;
}

// The entry for `key` in a short list, or 0.  The list's words are
// compared eight at a time, all of them, and only then is the hit picked: a
// search is bound by the latency of one step after another, which a chain of
// dependent halving steps, or a branch on where the key sits, would
// lengthen.  The array is padded, so the last compare may run past the last
// state.
inline uint32_t ScanList(const uint32_t* entries, uint32_t count, uint32_t key) {
    // Most deep states lie inside one pattern: a single transition, which
    // one compare settles sooner.
    if (count == 1) {
        uint32_t entry = entries[0];
        return entry >> BNFA_COUNT_SHIFT == key ? entry & BNFA_OFFSET_MASK : 0;
    }
    __m128i wanted = _mm_set1_epi32(static_cast<int>(key));
    uint64_t hits = MatchEight(entries, wanted);
    for (uint32_t first = 8; first < count; first += 8) {
        hits |= static_cast<uint64_t>(MatchEight(entries + first, wanted)) << first;
    }
    hits &= (uint64_t{1} << count) - 1;
    return hits != 0 ? entries[__builtin_ctzll(hits)] & BNFA_OFFSET_MASK : 0;
}

// What a filtered search reads of the machine (see "The prefix filter").
struct PrefixFilter {
    const uint32_t* bits;  // nullptr: the search walks every byte
    const AcbnfaPrefix* prefixes;
    int prefix_bits;
    int short_count;
    const uint32_t* short_bytes;
    const int* short_lengths;
};

// What a search reads of the machine, with its row entries' type.
template <typename Entry>
struct SearchTables {
    const uint32_t* words;
    const Entry* rows;
    const uint32_t* row_targets;
    const uint32_t* row_offsets;
    const uint32_t* deep_fails;
    const Entry* const* columns;
    PrefixFilter filter;
    uint32_t row_count;
    uint32_t match_row_start;
    uint32_t targets_end;  // row_count + the number of row targets
};

template <typename Entry>
SearchTables<Entry> TablesOf(const AcbnfaMachine* machine) {
    return {machine->compact,
            static_cast<const Entry*>(machine->rows),
            machine->row_targets,
            machine->row_offsets,
            machine->deep_fails,
            reinterpret_cast<const Entry* const*>(machine->columns),
            {machine->prefix_filter, machine->prefixes, machine->prefix_bits, machine->short_count,
             machine->short_bytes, machine->short_lengths},
            static_cast<uint32_t>(machine->row_count),
            static_cast<uint32_t>(machine->match_row_start),
            static_cast<uint32_t>(machine->row_count + machine->row_target_count)};
}

// The search keeps a state as the rows name it: a row number, row_count + k
// for the row target k (the deep states one step below the rows, which only
// a row entry ever reaches), or BNFA_DEEP_BIT and the compact offset for
// every deeper state (reached only from the compact array).  Each state has
// one name, so states compare as numbers; and a step from a row takes the
// entry as it stands.  The compact offset of a deep state:
template <typename Entry>
inline uint32_t DeepOffset(const SearchTables<Entry>& tables, uint32_t state) {
    return (state < tables.targets_end ? tables.row_targets[state - tables.row_count] : state) &
           BNFA_OFFSET_MASK;
}

// The compact offset of the child on the folded byte `key` of the state
// whose words start at `state_words`, or 0.
inline uint32_t ChildOf(const uint32_t* state_words, uint32_t key) {
    uint32_t header = state_words[1];
    const uint32_t* entries = state_words + BNFA_STATE_WORDS;
    return header & BNFA_FULL_ROW_BIT
               ? entries[key]
               : ScanList(entries, (header >> BNFA_COUNT_SHIFT) & BNFA_COUNT_MASK, key);
}

// The state reached from the deep state `state` on the folded byte `key`.
// Follows fail states through the compact array until one has a
// transition for the byte, or until a fail state is a shallow one, whose row
// answers for every byte (`column` is the byte's column of the rows).
// No deep state has offset 0, so 0 from a list or row means "none".
template <typename Entry>
[[gnu::noinline]] uint32_t DeepStep(const SearchTables<Entry>& tables, uint32_t state, uint32_t key,
                                    const Entry* column) {
    const uint32_t* words = tables.words;
    uint32_t offset = DeepOffset(tables, state);
    for (;;) {
        uint32_t next = ChildOf(words + offset, key);
        if (next != 0) {
            // A deep state's children lie below the row targets.
            return BNFA_DEEP_BIT | next;
        }
        uint32_t fail = tables.deep_fails[words[offset]];
        if (fail < tables.row_count) {
            return column[fail];
        }
        offset = fail & BNFA_OFFSET_MASK;
    }
}

// What a step from a row reads, copied out of the tables so that a walk
// keeps it in registers across the deep steps' calls.
template <typename Entry>
struct RowTables {
    const Entry* const* columns;
    uint32_t row_count;
};

template <typename Entry>
RowTables<Entry> RowsOf(const SearchTables<Entry>& tables) {
    return {tables.columns, tables.row_count};
}

// One step of the search from the state `state` on the text byte: from a
// row, one load and one compare.  The step along a pattern from a deep
// state with one transition is inline too (most deep states lie inside one
// pattern, and text that follows a pattern follows it for many bytes);
// every other deep step, the rare one, stays a call.
template <typename Entry>
[[gnu::always_inline]] inline uint32_t Step(const SearchTables<Entry>& tables,
                                            RowTables<Entry> rows, uint32_t state,
                                            unsigned char byte) {
    const Entry* column = rows.columns[byte];
    if (state < rows.row_count) [[likely]] {
        return column[state];
    }
    uint32_t key = case_table[byte];
    const uint32_t* words = tables.words + DeepOffset(tables, state);
    constexpr uint32_t kShape = BNFA_FULL_ROW_BIT | BNFA_COUNT_MASK << BNFA_COUNT_SHIFT;
    if ((words[1] & kShape) == 1u << BNFA_COUNT_SHIFT &&
        words[BNFA_STATE_WORDS] >> BNFA_COUNT_SHIFT == key) {
        return BNFA_DEEP_BIT | (words[BNFA_STATE_WORDS] & BNFA_OFFSET_MASK);
    }
    return DeepStep(tables, state, key, column);
}

// The lanes' step: from a row inline, from any other state out of line,
// so that the walk keeps its four states, its text and where it stores
// them in registers, with nothing else for the rare deep step to hold.
template <typename Entry>
[[gnu::noinline]] uint32_t StepOffRow(const SearchTables<Entry>& tables, uint32_t state,
                                      unsigned char byte) {
    return Step(tables, RowsOf(tables), state, byte);
}

template <typename Entry>
[[gnu::always_inline]] inline uint32_t LaneStep(const SearchTables<Entry>& tables,
                                                RowTables<Entry> rows, uint32_t state,
                                                unsigned char byte) {
    if (state < rows.row_count) [[likely]] {
        return rows.columns[byte][state];
    }
    return StepOffRow(tables, state, byte);
}

// The compact offset of a state.
template <typename Entry>
inline uint32_t CompactOffset(const SearchTables<Entry>& tables, uint32_t state) {
    return state < tables.row_count ? tables.row_offsets[state] : DeepOffset(tables, state);
}

// True for every state that may be a match state: the match rows, which are
// numbered last, and every deep state.
template <typename Entry>
inline bool MayMatch(const SearchTables<Entry>& tables, uint32_t state) {
    return state >= tables.match_row_start;
}

// The compact offset of a match state, or 0 for a state without matches (the
// root included: it is never reported).
template <typename Entry>
inline uint32_t MatchOffset(const SearchTables<Entry>& tables, uint32_t state) {
    if (state < tables.row_count) {
        return state < tables.match_row_start ? 0 : tables.row_offsets[state];
    }
    // The header has the match bit: the state itself does not carry it,
    // which would hold each deep step up by one more load.
    uint32_t offset = DeepOffset(tables, state);
    return tables.words[offset + 1] & BNFA_MATCH_BIT ? offset : 0;
}

// ---- Walking the text in lanes ----------------------------------------------
//
// Each step waits for the one before, so a lone walk is bound by the
// latency of its loads.  But the state after a byte depends only on the text
// before it, so a block can be cut into lanes that are walked side by side:
// the first lane from the state the text has reached, every other one from
// the root.  A walk started late is wrong only while the automaton's state
// reaches back past the lane's start; so from the end of each lane, now
// right, the walk goes on into the next lane until it meets that lane's
// walk in the same state, and from there on the lane's states are the
// automaton's.  Only then are the block's states visited, in text order, so
// reports, their order and their answers are a lone walk's; and as nearly
// every state is one a visit passes over, they are sifted eight at a time.
constexpr int kLanes = 4;
constexpr int kLaneBytes = 512;   // the longest lane
constexpr int kLaneMinimum = 16;  // shorter lanes are not worth it
constexpr int kSiftWidth = 16;    // states sifted at once

// Bit i set for each of states[0..15] that may be a match state; `floor` is
// the first match row less one in every element.  States stay below 2^31,
// so the signed compare orders them, and the packed answers keep their sign.
inline unsigned SiftSixteen(const uint32_t* states, __m128i floor) {
    const auto* words = reinterpret_cast<const __m128i*>(states);
    __m128i first = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_loadu_si128(words), floor),
                                    _mm_cmpgt_epi32(_mm_loadu_si128(words + 1), floor));
    __m128i second = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_loadu_si128(words + 2), floor),
                                     _mm_cmpgt_epi32(_mm_loadu_si128(words + 3), floor));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(first, second)));
}

// Corrects the lane that starts at `lane_text`, walked from the root, from
// `state`, the automaton's state before its first byte.
template <typename Entry>
inline void MendLane(const SearchTables<Entry>& tables, const unsigned char* lane_text, int lane,
                     uint32_t state, uint32_t* lane_states) {
    const RowTables<Entry> rows = RowsOf(tables);
    for (int i = 0; i < lane; i++) {
        uint32_t next = Step(tables, rows, state, lane_text[i]);
        if (next == lane_states[i]) {
            return;
        }
        lane_states[i] = next;
        state = next;
    }
}

// Walks `kLanes * lane` bytes from `*current`, then visits the states that
// may match.  `visit(previous, state, position)` answers true to stop the
// walk.  Each lane's states lie at a fixed distance from the previous one's, so
// the walk needs no register for where it stores them.
template <typename Entry, typename Visit>
bool WalkBlock(const SearchTables<Entry>& tables, const unsigned char* text, int lane, int position,
               uint32_t* current, Visit& visit) {
    static_assert(kLanes == 4, "the walk below is written out");
    // After each lane, room for the root up to the next multiple of the
    // sift width: the root never matches.
    uint32_t states[kLanes][kLaneBytes + kSiftWidth];
    const RowTables<Entry> rows = RowsOf(tables);
    uint32_t walk0 = *current;
    uint32_t walk1 = 0;
    uint32_t walk2 = 0;
    uint32_t walk3 = 0;
    // One pointer walks the first lane; the others lie at fixed distances
    // from it, in the text and in `states`.
    const size_t lane1 = static_cast<size_t>(lane);
    const size_t lane2 = 2 * lane1;
    const size_t lane3 = 3 * lane1;
    uint32_t* out = states[0];
    for (const unsigned char *byte = text, *end = text + lane; byte != end; byte++, out++) {
        walk0 = LaneStep(tables, rows, walk0, byte[0]);
        walk1 = LaneStep(tables, rows, walk1, byte[lane1]);
        walk2 = LaneStep(tables, rows, walk2, byte[lane2]);
        walk3 = LaneStep(tables, rows, walk3, byte[lane3]);
        out[0] = walk0;
        out[kLaneBytes + kSiftWidth] = walk1;
        out[2 * (kLaneBytes + kSiftWidth)] = walk2;
        out[3 * (kLaneBytes + kSiftWidth)] = walk3;
    }
    for (int k = 1; k < kLanes; k++) {
        MendLane(tables, text + k * lane, lane, states[k - 1][lane - 1], states[k]);
    }
    for (uint32_t* lane_states : states) {
        std::fill_n(lane_states + lane, kSiftWidth, 0);
    }
    __m128i floor = _mm_set1_epi32(static_cast<int>(tables.match_row_start) - 1);
    uint32_t previous = *current;
    for (int k = 0; k < kLanes; k++) {
        const uint32_t* lane_states = states[k];
        for (int first = 0; first < lane; first += kSiftWidth) {
            for (unsigned hits = SiftSixteen(lane_states + first, floor); hits != 0;
                 hits &= hits - 1) {
                int i = first + __builtin_ctz(hits);
                if (visit(i == 0 ? previous : lane_states[i - 1], lane_states[i],
                          position + k * lane + i)) {
                    return true;
                }
            }
        }
        previous = lane_states[lane - 1];
    }
    *current = previous;
    return false;
}

// ---- Walking from the filter's candidates ----------------------------------
//
// The filter tests a block of positions at once into a bit mask; the walk
// then takes the candidates in order.  Where four bytes a pattern starts
// with end, the table gives the deep state after them, and the walk steps
// on from there while the state stays deep; where a short pattern may end,
// the walk takes the state from the three bytes before and steps once;
// every other candidate is passed over.  The states the walk does not step
// through are shallow and match nothing, so its visits are a full walk's:
// the same states at the same positions.  A block with many candidates is
// walked in lanes instead, from the state the last three bytes give.
//
// Two things make the deep steps cheap.  Along a pattern, states with one
// transition lie one after another in the compact array (the subtrees are
// laid out depth first), so the walk knows where the next one lies before
// reading the last (FollowChain).  And where a deep state has no
// transition for the byte and its fail state is shallow, the state after
// the byte is shallow too, unless the four bytes ending there are a
// pattern's first, which makes the position a candidate: so that step
// waits, and is taken only where a later candidate needs the state.
constexpr int kFilterBlock = kLanes * kLaneBytes;  // positions tested at once
// A block with more candidates than one in this many positions goes in
// lanes: skipping so little does not pay for stepping alone.
constexpr int kDenseCandidates = 8;
constexpr int kShortVector = 32;  // positions a short pattern is compared at at once

// Whether the four bytes ending at text[position] pass the filter.
inline bool MayEndPrefix(const uint32_t* bits, const unsigned char* text, int position) {
    uint32_t product = FilterProduct(LoadFour(text + position - (kPrefixBytes - 1)));
    uint32_t two = FilterBits(product);
    return (bits[FilterWord(product)] & two) == two;
}

// Bit i set for each of the eight positions text + 3 + i where the filter
// passes the four bytes ending there.  Reads text[0..15].
[[gnu::target("avx2")]] inline unsigned PrefixEight(const uint32_t* bits,
                                                    const unsigned char* text) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6,  //
                                            4, 5, 6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10);
    __m256i fours = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text))),
        spread);
    __m256i products = _mm256_mullo_epi32(
        _mm256_and_si256(fours, _mm256_set1_epi32(static_cast<int>(kPrefixFold))),
        _mm256_set1_epi32(static_cast<int>(kPrefixMultiplier)));
    // Eight plain loads: on the AMD processor measured they are faster than
    // one AVX2 gather.
    alignas(32) uint32_t index[8];
    alignas(32) uint32_t loaded[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(index),
                       _mm256_srli_epi32(products, 32 - kFilterWordBits));
    for (int k = 0; k < 8; k++) {
        loaded[k] = bits[index[k]];
    }
    __m256i words = _mm256_load_si256(reinterpret_cast<const __m256i*>(loaded));
    // Each of the two bits moved to the top of a copy of its word.
    const __m256i low = _mm256_set1_epi32(31);
    __m256i first = _mm256_sllv_epi32(
        words,
        _mm256_sub_epi32(low, _mm256_and_si256(_mm256_srli_epi32(products, kFirstBitShift), low)));
    __m256i second = _mm256_sllv_epi32(
        words,
        _mm256_sub_epi32(low, _mm256_and_si256(_mm256_srli_epi32(products, kSecondBitShift), low)));
    return static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(first, second))));
}

// Whether a short pattern may end at text[position].
inline bool MayEndShort(const PrefixFilter& filter, const unsigned char* text, int position) {
    for (int k = 0; k < filter.short_count; k++) {
        int length = filter.short_lengths[k];
        bool may = position >= length - 1;
        for (int i = 0; may && i < length; i++) {
            may =
                ((text[position - length + 1 + i] ^ filter.short_bytes[k] >> (8 * i)) & 0xdf) == 0;
        }
        if (may) {
            return true;
        }
    }
    return false;
}

// The 32 bytes from `text`, bit 5 cleared.
[[gnu::target("avx2")]] inline __m256i FoldedThirtyTwo(const unsigned char* text) {
    return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)),
                            _mm256_set1_epi8(static_cast<char>(0xdf)));
}

// Where the folded `bytes` are byte i of a short pattern.
[[gnu::target("avx2")]] inline __m256i AreShortByte(__m256i bytes, uint32_t pattern, int i) {
    return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(pattern >> (8 * i) & 0xdf)));
}

// Bit i set for each of the 32 positions text + i where a short pattern may
// end.  Reads text[-2..31].
[[gnu::target("avx2")]] inline uint32_t ShortThirtyTwo(const PrefixFilter& filter,
                                                       const unsigned char* text) {
    const __m256i last = FoldedThirtyTwo(text);
    const __m256i second_last = FoldedThirtyTwo(text - 1);
    const __m256i third_last = FoldedThirtyTwo(text - 2);
    __m256i hits = _mm256_setzero_si256();
    for (int k = 0; k < filter.short_count; k++) {
        uint32_t pattern = filter.short_bytes[k];
        __m256i ends;
        switch (filter.short_lengths[k]) {
            case 1:
                ends = AreShortByte(last, pattern, 0);
                break;
            case 2:
                ends = _mm256_and_si256(AreShortByte(second_last, pattern, 0),
                                        AreShortByte(last, pattern, 1));
                break;
            default:
                ends = _mm256_and_si256(AreShortByte(third_last, pattern, 0),
                                        _mm256_and_si256(AreShortByte(second_last, pattern, 1),
                                                         AreShortByte(last, pattern, 2)));
                break;
        }
        hits = _mm256_or_si256(hits, ends);
    }
    return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
}

// The vector tests read bytes before and after the positions they test;
// near either end of the text they test positions shifted into it, and the
// rest one at a time.  Bit i for each of the eight positions from + i
// (below `length`) where the four bytes ending there pass the filter.
[[gnu::target("avx2")]] inline unsigned PrefixHits(const PrefixFilter& filter,
                                                   const unsigned char* text, int length,
                                                   int from) {
    constexpr int kFirst = kPrefixBytes - 1;  // no four bytes end before
    constexpr int kAfter = 5;                 // bytes read after the last position tested
    unsigned hits = 0;
    int tested = from;  // positions from here on are tested one at a time
    if (length >= kFirst + 8 + kAfter) {
        int vector = std::clamp(from, kFirst, length - 8 - kAfter);
        unsigned eight = PrefixEight(filter.bits, text + vector - kFirst);
        hits = (vector >= from ? eight << (vector - from) : eight >> (from - vector)) & 0xff;
        tested = std::max(from, vector + 8);
    }
    for (int j = std::max(tested, kFirst); j < from + 8 && j < length; j++) {
        hits |= static_cast<unsigned>(MayEndPrefix(filter.bits, text, j)) << (j - from);
    }
    return hits;
}

// Bit i for each of the 32 positions from + i (below `length`) where a short
// pattern may end.
[[gnu::target("avx2")]] inline uint32_t ShortHits(const PrefixFilter& filter,
                                                  const unsigned char* text, int length, int from) {
    constexpr int kBefore = kPrefixBytes - 2;  // bytes read before the first position
    uint32_t hits = 0;
    int tested = from + kShortVector;  // positions below this are tested one at a time
    if (length >= kBefore + kShortVector) {
        int vector = std::clamp(from, kBefore, length - kShortVector);
        uint32_t all = ShortThirtyTwo(filter, text + vector);
        hits = vector >= from ? all << (vector - from) : all >> (from - vector);
        tested = vector;
    }
    for (int j = from; j < tested && j < length; j++) {
        hits |= static_cast<uint32_t>(MayEndShort(filter, text, j)) << (j - from);
    }
    return hits;
}

// The candidates among the positions [start, end) of a text of `length`
// bytes: bit (j - start) of `mask` for position j, and of `short_mask` too
// where a short pattern may end there.  Answers how many.
[[gnu::target("avx2")]] int FilterBlock(const PrefixFilter& filter, const unsigned char* text,
                                        int start, int end, int length, uint64_t* mask,
                                        uint64_t* short_mask) {
    int count = 0;
    for (int word = 0, first = start; first < end; word++, first += 64) {
        uint64_t bits = 0;
        uint64_t short_bits = 0;
        if (first >= kPrefixBytes - 1 && first + 64 + 5 <= length) {
            // Away from the ends, as nearly everywhere: vectors only.
            for (int group = 0; group < 64; group += 8) {
                bits |= static_cast<uint64_t>(PrefixEight(filter.bits, text + first + group - 3))
                        << group;
            }
            for (int part = 0; filter.short_count != 0 && part < 64; part += kShortVector) {
                short_bits |= static_cast<uint64_t>(ShortThirtyTwo(filter, text + first + part))
                              << part;
            }
        } else {
            for (int group = first; group < first + 64 && group < end; group += 8) {
                bits |= static_cast<uint64_t>(PrefixHits(filter, text, length, group))
                        << (group - first);
            }
            for (int part = first; filter.short_count != 0 && part < first + 64 && part < end;
                 part += kShortVector) {
                short_bits |= static_cast<uint64_t>(ShortHits(filter, text, length, part))
                              << (part - first);
            }
        }
        if (end - first < 64) {
            bits &= (uint64_t{1} << (end - first)) - 1;
            short_bits &= (uint64_t{1} << (end - first)) - 1;
        }
        mask[word] = bits | short_bits;
        short_mask[word] = short_bits;
        count += __builtin_popcountll(bits | short_bits);
    }
    return count;
}

// The first candidate at or after bit `from` of the `bits` in `mask`, or -1.
inline int NextCandidate(const uint64_t* mask, int from, int bits) {
    if (from >= bits) {
        return -1;
    }
    int word = from >> 6;
    uint64_t rest = mask[word] & (~uint64_t{0} << (from & 63));
    const int words = (bits + 63) >> 6;
    while (rest == 0) {
        if (++word == words) {
            return -1;
        }
        rest = mask[word];
    }
    return (word << 6) + __builtin_ctzll(rest);
}

// The state before text[to], from `state`, the state before text[from]
// (shallow, or deep with a step that waits), when no four bytes a pattern
// starts with end in between: the state is then the one the last three
// bytes lead to from the root.
template <typename Entry>
inline uint32_t ShallowBefore(const SearchTables<Entry>& tables, RowTables<Entry> rows,
                              const unsigned char* text, int from, int to, uint32_t state) {
    if (to - from >= kPrefixBytes) {
        from = to - (kPrefixBytes - 1);
        state = 0;
    }
    for (int i = from; i < to; i++) {
        state = Step(tables, rows, state, text[i]);
    }
    return state;
}

// The state after text[position], with BNFA_PREFIX_MATCH_BIT where it
// matches, when the four bytes ending there are a pattern's first four and
// the state before is shallow or waits; else 0.
template <typename Entry>
inline uint32_t PrefixState(const SearchTables<Entry>& tables, const unsigned char* text,
                            int position) {
    uint32_t bytes = LoadFour(text + position - (kPrefixBytes - 1));
    uint32_t folded = FoldFour(bytes);
    const uint32_t last = (1u << tables.filter.prefix_bits) - 1;
    for (uint32_t slot = PrefixHash(bytes, tables.filter.prefix_bits);; slot = (slot + 1) & last) {
        const AcbnfaPrefix& prefix = tables.filter.prefixes[slot];
        if (prefix.bytes == folded || prefix.state == 0) {
            return prefix.state;
        }
    }
}

// What StepOrWait answers for a step that can wait.
constexpr uint32_t kWait = ~0u;

// The step from the deep state `state` on the text byte, or kWait where
// the state has no transition for the byte and its fail state is shallow.
template <typename Entry>
inline uint32_t StepOrWait(const SearchTables<Entry>& tables, RowTables<Entry> rows, uint32_t state,
                           unsigned char byte) {
    uint32_t key = case_table[byte];
    const uint32_t* words = tables.words + DeepOffset(tables, state);
    uint32_t next = ChildOf(words, key);
    if (next != 0) {
        return BNFA_DEEP_BIT | next;
    }
    if (tables.deep_fails[words[0]] < tables.row_count) {
        return kWait;
    }
    return DeepStep(tables, state, key, rows.columns[byte]);
}

// From the deep state `*current` before text[*at], follows the text along
// states that lie one after another, each with its one transition to the
// next, visiting the match states among them.  Stops before `end`, at a
// state of another shape, or at a byte off the pattern, with `*current`
// and `*at` moved on.  True when `visit` stopped the walk.
template <typename Entry, typename Visit>
inline bool FollowChain(const SearchTables<Entry>& tables, const unsigned char* text, int end,
                        uint32_t* current, int* at, Visit& visit) {
    constexpr uint32_t kShape = BNFA_FULL_ROW_BIT | BNFA_COUNT_MASK << BNFA_COUNT_SHIFT;
    constexpr uint32_t kStride = BNFA_STATE_WORDS + 1;  // a state with one transition
    uint32_t offset = DeepOffset(tables, *current);
    const uint32_t* words = tables.words + offset;
    uint32_t state = *current;
    int position = *at;
    while (position < end && (words[1] & kShape) == 1u << BNFA_COUNT_SHIFT &&
           words[BNFA_STATE_WORDS] ==
               (static_cast<uint32_t>(case_table[text[position]]) << BNFA_COUNT_SHIFT |
                (offset + kStride))) {
        offset += kStride;
        words += kStride;
        uint32_t next = BNFA_DEEP_BIT | offset;
        if ((words[1] & BNFA_MATCH_BIT) != 0 && visit(state, next, position)) {
            return true;
        }
        state = next;
        position++;
    }
    *current = state;
    *at = position;
    return false;
}

// Walks the whole text from the root, from the filter's candidates (see
// above).  `*state` is the state it ends in; true when `visit` stopped the
// walk.
template <typename Entry, typename Visit>
bool WalkFiltered(const SearchTables<Entry>& tables, const unsigned char* text, int length,
                  uint32_t* state, Visit& visit) {
    const RowTables<Entry> rows = RowsOf(tables);
    uint64_t mask[kFilterBlock / 64];
    uint64_t short_mask[kFilterBlock / 64];
    uint32_t current = 0;
    int known = 0;         // `current` is the state before text[known]
    bool waiting = false;  // `current` is deep and its step at text[known] waits
    int position = 0;
    while (position < length) {
        int end = std::min(length, position + kFilterBlock);
        int candidates = FilterBlock(tables.filter, text, position, end, length, mask, short_mask);
        if (candidates * kDenseCandidates > end - position &&
            end - position >= kLanes * kLaneMinimum) {
            int lane = std::min((end - position) / kLanes, kLaneBytes);
            current = ShallowBefore(tables, rows, text, known, position, current);
            waiting = false;
            if (WalkBlock(tables, text + position, lane, position, &current, visit)) {
                return true;
            }
            position += kLanes * lane;
            known = position;
            continue;
        }
        int at = position;
        for (;;) {
            while (!waiting && at < end && current >= tables.row_count) {
                if (FollowChain(tables, text, end, &current, &at, visit)) {
                    return true;
                }
                known = at;
                if (at == end) {
                    break;
                }
                uint32_t next = StepOrWait(tables, rows, current, text[at]);
                if (next == kWait) {
                    waiting = true;
                    break;
                }
                if (MayMatch(tables, next) && visit(current, next, at)) {
                    return true;
                }
                current = next;
                known = ++at;
            }
            int candidate = NextCandidate(mask, at - position, end - position);
            if (candidate < 0) {
                break;
            }
            at = position + candidate;
            uint32_t next = at >= kPrefixBytes - 1 ? PrefixState(tables, text, at) : 0;
            if (next != 0) {
                // The state before is the waiting one here, or else shallow
                // and so never this deep one: the root stands for it.
                uint32_t before = waiting && at == known ? current : 0u;
                bool matches = (next & BNFA_PREFIX_MATCH_BIT) != 0;
                next &= ~BNFA_PREFIX_MATCH_BIT;
                if (matches && visit(before, next, at)) {
                    return true;
                }
            } else if ((short_mask[candidate >> 6] >> (candidate & 63) & 1) != 0) {
                // The state after is shallow too, and a match state where a
                // short pattern ends.
                uint32_t before = ShallowBefore(tables, rows, text, known, at, current);
                next = Step(tables, rows, before, text[at]);
                if (MayMatch(tables, next) && visit(before, next, at)) {
                    return true;
                }
            } else {
                at++;
                continue;
            }
            current = next;
            known = ++at;
            waiting = false;
        }
        position = end;
    }
    *state = ShallowBefore(tables, rows, text, known, length, current);
    return false;
}

// Walks the whole text from the root; `*state` is the state it ends in.
// True when `visit` stopped the walk.
template <typename Entry, typename Visit>
bool Walk(const SearchTables<Entry>& tables, const unsigned char* text, int length, uint32_t* state,
          Visit&& visit) {
    if (tables.filter.bits != nullptr) {
        return WalkFiltered(tables, text, length, state, visit);
    }
    uint32_t current = 0;
    int position = 0;
    while (length - position >= kLanes * kLaneMinimum) {
        int lane = std::min((length - position) / kLanes, kLaneBytes);
        if (WalkBlock(tables, text + position, lane, position, &current, visit)) {
            return true;
        }
        position += kLanes * lane;
    }
    const RowTables<Entry> rows = RowsOf(tables);
    for (; position < length; position++) {
        uint32_t next = Step(tables, rows, current, text[position]);
        if (MayMatch(tables, next) && visit(current, next, position)) {
            return true;
        }
        current = next;
    }
    *state = current;
    return false;
}

template <typename Entry>
int ScanImmediate(const AcbnfaMachine* machine, const unsigned char* text, int length,
                  MatchCallback match, void* search_data, uint32_t* state_out) {
    const SearchTables<Entry> tables = TablesOf<Entry>(machine);
    AcbnfaMatchEntry* const* match_lists = machine->match_lists;
    uint32_t last_reported = 0;  // the root is never reported: 0 means none yet
    int reports = 0;
    auto visit = [&](uint32_t, uint32_t state, int position) {
        // Most steps end in a state without matches: one test settles them.
        uint32_t offset = MatchOffset(tables, state);
        if (offset == 0 || state == last_reported) {
            return false;
        }
        const AcbnfaMatchEntry* head = match_lists[tables.words[offset]];
        const AcbnfaPattern* pattern = head->pattern;
        reports++;
        int result = match(pattern->user_data, head->tree, position + 1 - pattern->length,
                           search_data, head->negated_list);
        if (result > 0) {
            *state_out = offset;
            return true;
        }
        if (result == 0) {
            last_reported = state;
        }
        return false;
    };
    uint32_t end_state = 0;
    Walk(tables, text, length, &end_state, visit);
    return reports;
}

template <typename Entry>
int ScanQueued(AcbnfaMachine* machine, const unsigned char* text, int length, MatchCallback match,
               void* search_data, uint32_t* state_out) {
    const SearchTables<Entry> tables = TablesOf<Entry>(machine);
    AcbnfaMatchEntry* const* match_lists = machine->match_lists;
    MatchQueue* queue = &machine->queue;
    auto report = [match, search_data](void* queued) {
        const auto* head = static_cast<const AcbnfaMatchEntry*>(queued);
        return match(head->pattern->user_data, head->tree, 0, search_data, head->negated_list);
    };
    MatchQueueReset(queue);
    auto visit = [&](uint32_t previous, uint32_t state, int) {
        uint32_t offset = MatchOffset(tables, state);
        if (offset == 0 || state == previous) {
            return false;
        }
        AcbnfaMatchEntry* head = match_lists[tables.words[offset]];
        if (head != nullptr && MatchQueueOffer(queue, head, report) != 0) {
            *state_out = offset;
            return true;
        }
        return false;
    };
    uint32_t end_state = 0;
    if (Walk(tables, text, length, &end_state, visit)) {
        return 1;
    }
    *state_out = CompactOffset(tables, end_state);
    return MatchQueueFlush(queue, report);
}

void PrintInfoBox(const AcbnfaMachine* record, const char* title, int instances) {
    if (record->state_count == 0) {
        return;
    }
    if (title != nullptr && instances != 0) {
        ReportInfo("+-[AC-BNFA Search Info%s]------------------------------\n", title);
        ReportInfo("| Instances        : %d\n", instances);
    } else {
        ReportInfo("+-[AC-BNFA Search Info]------------------------------\n");
    }
    ReportInfo("| Patterns         : %d\n", record->pattern_count);
    ReportInfo("| Pattern Chars    : %d\n", record->max_states);
    ReportInfo("| Num States       : %d\n", record->state_count);
    ReportInfo("| Num Match States : %d\n", record->match_state_count);
    double memory = static_cast<double>(record->record_memory) + record->pattern_memory +
                    record->transition_memory + record->match_list_memory +
                    record->fail_state_memory + record->compact_memory;
    constexpr double kMegabyte = 1048576.0;
    constexpr double kKilobyte = 1024.0;
    if (memory > kMegabyte - 1) {
        ReportInfo("| Memory           :   %.2fMbytes\n", memory / kMegabyte);
        ReportInfo("|   Patterns       :   %.2fM\n", record->pattern_memory / kMegabyte);
        ReportInfo("|   Match Lists    :   %.2fM\n", record->match_list_memory / kMegabyte);
        ReportInfo("|   Transitions    :   %.2fM\n", record->compact_memory / kMegabyte);
    } else {
        ReportInfo("| Memory           :   %.2fKbytes\n", memory / kKilobyte);
        ReportInfo("|   Patterns       :   %.2fK\n", record->pattern_memory / kKilobyte);
        ReportInfo("|   Match Lists    :   %.2fK\n", record->match_list_memory / kKilobyte);
        ReportInfo("|   Transitions    :   %.2fK\n", record->compact_memory / kKilobyte);
    }
    ReportInfo("+-------------------------------------------------\n");
}

}  // namespace

AcbnfaMachine* acbnfaNew(void (*user_free)(void*), void (*tree_free)(void**),
                         void (*negated_free)(void**)) {
    if (!case_table_ready) {
        FillCaseTable();
    }
    int record_memory = 0;
    auto* machine =
        static_cast<AcbnfaMachine*>(CountedAlloc(sizeof(AcbnfaMachine), &record_memory));
    if (machine == nullptr) {
        return nullptr;
    }
    machine->record_memory = record_memory;
    machine->alphabet_size = BNFA_ALPHABET_SIZE;
    machine->full_root = 1;
    machine->callbacks = {user_free, tree_free, negated_free};
    return machine;
}

void acbnfaSetOption(AcbnfaMachine* machine, int flag) {
    machine->optimize_fail_states = flag;
}

int acbnfaAddPattern(AcbnfaMachine* machine, const unsigned char* bytes, int length, int nocase,
                     int negated, void* user_data) {
    if (machine->compiled || length < 0 || (bytes == nullptr && length > 0)) {
        return -1;
    }
    auto* pattern =
        static_cast<AcbnfaPattern*>(CountedAlloc(sizeof(AcbnfaPattern), &machine->pattern_memory));
    if (pattern == nullptr) {
        return -1;
    }
    // One byte more than needed, so that an empty pattern still has a block.
    pattern->bytes = static_cast<unsigned char*>(
        CountedAlloc(static_cast<size_t>(length) + 1, &machine->pattern_memory));
    if (pattern->bytes == nullptr) {
        CountedFree(pattern, sizeof(AcbnfaPattern), &machine->pattern_memory);
        return -1;
    }
    if (length > 0) {
        memcpy(pattern->bytes, bytes, static_cast<size_t>(length));
    }
    pattern->length = length;
    pattern->nocase = nocase;
    pattern->negated = negated;
    pattern->user_data = user_data;
    pattern->next = machine->patterns;
    machine->patterns = pattern;
    machine->pattern_count++;
    return 0;
}

int acbnfaCompile(AcbnfaMachine* machine, BuildTreeCallback build, BuildTreeCallback negated) {
    if (machine->compiled) {
        return -1;
    }
    machine->compiled = 1;
    int result = BuildMachine(machine);
    ReleaseBuildTables(machine);
    if (result != 0) {
        // Half a machine would silently miss patterns: search nothing instead.
        ReleaseSearchTables(machine);
        return -1;
    }
    machine->match_state_count = 0;
    for (int state = 0; state < machine->state_count; state++) {
        machine->match_state_count += machine->match_lists[state] != nullptr;
    }
    AddToSummary(machine);
    if (build != nullptr && negated != nullptr) {
        BuildTrees(machine, build, negated);
    }
    return 0;
}

int acbnfaScan(AcbnfaMachine* machine, const unsigned char* text, int length, MatchCallback match,
               void* search_data, uint32_t start_state, uint32_t* state) {
    (void)start_state;
    if (machine->compact == nullptr || length <= 0) {
        if (!machine->immediate) {
            MatchQueueReset(&machine->queue);
            *state = 0;
        }
        return 0;
    }
    bool narrow = machine->row_entry_bytes == sizeof(uint16_t);
    if (machine->immediate) {
        return narrow ? ScanImmediate<uint16_t>(machine, text, length, match, search_data, state)
                      : ScanImmediate<uint32_t>(machine, text, length, match, search_data, state);
    }
    return narrow ? ScanQueued<uint16_t>(machine, text, length, match, search_data, state)
                  : ScanQueued<uint32_t>(machine, text, length, match, search_data, state);
}

int acbnfaCountPatterns(const AcbnfaMachine* machine) {
    return machine->pattern_count;
}

void acbnfaDestroy(AcbnfaMachine* machine) {
    if (machine == nullptr) {
        return;
    }
    const MatcherFreeCallbacks& callbacks = machine->callbacks;
    for (int state = 0; state < machine->match_list_slots; state++) {
        AcbnfaMatchEntry* entry = machine->match_lists[state];
        while (entry != nullptr) {
            AcbnfaMatchEntry* next = entry->next;
            if (entry->tree != nullptr && callbacks.tree_free != nullptr) {
                callbacks.tree_free(&entry->tree);
            }
            if (entry->negated_list != nullptr && callbacks.negated_free != nullptr) {
                callbacks.negated_free(&entry->negated_list);
            }
            free(entry);
            entry = next;
        }
    }
    AcbnfaPattern* pattern = machine->patterns;
    while (pattern != nullptr) {
        AcbnfaPattern* next = pattern->next;
        free(pattern->bytes);
        if (pattern->user_data != nullptr && callbacks.user_free != nullptr) {
            callbacks.user_free(pattern->user_data);
        }
        free(pattern);
        pattern = next;
    }
    ReleaseBuildTables(machine);
    ReleaseSearchTables(machine);
    free(machine->match_lists);
    free(machine);
}

void acbnfaShowInfo(const AcbnfaMachine* machine) {
    PrintInfoBox(machine, nullptr, 0);
}

void acbnfaShowSummary() {
    PrintInfoBox(&summary, " Summary", summary_instances);
}

void acbnfaResetSummary() {
    memset(&summary, 0, sizeof summary);
    summary_instances = 0;
}

void acbnfaShowQueueStats(const MultiSearchQueueStats* stats) {
    if (stats == nullptr || stats->max_queue_fill == 0) {
        return;
    }
    ReportInfo("ac-bnfa: queue size     = %d, max = %d\n", static_cast<int>(stats->max_queue_fill),
               static_cast<int>(MATCH_QUEUE_SIZE));
    ReportInfo("ac-bnfa: queue flushes  = %lu\n", static_cast<unsigned long>(stats->flushes));
    ReportInfo("ac-bnfa: queue inserts  = %lu\n", static_cast<unsigned long>(stats->inserts));
    ReportInfo("ac-bnfa: queue uinserts = %lu\n",
               static_cast<unsigned long>(stats->unique_inserts));
}

const unsigned char* acbnfaCaseTable() {
    if (!case_table_ready) {
        FillCaseTable();
    }
    return case_table;
}

void acbnfaSetRowShape(int depth, bool wide_entries) {
    row_depth = depth < 0 ? BNFA_ROW_DEPTH : depth;
    wide_row_entries = wide_entries;
}

void acbnfaSetPrefixFilterUse(AcbnfaFilterUse use) {
    prefix_filter_use = use;
}

void acbnfaFailAllocation(long count) {
    allocations_before_failure = count;
}

namespace {

AcbnfaMachine* Machine(void* matcher) {
    return static_cast<AcbnfaMachine*>(matcher);
}
const AcbnfaMachine* Machine(const void* matcher) {
    return static_cast<const AcbnfaMachine*>(matcher);
}

}  // namespace

const MultiSearchOps ACBNFA_OPS = {
    .create = [](const MatcherFreeCallbacks* callbacks, int queued) -> void* {
        AcbnfaMachine* machine =
            acbnfaNew(callbacks->user_free, callbacks->tree_free, callbacks->negated_free);
        if (machine != nullptr) {
            machine->immediate = queued != 0 ? 0 : 1;
        }
        return machine;
    },
    .add_pattern =
        [](void* matcher, const unsigned char* pattern, int length, int nocase, int /*offset*/,
           int /*depth*/, int negated, void* user_data, int /*internal_id*/) {
            return acbnfaAddPattern(Machine(matcher), pattern, length, nocase, negated, user_data);
        },
    .compile =
        [](void* matcher, BuildTreeCallback build, BuildTreeCallback negated) {
            return acbnfaCompile(Machine(matcher), build, negated);
        },
    .search =
        [](void* matcher, const unsigned char* text, int length, MatchCallback match,
           void* search_data, uint32_t* state) {
            return acbnfaScan(Machine(matcher), text, length, match, search_data, 0, state);
        },
    .destroy = [](void* matcher) { acbnfaDestroy(Machine(matcher)); },
    .pattern_count = [](const void* matcher) { return acbnfaCountPatterns(Machine(matcher)); },
    .print_info = [](const void* matcher) { acbnfaShowInfo(Machine(matcher)); },
    .set_option = [](void* matcher, int flag) { acbnfaSetOption(Machine(matcher), flag); },
    .set_queue_stats = [](void* matcher,
                          MultiSearchQueueStats* stats) { Machine(matcher)->queue.stats = stats; },
    .reset_summary = acbnfaResetSummary,
    .print_summary = acbnfaShowSummary,
    .print_queue_stats = acbnfaShowQueueStats,
};
