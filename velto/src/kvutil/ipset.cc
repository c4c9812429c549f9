// IP sets.
//
// A block's port ranges are walked in order and the first covering range
// decides; a range with high port 0 covers every port, which is also how a
// block written without ports is stored (0..0).
#include "ipset.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages_alloc.h"

namespace {

constexpr uint32_t ALL_ONES = 0xffffffffu;
constexpr int MAX_BITS = 32;
constexpr unsigned long MAX_PORT = 65535;
constexpr char ALL_ONES_TEXT[] = "255.255.255.255";
constexpr char ZERO_TEXT[] = "0.0.0.0";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

char* SkipBlanks(char* text) {
    while (IsBlank(*text)) {
        ++text;
    }
    return text;
}

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

PtrList* PortsOf(void* block, int family) {
    return family == IPSET_FAMILY_IPV4 ? &static_cast<IpSetCidr*>(block)->ports
                                       : &static_cast<IpSetCidr6*>(block)->ports;
}

int* NegatedOf(void* block, int family) {
    return family == IPSET_FAMILY_IPV4 ? &static_cast<IpSetCidr*>(block)->negated
                                       : &static_cast<IpSetCidr6*>(block)->negated;
}

bool BlockCovers(const void* block, const void* address, int family) {
    if (family == IPSET_FAMILY_IPV4) {
        auto* cidr = static_cast<const IpSetCidr*>(block);
        return (*static_cast<const uint32_t*>(address) & cidr->mask) == cidr->address;
    }
    auto* cidr = static_cast<const IpSetCidr6*>(block);
    auto* words = static_cast<const uint16_t*>(address);
    for (int i = 0; i < IPSET_IPV6_WORDS; ++i) {
        if ((words[i] & cidr->mask[i]) != cidr->address[i]) {
            return false;
        }
    }
    return true;
}

// Dotted address or mask of the set text: -5 for anything else.
int ParseDotted(const char* text, uint32_t* value) {
    if (StartsWith(text, ALL_ONES_TEXT)) {
        *value = ALL_ONES;
        return IPSET_OK;
    }
    in_addr parsed;
    if (inet_pton(AF_INET, text, &parsed) != 1) {
        return IPSET_SYNTAX_ERROR;
    }
    *value = ntohl(parsed.s_addr);
    return IPSET_OK;
}

int ParseBlockAddress(const char* text, uint32_t* address) {
    if (*text == '\0') {
        return IPSET_SYNTAX_ERROR;
    }
    if (text[0] == '0' || StartsWith(text, ZERO_TEXT)) {
        *address = 0;
        return IPSET_OK;
    }
    return ParseDotted(text, address);
}

int ParseBlockMask(const char* text, uint32_t* mask) {
    if (*text == '\0') {
        return IPSET_SYNTAX_ERROR;
    }
    if (strchr(text, '.') == nullptr) {
        long bits = strtol(text, nullptr, 10);
        if (bits < 0 || bits > MAX_BITS) {
            return IPSET_SYNTAX_ERROR;
        }
        *mask = bits == 0 ? 0 : ALL_ONES << (MAX_BITS - bits);
        return IPSET_OK;
    }
    if (text[0] == '0' || StartsWith(text, ZERO_TEXT)) {
        *mask = 0;
        return IPSET_OK;
    }
    return ParseDotted(text, mask);
}

bool ParsePortNumber(const char* text, size_t length, uint32_t* port) {
    if (length == 0) {
        return false;
    }
    unsigned long value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
        if (value > MAX_PORT) {
            return false;
        }
    }
    *port = static_cast<uint32_t>(value);
    return true;
}

// Port items separated by blanks: N or N-M; a range written high-to-low is
// swapped.  No item gives the single range 0..0 (every port).
int ParsePorts(char* text, PtrList* ports) {
    for (char* item = SkipBlanks(text); *item != '\0'; item = SkipBlanks(item)) {
        char* end = item;
        while (*end != '\0' && !IsBlank(*end)) {
            ++end;
        }
        char* dash = static_cast<char*>(memchr(item, '-', static_cast<size_t>(end - item)));
        uint32_t low;
        uint32_t high;
        if (dash == nullptr) {
            if (!ParsePortNumber(item, static_cast<size_t>(end - item), &low)) {
                return IPSET_SYNTAX_ERROR;
            }
            high = low;
        } else if (!ParsePortNumber(item, static_cast<size_t>(dash - item), &low) ||
                   !ParsePortNumber(dash + 1, static_cast<size_t>(end - dash - 1), &high)) {
            return IPSET_SYNTAX_ERROR;
        }
        if (high < low) {
            uint32_t swap = low;
            low = high;
            high = swap;
        }
        if (IpSetAddPortRange(ports, low, high) != 0) {
            return IPSET_ADD_FAILED;
        }
        item = end;
    }
    if (ptrlist_count(ports) == 0 && IpSetAddPortRange(ports, 0, 0) != 0) {
        return IPSET_ADD_FAILED;
    }
    return IPSET_OK;
}

// One block text (modified in place): "[!]address[/mask] [ports]".
int ParseBlock(IPSET* set, char* text, int list_negated) {
    text = SkipBlanks(text);
    if (*text == '\0') {
        return IPSET_SYNTAX_ERROR;
    }
    int negated = 0;
    if (*text == '!') {
        negated = 1;
        text = SkipBlanks(text + 1);
        if (*text == '\0') {
            return IPSET_SYNTAX_ERROR;
        }
    }
    if (char* close = strchr(text, ']'); close != nullptr) {
        *close = '\0';
    }
    char* address_end = text;
    while (*address_end != '\0' && *address_end != '/' && !IsBlank(*address_end)) {
        ++address_end;
    }
    char* rest = address_end;
    char* mask_text = nullptr;
    if (*address_end == '/') {
        mask_text = SkipBlanks(address_end + 1);
        rest = mask_text;
        while (*rest != '\0' && !IsBlank(*rest)) {
            ++rest;
        }
    }
    char* ports_text = *rest == '\0' ? rest : rest + 1;
    *address_end = '\0';
    *rest = '\0';
    uint32_t address;
    uint32_t mask = ALL_ONES;
    if (ParseBlockAddress(text, &address) != IPSET_OK ||
        (mask_text != nullptr && ParseBlockMask(mask_text, &mask) != IPSET_OK)) {
        return IPSET_SYNTAX_ERROR;
    }
    PtrList ports;
    ptrlist_init(&ports);
    int status = ParsePorts(ports_text, &ports);
    if (status != IPSET_OK) {
        ptrlist_clear_with(&ports, free);
        return status;
    }
    if (IpSetAdd(set, &address, &mask, &ports, negated ^ list_negated, IPSET_FAMILY_IPV4) != 0) {
        ptrlist_clear_with(&ports, free);
        return IPSET_ADD_FAILED;
    }
    return IPSET_OK;
}

int ParseCopy(IPSET* set, char* text) {
    int list_negated = 0;
    if (*text == '!') {
        list_negated = 1;
        ++text;
    }
    int blocks = 0;
    for (;;) {
        while (IsBlank(*text) || *text == '[') {
            ++text;
        }
        if (*text == '\0' || *text == ']') {
            return blocks == 0 ? IPSET_NO_BLOCK : IPSET_OK;
        }
        char* comma = strchr(text, ',');
        if (comma != nullptr) {
            *comma = '\0';
        }
        int status = ParseBlock(set, text, list_negated);
        if (status != IPSET_OK) {
            return status;
        }
        ++blocks;
        if (comma == nullptr) {
            return IPSET_OK;
        }
        text = comma + 1;
    }
}

}  // namespace

IPSET* IpSetNew(int family) {
    auto* set = static_cast<IPSET*>(ZeroAlloc(sizeof(IPSET)));
    set->family = family == IPSET_FAMILY_IPV4 ? IPSET_FAMILY_IPV4 : IPSET_FAMILY_IPV6;
    ptrlist_init(&set->blocks);
    return set;
}

void IpSetFree(IPSET* set) {
    if (set == nullptr) {
        return;
    }
    while (void* block = ptrlist_remove_head(&set->blocks)) {
        ptrlist_clear_with(PortsOf(block, set->family), free);
        free(block);
    }
    free(set);
}

int IpSetAddPortRange(PtrList* ports, uint32_t low, uint32_t high) {
    if (ports == nullptr) {
        return -1;
    }
    auto* range = static_cast<IpSetPortRange*>(malloc(sizeof(IpSetPortRange)));
    if (range == nullptr) {
        return -1;
    }
    *range = IpSetPortRange{low, high};
    if (ptrlist_add_tail(ports, range) != 0) {
        free(range);
        return -1;
    }
    return 0;
}

int IpSetAdd(IPSET* set, const void* address, const void* mask, PtrList* ports, int negated,
             int family) {
    if (set == nullptr || address == nullptr || mask == nullptr || family != set->family) {
        return -1;
    }
    void* block;
    if (family == IPSET_FAMILY_IPV4) {
        auto* cidr = static_cast<IpSetCidr*>(calloc(1, sizeof(IpSetCidr)));
        if (cidr != nullptr) {
            cidr->mask = *static_cast<const uint32_t*>(mask);
            cidr->address = *static_cast<const uint32_t*>(address) & cidr->mask;
        }
        block = cidr;
    } else {
        auto* cidr = static_cast<IpSetCidr6*>(calloc(1, sizeof(IpSetCidr6)));
        if (cidr != nullptr) {
            memcpy(cidr->mask, mask, sizeof cidr->mask);
            for (int i = 0; i < IPSET_IPV6_WORDS; ++i) {
                cidr->address[i] = static_cast<const uint16_t*>(address)[i] & cidr->mask[i];
            }
        }
        block = cidr;
    }
    if (block == nullptr) {
        return -1;
    }
    int added =
        negated ? ptrlist_add_head(&set->blocks, block) : ptrlist_add_tail(&set->blocks, block);
    if (added != 0) {
        free(block);
        return -1;
    }
    *NegatedOf(block, family) = negated ? 1 : 0;
    PtrList* own = PortsOf(block, family);
    ptrlist_init(own);
    if (ports != nullptr) {
        *own = *ports;  // the ranges move to the block
        ptrlist_init(ports);
    }
    return 0;
}

int IpSetContains(IPSET* set, const void* address, const uint16_t* port, int family) {
    if (set == nullptr || address == nullptr || family != set->family) {
        return 0;
    }
    if (set->family != IPSET_FAMILY_IPV4 && set->family != IPSET_FAMILY_IPV6) {
        return -1;
    }
    uint32_t wanted = port == nullptr ? 0 : *port;
    PtrListNode* block_cursor;
    for (void* block = ptrlist_cursor_first(&set->blocks, &block_cursor); block != nullptr;
         block = ptrlist_cursor_next(&set->blocks, &block_cursor)) {
        if (!BlockCovers(block, address, family)) {
            continue;
        }
        int decision = *NegatedOf(block, family) ? 0 : 1;
        PtrListNode* range_cursor;
        PtrList* ports = PortsOf(block, family);
        for (auto* range = static_cast<IpSetPortRange*>(ptrlist_cursor_first(ports, &range_cursor));
             range != nullptr;
             range = static_cast<IpSetPortRange*>(ptrlist_cursor_next(ports, &range_cursor))) {
            // IPv6 blocks: port 0 matches any block that has ports.
            if (range->high == 0 || (range->low <= wanted && wanted <= range->high) ||
                (family == IPSET_FAMILY_IPV6 && wanted == 0)) {
                return decision;
            }
        }
    }
    return 0;
}

int IpSetParse(IPSET* set, const char* text) {
    if (set == nullptr || text == nullptr) {
        return IPSET_SYNTAX_ERROR;
    }
    char* copy = strdup(text);
    if (copy == nullptr) {
        return IPSET_NO_MEMORY;
    }
    int status = ParseCopy(set, copy);
    free(copy);
    return status;
}

int IpSetFormatIPv4(char* buffer, size_t size, uint32_t address) {
    if (buffer == nullptr || size == 0) {
        return -1;
    }
    int written = snprintf(buffer, size, "%d.%d.%d.%d", static_cast<int>(address >> 24),
                           static_cast<int>(address >> 16 & 0xff),
                           static_cast<int>(address >> 8 & 0xff), static_cast<int>(address & 0xff));
    return written < 0 || static_cast<size_t>(written) >= size ? -1 : 0;
}
