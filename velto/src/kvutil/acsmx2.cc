// Optimized Aho-Corasick, construction: the keyword trie on per-state
// transition lists, the NFA's fail states, then the DFA written straight into
// next-state rows of the machine's storage format, with every allocation
// counted by kind.  The searches and print-outs are in acsmx2_search.cc.
//
// The compile runs once per port group at start-up: O(transitions) for the
// trie and the fail states (whose list lookups are linear in a trie list),
// O(states x 256) for the rows.  Beyond the rows it holds one full row and a
// queue of states at a time.
#include "acsmx2.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "messages_alloc.h"

namespace {

unsigned char case_table[ACSMX2_ALPHABET_SIZE];

Acsmx2Memory memory;
Acsmx2Summary summary;

// Allocations of `failing_kind` to go before the test hook fails one;
// negative: none fails.
Acsmx2MemoryKind failing_kind = ACSMX2_MEM_OTHER;
long allocations_before_failure = -1;

constexpr int kSparseMaxRowNodes = 256;
constexpr int kSparseBandsMaxZeros = 10;
// Compress-states narrows Full rows while every state number fits.
constexpr int kMaxOneByteStates = 254;
constexpr int kMaxTwoByteStates = 65534;

// Sparse: count, then (byte, next) pairs.  Banded: count, first byte, next
// states.  Sparse-Bands: band count, then per band count, first byte, next
// states.
constexpr int kBandCount = ACSMX2_ROW_HEADER;
constexpr int kBandFirst = ACSMX2_ROW_HEADER + 1;
constexpr int kBandStates = ACSMX2_ROW_HEADER + 2;
constexpr uint32_t kNoBand = 0xffffffffu;  // first byte of a band of no transitions

[[noreturn]] void OutOfMemory(const char* where) {
    ReportFatal("ACSM-No Memory: %s!\n", where);
}

bool TestHookFails(Acsmx2MemoryKind kind) {
    return kind == failing_kind && allocations_before_failure >= 0 &&
           allocations_before_failure-- == 0;
}

int64_t* KindCounter(Acsmx2MemoryKind kind) {
    switch (kind) {
        case ACSMX2_MEM_OTHER:
            return nullptr;
        case ACSMX2_MEM_PATTERNS:
            return &memory.patterns;
        case ACSMX2_MEM_MATCH_LISTS:
            return &memory.match_lists;
        case ACSMX2_MEM_TRANSITIONS:
            return &memory.transitions;
        case ACSMX2_MEM_FAIL_STATES:
            return &memory.fail_states;
        default:
            ReportFatal("%s(%d) Invalid memory type\n", __FILE__, __LINE__);
    }
}

void Charge(Acsmx2MemoryKind kind, long size) {
    int64_t* counter = KindCounter(kind);
    if (counter != nullptr) {
        *counter += size;
    }
    memory.total += size;
}

// Zero-filled block charged to `kind`; nullptr when memory runs out.
void* CountedAlloc(size_t size, Acsmx2MemoryKind kind) {
    KindCounter(kind);  // refuses an unknown kind first
    if (TestHookFails(kind)) {
        return nullptr;
    }
    void* block = calloc(1, size);
    if (block != nullptr) {
        Charge(kind, static_cast<long>(size));
    }
    return block;
}

void* CountedAllocOrDie(size_t size, Acsmx2MemoryKind kind, const char* where) {
    void* block = CountedAlloc(size, kind);
    if (block == nullptr) {
        OutOfMemory(where);
    }
    return block;
}

void CountedFree(void* block, size_t size, Acsmx2MemoryKind kind) {
    if (block != nullptr) {
        free(block);
        Charge(kind, -static_cast<long>(size));
    }
}

// Rows count in all rows, in their state size's counter and in the total.
void ChargeRows(size_t size, int state_size) {
    auto bytes = static_cast<int64_t>(size);
    memory.rows += bytes;
    memory.total += bytes;
    if (state_size == 1) {
        memory.rows_1byte += bytes;
    } else if (state_size == 2) {
        memory.rows_2byte += bytes;
    } else {
        memory.rows_4byte += bytes;
    }
}

// A zero-filled row (or block of rows); nullptr when memory runs out.
void* RowAlloc(size_t size, int state_size) {
    if (TestHookFails(ACSMX2_MEM_ROWS)) {
        return nullptr;
    }
    void* block = calloc(1, size);
    if (block != nullptr) {
        ChargeRows(size, state_size);
    }
    return block;
}

// ---- Transition lists ---------------------------------------------------

// The listed transition of `state` for `key`, or ACSMX2_FAIL_STATE.
int ListedNext(const Acsmx2Machine* machine, int state, int key) {
    for (const Acsmx2Transition* node = machine->transitions[state]; node != nullptr;
         node = node->next) {
        if (node->key == key) {
            return node->next_state;
        }
    }
    return ACSMX2_FAIL_STATE;
}

// A new node at the head of the state's list; -1 when it cannot be had.
int PushTransition(Acsmx2Machine* machine, int state, int key, int next_state) {
    auto* node = static_cast<Acsmx2Transition*>(
        CountedAlloc(sizeof(Acsmx2Transition), ACSMX2_MEM_TRANSITIONS));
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

// Overwrites the state's transition for `key`, or adds one.
int SetTransition(Acsmx2Machine* machine, int state, int key, int next_state) {
    for (Acsmx2Transition* node = machine->transitions[state]; node != nullptr; node = node->next) {
        if (node->key == key) {
            node->next_state = next_state;
            return 0;
        }
    }
    return PushTransition(machine, state, key, next_state);
}

// The state's listed transitions as a full row; `missing` where none.
void ExpandRow(const Acsmx2Machine* machine, int state, int missing, int* row) {
    for (int key = 0; key < machine->alphabet_size; key++) {
        row[key] = missing;
    }
    for (const Acsmx2Transition* node = machine->transitions[state]; node != nullptr;
         node = node->next) {
        row[node->key] = node->next_state;
    }
}

bool IsRealState(int state) {
    return state != 0 && state != ACSMX2_FAIL_STATE;
}

// ---- Trie, NFA, DFA -------------------------------------------------------

// A copy of the pattern record at the head of the state's match list.
void PushMatchEntry(Acsmx2Machine* machine, int state, const Acsmx2Pattern* pattern,
                    const char* where) {
    auto* entry = static_cast<Acsmx2Pattern*>(
        CountedAllocOrDie(sizeof(Acsmx2Pattern), ACSMX2_MEM_MATCH_LISTS, where));
    *entry = *pattern;
    entry->tree = nullptr;
    entry->negated_list = nullptr;
    entry->next = machine->match_lists[state];
    machine->match_lists[state] = entry;
}

// Every pattern's folded bytes as a path from the root; -1 when a transition
// cannot be allocated.
int BuildTrie(Acsmx2Machine* machine) {
    machine->state_count = 0;
    for (Acsmx2Pattern* pattern = machine->patterns; pattern != nullptr; pattern = pattern->next) {
        summary.patterns++;
        summary.characters += static_cast<unsigned>(pattern->length);
        int state = 0;
        int i = 0;
        for (; i < pattern->length; i++) {
            int next = ListedNext(machine, state, pattern->folded[i]);
            if (!IsRealState(next)) {
                break;
            }
            state = next;
        }
        for (; i < pattern->length; i++) {
            machine->state_count++;
            if (SetTransition(machine, state, pattern->folded[i], machine->state_count) != 0) {
                return -1;
            }
            state = machine->state_count;
        }
        PushMatchEntry(machine, state, pattern, "AddMatchListEntry");
    }
    return 0;
}

// First-in first-out queue of state numbers.  Every state has one parent in
// the trie, so each is queued once and state-count slots suffice.
struct StateQueue {
    int* states;
    int head;
    int tail;
    size_t bytes;
};

StateQueue QueueNew(int state_count) {
    size_t bytes = sizeof(int) * static_cast<size_t>(state_count);
    auto* states = static_cast<int*>(CountedAllocOrDie(bytes, ACSMX2_MEM_OTHER, "queue_add"));
    return {states, 0, 0, bytes};
}

void QueueFree(StateQueue* queue) {
    CountedFree(queue->states, queue->bytes, ACSMX2_MEM_OTHER);
}

void CopyMatchEntries(Acsmx2Machine* machine, int state, int fail_state) {
    for (const Acsmx2Pattern* entry = machine->match_lists[fail_state]; entry != nullptr;
         entry = entry->next) {
        PushMatchEntry(machine, state, entry, "CopyMatchListEntry");
    }
}

// Fail states breadth first, so that a fail state (always shallower) has its
// whole match list before the states failing to it copy it.  The root's
// children copy the root's list too: an empty pattern ends in a suffix of
// every state.  The lists hold only the trie's transitions.  Answers the
// queue, which holds every state but the root in breadth-first order.
StateQueue BuildNfa(Acsmx2Machine* machine) {
    int* fail = machine->fail_states;
    int root_row[ACSMX2_ALPHABET_SIZE];
    ExpandRow(machine, 0, 0, root_row);
    // The root answers every byte; other states only their listed ones.
    auto next_of = [&](int state, int key) {
        return state == 0 ? root_row[key] : ListedNext(machine, state, key);
    };
    StateQueue queue = QueueNew(machine->state_count);
    for (int key = 0; key < machine->alphabet_size; key++) {
        if (root_row[key] != 0) {
            queue.states[queue.tail++] = root_row[key];
            fail[root_row[key]] = 0;
            CopyMatchEntries(machine, root_row[key], 0);
        }
    }
    while (queue.head < queue.tail) {
        int parent = queue.states[queue.head++];
        for (const Acsmx2Transition* node = machine->transitions[parent]; node != nullptr;
             node = node->next) {
            int state = node->next_state;
            queue.states[queue.tail++] = state;
            int fail_state = fail[parent];
            while (next_of(fail_state, node->key) == ACSMX2_FAIL_STATE) {
                fail_state = fail[fail_state];
            }
            fail[state] = next_of(fail_state, node->key);
            CopyMatchEntries(machine, state, fail[state]);
        }
    }
    return queue;
}

// ---- DFA rows -----------------------------------------------------------------
//
// The DFA gives every state, for each byte its trie has no transition for,
// its fail state's transition.  Its rows are made here directly, the same
// rows as completing the transition lists first, without a list node per
// DFA transition (at 5,000 patterns, some 14 million nodes and 600 MB for a
// moment).  Those transitions still count in the transition count.

int CountNonZero(const int* full, int alphabet_size) {
    int count = 0;
    for (int key = 0; key < alphabet_size; key++) {
        count += full[key] != 0;
    }
    return count;
}

// Breadth first, each row a copy of its fail state's finished row (always
// shallower) with the state's own trie transitions laid over it.
template <typename State>
void WriteFullRows(Acsmx2Machine* machine, State* rows, const StateQueue& order) {
    auto row_of = [rows](int state) {
        return rows + static_cast<size_t>(state) * ACSMX2_FULL_ROW_ELEMENTS;
    };
    machine->rows[0] = row_of(0);
    for (const Acsmx2Transition* node = machine->transitions[0]; node != nullptr;
         node = node->next) {
        row_of(0)[ACSMX2_ROW_HEADER + node->key] = static_cast<State>(node->next_state);
    }
    for (int i = 0; i < order.tail; i++) {
        int state = order.states[i];
        State* row = row_of(state);
        const State* inherited = row_of(machine->fail_states[state]);
        int added = 0;
        for (int key = 0; key < machine->alphabet_size; key++) {
            row[ACSMX2_ROW_HEADER + key] = inherited[ACSMX2_ROW_HEADER + key];
        }
        for (const Acsmx2Transition* node = machine->transitions[state]; node != nullptr;
             node = node->next) {
            // A trie transition over an inherited one replaces it.
            added -= row[ACSMX2_ROW_HEADER + node->key] != 0;
            row[ACSMX2_ROW_HEADER + node->key] = static_cast<State>(node->next_state);
        }
        for (int key = 0; key < machine->alphabet_size; key++) {
            added += inherited[ACSMX2_ROW_HEADER + key] != 0;
        }
        machine->transition_count += added;
        machine->rows[state] = row;
    }
}

// Full and Full-Q: every row in one block, so that a search finds a state's
// row by arithmetic (the block is zero-filled: format 0, no match, and the
// root for every byte not written).  The fail states go afterwards.
int ConvertToFullRows(Acsmx2Machine* machine, const StateQueue& order) {
    size_t bytes = static_cast<size_t>(machine->state_count) * ACSMX2_FULL_ROW_ELEMENTS *
                   static_cast<size_t>(machine->state_size);
    machine->full_rows = RowAlloc(bytes, machine->state_size);
    if (machine->full_rows == nullptr) {
        return -1;
    }
    if (machine->state_size == 1) {
        WriteFullRows(machine, static_cast<uint8_t*>(machine->full_rows), order);
    } else if (machine->state_size == 2) {
        WriteFullRows(machine, static_cast<uint16_t*>(machine->full_rows), order);
    } else {
        WriteFullRows(machine, static_cast<uint32_t*>(machine->full_rows), order);
    }
    CountedFree(machine->fail_states, sizeof(int) * static_cast<size_t>(machine->state_count),
                ACSMX2_MEM_FAIL_STATES);
    machine->fail_states = nullptr;
    return 0;
}

// Bands of a full row: a band runs from a transition to the last transition
// before more than `max_zeros` missing ones.  Answers the band count and
// fills first bytes and lengths.
int FindBands(const int* full, int alphabet_size, int max_zeros, int* firsts, int* counts) {
    int bands = 0;
    int key = 0;
    while (key < alphabet_size) {
        if (full[key] == 0) {
            key++;
            continue;
        }
        int last = key;
        int zeros = 0;
        for (int next = key + 1; next < alphabet_size && zeros <= max_zeros; next++) {
            if (full[next] != 0) {
                last = next;
                zeros = 0;
            } else {
                zeros++;
            }
        }
        firsts[bands] = key;
        counts[bands] = last - key + 1;
        bands++;
        key = last + 1;
    }
    return bands;
}

// One 32-bit row of the Sparse, Banded or Sparse-Bands format for a state
// whose full row is `full`; nullptr when it cannot be allocated.
uint32_t* MakeSmallRow(const Acsmx2Machine* machine, int state, const int* full) {
    int alphabet_size = machine->alphabet_size;
    int transitions = 0;
    int first = -1;
    int last = -1;
    for (int key = 0; key < alphabet_size; key++) {
        if (full[key] != 0) {
            transitions++;
            last = key;
            first = first < 0 ? key : first;
        }
    }
    int format = machine->format;
    if (format == ACSMX2_SPARSE && (state == 0 || transitions > machine->sparse_max_row_nodes)) {
        format = ACSMX2_FULL;
    }
    int firsts[ACSMX2_ALPHABET_SIZE];
    int counts[ACSMX2_ALPHABET_SIZE];
    int bands = 0;
    size_t elements = ACSMX2_ROW_HEADER;
    switch (format) {
        case ACSMX2_FULL:
            elements += static_cast<size_t>(alphabet_size);
            break;
        case ACSMX2_SPARSE:
            elements += 1 + 2 * static_cast<size_t>(transitions);
            break;
        case ACSMX2_BANDED:
            elements += 2 + static_cast<size_t>(transitions != 0 ? last - first + 1 : 0);
            break;
        default:
            bands = FindBands(full, alphabet_size, machine->sparse_max_zeros, firsts, counts);
            elements += 1;
            for (int band = 0; band < bands; band++) {
                elements += 2 + static_cast<size_t>(counts[band]);
            }
            break;
    }
    auto* row = static_cast<uint32_t*>(RowAlloc(sizeof(uint32_t) * elements, sizeof(uint32_t)));
    if (row == nullptr) {
        return nullptr;
    }
    row[ACSMX2_ROW_FORMAT] = static_cast<uint32_t>(format);
    uint32_t* out = row + ACSMX2_ROW_HEADER;
    switch (format) {
        case ACSMX2_FULL:
            for (int key = 0; key < alphabet_size; key++) {
                *out++ = static_cast<uint32_t>(full[key]);
            }
            break;
        case ACSMX2_SPARSE:
            *out++ = static_cast<uint32_t>(transitions);
            for (int key = 0; key < alphabet_size; key++) {
                if (full[key] != 0) {
                    *out++ = static_cast<uint32_t>(key);
                    *out++ = static_cast<uint32_t>(full[key]);
                }
            }
            break;
        case ACSMX2_BANDED:
            row[kBandCount] = static_cast<uint32_t>(transitions != 0 ? last - first + 1 : 0);
            row[kBandFirst] = transitions != 0 ? static_cast<uint32_t>(first) : kNoBand;
            for (int key = first; transitions != 0 && key <= last; key++) {
                row[kBandStates + key - first] = static_cast<uint32_t>(full[key]);
            }
            break;
        default:
            *out++ = static_cast<uint32_t>(bands);
            for (int band = 0; band < bands; band++) {
                *out++ = static_cast<uint32_t>(counts[band]);
                *out++ = static_cast<uint32_t>(firsts[band]);
                for (int key = firsts[band]; key < firsts[band] + counts[band]; key++) {
                    *out++ = static_cast<uint32_t>(full[key]);
                }
            }
            break;
    }
    return row;
}

// The DFA row of `state` as a full row: for each byte, the trie transition
// of the first state on its fail chain (itself, its fail state, ..., the
// root) that has one, else 0 (the root).  `written` marks the bytes already
// taken for this state.  O(256 + the trie transitions along the chain).
void DfaRow(const Acsmx2Machine* machine, int state, int* full, int* written) {
    for (int key = 0; key < machine->alphabet_size; key++) {
        full[key] = 0;
    }
    for (int on_chain = state;; on_chain = machine->fail_states[on_chain]) {
        for (const Acsmx2Transition* node = machine->transitions[on_chain]; node != nullptr;
             node = node->next) {
            if (written[node->key] != state) {
                written[node->key] = state;
                full[node->key] = node->next_state;
            }
        }
        if (on_chain == 0) {
            return;
        }
    }
}

// Sparse, Banded and Sparse-Bands rows, made in state order so that the
// rows of one pattern's states lie near one another; each state's row comes
// from its fail chain, which needs no other row finished first.  -1 when a
// row cannot be allocated.
int ConvertToSmallRows(Acsmx2Machine* machine, int* scratch) {
    int alphabet_size = machine->alphabet_size;
    int* full = scratch;
    int* written = scratch + ACSMX2_ALPHABET_SIZE;
    for (int key = 0; key < alphabet_size; key++) {
        written[key] = -1;
    }
    for (int state = 0; state < machine->state_count; state++) {
        DfaRow(machine, state, full, written);
        int listed = 0;
        for (const Acsmx2Transition* node = machine->transitions[state]; node != nullptr;
             node = node->next) {
            listed++;
        }
        machine->transition_count += CountNonZero(full, alphabet_size) - listed;
        machine->rows[state] = MakeSmallRow(machine, state, full);
        if (machine->rows[state] == nullptr) {
            return -1;
        }
    }
    return 0;
}

void SetMatchFlag(Acsmx2Machine* machine, int state) {
    if (machine->full_rows == nullptr) {
        static_cast<uint32_t*>(machine->rows[state])[ACSMX2_ROW_MATCH] = 1;
    } else if (machine->state_size == 1) {
        static_cast<uint8_t*>(machine->rows[state])[ACSMX2_ROW_MATCH] = 1;
    } else if (machine->state_size == 2) {
        static_cast<uint16_t*>(machine->rows[state])[ACSMX2_ROW_MATCH] = 1;
    } else {
        static_cast<uint32_t*>(machine->rows[state])[ACSMX2_ROW_MATCH] = 1;
    }
}

// ---- Compile --------------------------------------------------------------

void ReleaseTransitions(Acsmx2Machine* machine) {
    if (machine->transitions == nullptr) {
        return;
    }
    for (int state = 0; state < machine->max_states; state++) {
        Acsmx2Transition* node = machine->transitions[state];
        while (node != nullptr) {
            Acsmx2Transition* next = node->next;
            CountedFree(node, sizeof(Acsmx2Transition), ACSMX2_MEM_TRANSITIONS);
            node = next;
        }
    }
    CountedFree(machine->transitions,
                sizeof(Acsmx2Transition*) * static_cast<size_t>(machine->max_states),
                ACSMX2_MEM_TRANSITIONS);
    machine->transitions = nullptr;
}

int ChooseStateSize(Acsmx2Machine* machine) {
    if (!machine->compress_states) {
        return 4;
    }
    if (machine->state_count <= kMaxOneByteStates) {
        summary.instances_1byte++;
        return 1;
    }
    if (machine->state_count <= kMaxTwoByteStates) {
        summary.instances_2byte++;
        return 2;
    }
    summary.instances_4byte++;
    return 4;
}

void BuildTrees(Acsmx2Machine* machine, BuildTreeCallback build, BuildTreeCallback negated) {
    for (int state = 0; state < machine->state_count; state++) {
        Acsmx2Pattern* head = machine->match_lists[state];
        if (head == nullptr) {
            continue;
        }
        for (const Acsmx2Pattern* entry = head; entry != nullptr; entry = entry->next) {
            if (entry->user_data == nullptr) {
                continue;
            }
            if (entry->negated) {
                negated(entry->user_data, &head->negated_list);
            } else {
                build(entry->user_data, &head->tree);
            }
        }
        build(nullptr, &head->tree);
    }
}

// Steps up to the finished rows; -1 on the first that fails.  `scratch`
// holds two full rows.
int BuildMachine(Acsmx2Machine* machine, int* scratch) {
    if (BuildTrie(machine) != 0) {
        return -1;
    }
    machine->state_count++;  // the root
    machine->state_size = ChooseStateSize(machine);
    size_t states = static_cast<size_t>(machine->state_count);
    machine->fail_states = static_cast<int*>(
        CountedAllocOrDie(sizeof(int) * states, ACSMX2_MEM_FAIL_STATES, "acsmCompile"));
    // The row-pointer array counts as rows of the state size.
    machine->rows = static_cast<void**>(calloc(states, sizeof(void*)));
    if (machine->rows == nullptr) {
        OutOfMemory("acsmCompile-NextState");
    }
    ChargeRows(sizeof(void*) * states, machine->state_size);
    StateQueue order = BuildNfa(machine);
    bool full = machine->format == ACSMX2_FULL || machine->format == ACSMX2_FULL_Q;
    int result = full ? ConvertToFullRows(machine, order) : ConvertToSmallRows(machine, scratch);
    QueueFree(&order);
    return result;
}

void AddToSummary(const Acsmx2Machine* machine) {
    summary.states += machine->state_count;
    summary.instances++;
    summary.transitions += machine->transition_count;
    summary.last = *machine;
}

}  // namespace

Acsmx2Machine* acsmx2New(void (*user_free)(void*), void (*tree_free)(void**),
                         void (*negated_free)(void**)) {
    for (int i = 0; i < ACSMX2_ALPHABET_SIZE; i++) {
        case_table[i] = static_cast<unsigned char>(toupper(i));
    }
    auto* machine = static_cast<Acsmx2Machine*>(
        CountedAllocOrDie(sizeof(Acsmx2Machine), ACSMX2_MEM_OTHER, "acsmNew"));
    machine->automaton = ACSMX2_DFA;
    machine->alphabet_size = ACSMX2_ALPHABET_SIZE;
    machine->sparse_max_row_nodes = kSparseMaxRowNodes;
    machine->sparse_max_zeros = kSparseBandsMaxZeros;
    machine->format = ACSMX2_FULL;
    machine->callbacks = {user_free, tree_free, negated_free};
    return machine;
}

int acsmx2SelectFormat(Acsmx2Machine* machine, unsigned format) {
    if (format > ACSMX2_FULL_Q) {
        return -1;
    }
    machine->format = static_cast<int>(format);
    return 0;
}

void acsmx2SetCompressStates(Acsmx2Machine* machine, int flag) {
    if (machine != nullptr) {
        machine->compress_states = flag;
    }
}

int acsmx2AddPattern(Acsmx2Machine* machine, const unsigned char* bytes, int length, int nocase,
                     int offset, int depth, int negated, void* user_data, int internal_id) {
    if (machine->compiled != 0 || length < 0 || (bytes == nullptr && length > 0)) {
        return -1;
    }
    auto* pattern = static_cast<Acsmx2Pattern*>(
        CountedAllocOrDie(sizeof(Acsmx2Pattern), ACSMX2_MEM_PATTERNS, "acsmAddPattern"));
    // One byte more than needed, so that an empty pattern still has blocks.
    size_t size = static_cast<size_t>(length) + 1;
    pattern->folded =
        static_cast<unsigned char*>(CountedAllocOrDie(size, ACSMX2_MEM_PATTERNS, "acsmAddPattern"));
    pattern->unfolded =
        static_cast<unsigned char*>(CountedAllocOrDie(size, ACSMX2_MEM_PATTERNS, "acsmAddPattern"));
    for (int i = 0; i < length; i++) {
        pattern->unfolded[i] = bytes[i];
        pattern->folded[i] = case_table[bytes[i]];
    }
    pattern->length = length;
    pattern->nocase = nocase;
    pattern->offset = offset;
    pattern->depth = depth;
    pattern->negated = negated;
    pattern->user_data = user_data;
    pattern->internal_id = internal_id;
    pattern->next = machine->patterns;
    machine->patterns = pattern;
    machine->pattern_count++;
    return 0;
}

int acsmx2Compile(Acsmx2Machine* machine, BuildTreeCallback build, BuildTreeCallback negated) {
    if (machine->compiled != 0) {
        return -1;
    }
    machine->compiled = -1;
    long pattern_bytes = 0;
    for (const Acsmx2Pattern* pattern = machine->patterns; pattern != nullptr;
         pattern = pattern->next) {
        pattern_bytes += pattern->length;
    }
    if (machine->max_states + pattern_bytes + 1 > INT_MAX) {
        return -1;  // state numbers are ints
    }
    machine->max_states += static_cast<int>(pattern_bytes) + 1;
    size_t slots = static_cast<size_t>(machine->max_states);
    machine->transitions = static_cast<Acsmx2Transition**>(CountedAllocOrDie(
        sizeof(Acsmx2Transition*) * slots, ACSMX2_MEM_TRANSITIONS, "acsmCompile"));
    machine->match_lists = static_cast<Acsmx2Pattern**>(
        CountedAllocOrDie(sizeof(Acsmx2Pattern*) * slots, ACSMX2_MEM_MATCH_LISTS, "acsmCompile"));
    int scratch[2 * ACSMX2_ALPHABET_SIZE];
    int result = BuildMachine(machine, scratch);
    ReleaseTransitions(machine);
    if (result != 0) {
        // Half an automaton would silently miss patterns: search nothing.
        return -1;
    }
    machine->compiled = 1;
    for (int state = 0; state < machine->state_count; state++) {
        if (machine->match_lists[state] != nullptr) {
            SetMatchFlag(machine, state);
            summary.match_states++;
        }
    }
    AddToSummary(machine);
    if (build != nullptr && negated != nullptr) {
        BuildTrees(machine, build, negated);
    }
    return 0;
}

int acsmx2CountPatterns(const Acsmx2Machine* machine) {
    return machine->pattern_count;
}

void acsmx2Destroy(Acsmx2Machine* machine) {
    if (machine == nullptr) {
        return;
    }
    const MatcherFreeCallbacks& callbacks = machine->callbacks;
    // A failed compile may stop before the state count names every state
    // that holds entries: walk every slot.
    for (int state = 0; machine->match_lists != nullptr && state < machine->max_states; state++) {
        Acsmx2Pattern* entry = machine->match_lists[state];
        while (entry != nullptr) {
            Acsmx2Pattern* next = entry->next;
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
    if (machine->rows != nullptr && machine->full_rows == nullptr) {
        for (int state = 0; state < machine->state_count; state++) {
            free(machine->rows[state]);
        }
    }
    Acsmx2Pattern* pattern = machine->patterns;
    while (pattern != nullptr) {
        Acsmx2Pattern* next = pattern->next;
        if (pattern->user_data != nullptr && callbacks.user_free != nullptr) {
            callbacks.user_free(pattern->user_data);
        }
        free(pattern->folded);
        free(pattern->unfolded);
        free(pattern);
        pattern = next;
    }
    free(machine->full_rows);
    free(machine->rows);
    free(machine->fail_states);
    free(machine->match_lists);
    free(machine);
}

void acsmx2ResetSummary() {
    memset(&summary, 0, sizeof summary);
    memset(&memory, 0, sizeof memory);
}

const Acsmx2Memory* acsmx2MemoryCounters() {
    return &memory;
}

const Acsmx2Summary* acsmx2SummaryCounters() {
    return &summary;
}

const unsigned char* acsmx2CaseTable() {
    return case_table;
}

void acsmx2FailAllocation(Acsmx2MemoryKind kind, long count) {
    failing_kind = kind;
    allocations_before_failure = count;
}
