// The extension word lists of byte_test and byte_jump.
#include "detection-plugins/vp_byte_order_keywords.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "util.h"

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
