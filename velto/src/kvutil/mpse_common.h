// What every multi-pattern matcher shares with its owner: the callbacks that
// attach option trees to match states and report them, and the queued
// reporting that folds repeated match states of one search window into one
// report.
//
// The owner (the detection engine, the string finder) hands its user data,
// trees and negated lists through these callbacks; they are opaque to the
// matchers.  Nothing here allocates.
#pragma once

#include <cstdint>

// Reports one match state.  `user_data` is that of the state's head pattern,
// `tree` and `negated_list` the head's slots, `index` the start of the match
// in the searched text (0 in the queued modes), `search_data` what the caller
// passed to the search.  A result above 0 ends the search at once; 0 or a
// negative result lets it go on.
using MatchCallback = int (*)(void* user_data, void* tree, int index, void* search_data,
                              void* negated_list);

// Called while compiling, for every pattern of a match state: `user_data` is
// the pattern's (absent for the final call that finishes a state's tree) and
// `slot` the address of the state's tree or negated-list slot.  The result is
// ignored.
using BuildTreeCallback = int (*)(void* user_data, void** slot);

// Release callbacks kept by a matcher and called when it is destroyed; any of
// them may be absent.
struct MatcherFreeCallbacks {
    void (*user_free)(void* user_data);
    void (*tree_free)(void** tree_slot);
    void (*negated_free)(void** negated_list_slot);
};

// The operations of one matcher family, as the front end (mpse.cc) calls
// them; each family exports one constant record and the front end's method
// table points every method number the family serves at it.  `matcher` is
// the record `create` returned.
struct MultiSearchQueueStats;

struct MultiSearchOps {
    // New empty matcher of the method's variant (its method-table row): for
    // a family with both reporting modes 1 the queued one, 0 the immediate
    // one; for the optimized Aho-Corasick the storage format.  nullptr when
    // memory runs out.
    void* (*create)(const MatcherFreeCallbacks* callbacks, int variant);
    int (*add_pattern)(void* matcher, const unsigned char* pattern, int length, int nocase,
                       int offset, int depth, int negated, void* user_data, int internal_id);
    int (*compile)(void* matcher, BuildTreeCallback build, BuildTreeCallback negated);
    int (*search)(void* matcher, const unsigned char* text, int length, MatchCallback match,
                  void* search_data, uint32_t* state);
    void (*destroy)(void* matcher);
    int (*pattern_count)(const void* matcher);
    void (*print_info)(const void* matcher);  // nullptr: the family prints no box
    void (*set_option)(void* matcher, int flag);  // nullptr: the family takes none
    // Where the matcher's queue statistics go (nullptr: none kept); nullptr
    // for a family that never queues.
    void (*set_queue_stats)(void* matcher, MultiSearchQueueStats* stats);
    // Process-wide summaries of every matcher of the family.
    void (*reset_summary)();
    void (*print_summary)();
    void (*print_queue_stats)(const MultiSearchQueueStats* stats);  // nullptr: never queues
};

// Queue statistics of the queued matchers; a configuration keeps one record
// for the matchers of its port groups (MultiSearchSetQueueStats).
struct MultiSearchQueueStats {
    uint32_t max_queue_fill;
    uint64_t flushes;
    uint64_t inserts;
    uint64_t unique_inserts;
};

// Match-state heads are folded into one report while fewer than this many
// distinct ones are waiting.
inline constexpr uint32_t MATCH_QUEUE_SIZE = 32;

struct MatchQueue {
    MultiSearchQueueStats* stats;  // nullptr: none kept
    uint32_t count;
    uint32_t full_count;  // fill-ups in the current search
    void* heads[MATCH_QUEUE_SIZE];
};

// Starts a search with an empty queue.
inline void MatchQueueReset(MatchQueue* queue) {
    queue->count = 0;
    queue->full_count = 0;
}

// Reports every waiting head in queue order through `report(head)` (which
// answers the match callback's result) and empties the queue.  Returns 1 when
// a report asked to stop (the rest of the queue is dropped), else 0.  The
// statistics go to the queue's record, when it has one.
template <typename Report>
int MatchQueueFlush(MatchQueue* queue, Report&& report) {
    if (queue->stats != nullptr) {
        MultiSearchQueueStats* stats = queue->stats;
        if (queue->count > stats->max_queue_fill) {
            stats->max_queue_fill = queue->count;
        }
        // The running number of fill-ups of this search, at every flush.
        stats->flushes += queue->full_count;
    }
    for (uint32_t i = 0; i < queue->count; i++) {
        if (report(queue->heads[i]) > 0) {
            queue->count = 0;
            return 1;
        }
    }
    queue->count = 0;
    return 0;
}

// Offers one match-state head; a head already waiting is not queued twice.
// Returns 1 when the queue has just filled up (the caller flushes it), else 0.
inline int MatchQueueAdd(MatchQueue* queue, void* head) {
    MultiSearchQueueStats* stats = queue->stats;
    if (stats != nullptr) {
        stats->inserts++;
    }
    // Newest first: a state just reached is the likeliest to come again.
    for (uint32_t i = queue->count; i > 0; i--) {
        if (queue->heads[i - 1] == head) {
            return 0;
        }
    }
    if (stats != nullptr) {
        stats->unique_inserts++;
    }
    if (queue->count < MATCH_QUEUE_SIZE) {
        queue->heads[queue->count++] = head;
    }
    if (queue->count == MATCH_QUEUE_SIZE) {
        queue->full_count++;
        return 1;
    }
    return 0;
}

// MatchQueueAdd, flushing the queue when it fills up.  Returns 1 when a
// report of that flush asked to stop, else 0.
template <typename Report>
inline int MatchQueueOffer(MatchQueue* queue, void* head, Report&& report) {
    return MatchQueueAdd(queue, head) != 0 ? MatchQueueFlush(queue, report) : 0;
}
