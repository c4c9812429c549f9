// MultiSearch front end: a switch on the handle's method number in front of
// every matcher operation, plus the searched-byte counters.
#include "mpse.h"

#include <cstdio>
#include <cstdlib>

#include "bnfa_search.h"

namespace {

// Sum of every search of the handles that count globally; read and cleared by
// the performance monitor.
uint64_t total_bytes_searched = 0;

bool IsBnfa(unsigned method) {
    return method == MPSE_AC_BNFA || method == MPSE_AC_BNFA_Q;
}

AcbnfaMachine* Bnfa(const MultiSearch* handle) {
    return static_cast<AcbnfaMachine*>(handle->engine);
}

}  // namespace

MultiSearch* MultiSearchNew(unsigned method, int count_globally, void (*user_free)(void*),
                            void (*tree_free)(void**), void (*negated_free)(void**)) {
    if (!IsBnfa(method)) {
        return nullptr;
    }
    auto* handle = static_cast<MultiSearch*>(calloc(1, sizeof(MultiSearch)));
    if (handle == nullptr) {
        return nullptr;
    }
    handle->method = method;
    handle->count_globally = static_cast<unsigned char>(count_globally);
    AcbnfaMachine* machine = acbnfaNew(user_free, tree_free, negated_free);
    if (machine == nullptr) {
        free(handle);
        return nullptr;
    }
    machine->immediate = method == MPSE_AC_BNFA ? 1 : 0;
    handle->engine = machine;
    return handle;
}

int MultiSearchAddPattern(MultiSearch* handle, const unsigned char* pattern, int length, int nocase,
                          int offset, int depth, int negated, void* user_data, int internal_id) {
    (void)offset;
    (void)depth;
    (void)internal_id;
    if (!IsBnfa(handle->method)) {
        return -1;
    }
    return acbnfaAddPattern(Bnfa(handle), pattern, length, nocase, negated, user_data);
}

int MultiSearchCompile(MultiSearch* handle, BuildTreeCallback build, BuildTreeCallback negated) {
    if (!IsBnfa(handle->method)) {
        return 1;
    }
    return acbnfaCompile(Bnfa(handle), build, negated);
}

int MultiSearchScan(MultiSearch* handle, const unsigned char* text, int length, MatchCallback match,
                    void* search_data, uint32_t* state) {
    if (length > 0) {
        handle->bytes_searched += static_cast<uint64_t>(length);
        if (handle->count_globally) {
            total_bytes_searched += static_cast<uint64_t>(length);
        }
    }
    if (!IsBnfa(handle->method)) {
        return 1;
    }
    return acbnfaScan(Bnfa(handle), text, length, match, search_data, 0, state);
}

void MultiSearchFree(MultiSearch* handle) {
    if (handle == nullptr) {
        return;
    }
    if (IsBnfa(handle->method)) {
        acbnfaDestroy(Bnfa(handle));
    }
    free(handle);
}

int MultiSearchPatternCount(const MultiSearch* handle) {
    if (handle == nullptr || !IsBnfa(handle->method)) {
        return 0;
    }
    return acbnfaCountPatterns(Bnfa(handle));
}

void MultiSearchSetOption(MultiSearch* handle, int flag) {
    if (handle != nullptr && IsBnfa(handle->method)) {
        acbnfaSetOption(Bnfa(handle), flag);
    }
}

int MultiSearchPrintInfo(const MultiSearch* handle) {
    fflush(stderr);
    fflush(stdout);
    switch (handle->method) {
        case MPSE_AC_BNFA:
        case MPSE_AC_BNFA_Q:
            acbnfaShowInfo(Bnfa(handle));
            fflush(stderr);
            fflush(stdout);
            return 0;
        case MPSE_AC_STD:
        case MPSE_AC_FULL:
        case MPSE_AC_SPARSE:
        case MPSE_AC_BANDED:
        case MPSE_AC_SPARSE_BANDS:
        case MPSE_AC_FULL_Q:
            return 0;
        default:
            return 1;
    }
}

void MultiSearchInitSummary() {
    acbnfaResetSummary();
}

int MultiSearchPrintSummary(unsigned method) {
    if (IsBnfa(method)) {
        acbnfaShowSummary();
    }
    return 0;
}

uint64_t MultiSearchTotalBytes() {
    return total_bytes_searched;
}

void MultiSearchResetTotalBytes() {
    total_bytes_searched = 0;
}

void MultiSearchPrintQueueStats() {
    acbnfaShowQueueStats();
}
