// Fuzz target for the content pattern language (quoted text with |hex|
// blocks, escapes and negation) and the pcre option text (delimiters,
// modifiers, the expression itself).
//
// Input: one selector byte (even: content pattern, odd: pcre option
// argument), then the option text.  A pattern that parses is searched for in
// a fixed sample in both letter cases; an expression that compiles is run
// over the same sample.  Refused texts end in the fatal path, which the
// target turns into a return (SetFatalHandler).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_pcre.h"
#include "messages_alloc.h"
#include "signature.h"
#include "velto_config.h"

namespace {

struct FatalEnd {};

[[noreturn]] void ThrowFatal(const char*) {
    throw FatalEnd{};
}

constexpr char kSample[] =
    "GET /index.html?q=%2e%2e/etc/passwd HTTP/1.1\r\nHost: example\r\n\r\n\x00\x01\xff|7C|";

VeltoConfig* config = nullptr;

void SearchSample(ContentOptionData* content) {
    const auto* sample = reinterpret_cast<const uint8_t*>(kSample);
    const int length = static_cast<int>(sizeof kSample - 1);
    ContentSearch(sample, length, content, 0);
    ContentSearch(sample, length, content, 1);
}

void ParseContent(const std::string& text) {
    OptTreeNode rule{};
    ContentOptionNew(&rule, PLUGIN_PATTERN_MATCH);
    try {
        ParsePattern(text.c_str(), &rule, PLUGIN_PATTERN_MATCH);
        SearchSample(static_cast<ContentOptionData*>(rule.ds_list[PLUGIN_PATTERN_MATCH]));
    } catch (const FatalEnd&) {
    }
    ContentOptionFreeList(static_cast<ContentOptionData*>(rule.ds_list[PLUGIN_PATTERN_MATCH]));
}

void ParsePcre(const std::string& text) {
    auto* data = static_cast<PcreOptionData*>(calloc(1, sizeof(PcreOptionData)));
    try {
        PcreOptionParse(text.c_str(), data);
        int end = -1;
        PcreSearch(data, reinterpret_cast<const uint8_t*>(kSample),
                   static_cast<int>(sizeof kSample - 1), 0, &end);
    } catch (const FatalEnd&) {
    }
    PcreOptionFree(data);
}

}  // namespace

extern "C" const char* __asan_default_options() {
    // A refused text leaves what it had allocated behind, as the program
    // would at its exit; only the sanitizers' other checks apply.
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetFatalHandler(ThrowFatal);
    config = VeltoConfigNew();
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    config->logging_flags |= LOGGING_FLAG_QUIET;
    config->pcre_match_limit = -1;
    config->pcre_match_limit_recursion = -1;
    current_config = config;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (text.find('\0') != std::string::npos) {
        return 0;  // rule text is a C string
    }
    if (data[0] % 2 == 0) {
        ParseContent(text);
    } else {
        ParsePcre(text);
    }
    return 0;
}
