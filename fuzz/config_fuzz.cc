// Fuzz target for the configuration reader and the rule parser: a whole
// configuration text read through both passes, as `velto -c` reads it.
//
// Every built-in output, preprocessor and rule option is registered, as at
// start-up.  Lines that would read other files (`include`, `config binding`)
// are dropped from the input, so the run stays within the one text.  A
// refused configuration ends in the fatal path, which the target turns into
// a return (SetFatalHandler); the configuration being built is then
// released like an accepted one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "builtin_plugins.h"
#include "messages_alloc.h"
#include "parser.h"
#include "plugbase.h"
#include "tag.h"
#include "velto_config.h"

namespace {

struct FatalEnd {};

[[noreturn]] void ThrowFatal(const char*) {
    throw FatalEnd{};
}

VeltoConfig* command_line = nullptr;
std::string config_path;

// Whether the line reads another file.
bool ReadsAnotherFile(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return false;
    }
    return line.compare(start, 7, "include") == 0 || line.find("binding") != std::string::npos;
}

// The input without the lines that read other files; false for text the
// reader cannot take (a NUL byte).
bool KeptText(const uint8_t* data, size_t size, std::string* kept) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!ReadsAnotherFile(line)) {
            *kept += line;
            *kept += '\n';
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return true;
}

bool WriteConfig(const std::string& text) {
    FILE* file = fopen(config_path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && written;
}

}  // namespace

extern "C" const char* __asan_default_options() {
    // A refused configuration leaves what it had allocated behind, as the
    // program would at its exit; only the sanitizers' other checks apply.
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetFatalHandler(ThrowFatal);
    command_line = VeltoConfigNew();
    command_line->logging_flags |= LOGGING_FLAG_QUIET;
    current_config = command_line;
    SetupOutputPlugins(BUILTIN_OUTPUTS);
    SetupPreprocessors(BUILTIN_PREPROCESSORS);
    SetupRuleOptionPlugins(BUILTIN_RULE_OPTIONS);
    InitTagTables();
    config_path = "/tmp/velto_config_fuzz." + std::to_string(getpid()) + ".conf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text;
    if (!KeptText(data, size, &text) || !WriteConfig(text)) {
        return 0;
    }
    VeltoConfig* parsed = nullptr;
    try {
        parsed = ParseRulesFile(config_path.c_str());
        BuildRuleChains(parsed);
    } catch (const FatalEnd&) {
        if (parsed == nullptr) {
            parsed = parse_config;
        }
    }
    parse_config = nullptr;
    parse_file_name = nullptr;
    parse_file_line = 0;
    parse_policy_id = 0;
    FreeParsedConfig(parsed);
    VeltoConfigFree(parsed);
    current_config = command_line;
    return 0;
}
