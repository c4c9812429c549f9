// A small owner for matcher tests: pattern user data are pattern numbers,
// a match state's tree and negated list are vectors of the numbers the build
// callbacks attached, and every report is recorded with what it carried.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kvutil/mpse.h"
#include "support/scoped_engine.h"
#include "velto_config.h"

namespace matcher_test {

using PatternSet = std::vector<int>;

// Every search method that has a matcher.
inline constexpr unsigned kAllMethods[] = {
    MPSE_AC_STD,          MPSE_LOWMEM_NQ, MPSE_AC_FULL,   MPSE_AC_SPARSE, MPSE_AC_BANDED,
    MPSE_AC_SPARSE_BANDS, MPSE_AC_BNFA,   MPSE_AC_BNFA_Q, MPSE_AC_FULL_Q, MPSE_LOWMEM_Q};

inline bool IsOptimized(unsigned method) {
    return method == MPSE_AC_FULL || method == MPSE_AC_SPARSE || method == MPSE_AC_BANDED ||
           method == MPSE_AC_SPARSE_BANDS || method == MPSE_AC_FULL_Q;
}
inline bool IsLowmem(unsigned method) {
    return method == MPSE_LOWMEM_NQ || method == MPSE_LOWMEM_Q;
}

// Pattern n travels as user data n + 1, so that no pattern has empty user data.
inline void* UserData(int pattern) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(pattern) + 1);
}
inline int PatternOf(void* user_data) {
    return static_cast<int>(reinterpret_cast<intptr_t>(user_data)) - 1;
}

inline int AddToSet(void* user_data, void** slot) {
    if (user_data == nullptr) {
        return 0;  // the call that finishes a state's tree
    }
    if (*slot == nullptr) {
        *slot = new PatternSet();
    }
    static_cast<PatternSet*>(*slot)->push_back(PatternOf(user_data));
    return 0;
}

inline void FreeSet(void** slot) {
    delete static_cast<PatternSet*>(*slot);
    *slot = nullptr;
}

struct Report {
    int head_pattern;
    int index;
    const void* state;    // the tree, or the negated list when there is no tree
    PatternSet patterns;  // tree and negated list together, sorted
};

// Records every report; answers `answer`, or `stop_answer` from report
// number `stop_at` (0-based) on.
struct Recorder {
    std::vector<Report> reports;
    int answer = 0;
    int stop_at = -1;
    int stop_answer = 1;
};

inline int Record(void* user_data, void* tree, int index, void* search_data, void* negated_list) {
    auto* recorder = static_cast<Recorder*>(search_data);
    Report report{PatternOf(user_data), index, tree != nullptr ? tree : negated_list, {}};
    for (void* set : {tree, negated_list}) {
        if (set != nullptr) {
            const auto* patterns = static_cast<const PatternSet*>(set);
            report.patterns.insert(report.patterns.end(), patterns->begin(), patterns->end());
        }
    }
    std::sort(report.patterns.begin(), report.patterns.end());
    int number = static_cast<int>(recorder->reports.size());
    recorder->reports.push_back(std::move(report));
    if (recorder->stop_at >= 0 && number >= recorder->stop_at) {
        return recorder->stop_answer;
    }
    return recorder->answer;
}

// A configuration to hold the queue statistics while a test runs.
using velto_test::ScopedConfig;

inline std::string Fold(const std::string& text, const unsigned char* table) {
    std::string folded = text;
    for (char& c : folded) {
        c = static_cast<char>(table[static_cast<unsigned char>(c)]);
    }
    return folded;
}

inline const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// A compiled handle whose match states carry pattern-number sets; pattern n
// is patterns[n], negated when negated[n] is set.
class Handle {
  public:
    Handle(unsigned method, const std::vector<std::string>& patterns, bool optimize,
           const std::vector<int>& negated = {}, int nocase = 0)
        : handle_(MultiSearchNew(method, 0, nullptr, FreeSet, FreeSet)) {
        if (handle_ == nullptr) {
            return;
        }
        MultiSearchSetOption(handle_, optimize ? 1 : 0);
        for (size_t n = 0; n < patterns.size(); n++) {
            int is_negated = n < negated.size() ? negated[n] : 0;
            add_results_ += MultiSearchAddPattern(handle_, Bytes(patterns[n]),
                                                  static_cast<int>(patterns[n].size()), nocase, 0,
                                                  0, is_negated, UserData(static_cast<int>(n)), 0);
        }
        compile_result_ = MultiSearchCompile(handle_, AddToSet, AddToSet);
    }
    ~Handle() { MultiSearchFree(handle_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    MultiSearch* get() const { return handle_; }
    bool ok() const { return handle_ != nullptr && add_results_ == 0 && compile_result_ == 0; }

    // Searches with a recorder answering `answer`; the scan result goes to
    // `*result` when asked for.
    Recorder Scan(const std::string& text, int answer, int* result = nullptr) const {
        Recorder recorder;
        recorder.answer = answer;
        uint32_t state = 0;
        // Queue statistics go to the configuration in force at the search.
        MultiSearchSetQueueStats(
            handle_, current_config != nullptr ? &current_config->mpse_queue_stats : nullptr);
        int scan = MultiSearchScan(handle_, Bytes(text), static_cast<int>(text.size()), Record,
                                   &recorder, &state);
        if (result != nullptr) {
            *result = scan;
        }
        return recorder;
    }

  private:
    MultiSearch* handle_;
    int add_results_ = 0;
    int compile_result_ = -1;
};

// The report indexes, in report order.
inline std::vector<int> Indexes(const Recorder& recorder) {
    std::vector<int> indexes;
    for (const auto& report : recorder.reports) {
        indexes.push_back(report.index);
    }
    return indexes;
}

// One search of a queued method: its text, the reports it must give (all
// with index 0) and the queue statistics it must leave.
struct QueuedSearch {
    std::string text;
    size_t reports;
    uint64_t inserts, unique_inserts, flushes;
    uint32_t max_fill;
};

inline void CheckQueuedSearch(const Handle& handle, const QueuedSearch& search) {
    ScopedConfig config;
    int result = -1;
    Recorder recorder = handle.Scan(search.text, 0, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(recorder.reports.size(), search.reports) << search.text;
    for (const auto& report : recorder.reports) {
        EXPECT_EQ(report.index, 0);
    }
    const MultiSearchQueueStats& stats = config.config().mpse_queue_stats;
    EXPECT_EQ(stats.inserts, search.inserts) << search.text;
    EXPECT_EQ(stats.unique_inserts, search.unique_inserts) << search.text;
    EXPECT_EQ(stats.flushes, search.flushes) << search.text;
    EXPECT_EQ(stats.max_queue_fill, search.max_fill) << search.text;
}

}  // namespace matcher_test
