// Fuzz target for the AC-BNFA matcher behind MultiSearch.
//
// Input: one byte of flags (bit 0 fail-state optimization, bit 1 queued
// mode, bits 2-5 pattern count minus one, bit 6 search rows for the root
// alone, bit 7 32-bit row entries), then for each pattern a length byte (1
// to 16) and its bytes, then the text.  Machines with the default rows
// search through the prefix filter wherever their patterns fit it.
// Beyond the sanitizers, every immediate-mode report answered with -1 must
// sit where its head pattern really ends, and there must be one report per
// text position at which some pattern ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvutil/bnfa_search.h"
#include "kvutil/mpse.h"

namespace {

constexpr int kMaxPatternLength = 16;

struct Search {
    const std::vector<std::string>* folded;
    const std::string* text;
    bool queued;
    int reports;
};

std::string Fold(const uint8_t* bytes, size_t length) {
    const unsigned char* table = acbnfaCaseTable();
    std::string folded;
    for (size_t i = 0; i < length; i++) {
        folded += static_cast<char>(table[bytes[i]]);
    }
    return folded;
}

int CheckReport(void* user_data, void*, int index, void* search_data, void*) {
    auto* search = static_cast<Search*>(search_data);
    const std::string& pattern =
        (*search->folded)[static_cast<size_t>(reinterpret_cast<intptr_t>(user_data)) - 1];
    // Queued reports carry index 0; immediate ones the start of the head
    // pattern's match.
    bool misplaced = search->queued
                         ? index != 0
                         : index < 0 || search->text->compare(static_cast<size_t>(index),
                                                              pattern.size(), pattern) != 0;
    if (misplaced) {
        abort();
    }
    search->reports++;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    uint8_t flags = data[0];
    size_t at = 1;
    int count = ((flags >> 2) & 0xf) + 1;
    bool queued = (flags & 2) != 0;
    std::vector<std::string> folded;
    acbnfaSetRowShape((flags & 0x40) != 0 ? 0 : -1, (flags & 0x80) != 0);
    acbnfaSetPrefixFilterUse(AcbnfaFilterUse::kWhereFits);
    // The summary's counters add up every machine since the last reset: one
    // run makes millions of machines.
    acbnfaResetSummary();
    MultiSearch* handle =
        MultiSearchNew(queued ? MPSE_AC_BNFA_Q : MPSE_AC_BNFA, 0, nullptr, nullptr, nullptr);
    MultiSearchSetOption(handle, flags & 1);
    for (int n = 0; n < count && at < size; n++) {
        size_t length = (data[at++] & (kMaxPatternLength - 1)) + 1;
        length = std::min(length, size - at);
        MultiSearchAddPattern(handle, data + at, static_cast<int>(length), 0, 0, 0, 0,
                              reinterpret_cast<void*>(static_cast<intptr_t>(n) + 1), 0);
        folded.push_back(Fold(data + at, length));
        at += length;
    }
    if (MultiSearchCompile(handle, nullptr, nullptr) != 0) {
        abort();
    }
    std::string text = Fold(data + at, size - at);
    Search search{&folded, &text, queued, 0};
    uint32_t state = 0;
    int result = MultiSearchScan(handle, data + at, static_cast<int>(size - at), CheckReport,
                                 &search, &state);
    if (!queued) {
        int ends = 0;
        for (size_t end = 1; end <= text.size(); end++) {
            bool any = false;
            for (const std::string& pattern : folded) {
                any = any || (!pattern.empty() && pattern.size() <= end &&
                              text.compare(end - pattern.size(), pattern.size(), pattern) == 0);
            }
            ends += any;
        }
        if (result != search.reports || result != ends) {
            abort();
        }
    }
    MultiSearchFree(handle);
    return 0;
}
