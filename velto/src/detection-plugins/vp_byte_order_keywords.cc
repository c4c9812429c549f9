// The extension word lists of byte_test and byte_jump, and the argument
// parsing they share.
#include "detection-plugins/vp_byte_order_keywords.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "detection-plugins/vp_option_parse.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"

void PushByteOrderKeyword(ByteOrderKeyword** list, const char* owner, const char* keyword,
                          RuleOptionOverrideParseFunc parse) {
    auto* entry = static_cast<ByteOrderKeyword*>(ZeroAlloc(sizeof(ByteOrderKeyword)));
    entry->owner_keyword = DupStringOrDie(owner);
    entry->keyword = DupStringOrDie(keyword);
    entry->parse = parse;
    entry->next = *list;
    *list = entry;
}

ByteOrderKeyword* FindByteOrderKeyword(ByteOrderKeyword* list, const char* word) {
    for (ByteOrderKeyword* entry = list; entry != nullptr; entry = entry->next) {
        if (strcasecmp(entry->keyword, word) == 0) {
            return entry;
        }
    }
    return nullptr;
}

void FreeByteOrderKeywordList(ByteOrderKeyword** list) {
    while (*list != nullptr) {
        ByteOrderKeyword* next = (*list)->next;
        free((*list)->owner_keyword);
        free((*list)->keyword);
        free(*list);
        *list = next;
    }
}

namespace {
// bytes and the required fields, then modifiers.
constexpr int kMaxByteOptionTokens = 12;
constexpr unsigned long kMaxByteCount = 10;
}  // namespace

char** SplitByteOptionArguments(const char* args, const char* keyword, int required, int* count) {
    *count = 0;
    char** tokens =
        args != nullptr ? str_split(args, ",", kMaxByteOptionTokens, count, 0) : nullptr;
    if (tokens == nullptr || *count < required) {
        ReportParseFatal(PositionLayout::kSpacedParenColon, "Bad arguments to %s: %s\n", keyword,
                         args != nullptr ? args : "");
    }
    return tokens;
}

uint32_t ParseByteCount(const char* token, const char* keyword) {
    char* stop = nullptr;
    unsigned long bytes = strtoul(token, &stop, 10);
    if (stop == token) {
        ReportParseFatal(PositionLayout::kParenColon, "Unable to parse as byte value %s\n", token);
    }
    if (bytes < 1 || bytes > kMaxByteCount) {
        ReportParseFatal(PositionLayout::kParenColon, "%s can't process more than %d bytes!\n",
                         keyword, static_cast<int>(kMaxByteCount));
    }
    return static_cast<uint32_t>(bytes);
}

ByteOrderKeyword* ParseByteModifiers(char** tokens, int first, int count, const ByteModifier* table,
                                     size_t table_size, ByteModifierFunc extra, void* data,
                                     ByteOrderKeyword* extensions) {
    for (int i = first; i < count; i++) {
        const char* word = SkipSpace(tokens[i]);
        const ByteModifier* hit = nullptr;
        for (size_t k = 0; k < table_size && hit == nullptr; k++) {
            hit = strcasecmp(word, table[k].name) == 0 ? &table[k] : nullptr;
        }
        if (hit != nullptr) {
            if (hit->flag != nullptr) {
                *hit->flag = hit->value;
            } else {
                *hit->base = hit->base_value;
            }
            continue;
        }
        if (extra != nullptr && extra(word, data)) {
            continue;
        }
        ByteOrderKeyword* extension = FindByteOrderKeyword(extensions, word);
        if (extension != nullptr) {
            str_split_free(&tokens, count);
            return extension;
        }
        ReportParseFatal(PositionLayout::kParenColon, "unknown modifier \"%s\"\n", word);
    }
    str_split_free(&tokens, count);
    return nullptr;
}

void CheckTextBase(uint32_t base, uint8_t string) {
    if (base != 0 && !string) {
        ReportParseFatal(
            PositionLayout::kParenColon,
            "hex, dec and oct modifiers must be used in conjunction \n        with the 'string' modifier\n");
    }
}
