// MultiSearch front end: the method table that maps each search-method
// number onto the operation record of the matcher family serving it, the
// forwarding of every operation through that record, and the searched-byte
// counters.
#include "mpse.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "acsm.h"
#include "acsmx2.h"
#include "bnfa_search.h"
#include "lowmem.h"

namespace {

// One row per method number: the family serving it (nullptr: no matcher),
// the family's variant of the method (handed to its create: the queued form,
// or the storage format), whether the method reports through the queue, and
// whether the front end enters whole patterns for it.
struct MethodRow {
    const MultiSearchOps* ops;
    int variant;
    bool queued;
    bool whole_patterns;
};

constexpr int kImmediate = 0;
constexpr int kQueued = 1;

constexpr std::array<MethodRow, MPSE_METHOD_COUNT> kMethods = [] {
    std::array<MethodRow, MPSE_METHOD_COUNT> rows{};
    rows[MPSE_AC_STD] = {
        .ops = &ACSM_OPS, .variant = kImmediate, .queued = false, .whole_patterns = false};
    rows[MPSE_LOWMEM_NQ] = {
        .ops = &LOWMEM_OPS, .variant = kImmediate, .queued = false, .whole_patterns = false};
    rows[MPSE_AC_FULL] = {
        .ops = &ACSMX2_OPS, .variant = ACSMX2_FULL, .queued = false, .whole_patterns = true};
    rows[MPSE_AC_SPARSE] = {
        .ops = &ACSMX2_OPS, .variant = ACSMX2_SPARSE, .queued = false, .whole_patterns = false};
    rows[MPSE_AC_BANDED] = {
        .ops = &ACSMX2_OPS, .variant = ACSMX2_BANDED, .queued = false, .whole_patterns = false};
    rows[MPSE_AC_SPARSE_BANDS] = {.ops = &ACSMX2_OPS,
                                  .variant = ACSMX2_SPARSE_BANDS,
                                  .queued = false,
                                  .whole_patterns = false};
    rows[MPSE_AC_BNFA] = {
        .ops = &ACBNFA_OPS, .variant = kImmediate, .queued = false, .whole_patterns = false};
    rows[MPSE_AC_BNFA_Q] = {
        .ops = &ACBNFA_OPS, .variant = kQueued, .queued = true, .whole_patterns = false};
    rows[MPSE_AC_FULL_Q] = {
        .ops = &ACSMX2_OPS, .variant = ACSMX2_FULL_Q, .queued = true, .whole_patterns = true};
    rows[MPSE_LOWMEM_Q] = {
        .ops = &LOWMEM_OPS, .variant = kQueued, .queued = true, .whole_patterns = false};
    return rows;
}();

// The queue statistics print family by family in this order.
const MultiSearchOps* const kQueueStatsOrder[] = {&LOWMEM_OPS, &ACBNFA_OPS, &ACSMX2_OPS};

// Sum of every search of the handles that count globally; read and cleared by
// the performance monitor.
uint64_t total_bytes_searched = 0;

const MethodRow* Row(unsigned method) {
    return method < kMethods.size() ? &kMethods[method] : nullptr;
}

const MultiSearchOps* OpsOf(unsigned method) {
    const MethodRow* row = Row(method);
    return row != nullptr ? row->ops : nullptr;
}

// Calls `run(ops)` once for every family in the table.
template <typename Run>
void ForEachFamily(Run&& run) {
    for (size_t i = 0; i < kMethods.size(); i++) {
        const MultiSearchOps* ops = kMethods[i].ops;
        bool seen = ops == nullptr;
        for (size_t j = 0; j < i && !seen; j++) {
            seen = kMethods[j].ops == ops;
        }
        if (!seen) {
            run(ops);
        }
    }
}

}  // namespace

MultiSearch* MultiSearchNew(unsigned method, int count_globally, void (*user_free)(void*),
                            void (*tree_free)(void**), void (*negated_free)(void**)) {
    const MultiSearchOps* ops = OpsOf(method);
    if (ops == nullptr) {
        return nullptr;
    }
    auto* handle = static_cast<MultiSearch*>(calloc(1, sizeof(MultiSearch)));
    if (handle == nullptr) {
        return nullptr;
    }
    handle->method = method;
    handle->ops = ops;
    handle->count_globally = static_cast<unsigned char>(count_globally);
    const MatcherFreeCallbacks callbacks{user_free, tree_free, negated_free};
    handle->engine = ops->create(&callbacks, Row(method)->variant);
    if (handle->engine == nullptr) {
        free(handle);
        return nullptr;
    }
    return handle;
}

int MultiSearchAddPattern(MultiSearch* handle, const unsigned char* pattern, int length, int nocase,
                          int offset, int depth, int negated, void* user_data, int internal_id) {
    return handle->ops->add_pattern(handle->engine, pattern, length, nocase, offset, depth, negated,
                                    user_data, internal_id);
}

int MultiSearchCompile(MultiSearch* handle, BuildTreeCallback build, BuildTreeCallback negated) {
    return handle->ops->compile(handle->engine, build, negated);
}

int MultiSearchScan(MultiSearch* handle, const unsigned char* text, int length, MatchCallback match,
                    void* search_data, uint32_t* state) {
    if (length > 0) {
        handle->bytes_searched += static_cast<uint64_t>(length);
        if (handle->count_globally) {
            total_bytes_searched += static_cast<uint64_t>(length);
        }
    }
    return handle->ops->search(handle->engine, text, length, match, search_data, state);
}

void MultiSearchFree(MultiSearch* handle) {
    if (handle == nullptr) {
        return;
    }
    handle->ops->destroy(handle->engine);
    free(handle);
}

int MultiSearchPatternCount(const MultiSearch* handle) {
    if (handle == nullptr) {
        return 0;
    }
    return handle->ops->pattern_count(handle->engine);
}

void MultiSearchSetQueueStats(MultiSearch* handle, MultiSearchQueueStats* stats) {
    if (handle != nullptr && handle->ops->set_queue_stats != nullptr) {
        handle->queue_stats = stats;
        handle->ops->set_queue_stats(handle->engine, stats);
    }
}

void MultiSearchSetOption(MultiSearch* handle, int flag) {
    if (handle != nullptr && handle->ops->set_option != nullptr) {
        handle->ops->set_option(handle->engine, flag);
    }
}

int MultiSearchPrintInfo(const MultiSearch* handle) {
    fflush(stderr);
    fflush(stdout);
    if (handle->ops->print_info == nullptr) {
        return 1;
    }
    handle->ops->print_info(handle->engine);
    fflush(stderr);
    fflush(stdout);
    return 0;
}

bool MultiSearchWholePatterns(unsigned method) {
    const MethodRow* row = Row(method);
    return row != nullptr && row->whole_patterns;
}

bool MultiSearchQueued(unsigned method) {
    const MethodRow* row = Row(method);
    return row != nullptr && row->queued;
}

void MultiSearchInitSummary() {
    ForEachFamily([](const MultiSearchOps* ops) { ops->reset_summary(); });
}

int MultiSearchPrintSummary(unsigned method) {
    const MultiSearchOps* ops = OpsOf(method);
    if (ops != nullptr) {
        ops->print_summary();
    }
    return 0;
}

uint64_t MultiSearchTotalBytes() {
    return total_bytes_searched;
}

void MultiSearchResetTotalBytes() {
    total_bytes_searched = 0;
}

void MultiSearchPrintQueueStats(const MultiSearchQueueStats* stats) {
    for (const MultiSearchOps* ops : kQueueStatsOrder) {
        ops->print_queue_stats(stats);
    }
}
