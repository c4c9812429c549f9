// The configuration reader's hooks (see parse_services.h).
#include "parse_services.h"

namespace {

const ParseHooks* hooks = nullptr;

}  // namespace

void SetParseHooks(const ParseHooks* installed) {
    hooks = installed;
}

const char* ParseVariableValue(const char* name) {
    return hooks != nullptr ? hooks->variable_value(name) : nullptr;
}

const char* ParseFileName() {
    const char* name = hooks != nullptr ? hooks->file_name() : nullptr;
    return name != nullptr ? name : "";
}

int ParseFileLine() {
    return hooks != nullptr ? hooks->file_line() : 0;
}
