// Matching option arguments against word lists; see argmatch.h.
#include "argmatch.h"

#include <error.h>

#include <cstdio>
#include <cstring>

#include "i18n.h"
#include "quote.h"

ArgpickFailureAction argpick_failure_action = nullptr;

namespace {

const char* value_at(const void* values, size_t value_size, size_t index) {
    return static_cast<const char*>(values) + index * value_size;
}

}  // namespace

ptrdiff_t argpick_find(const char* arg, const char* const* words, const void* values,
                       size_t value_size) {
    size_t arg_length = strlen(arg);
    ptrdiff_t match = -1;
    bool ambiguous = false;
    for (size_t i = 0; words[i] != nullptr; ++i) {
        if (strncmp(words[i], arg, arg_length) != 0) {
            continue;
        }
        if (strlen(words[i]) == arg_length) {
            return static_cast<ptrdiff_t>(i);
        }
        if (match == -1) {
            match = static_cast<ptrdiff_t>(i);
        } else if (values == nullptr ||
                   memcmp(value_at(values, value_size, static_cast<size_t>(match)),
                          value_at(values, value_size, i), value_size) != 0) {
            ambiguous = true;
        }
    }
    return ambiguous ? -2 : match;
}

void argpick_report_bad(const char* context, const char* arg, ptrdiff_t problem) {
    const char* format =
        problem == -1 ? _("invalid argument %s for %s") : _("ambiguous argument %s for %s");
    error(0, 0, format, quote_slot_styled(0, QUOTE_LOCALE, arg),
          quote_for_message_slot(1, context));
}

void argpick_list_valid(const char* const* words, const void* values, size_t value_size) {
    const char* last_value = nullptr;
    fputs(_("Valid arguments are:"), stderr);
    for (size_t i = 0; words[i] != nullptr; ++i) {
        const char* value = values != nullptr ? value_at(values, value_size, i) : nullptr;
        bool new_group = i == 0 || values == nullptr || memcmp(last_value, value, value_size) != 0;
        if (new_group) {
            fprintf(stderr, "\n  - %s", quote_for_message(words[i]));
            last_value = value;
        } else {
            fprintf(stderr, ", %s", quote_for_message(words[i]));
        }
    }
    putc('\n', stderr);
}

ptrdiff_t argpick_or_die(const char* context, const char* arg, const char* const* words,
                         const void* values, size_t value_size, ArgpickFailureAction failure) {
    ptrdiff_t index = argpick_find(arg, words, values, value_size);
    if (index >= 0) {
        return index;
    }
    argpick_report_bad(context, arg, index);
    argpick_list_valid(words, values, value_size);
    if (failure != nullptr) {
        failure();
    }
    return -1;
}

const char* argpick_name_of_value(const void* value, const char* const* words, const void* values,
                                  size_t value_size) {
    for (size_t i = 0; words[i] != nullptr; ++i) {
        if (memcmp(value, value_at(values, value_size, i), value_size) == 0) {
            return words[i];
        }
    }
    return nullptr;
}
