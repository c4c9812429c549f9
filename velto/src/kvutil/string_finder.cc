// String finder service: the handle table, the standalone instances and the
// operation table handed to preprocessor libraries, all over MultiSearch
// handles of method 10.
#include "string_finder.h"

#include <climits>
#include <cstdlib>

#include "mpse.h"

namespace {

StringFinderHandle* handles = nullptr;
uint32_t entry_count = 0;

MultiSearch* NewMatcher() {
    return MultiSearchNew(MPSE_AC_BNFA, 0, nullptr, nullptr, nullptr);
}

bool InTable(int index) {
    return index >= 0 && static_cast<uint32_t>(index) < entry_count;
}

// The entry when it has a matcher to work on, else none.
StringFinderHandle* EntryWithMatcher(int index) {
    return InTable(index) && handles[index].matcher != nullptr ? &handles[index] : nullptr;
}

// Gives the entry a fresh matcher, longest 0, in use; -1 when the matcher
// cannot be made.
int ResetEntry(StringFinderHandle* entry) {
    MultiSearchFree(entry->matcher);
    entry->matcher = NewMatcher();
    entry->longest = 0;
    entry->in_use = 1;
    return entry->matcher != nullptr ? 0 : -1;
}

int AddTo(StringFinderHandle* entry, const unsigned char* pattern, unsigned length, int id) {
    if (length > INT_MAX) {
        return -1;
    }
    // The id travels with its sign as the 64-bit user data.
    int result = MultiSearchAddPattern(entry->matcher, pattern, static_cast<int>(length), 1, 0, 0,
                                       0, reinterpret_cast<void*>(static_cast<intptr_t>(id)), 0);
    if (length > entry->longest) {
        entry->longest = length;
    }
    return result;
}

int FindIn(StringFinderHandle* entry, const unsigned char* text, unsigned length, int confine,
           MatchCallback match) {
    if (confine != 0 && entry->longest != 0 && length > entry->longest) {
        length = entry->longest;
    }
    if (length > INT_MAX) {
        return 0;
    }
    uint32_t state = 0;
    return MultiSearchScan(entry->matcher, text, static_cast<int>(length), match,
                           const_cast<unsigned char*>(text), &state);
}

}  // namespace

extern "C" {

void StringFinderFreeAll() {
    for (uint32_t i = 0; i < entry_count; i++) {
        MultiSearchFree(handles[i].matcher);
        handles[i].matcher = nullptr;
        handles[i].in_use = 0;
    }
    free(handles);
    handles = nullptr;
    entry_count = 0;
}

int StringFinderInit(unsigned count) {
    StringFinderFreeAll();
    handles = static_cast<StringFinderHandle*>(calloc(count != 0 ? count : 1, sizeof *handles));
    if (handles == nullptr) {
        return -1;
    }
    entry_count = count;
    for (uint32_t i = 0; i < entry_count; i++) {
        if (ResetEntry(&handles[i]) != 0) {
            handles[i].in_use = 0;  // this one and the rest stay empty and free
            return -1;
        }
    }
    return 0;
}

int StringFinderReinit(int index) {
    return InTable(index) ? ResetEntry(&handles[index]) : -1;
}

int StringFinderAddPattern(int index, const unsigned char* pattern, unsigned length, int id) {
    StringFinderHandle* entry = EntryWithMatcher(index);
    return entry != nullptr ? AddTo(entry, pattern, length, id) : -1;
}

int StringFinderCompile(int index) {
    StringFinderHandle* entry = EntryWithMatcher(index);
    return entry != nullptr ? MultiSearchCompile(entry->matcher, nullptr, nullptr) : -1;
}

int StringFinderFind(int index, const unsigned char* text, unsigned length, int confine,
                     MatchCallback match) {
    StringFinderHandle* entry = EntryWithMatcher(index);
    return entry != nullptr ? FindIn(entry, text, length, confine, match) : 0;
}

void StringFinderFreeMatcher(int index) {
    if (InTable(index)) {
        MultiSearchFree(handles[index].matcher);
        handles[index].matcher = nullptr;
    }
}

int StringFinderGetHandle() {
    for (uint32_t i = 0; i < entry_count; i++) {
        if (handles[i].matcher == nullptr && handles[i].in_use == 0) {
            handles[i].in_use = 1;
            return static_cast<int>(i);
        }
    }
    return -1;
}

int StringFinderReleaseHandle(int index) {
    // Entry 0 is the library's own and is never released.
    if (index == 0 || !InTable(index) || handles[index].in_use == 0) {
        return -1;
    }
    StringFinderFreeMatcher(index);
    handles[index].in_use = 0;
    return 0;
}

StringFinderHandle* StringFinderInstanceNew() {
    auto* instance = static_cast<StringFinderHandle*>(calloc(1, sizeof(StringFinderHandle)));
    if (instance == nullptr) {
        return nullptr;
    }
    if (ResetEntry(instance) != 0) {
        free(instance);
        return nullptr;
    }
    return instance;
}

void StringFinderInstanceFree(StringFinderHandle* instance) {
    if (instance != nullptr) {
        MultiSearchFree(instance->matcher);
        free(instance);
    }
}

void StringFinderInstanceAddPattern(StringFinderHandle* instance, const unsigned char* pattern,
                                    unsigned length, int id) {
    if (instance != nullptr && instance->matcher != nullptr) {
        AddTo(instance, pattern, length, id);
    }
}

void StringFinderInstanceCompile(StringFinderHandle* instance) {
    if (instance != nullptr && instance->matcher != nullptr) {
        MultiSearchCompile(instance->matcher, nullptr, nullptr);
    }
}

int StringFinderInstanceFind(StringFinderHandle* instance, const unsigned char* text,
                             unsigned length, int confine, MatchCallback match) {
    if (instance == nullptr || instance->matcher == nullptr) {
        return 0;
    }
    return FindIn(instance, text, length, confine, match);
}

const StringFinderApi string_finder_api = {
    .init = StringFinderInit,
    .reinit = StringFinderReinit,
    .free_all = StringFinderFreeAll,
    .add_pattern = StringFinderAddPattern,
    .compile = StringFinderCompile,
    .find = StringFinderFind,
    .free_matcher = StringFinderFreeMatcher,
    .get_handle = StringFinderGetHandle,
    .release_handle = StringFinderReleaseHandle,
    .instance_new = StringFinderInstanceNew,
    .instance_free = StringFinderInstanceFree,
    .instance_add_pattern = StringFinderInstanceAddPattern,
    .instance_compile = StringFinderInstanceCompile,
    .instance_find = StringFinderInstanceFind,
};

}  // extern "C"
