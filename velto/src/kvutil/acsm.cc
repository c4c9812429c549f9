// Standard Aho-Corasick: the keyword trie in a table of full rows, its fail
// states breadth first with the fail states' match lists folded into every
// state, the rows completed from the fail states, and the search over them.
//
// The compile is O(states x 256); the search one row load and one list test
// per byte.
#include "acsm.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

unsigned char case_table[ACSM_ALPHABET_SIZE];
unsigned char text_buffer[ACSM_TEXT_BUFFER_SIZE];

[[noreturn]] void OutOfMemory(const char* where) {
    fprintf(stderr, "ACSM-No Memory: %s!\n", where);
    exit(1);
}

void* AllocOrDie(size_t size, const char* where) {
    void* block = calloc(1, size);
    if (block == nullptr) {
        OutOfMemory(where);
    }
    return block;
}

// First-in first-out queue of state numbers; every state is queued at most
// once per walk.
struct StateQueue {
    int* states;
    int head;
    int tail;
};

StateQueue QueueNew(int slots) {
    return {static_cast<int*>(AllocOrDie(sizeof(int) * static_cast<size_t>(slots), "queue_add")), 0,
            0};
}

void queue_add(StateQueue* queue, int state) {
    queue->states[queue->tail++] = state;
}

// The head of the queue, or 0 when it is empty.
int acsmQueueTake(StateQueue* queue) {
    return queue->head < queue->tail ? queue->states[queue->head++] : 0;
}

bool QueueEmpty(const StateQueue* queue) {
    return queue->head == queue->tail;
}

// A copy of `pattern` at the head of the state's match list; a copy shares
// the pattern's user data.
void PushMatchEntry(AcsmMachine* machine, int state, const AcsmPattern* pattern,
                    const char* where) {
    auto* entry = static_cast<AcsmPattern*>(AllocOrDie(sizeof(AcsmPattern), where));
    *entry = *pattern;
    entry->tree = nullptr;
    entry->negated_list = nullptr;
    entry->next = machine->states[state].match_list;
    machine->states[state].match_list = entry;
}

void BuildTrie(AcsmMachine* machine) {
    AcsmState* states = machine->states;
    for (const AcsmPattern* pattern = machine->patterns; pattern != nullptr;
         pattern = pattern->next) {
        int state = 0;
        int i = 0;
        for (; i < pattern->length; i++) {
            int next = states[state].next_state[pattern->folded[i]];
            if (next == ACSM_FAIL_STATE) {
                break;
            }
            state = next;
        }
        for (; i < pattern->length; i++) {
            machine->state_count++;
            states[state].next_state[pattern->folded[i]] = machine->state_count;
            state = machine->state_count;
        }
        // The first entry takes over the pattern's reference.
        PushMatchEntry(machine, state, pattern, "AddMatchListEntry");
    }
    for (int& next : states[0].next_state) {
        if (next == ACSM_FAIL_STATE) {
            next = 0;  // the root loops to itself on every other byte
        }
    }
}

void CopyMatchEntries(AcsmMachine* machine, int state, int fail) {
    for (const AcsmPattern* entry = machine->states[fail].match_list; entry != nullptr;
         entry = entry->next) {
        PushMatchEntry(machine, state, entry, "CopyMatchListEntry");
        entry->shared->ref_count++;
    }
}

// Fail states breadth first; each state takes copies of its fail state's
// match list, which is complete because the fail state is shallower.  The
// root's children copy the root's list too: an empty pattern ends in a
// suffix of every state.
void BuildFailStates(AcsmMachine* machine, StateQueue* queue) {
    AcsmState* states = machine->states;
    for (int key = 0; key < ACSM_ALPHABET_SIZE; key++) {
        int state = states[0].next_state[key];
        if (state != 0) {
            queue_add(queue, state);
            states[state].fail_state = 0;
            CopyMatchEntries(machine, state, 0);
        }
    }
    while (!QueueEmpty(queue)) {
        int parent = acsmQueueTake(queue);
        for (int key = 0; key < ACSM_ALPHABET_SIZE; key++) {
            int state = states[parent].next_state[key];
            if (state == ACSM_FAIL_STATE) {
                continue;
            }
            queue_add(queue, state);
            int fail = states[parent].fail_state;
            while (states[fail].next_state[key] == ACSM_FAIL_STATE) {
                fail = states[fail].fail_state;
            }
            fail = states[fail].next_state[key];
            states[state].fail_state = fail;
            CopyMatchEntries(machine, state, fail);
        }
    }
}

// Every missing transition takes the fail state's, breadth first so that
// the fail state's row is already full.
void CompleteRows(AcsmMachine* machine, StateQueue* queue) {
    AcsmState* states = machine->states;
    for (int key = 0; key < ACSM_ALPHABET_SIZE; key++) {
        if (states[0].next_state[key] != 0) {
            queue_add(queue, states[0].next_state[key]);
        }
    }
    while (!QueueEmpty(queue)) {
        AcsmState& row = states[acsmQueueTake(queue)];
        const AcsmState& fail = states[row.fail_state];
        for (int key = 0; key < ACSM_ALPHABET_SIZE; key++) {
            if (row.next_state[key] != ACSM_FAIL_STATE) {
                queue_add(queue, row.next_state[key]);
            } else {
                row.next_state[key] = fail.next_state[key];
            }
        }
    }
}

void BuildTrees(AcsmMachine* machine, BuildTreeCallback build, BuildTreeCallback negated) {
    for (int state = 0; state < machine->max_states; state++) {
        AcsmPattern* head = machine->states[state].match_list;
        if (head == nullptr) {
            continue;
        }
        for (const AcsmPattern* entry = head; entry != nullptr; entry = entry->next) {
            void* user_data = entry->shared->user_data;
            if (user_data == nullptr) {
                continue;
            }
            if (entry->negated) {
                negated(user_data, &head->negated_list);
            } else {
                build(user_data, &head->tree);
            }
        }
        build(nullptr, &head->tree);
    }
}

void ReleaseUserData(const AcsmMachine* machine, AcsmUserData* shared) {
    if (--shared->ref_count > 0) {
        return;
    }
    if (shared->user_data != nullptr && machine->callbacks.user_free != nullptr) {
        machine->callbacks.user_free(shared->user_data);
    }
    free(shared);
}

}  // namespace

AcsmMachine* acsmNew(void (*user_free)(void*), void (*tree_free)(void**),
                     void (*negated_free)(void**)) {
    for (int i = 0; i < ACSM_ALPHABET_SIZE; i++) {
        case_table[i] = static_cast<unsigned char>(toupper(i));
    }
    auto* machine = static_cast<AcsmMachine*>(AllocOrDie(sizeof(AcsmMachine), "acsmNew"));
    machine->callbacks = {user_free, tree_free, negated_free};
    return machine;
}

int acsmAddPattern(AcsmMachine* machine, const unsigned char* bytes, int length, int nocase,
                   int offset, int depth, int negated, void* user_data, int internal_id) {
    if (machine->compiled || length < 0 || (bytes == nullptr && length > 0)) {
        return -1;
    }
    auto* pattern = static_cast<AcsmPattern*>(AllocOrDie(sizeof(AcsmPattern), "acsmAddPattern"));
    // One byte more than needed, so that an empty pattern still has blocks.
    size_t size = static_cast<size_t>(length) + 1;
    pattern->folded = static_cast<unsigned char*>(AllocOrDie(size, "acsmAddPattern"));
    pattern->unfolded = static_cast<unsigned char*>(AllocOrDie(size, "acsmAddPattern"));
    for (int i = 0; i < length; i++) {
        pattern->unfolded[i] = bytes[i];
        pattern->folded[i] = case_table[bytes[i]];
    }
    pattern->shared =
        static_cast<AcsmUserData*>(AllocOrDie(sizeof(AcsmUserData), "acsmAddPattern"));
    pattern->shared->ref_count = 1;
    pattern->shared->user_data = user_data;
    pattern->length = length;
    pattern->nocase = nocase;
    pattern->offset = offset;
    pattern->depth = depth;
    pattern->negated = negated;
    pattern->internal_id = internal_id;
    pattern->next = machine->patterns;
    machine->patterns = pattern;
    machine->pattern_count++;
    return 0;
}

int acsmCompile(AcsmMachine* machine, BuildTreeCallback build, BuildTreeCallback negated) {
    if (machine->compiled) {
        return -1;
    }
    long max_states = 1;
    for (const AcsmPattern* pattern = machine->patterns; pattern != nullptr;
         pattern = pattern->next) {
        max_states += pattern->length;
    }
    if (max_states > INT_MAX) {
        OutOfMemory("acsmCompile");  // no table of that many rows can be had
    }
    machine->compiled = 1;
    machine->max_states = static_cast<int>(max_states);
    machine->states = static_cast<AcsmState*>(
        AllocOrDie(sizeof(AcsmState) * static_cast<size_t>(max_states), "acsmCompile"));
    for (int state = 0; state < machine->max_states; state++) {
        for (int& next : machine->states[state].next_state) {
            next = ACSM_FAIL_STATE;
        }
    }
    machine->state_count = 0;
    BuildTrie(machine);
    StateQueue queue = QueueNew(machine->max_states);
    BuildFailStates(machine, &queue);
    queue.head = queue.tail = 0;
    CompleteRows(machine, &queue);
    free(queue.states);
    if (build != nullptr && negated != nullptr) {
        BuildTrees(machine, build, negated);
    }
    return 0;
}

int acsmScan(AcsmMachine* machine, const unsigned char* text, int length, MatchCallback match,
             void* search_data, uint32_t* state) {
    if (state == nullptr || machine->states == nullptr || length <= 0) {
        return 0;
    }
    const AcsmState* states = machine->states;
    uint32_t current = *state < static_cast<uint32_t>(machine->max_states) ? *state : 0;
    int reports = 0;
    // Longer texts are searched in buffer-sized pieces, the state and the
    // position carried across, so that nothing is lost at a cut.
    for (int start = 0; start < length; start += ACSM_TEXT_BUFFER_SIZE) {
        int piece = length - start < ACSM_TEXT_BUFFER_SIZE ? length - start : ACSM_TEXT_BUFFER_SIZE;
        for (int i = 0; i < piece; i++) {
            text_buffer[i] = case_table[text[start + i]];
        }
        for (int i = 0; i < piece; i++) {
            current = static_cast<uint32_t>(states[current].next_state[text_buffer[i]]);
            const AcsmPattern* head = states[current].match_list;
            if (head == nullptr) {
                continue;
            }
            reports++;
            if (match(head->shared->user_data, head->tree, start + i + 1 - head->length,
                      search_data, head->negated_list) > 0) {
                *state = current;
                return reports;
            }
        }
    }
    *state = current;
    return reports;
}

int acsmCountPatterns(const AcsmMachine* machine) {
    return machine->pattern_count;
}

int acsmShowInfo(const AcsmMachine* machine) {
    (void)machine;
    return 0;
}

int acsmShowSummary() {
    return 0;
}

void acsmDestroy(AcsmMachine* machine) {
    if (machine == nullptr) {
        return;
    }
    const MatcherFreeCallbacks& callbacks = machine->callbacks;
    for (int state = 0; machine->states != nullptr && state < machine->max_states; state++) {
        AcsmPattern* entry = machine->states[state].match_list;
        while (entry != nullptr) {
            AcsmPattern* next = entry->next;
            ReleaseUserData(machine, entry->shared);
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
    free(machine->states);
    AcsmPattern* pattern = machine->patterns;
    while (pattern != nullptr) {
        AcsmPattern* next = pattern->next;
        if (!machine->compiled) {
            ReleaseUserData(machine, pattern->shared);  // no entry took its reference
        }
        free(pattern->folded);
        free(pattern->unfolded);
        free(pattern);
        pattern = next;
    }
    free(machine);
}

namespace {

AcsmMachine* Machine(void* matcher) {
    return static_cast<AcsmMachine*>(matcher);
}
const AcsmMachine* Machine(const void* matcher) {
    return static_cast<const AcsmMachine*>(matcher);
}

}  // namespace

const MultiSearchOps ACSM_OPS = {
    .create = [](const MatcherFreeCallbacks* callbacks, int) -> void* {
        return acsmNew(callbacks->user_free, callbacks->tree_free, callbacks->negated_free);
    },
    .add_pattern =
        [](void* matcher, const unsigned char* pattern, int length, int nocase, int offset,
           int depth, int negated, void* user_data, int internal_id) {
            return acsmAddPattern(Machine(matcher), pattern, length, nocase, offset, depth, negated,
                                  user_data, internal_id);
        },
    .compile =
        [](void* matcher, BuildTreeCallback build, BuildTreeCallback negated) {
            return acsmCompile(Machine(matcher), build, negated);
        },
    .search =
        [](void* matcher, const unsigned char* text, int length, MatchCallback match,
           void* search_data, uint32_t* state) {
            return acsmScan(Machine(matcher), text, length, match, search_data, state);
        },
    .destroy = [](void* matcher) { acsmDestroy(Machine(matcher)); },
    .pattern_count = [](const void* matcher) { return acsmCountPatterns(Machine(matcher)); },
    .print_info = [](const void* matcher) { acsmShowInfo(Machine(matcher)); },
    .set_option = nullptr,
    .reset_summary = [] {},  // it keeps no statistics
    .print_summary = [] { acsmShowSummary(); },
    .print_queue_stats = nullptr,
};
