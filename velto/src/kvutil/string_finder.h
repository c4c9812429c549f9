// String finder service: the table of operations through which loaded
// preprocessor libraries build and run their own multi-pattern searches
// without knowing the engine's matchers.
//
// Every search is a MultiSearch handle of method 10 (AC-BNFA, immediate
// reporting), made with no free callbacks and compiled without build
// callbacks: patterns are added case-insensitive with the library's integer
// id, widened with its sign, as user data, and the match callback gets that
// id, an absent tree and negated list, the start of the match as index and
// the searched text as search data.  The service never frees user data.
//
// Two styles: numbered handles in one process-wide table the library sizes
// with the initialise operation and addresses by index, and standalone
// instances the library keeps itself.  Libraries call by position in the
// table, so its layout is fixed: 14 function pointers in the order below.
// An index past the entry count, or naming an entry without matcher, touches
// nothing (add and compile answer -1, find 0 reports).  Nothing ends the
// process; not reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "mpse_common.h"

struct MultiSearch;

extern "C" {

// One entry of the handle table, or one standalone instance.
struct StringFinderHandle {
    MultiSearch* matcher;  // or none
    uint32_t longest;      // greatest pattern length added since the matcher was made
    uint32_t in_use;
};

struct StringFinderApi {
    // Makes a table of `count` entries, each with a matcher and in use
    // (a table made before is released first).  0; -1 when the table or a
    // matcher cannot be made (the entries after that one stay empty and free).
    int (*init)(unsigned count);
    // Gives the entry a new matcher (freeing its old one), in use.  -1 for an
    // index past the entry count or when the matcher cannot be made.
    int (*reinit)(int index);
    // Frees every matcher and the table.
    void (*free_all)();
    // The matcher's add result (0, or -1).
    int (*add_pattern)(int index, const unsigned char* pattern, unsigned length, int id);
    // The matcher's compile result (0 success).
    int (*compile)(int index);
    // The number of reports; with `confine` set only the first `longest`
    // bytes are searched.
    int (*find)(int index, const unsigned char* text, unsigned length, int confine,
                MatchCallback match);
    // Leaves the entry without matcher; its in-use mark stays.
    void (*free_matcher)(int index);
    // The first entry without matcher and not in use, marked in use; -1 when
    // none is left.  The library gives it a matcher with reinit.
    int (*get_handle)();
    // Frees the entry's matcher and clears its in-use mark: 0; -1 for entry
    // 0, an index past the entry count or an entry not in use.
    int (*release_handle)(int index);
    // A standalone instance with its matcher; none when either cannot be made.
    StringFinderHandle* (*instance_new)();
    // The last four ignore an absent instance (find answers 0 reports).
    void (*instance_free)(StringFinderHandle* instance);
    void (*instance_add_pattern)(StringFinderHandle* instance, const unsigned char* pattern,
                                 unsigned length, int id);
    void (*instance_compile)(StringFinderHandle* instance);
    int (*instance_find)(StringFinderHandle* instance, const unsigned char* text, unsigned length,
                         int confine, MatchCallback match);
};

// The service's table, handed to preprocessor libraries.
extern const StringFinderApi string_finder_api;

}  // extern "C"

static_assert(std::is_standard_layout_v<StringFinderApi>);
static_assert(offsetof(StringFinderApi, init) == 0 * sizeof(void*));
static_assert(offsetof(StringFinderApi, reinit) == 1 * sizeof(void*));
static_assert(offsetof(StringFinderApi, free_all) == 2 * sizeof(void*));
static_assert(offsetof(StringFinderApi, add_pattern) == 3 * sizeof(void*));
static_assert(offsetof(StringFinderApi, compile) == 4 * sizeof(void*));
static_assert(offsetof(StringFinderApi, find) == 5 * sizeof(void*));
static_assert(offsetof(StringFinderApi, free_matcher) == 6 * sizeof(void*));
static_assert(offsetof(StringFinderApi, get_handle) == 7 * sizeof(void*));
static_assert(offsetof(StringFinderApi, release_handle) == 8 * sizeof(void*));
static_assert(offsetof(StringFinderApi, instance_new) == 9 * sizeof(void*));
static_assert(offsetof(StringFinderApi, instance_free) == 10 * sizeof(void*));
static_assert(offsetof(StringFinderApi, instance_add_pattern) == 11 * sizeof(void*));
static_assert(offsetof(StringFinderApi, instance_compile) == 12 * sizeof(void*));
static_assert(offsetof(StringFinderApi, instance_find) == 13 * sizeof(void*));
static_assert(sizeof(StringFinderApi) == 14 * sizeof(void*));
static_assert(std::is_standard_layout_v<StringFinderHandle>);
static_assert(offsetof(StringFinderHandle, longest) == 8 &&
              offsetof(StringFinderHandle, in_use) == 12);
