// Address lists.
//
// The list parser walks the text word by word; a bracketed list and a
// variable's value are parsed recursively with the negation of the word that
// introduced them, so '![a,!b]' stores a negated and b positive.  Nesting of
// brackets and of variables is bounded (IPADDR_LIST_MAX_DEPTH): a value can
// name its own variable, and bracket runs in a long line would otherwise
// copy the line once per level and exhaust the stack.
#include "addrlist.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "messages_alloc.h"
#include "parse_services.h"
#include "str_search.h"
#include "util_net.h"

namespace {

constexpr uint32_t ALL_ONES = 0xffffffffu;
constexpr int MAX_BITS = 32;
constexpr size_t MAX_BITS_DIGITS = 2;
constexpr size_t PRINT_BUFFER_SIZE = 1024;
constexpr char ALL_ONES_TEXT[] = "255.255.255.255";

struct Depth {
    int brackets;
    int variables;
};

const char* FileName() {
    return ParseFileName();
}
int FileLine() {
    return ParseFileLine();
}

bool IsBlank(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}
bool EndsWord(char c) {
    return c == '\0' || IsBlank(c) || c == ']' || c == ',';
}

bool StartsWithAllOnes(const char* text) {
    return strncmp(text, ALL_ONES_TEXT, sizeof ALL_ONES_TEXT - 1) == 0;
}

uint32_t MaskOfBits(int bits) {
    return htonl(bits == 0 ? 0 : ALL_ONES << (MAX_BITS - bits));
}

void Append(IpAddrListNode** head, IpAddrListNode* node) {
    while (*head != nullptr) {
        head = &(*head)->next;
    }
    *head = node;
}

uint32_t ParseMask(const char* mask_text, const char* entry) {
    size_t length = strlen(mask_text);
    if (length <= MAX_BITS_DIGITS) {
        bool digits = isdigit(static_cast<unsigned char>(mask_text[0])) &&
                      (length == 1 || isdigit(static_cast<unsigned char>(mask_text[1])));
        int bits = digits ? atoi(mask_text) : MAX_BITS + 1;
        if (bits > MAX_BITS) {
            ReportFatal("%s(%d): Invalid CIDR block for IP addr %s\n", FileName(), FileLine(),
                        entry);
        }
        return MaskOfBits(bits);
    }
    if (StartsWithAllOnes(mask_text)) {
        return ALL_ONES;
    }
    in_addr mask;
    if (inet_pton(AF_INET, mask_text, &mask) != 1) {
        ReportFatal("%s(%d): Unable to parse rule netmask (%s)\n", FileName(), FileLine(),
                    mask_text);
    }
    return mask.s_addr;
}

bool AllDigitsAndDots(const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text != '.' && !isdigit(static_cast<unsigned char>(*text))) {
            return false;
        }
    }
    return true;
}

// First IPv4 address of a host name; every resolver failure is fatal, since
// an address that silently became another one would change what rules match.
uint32_t ResolveHost(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int status = getaddrinfo(name, nullptr, &hints, &found);
    if (status == EAI_NONAME) {
        ReportFatal("%s(%d): Couldn't resolve hostname %s\n", FileName(), FileLine(), name);
    }
    if (status != 0 || found == nullptr) {
        ReportFatal("%s(%d): Couldn't resolve hostname %s (getaddrinfo: %s)\n", FileName(),
                    FileLine(), name, gai_strerror(status));
    }
    uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}

uint32_t ParseAddress(const char* address_text, bool mask_given) {
    if (StartsWithAllOnes(address_text)) {
        return ALL_ONES;
    }
    in_addr address;
    if (inet_pton(AF_INET, address_text, &address) == 1) {
        return address.s_addr;
    }
    // Only digits and dots that are no address (999.1.1.1) would go to the
    // resolver and stall an offline sensor's start-up before failing.
    in_addr legacy;
    if (mask_given || (AllDigitsAndDots(address_text) && inet_aton(address_text, &legacy) == 0)) {
        ReportFatal("%s(%d): Rule IP addr (%s) didn't translate\n", FileName(), FileLine(),
                    address_text);
    }
    return ResolveHost(address_text);
}

void SetAny(IpAddrList* list) {
    if (list->positive == nullptr) {
        list->positive = static_cast<IpAddrListNode*>(ZeroAlloc(sizeof(IpAddrListNode)));
    }
    list->positive->address = 0;
    list->positive->mask = 0;
}

// Position of the "]" that closes the "[" at text[0], or nullptr.
const char* MatchingBracket(const char* text) {
    int depth = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '[') {
            ++depth;
        } else if (*c == ']' && --depth == 0) {
            return c;
        }
    }
    return nullptr;
}

char* CopyOrDie(const char* text, size_t length, const char* context) {
    char* copy = BoundedStrdup(text, length);
    if (copy == nullptr) {
        ReportFatal("%s(%d) => Failed to allocate memory for parsing '%s'\n", FileName(),
                    FileLine(), context);
    }
    return copy;
}

void ParseText(const char* text, IpAddrList* list, int negate, Depth depth);

// The nested list at text[0] == '['; returns the position after its "]".
const char* ParseBracketed(const char* text, IpAddrList* list, int negate, Depth depth) {
    if (depth.brackets >= IPADDR_LIST_MAX_DEPTH) {
        ReportFatal("%s(%d) => IP list nested deeper than %d brackets: '%s'\n", FileName(),
                    FileLine(), IPADDR_LIST_MAX_DEPTH, text);
    }
    const char* close = MatchingBracket(text);
    if (close == nullptr) {
        ReportFatal("%s(%d) => Unterminated IP List '%s'\n", FileName(), FileLine(), text);
    }
    char* inner = CopyOrDie(text + 1, static_cast<size_t>(close - text - 1), text);
    ParseText(inner, list, negate, Depth{depth.brackets + 1, depth.variables});
    free(inner);
    return close + 1;
}

// The variable reference at text[0] == '$' whose word ends at `end`.
void ParseVariable(const char* text, const char* end, IpAddrList* list, int negate, Depth depth) {
    if (depth.variables >= IPADDR_LIST_MAX_DEPTH) {
        ReportFatal("%s(%d) => Variables nested deeper than %d in '%s'\n", FileName(), FileLine(),
                    IPADDR_LIST_MAX_DEPTH, text);
    }
    char* name = CopyOrDie(text + 1, static_cast<size_t>(end - text - 1), text);
    const char* value = ParseVariableValue(name);
    free(name);
    if (value == nullptr) {
        ReportFatal("%s(%d) => Undefined variable %s\n", FileName(), FileLine(), text);
    }
    ParseText(value, list, negate, Depth{depth.brackets, depth.variables + 1});
}

void ParseText(const char* text, IpAddrList* list, int negate, Depth depth) {
    const char* p = text;
    for (;;) {
        while (IsBlank(*p) || *p == ',') {
            ++p;
        }
        if (*p == '\0') {
            return;
        }
        int entry_negate = negate;
        for (; *p == '!'; ++p) {
            entry_negate ^= 1;
        }
        if (*p == '[') {
            p = ParseBracketed(p, list, entry_negate, depth);
            continue;
        }
        const char* end = p;
        while (!EndsWord(*end)) {
            ++end;
        }
        if (*p == ']') {
            if (p[1] == '\0') {
                return;
            }
            ReportFatal("%s(%d) => Mismatched bracket in '%s'\n", FileName(), FileLine(), p);
        }
        if (*p == '$') {
            ParseVariable(p, end, list, entry_negate, depth);
        } else {
            char* word = CopyOrDie(p, static_cast<size_t>(end - p), p);
            IpAddrListParseEntry(word, list, entry_negate);
            free(word);
        }
        p = *end == ']' || *end == ',' ? end + 1 : end;
    }
}

IpAddrListNode* CopyNodes(const IpAddrListNode* node, bool* failed) {
    IpAddrListNode* head = nullptr;
    IpAddrListNode** tail = &head;
    for (; node != nullptr && !*failed; node = node->next) {
        auto* copy = static_cast<IpAddrListNode*>(malloc(sizeof(IpAddrListNode)));
        if (copy == nullptr) {
            *failed = true;
            break;
        }
        *copy = *node;
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

void FreeNodes(IpAddrListNode* node) {
    while (node != nullptr) {
        IpAddrListNode* next = node->next;
        free(node);
        node = next;
    }
}

bool AnyMatches(const IpAddrListNode* node, uint32_t address) {
    for (; node != nullptr; node = node->next) {
        if ((address & node->mask) == node->address) {
            return true;
        }
    }
    return false;
}

// Prints the entries of one list; false when an entry text does not fit.
bool PrintNodes(const char* prefix, const IpAddrListNode* node, const char* negation) {
    static char text[PRINT_BUFFER_SIZE];
    for (; node != nullptr; node = node->next) {
        if (BoundedPrintf(text, sizeof text, "%s%s/%s", negation, ipv4_to_str(node->address),
                          ipv4_to_str(node->mask)) != 0) {
            return false;
        }
        if (prefix != nullptr) {
            ReportInfo("%s%s\n", prefix, text);
        } else {
            ReportInfo("%s\n", text);
        }
    }
    return true;
}

}  // namespace

IpAddrList* IpAddrListNew(const char* text) {
    auto* list = static_cast<IpAddrList*>(ZeroAlloc(sizeof(IpAddrList)));
    IpAddrListParseText(text, list, 0);
    return list;
}

void IpAddrListParseText(const char* text, IpAddrList* list, int negate) {
    if (text == nullptr || list == nullptr) {
        return;
    }
    ParseText(text, list, negate, Depth{0, 0});
}

int IpAddrListParseEntry(const char* text, IpAddrList* list, int negate) {
    if (text == nullptr || list == nullptr) {
        return 1;
    }
    if (*text == '!') {
        negate ^= 1;
        ++text;
    }
    if (strcasecmp(text, "any") == 0) {
        if (negate) {
            ReportFatal("%s(%d) => !any is not allowed\n", FileName(), FileLine());
        }
        SetAny(list);
        return 1;
    }
    int count = 0;
    char** parts = str_split(text, "/", 2, &count, 0);
    if (count == 1) {
        str_split_free(&parts, count);
        parts = str_split(text, ":", 2, &count, 0);
    }
    if (parts == nullptr || count == 0) {
        ReportFatal("%s(%d) => Unrecognized IP address/netmask %s\n", FileName(), FileLine(), text);
    }
    uint32_t mask = count == 1 ? ALL_ONES : ParseMask(parts[1], text);
    uint32_t address = ParseAddress(parts[0], count > 1);
    str_split_free(&parts, count);
    auto* node = static_cast<IpAddrListNode*>(ZeroAlloc(sizeof(IpAddrListNode)));
    node->address = address & mask;
    node->mask = mask;
    if (negate) {
        node->flags = IPADDR_LIST_NEGATED;
        Append(&list->negated, node);
    } else {
        Append(&list->positive, node);
    }
    return 0;
}

int IpAddrListContains(const IpAddrList* list, uint32_t address) {
    if (list == nullptr) {
        return 0;
    }
    if (list->positive != nullptr && !AnyMatches(list->positive, address)) {
        return 0;
    }
    return AnyMatches(list->negated, address) ? 0 : 1;
}

IpAddrList* IpAddrListCopy(const IpAddrList* list) {
    if (list == nullptr) {
        return nullptr;
    }
    auto* copy = static_cast<IpAddrList*>(calloc(1, sizeof(IpAddrList)));
    if (copy == nullptr) {
        return nullptr;
    }
    bool failed = false;
    copy->positive = CopyNodes(list->positive, &failed);
    copy->negated = CopyNodes(list->negated, &failed);
    copy->var_id = list->var_id;
    if (failed) {
        IpAddrListFreeNodes(copy);
        free(copy);
        return nullptr;
    }
    return copy;
}

void IpAddrListFreeNodes(IpAddrList* list) {
    if (list == nullptr) {
        return;
    }
    FreeNodes(list->positive);
    FreeNodes(list->negated);
    list->positive = nullptr;
    list->negated = nullptr;
}

void IpAddrListPrint(const char* prefix, const IpAddrList* list) {
    if (list == nullptr) {
        return;
    }
    if (PrintNodes(prefix, list->positive, "")) {
        PrintNodes(prefix, list->negated, "NOT ");
    }
}
