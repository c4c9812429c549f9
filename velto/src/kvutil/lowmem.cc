// Low-memory keyword trie: building the sibling/child trie and the skip
// table, walking it from start positions, and the immediate and queued
// searches.
//
// A walk costs one sibling-chain scan per text byte it follows, at most the
// longest pattern's length in bytes; the immediate search starts a walk only
// where the skip table cannot rule a match out.
#include "lowmem.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "messages_alloc.h"

namespace {

unsigned char case_table[LOWMEM_ALPHABET_SIZE];
bool case_table_ready = false;
uint32_t bytes_allocated = 0;
unsigned char text_buffer[LOWMEM_TEXT_BUFFER_SIZE];

// Allocations to go before the test hook fails one; negative: none fails.
long allocations_before_failure = -1;

// Zero-filled block counted into the byte count; nullptr when memory runs
// out.
void* LowmemAlloc(size_t size) {
    if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) {
        return nullptr;
    }
    void* block = calloc(1, size);
    if (block != nullptr) {
        bytes_allocated += static_cast<uint32_t>(size);
    }
    return block;
}

LowmemNode* NewNode(int byte) {
    auto* node = static_cast<LowmemNode*>(LowmemAlloc(sizeof(LowmemNode)));
    if (node != nullptr) {
        node->byte = byte;
    }
    return node;
}

// Links the pattern's nodes from `link` on for bytes `from` onward, each the
// first child of the one before; the last one, or nullptr when a node cannot
// be allocated (the nodes made stay linked).
LowmemNode* AddChain(LowmemNode** link, const LowmemPattern* pattern, int from) {
    LowmemNode* node = nullptr;
    for (int i = from; i < pattern->length; i++) {
        node = NewNode(pattern->folded[i]);
        if (node == nullptr) {
            return nullptr;
        }
        *link = node;
        link = &node->child;
    }
    return node;
}

// The node the pattern ends at, made where missing; nullptr when a node
// cannot be allocated.
LowmemNode* PlacePattern(LowmemTrie* trie, const LowmemPattern* pattern) {
    LowmemNode** link = &trie->roots[pattern->folded[0]];
    for (int i = 0;;) {
        while (*link != nullptr && (*link)->byte != pattern->folded[i]) {
            link = &(*link)->sibling;  // a missing byte is linked as the last sibling
        }
        if (*link == nullptr) {
            return AddChain(link, pattern, i);
        }
        if (++i == pattern->length) {
            return *link;
        }
        link = &(*link)->child;
    }
}

void BuildSkipTable(LowmemTrie* trie) {
    trie->shortest = LOWMEM_MAX_SHORTEST;
    for (const LowmemPattern* pattern = trie->patterns; pattern != nullptr;
         pattern = pattern->next) {
        if (pattern->length < trie->shortest) {
            trie->shortest = pattern->length;
        }
    }
    for (int16_t& entry : trie->skip) {
        entry = static_cast<int16_t>(trie->shortest);
    }
    // A byte that is byte i of some pattern's first `shortest` bytes may be
    // where that pattern starts shortest - 1 - i positions earlier.
    for (const LowmemPattern* pattern = trie->patterns; pattern != nullptr;
         pattern = pattern->next) {
        for (int i = 0; i < trie->shortest; i++) {
            int16_t& entry = trie->skip[pattern->folded[i]];
            entry = static_cast<int16_t>(entry < trie->shortest - 1 - i ? entry
                                                                        : trie->shortest - 1 - i);
        }
    }
}

void BuildNodeTree(LowmemPattern* head, BuildTreeCallback build, BuildTreeCallback negated) {
    for (const LowmemPattern* pattern = head; pattern != nullptr; pattern = pattern->next_in_node) {
        if (pattern->user_data == nullptr) {
            continue;
        }
        if (pattern->negated) {
            negated(pattern->user_data, &head->negated_list);
        } else {
            build(pattern->user_data, &head->tree);
        }
    }
    build(nullptr, &head->tree);
}

// Every node with patterns in the order node, its children, its next
// sibling.  `pending` holds a sibling to come back to per level of the
// current path, so the longest pattern's length is enough.
void BuildTrees(LowmemTrie* trie, LowmemNode** pending, BuildTreeCallback build,
                BuildTreeCallback negated) {
    for (LowmemNode* node : trie->roots) {
        int count = 0;
        while (node != nullptr) {
            if (node->patterns != nullptr) {
                BuildNodeTree(node->patterns, build, negated);
            }
            if (node->child != nullptr) {
                if (node->sibling != nullptr) {
                    pending[count++] = node->sibling;
                }
                node = node->child;
            } else if (node->sibling != nullptr) {
                node = node->sibling;
            } else {
                node = count > 0 ? pending[--count] : nullptr;
            }
        }
    }
}

// Frees a subtree without a stack: a node with a child is rotated so that
// the child takes its place, until the nodes form one sibling chain.
void FreeSubtree(LowmemNode* node) {
    while (node != nullptr) {
        if (node->child != nullptr) {
            LowmemNode* child = node->child;
            node->child = child->sibling;
            child->sibling = node;
            node = child;
        } else {
            LowmemNode* next = node->sibling;
            free(node);
            node = next;
        }
    }
}

// The folded text: from the fold buffer, or folded as it is read.
struct BufferFolded {
    const unsigned char* folded;
    unsigned char operator()(int position) const { return folded[position]; }
};
struct TableFolded {
    const unsigned char* text;
    unsigned char operator()(int position) const { return case_table[text[position]]; }
};

// Walks the trie along the text from `start`, handing each node with
// patterns to `report(head, start)`; true when a report answered above 0.
template <typename Folded, typename Report>
bool WalkFrom(const LowmemTrie* trie, const Folded& folded, int length, int start, Report& report) {
    int position = start;
    unsigned char byte = folded(position);
    const LowmemNode* node = trie->roots[byte];
    int limit = length - start;
    while (node != nullptr) {
        if (node->byte != byte) {
            node = node->sibling;
            continue;
        }
        if (node->patterns != nullptr && report(node->patterns, start) > 0) {
            return true;
        }
        if (--limit == 0) {
            break;
        }
        node = node->child;
        byte = folded(++position);
    }
    return false;
}

template <typename Folded>
int ScanImmediate(const LowmemTrie* trie, const Folded& folded, int length, MatchCallback match,
                  void* search_data) {
    int reports = 0;
    auto report = [&](const LowmemPattern* head, int start) {
        reports++;
        return match(head->user_data, head->tree, start, search_data, head->negated_list);
    };
    int shortest = trie->shortest;
    if (shortest <= 2) {
        for (int start = 0; start < length; start++) {
            if (WalkFrom(trie, folded, length, start, report)) {
                return reports;
            }
        }
        return reports;
    }
    // No pattern starts at a skipped position: its byte at p + shortest - 1
    // would have to be one of some pattern's first shortest bytes.
    for (int start = 0; start <= length - shortest;) {
        int skip = trie->skip[folded(start + shortest - 1)];
        if (skip > 0) {
            start += skip;
            continue;
        }
        if (WalkFrom(trie, folded, length, start, report)) {
            return reports;
        }
        start++;
    }
    return reports;
}

int ScanQueued(LowmemTrie* trie, const unsigned char* text, int length, MatchCallback match,
               void* search_data) {
    auto flush_report = [match, search_data](void* queued) {
        const auto* head = static_cast<const LowmemPattern*>(queued);
        return match(head->user_data, head->tree, 0, search_data, head->negated_list);
    };
    MatchQueue* queue = &trie->queue;
    auto report = [&](LowmemPattern* head, int) {
        return MatchQueueOffer(queue, head, flush_report);
    };
    MatchQueueReset(queue);
    TableFolded folded{text};
    for (int start = 0; start < length; start++) {
        if (WalkFrom(trie, folded, length, start, report)) {
            return 1;
        }
    }
    return MatchQueueFlush(queue, flush_report);
}

}  // namespace

LowmemTrie* lowmemNew(int queue_flag, void (*user_free)(void*), void (*tree_free)(void**),
                      void (*negated_free)(void**)) {
    if (!case_table_ready) {
        for (int i = 0; i < LOWMEM_ALPHABET_SIZE; i++) {
            case_table[i] = static_cast<unsigned char>(tolower(i));
        }
        case_table_ready = true;
    }
    auto* trie = static_cast<LowmemTrie*>(LowmemAlloc(sizeof(LowmemTrie)));
    if (trie == nullptr) {
        return nullptr;
    }
    trie->queue_flag = queue_flag;
    trie->shortest = LOWMEM_MAX_SHORTEST;
    trie->callbacks = {user_free, tree_free, negated_free};
    return trie;
}

int lowmemAddPattern(LowmemTrie* trie, const unsigned char* bytes, int length, int nocase,
                     int negated, void* user_data) {
    if (trie->compiled != 0 || length <= 0 || bytes == nullptr) {
        return -1;
    }
    auto* pattern = static_cast<LowmemPattern*>(LowmemAlloc(sizeof(LowmemPattern)));
    auto* folded = static_cast<unsigned char*>(LowmemAlloc(static_cast<size_t>(length)));
    auto* unfolded = static_cast<unsigned char*>(LowmemAlloc(static_cast<size_t>(length)));
    if (pattern == nullptr || folded == nullptr || unfolded == nullptr) {
        free(pattern);
        free(folded);
        free(unfolded);
        return -1;
    }
    for (int i = 0; i < length; i++) {
        unfolded[i] = bytes[i];
        folded[i] = case_table[bytes[i]];
    }
    pattern->folded = folded;
    pattern->unfolded = unfolded;
    pattern->length = length;
    pattern->nocase = nocase;
    pattern->negated = negated;
    pattern->user_data = user_data;
    pattern->next = trie->patterns;
    trie->patterns = pattern;
    trie->pattern_count++;
    return 0;
}

int lowmemCompile(LowmemTrie* trie, BuildTreeCallback build, BuildTreeCallback negated) {
    if (trie->compiled != 0) {
        return -1;
    }
    trie->compiled = -1;
    int longest = 0;
    // Newest first: pushing each at its node's head leaves the node's list
    // in the order the patterns were added.
    for (LowmemPattern* pattern = trie->patterns; pattern != nullptr; pattern = pattern->next) {
        LowmemNode* end = PlacePattern(trie, pattern);
        if (end == nullptr) {
            return -1;
        }
        pattern->next_in_node = end->patterns;
        end->patterns = pattern;
        longest = pattern->length > longest ? pattern->length : longest;
    }
    BuildSkipTable(trie);
    if (build != nullptr && negated != nullptr) {
        auto** pending = static_cast<LowmemNode**>(
            LowmemAlloc(sizeof(LowmemNode*) * static_cast<size_t>(longest + 1)));
        if (pending == nullptr) {
            return -1;
        }
        BuildTrees(trie, pending, build, negated);
        free(pending);
    }
    trie->compiled = 1;
    return 0;
}

int lowmemScan(LowmemTrie* trie, const unsigned char* text, int length, MatchCallback match,
               void* search_data) {
    if (trie->compiled != 1 || length <= 0) {
        if (trie->queue_flag) {
            MatchQueueReset(&trie->queue);
        }
        return 0;
    }
    if (trie->queue_flag) {
        return ScanQueued(trie, text, length, match, search_data);
    }
    if (length > LOWMEM_TEXT_BUFFER_SIZE) {
        // Walks start anew at every position: cutting the text into pieces
        // would lose the matches across a cut, so fold as the walks read.
        return ScanImmediate(trie, TableFolded{text}, length, match, search_data);
    }
    for (int i = 0; i < length; i++) {
        text_buffer[i] = case_table[text[i]];
    }
    return ScanImmediate(trie, BufferFolded{text_buffer}, length, match, search_data);
}

int lowmemCountPatterns(const LowmemTrie* trie) {
    return trie->pattern_count;
}

void lowmemDestroy(LowmemTrie* trie) {
    if (trie == nullptr) {
        return;
    }
    const MatcherFreeCallbacks& callbacks = trie->callbacks;
    LowmemPattern* pattern = trie->patterns;
    while (pattern != nullptr) {
        LowmemPattern* next = pattern->next;
        if (pattern->user_data != nullptr && callbacks.user_free != nullptr) {
            callbacks.user_free(pattern->user_data);
        }
        if (pattern->tree != nullptr && callbacks.tree_free != nullptr) {
            callbacks.tree_free(&pattern->tree);
        }
        if (pattern->negated_list != nullptr && callbacks.negated_free != nullptr) {
            callbacks.negated_free(&pattern->negated_list);
        }
        free(pattern->folded);
        free(pattern->unfolded);
        free(pattern);
        pattern = next;
    }
    for (LowmemNode* root : trie->roots) {
        FreeSubtree(root);
    }
    free(trie);
}

uint32_t lowmemMemoryUsed() {
    return bytes_allocated;
}

void lowmemResetMemoryUsed() {
    bytes_allocated = 0;
}

void lowmemShowQueueStats(const MultiSearchQueueStats* stats) {
    if (stats == nullptr || stats->max_queue_fill == 0) {
        return;
    }
    ReportInfo("lowmem: queue size     = %u, max  = %u\n", stats->max_queue_fill, MATCH_QUEUE_SIZE);
    ReportInfo("lowmem: queue flushes  = %lu\n", static_cast<unsigned long>(stats->flushes));
    ReportInfo("lowmem: queue inserts  = %lu\n", static_cast<unsigned long>(stats->inserts));
    ReportInfo("lowmem: queue uinserts = %lu\n", static_cast<unsigned long>(stats->unique_inserts));
}

void lowmemFailAllocation(long count) {
    allocations_before_failure = count;
}

namespace {

LowmemTrie* Trie(void* matcher) {
    return static_cast<LowmemTrie*>(matcher);
}

// The byte count in decimal units, unlike the 1024-based ones of the other
// summaries.
void PrintMemoryUsed() {
    constexpr double kMegabytes = 1000000.0;
    constexpr double kKilobytes = 1000.0;
    uint32_t used = lowmemMemoryUsed();
    if (used == 0) {
        return;
    }
    if (used > kMegabytes) {
        ReportInfo("[ LowMem Search-Method Memory Used : %g %s ]\n", used / kMegabytes, "MBytes");
    } else {
        ReportInfo("[ LowMem Search-Method Memory Used : %g %s ]\n", used / kKilobytes, "KBytes");
    }
}

}  // namespace

const MultiSearchOps LOWMEM_OPS = {
    .create = [](const MatcherFreeCallbacks* callbacks, int queued) -> void* {
        return lowmemNew(queued, callbacks->user_free, callbacks->tree_free,
                         callbacks->negated_free);
    },
    .add_pattern =
        [](void* matcher, const unsigned char* pattern, int length, int nocase, int /*offset*/,
           int /*depth*/, int negated, void* user_data, int /*internal_id*/) {
            return lowmemAddPattern(Trie(matcher), pattern, length, nocase, negated, user_data);
        },
    .compile =
        [](void* matcher, BuildTreeCallback build, BuildTreeCallback negated) {
            return lowmemCompile(Trie(matcher), build, negated);
        },
    // A trie search keeps no state: it leaves the start state.
    .search =
        [](void* matcher, const unsigned char* text, int length, MatchCallback match,
           void* search_data, uint32_t* state) {
            int result = lowmemScan(Trie(matcher), text, length, match, search_data);
            if (state != nullptr) {
                *state = 0;
            }
            return result;
        },
    .destroy = [](void* matcher) { lowmemDestroy(Trie(matcher)); },
    .pattern_count =
        [](const void* matcher) {
            return lowmemCountPatterns(static_cast<const LowmemTrie*>(matcher));
        },
    .print_info = nullptr,
    .set_option = nullptr,
    .set_queue_stats = [](void* matcher,
                          MultiSearchQueueStats* stats) { Trie(matcher)->queue.stats = stats; },
    .reset_summary = lowmemResetMemoryUsed,
    .print_summary = PrintMemoryUsed,
    .print_queue_stats = lowmemShowQueueStats,
};
