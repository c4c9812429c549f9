// Optimized Aho-Corasick, searches and print-outs: one loop per storage
// format, and for Full and Full-Q one per state size, so that no step tests
// the format or the size; Full-Q's match queue; the summary of every
// compiled machine and the queue statistics.
//
// Cost per byte: one fold-table load and one row load (Full, Full-Q); plus a
// short scan of the row's pairs or bands (Sparse, Sparse-Bands) or a range
// test (Banded).  A state's match flag sits in the row the loop already
// holds, so states without matches cost nothing more.  Nothing allocates.
#include <cstdio>

#include "acsmx2.h"
#include "messages_alloc.h"

namespace {

// Sparse: count, then (byte, next) pairs.  Banded: count, first byte, next
// states.  Sparse-Bands: band count, then per band count, first byte, next
// states.
constexpr int kPairCount = ACSMX2_ROW_HEADER;
constexpr int kPairs = ACSMX2_ROW_HEADER + 1;
constexpr int kBandCount = ACSMX2_ROW_HEADER;
constexpr int kBandFirst = ACSMX2_ROW_HEADER + 1;
constexpr int kBandStates = ACSMX2_ROW_HEADER + 2;
constexpr int kBands = ACSMX2_ROW_HEADER + 1;
constexpr int kBandHeader = 2;  // count and first byte of one band

const char* const kFormatNames[] = {"Full", "Sparse", "Banded", "Sparse-Bands", "Full-Q"};
const char* const kAutomatonNames[] = {"TRIE", "NFA", "DFA"};

constexpr float kMegabyte = 1048576.0f;
constexpr float kKilobyte = 1024.0f;

inline int Report(const Acsmx2Pattern* head, int index, MatchCallback match, void* search_data) {
    return match(head->user_data, head->tree, index, search_data, head->negated_list);
}

// Full: the state before each byte is reported with the start of the match
// that ends at the byte before; the state after the last byte is reported
// after the loop, whatever its callback answers.
template <typename State>
int ScanFull(const Acsmx2Machine* machine, const unsigned char* text, int length,
             MatchCallback match, void* search_data, uint32_t* state_io) {
    const auto* rows = static_cast<const State*>(machine->full_rows);
    Acsmx2Pattern* const* lists = machine->match_lists;
    const unsigned char* fold = acsmx2CaseTable();
    uint32_t state = *state_io;
    int reports = 0;
    for (int position = 0; position < length; position++) {
        const State* row = rows + static_cast<size_t>(state) * ACSMX2_FULL_ROW_ELEMENTS;
        if (row[ACSMX2_ROW_MATCH] != 0) {
            const Acsmx2Pattern* head = lists[state];
            reports++;
            if (Report(head, position - head->length, match, search_data) > 0) {
                *state_io = state;
                return reports;
            }
        }
        state = row[ACSMX2_ROW_HEADER + fold[text[position]]];
    }
    if (const Acsmx2Pattern* head = lists[state]; head != nullptr) {
        Report(head, length - head->length, match, search_data);
        reports++;
    }
    *state_io = state;
    return reports;
}

// Full-Q: the Full steps, each match state's head offered to the queue.
template <typename State>
int ScanFullQueued(Acsmx2Machine* machine, const unsigned char* text, int length,
                   MatchCallback match, void* search_data, uint32_t* state_io) {
    const auto* rows = static_cast<const State*>(machine->full_rows);
    Acsmx2Pattern* const* lists = machine->match_lists;
    const unsigned char* fold = acsmx2CaseTable();
    MatchQueue* queue = &machine->queue;
    MatchQueueReset(queue);
    uint32_t state = *state_io;
    for (int position = 0; position < length; position++) {
        const State* row = rows + static_cast<size_t>(state) * ACSMX2_FULL_ROW_ELEMENTS;
        if (row[ACSMX2_ROW_MATCH] != 0 && acsmx2MatchQueueAdd(queue, lists[state]) != 0 &&
            acsmx2MatchQueueFlush(queue, match, search_data) != 0) {
            *state_io = state;
            return 1;
        }
        state = row[ACSMX2_ROW_HEADER + fold[text[position]]];
    }
    *state_io = state;
    if (lists[state] != nullptr) {
        acsmx2MatchQueueAdd(queue, lists[state]);
    }
    return acsmx2MatchQueueFlush(queue, match, search_data);
}

// Banded: as Full over rows of one band.  A search that runs to its end
// stores its state only when the last report asks to stop.
int ScanBanded(const Acsmx2Machine* machine, const unsigned char* text, int length,
               MatchCallback match, void* search_data, uint32_t* state_io) {
    void* const* rows = machine->rows;
    Acsmx2Pattern* const* lists = machine->match_lists;
    const unsigned char* fold = acsmx2CaseTable();
    uint32_t state = *state_io;
    int reports = 0;
    for (int position = 0; position < length; position++) {
        const auto* row = static_cast<const uint32_t*>(rows[state]);
        if (row[ACSMX2_ROW_MATCH] != 0) {
            const Acsmx2Pattern* head = lists[state];
            reports++;
            if (Report(head, position - head->length, match, search_data) > 0) {
                *state_io = state;
                return reports;
            }
        }
        // A band without transitions starts at 0xffffffff: every byte misses.
        uint32_t in_band = fold[text[position]] - row[kBandFirst];
        state = in_band < row[kBandCount] ? row[kBandStates + in_band] : 0;
    }
    if (const Acsmx2Pattern* head = lists[state]; head != nullptr) {
        reports++;
        if (Report(head, length - head->length, match, search_data) > 0) {
            *state_io = state;
        }
    }
    return reports;
}

// The next state of a Sparse-format machine's row, by the row's own format.
inline uint32_t SparseNext(const uint32_t* row, uint32_t key) {
    switch (row[ACSMX2_ROW_FORMAT]) {
        case ACSMX2_FULL:
            return row[ACSMX2_ROW_HEADER + key];
        case ACSMX2_SPARSE: {
            // In order, stopping at the first byte above the key: a sequential
            // walk through the row, which halving (one cache line per probe)
            // measured slower.
            const uint32_t* pair = row + kPairs;
            for (uint32_t i = 0; i < row[kPairCount] && pair[0] <= key; i++, pair += 2) {
                if (pair[0] == key) {
                    return pair[1];
                }
            }
            return 0;
        }
        case ACSMX2_BANDED: {
            uint32_t in_band = key - row[kBandFirst];
            return in_band < row[kBandCount] ? row[kBandStates + in_band] : 0;
        }
        case ACSMX2_SPARSE_BANDS: {
            const uint32_t* band = row + kBands;
            for (uint32_t i = 0; i < row[kBandCount] && key >= band[1]; i++) {
                if (key < band[1] + band[0]) {
                    return band[kBandHeader + key - band[1]];
                }
                band += kBandHeader + band[0];
            }
            return 0;
        }
        default:
            return 0;
    }
}

// Sparse and Sparse-Bands: the state after each byte is reported with the
// start of the match that ends at that byte.
int ScanSparse(const Acsmx2Machine* machine, const unsigned char* text, int length,
               MatchCallback match, void* search_data, uint32_t* state_io) {
    void* const* rows = machine->rows;
    Acsmx2Pattern* const* lists = machine->match_lists;
    const unsigned char* fold = acsmx2CaseTable();
    uint32_t state = *state_io;
    int reports = 0;
    for (int position = 0; position < length; position++) {
        state = SparseNext(static_cast<const uint32_t*>(rows[state]), fold[text[position]]);
        if (static_cast<const uint32_t*>(rows[state])[ACSMX2_ROW_MATCH] != 0) {
            const Acsmx2Pattern* head = lists[state];
            reports++;
            if (Report(head, position + 1 - head->length, match, search_data) > 0) {
                *state_io = state;
                return reports;
            }
        }
    }
    *state_io = state;
    return reports;
}

void PrintMemoryLine(const char* label, int64_t bytes, float unit) {
    if (bytes > 0) {
        ReportInfo("%s%.2f\n", label, static_cast<double>(static_cast<float>(bytes) / unit));
    }
}

void PrintMemory(const Acsmx2Memory& counters, bool compress) {
    bool megabytes = counters.total > static_cast<int64_t>(kMegabyte) - 1;
    float unit = megabytes ? kMegabyte : kKilobyte;
    ReportInfo(megabytes ? "| Memory (MB)       : %.2f\n" : "| Memory (KB)       : %.2f\n",
               static_cast<double>(static_cast<float>(counters.total) / unit));
    PrintMemoryLine(
        megabytes ? "|   Patterns        : " : "|   Pattern         : ", counters.patterns, unit);
    PrintMemoryLine("|   Match Lists     : ", counters.match_lists, unit);
    PrintMemoryLine("|   Transitions     : ", counters.transitions, unit);
    PrintMemoryLine("|   Fail States     : ", counters.fail_states, unit);
    if (counters.rows <= 0) {
        return;
    }
    if (compress) {
        ReportInfo("|   DFA\n");
        ReportInfo("|     1 byte states : %.2f\n",
                   static_cast<double>(static_cast<float>(counters.rows_1byte) / unit));
        ReportInfo("|     2 byte states : %.2f\n",
                   static_cast<double>(static_cast<float>(counters.rows_2byte) / unit));
        ReportInfo("|     4 byte states : %.2f\n",
                   static_cast<double>(static_cast<float>(counters.rows_4byte) / unit));
    } else {
        ReportInfo("|   DFA             : %.2f\n",
                   static_cast<double>(static_cast<float>(counters.rows) / unit));
    }
}

}  // namespace

int acsmx2Scan(Acsmx2Machine* machine, const unsigned char* text, int length, MatchCallback match,
               void* search_data, uint32_t* state) {
    if (state == nullptr || machine->compiled != 1 || length < 0) {
        return 0;
    }
    if (*state >= static_cast<uint32_t>(machine->state_count)) {
        *state = 0;
    }
    switch (machine->format) {
        case ACSMX2_FULL:
            if (machine->state_size == 1) {
                return ScanFull<uint8_t>(machine, text, length, match, search_data, state);
            }
            if (machine->state_size == 2) {
                return ScanFull<uint16_t>(machine, text, length, match, search_data, state);
            }
            return ScanFull<uint32_t>(machine, text, length, match, search_data, state);
        case ACSMX2_FULL_Q:
            if (machine->state_size == 1) {
                return ScanFullQueued<uint8_t>(machine, text, length, match, search_data, state);
            }
            if (machine->state_size == 2) {
                return ScanFullQueued<uint16_t>(machine, text, length, match, search_data, state);
            }
            return ScanFullQueued<uint32_t>(machine, text, length, match, search_data, state);
        case ACSMX2_BANDED:
            return ScanBanded(machine, text, length, match, search_data, state);
        default:
            return ScanSparse(machine, text, length, match, search_data, state);
    }
}

int acsmx2MatchQueueAdd(MatchQueue* queue, Acsmx2Pattern* head) {
    return MatchQueueAdd(queue, head);
}

int acsmx2MatchQueueFlush(MatchQueue* queue, MatchCallback match, void* search_data) {
    return MatchQueueFlush(queue, [match, search_data](void* queued) {
        return Report(static_cast<const Acsmx2Pattern*>(queued), 0, match, search_data);
    });
}

int acsmx2ShowInfo(const Acsmx2Machine* machine) {
    (void)machine;
    return 0;
}

int acsmx2ShowSummary() {
    const Acsmx2Summary& s = *acsmx2SummaryCounters();
    if (s.states == 0) {
        return 0;
    }
    const Acsmx2Machine& last = s.last;
    bool compress = last.compress_states != 0;
    ReportInfo("+- [ Aho-Corasick Summary ] -------------------------------------\n");
    ReportInfo("| Storage Format    : %s \n", kFormatNames[last.format]);
    ReportInfo("| Finite Automaton  : %s\n", kAutomatonNames[last.automaton]);
    ReportInfo("| Alphabet Size     : %d Chars\n", last.alphabet_size);
    if (compress) {
        ReportInfo("| Sizeof State      : Variable (1,2,4 bytes)\n");
    } else {
        ReportInfo("| Sizeof State      : %d bytes\n", static_cast<int>(sizeof(uint32_t)));
    }
    ReportInfo("| Instances         : %u\n", s.instances);
    if (compress) {
        ReportInfo("|     1 byte states : %u\n", s.instances_1byte);
        ReportInfo("|     2 byte states : %u\n", s.instances_2byte);
        ReportInfo("|     4 byte states : %u\n", s.instances_4byte);
    }
    ReportInfo("| Characters        : %u\n", s.characters);
    ReportInfo("| States            : %d\n", s.states);
    ReportInfo("| Transitions       : %d\n", s.transitions);
    ReportInfo("| State Density     : %.1f%%\n",
               100.0 * s.transitions / (static_cast<double>(last.alphabet_size) * s.states));
    ReportInfo("| Patterns          : %u\n", s.patterns);
    ReportInfo("| Match States      : %d\n", s.match_states);
    PrintMemory(*acsmx2MemoryCounters(), compress);
    ReportInfo("+----------------------------------------------------------------\n");
    return 0;
}

void acsmx2ShowQueueStats(const MultiSearchQueueStats* stats) {
    if (stats == nullptr || stats->max_queue_fill == 0) {
        return;
    }
    ReportInfo("mpse: queue size     = %d, max possible = %d\n",
               static_cast<int>(stats->max_queue_fill), static_cast<int>(MATCH_QUEUE_SIZE));
    ReportInfo("mpse: queue flushes  = %d \n", static_cast<int>(stats->flushes));
    ReportInfo("mpse: queue inserts  = %d \n", static_cast<int>(stats->inserts));
    ReportInfo("mpse: queue uinserts = %d \n", static_cast<int>(stats->unique_inserts));
}

namespace {

Acsmx2Machine* Machine(void* matcher) {
    return static_cast<Acsmx2Machine*>(matcher);
}
const Acsmx2Machine* Machine(const void* matcher) {
    return static_cast<const Acsmx2Machine*>(matcher);
}

}  // namespace

const MultiSearchOps ACSMX2_OPS = {
    .create = [](const MatcherFreeCallbacks* callbacks, int format) -> void* {
        Acsmx2Machine* machine =
            acsmx2New(callbacks->user_free, callbacks->tree_free, callbacks->negated_free);
        acsmx2SelectFormat(machine, static_cast<unsigned>(format));
        return machine;
    },
    .add_pattern =
        [](void* matcher, const unsigned char* pattern, int length, int nocase, int offset,
           int depth, int negated, void* user_data, int internal_id) {
            return acsmx2AddPattern(Machine(matcher), pattern, length, nocase, offset, depth,
                                    negated, user_data, internal_id);
        },
    .compile =
        [](void* matcher, BuildTreeCallback build, BuildTreeCallback negated) {
            return acsmx2Compile(Machine(matcher), build, negated);
        },
    .search =
        [](void* matcher, const unsigned char* text, int length, MatchCallback match,
           void* search_data, uint32_t* state) {
            return acsmx2Scan(Machine(matcher), text, length, match, search_data, state);
        },
    .destroy = [](void* matcher) { acsmx2Destroy(Machine(matcher)); },
    .pattern_count = [](const void* matcher) { return acsmx2CountPatterns(Machine(matcher)); },
    .print_info = [](const void* matcher) { acsmx2ShowInfo(Machine(matcher)); },
    // Only the two Full formats have state numbers to narrow.
    .set_option =
        [](void* matcher, int flag) {
            Acsmx2Machine* machine = Machine(matcher);
            if (machine->format == ACSMX2_FULL || machine->format == ACSMX2_FULL_Q) {
                acsmx2SetCompressStates(machine, flag);
            }
        },
    .set_queue_stats = [](void* matcher,
                          MultiSearchQueueStats* stats) { Machine(matcher)->queue.stats = stats; },
    .reset_summary = acsmx2ResetSummary,
    .print_summary = [] { acsmx2ShowSummary(); },
    .print_queue_stats = acsmx2ShowQueueStats,
};
