// The cvs rule option (see vp_cvs.h).
#include "detection-plugins/vp_cvs.h"

#include <strings.h>

#include <cstring>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kCvsOption = {
    .keyword = "cvs",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = CvsOptionInit,
    .kind = RULE_OPTION_TYPE_CVS,
    .kind_ops = {.hash = CvsOptionHash, .compare = CvsOptionCompare},
};

namespace {

constexpr char kSeparators[] = " \t\n";
// One token is wanted; a second one shows there was more.
constexpr int kMaxTokens = 2;
constexpr char kInvalidEntry[] = "invalid-entry";
constexpr char kEntryCommand[] = "Entry";
constexpr size_t kEntryCommandLength = sizeof kEntryCommand - 1;

// The next '/' in [at, end), or nullptr.
const uint8_t* NextSlash(const uint8_t* at, const uint8_t* end) {
    return static_cast<const uint8_t*>(memchr(at, '/', static_cast<size_t>(end - at)));
}

// An Entry argument is /name/version/conflict/options/tag: exactly five
// slashes, the fourth right after the third (the conflict field is empty
// in what a client sends).
bool EntryArgumentValid(const uint8_t* at, const uint8_t* end) {
    for (int slash = 0; slash < 3; slash++) {
        at = NextSlash(at, end);
        if (at == nullptr) {
            return false;
        }
        at++;
    }
    if (at >= end || *at != '/') {
        return false;
    }
    at = NextSlash(at + 1, end);
    return at != nullptr && NextSlash(at + 1, end) == nullptr;
}

// True for a line "Entry <argument>" whose argument is not valid.  The
// command is the text before the first blank; a line without one is none.
bool InvalidEntryLine(const uint8_t* line, const uint8_t* end) {
    const auto* blank =
        static_cast<const uint8_t*>(memchr(line, ' ', static_cast<size_t>(end - line)));
    if (blank == nullptr) {
        return false;
    }
    if (static_cast<size_t>(blank - line) != kEntryCommandLength ||
        memcmp(line, kEntryCommand, kEntryCommandLength) != 0) {
        return false;
    }
    return !EntryArgumentValid(blank + 1, end);
}

}  // namespace

void CvsOptionSetup() {
    RegisterRuleOptionDescriptor(kCvsOption);
}

void CvsOptionInit(char* args, OptTreeNode* rule, int) {
    auto* data = static_cast<CvsOptionData*>(ZeroAlloc(sizeof(CvsOptionData)));
    CvsOptionParse(args, data);
    AddSharedOption(rule, -1, RULE_OPTION_TYPE_CVS, CvsOptionEval, data);
}

void CvsOptionParse(const char* args, CvsOptionData* data) {
    int count = 0;
    char** tokens = args != nullptr ? str_split(args, kSeparators, kMaxTokens, &count, 0) : nullptr;
    if (count != 1) {
        ReportParseFatal(PositionLayout::kParenArrow,
                         "No or wrong number of arguments specified for CVS rule\n");
    }
    if (strcasecmp(tokens[0], kInvalidEntry) != 0) {
        ReportParseFatal(PositionLayout::kParenArrow,
                         "Invalid argument specified for CVS rule: %s\n", tokens[0]);
    }
    data->code = CVS_CHECK_INVALID_ENTRY;
    str_split_free(&tokens, count);
}

int CvsOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const CvsOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->tcp_header == nullptr ||
        packet->payload == nullptr || packet->payload_size == 0 ||
        data->code != CVS_CHECK_INVALID_ENTRY) {
        return 0;
    }
    const uint8_t* end = packet->payload + packet->payload_size;
    for (const uint8_t* line = packet->payload; line < end;) {
        const auto* feed =
            static_cast<const uint8_t*>(memchr(line, '\n', static_cast<size_t>(end - line)));
        const uint8_t* line_end = feed != nullptr ? feed : end;
        if (InvalidEntryLine(line, line_end)) {
            return 1;
        }
        line = line_end + 1;
    }
    return 0;
}

uint32_t CvsOptionHash(const void* option_data) {
    const auto* data = static_cast<const CvsOptionData*>(option_data);
    const uint32_t words[] = {data->code, RULE_OPTION_TYPE_CVS};
    return OptionDataHash(words, 2);
}

int CvsOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const CvsOptionData*>(a);
    const auto* right = static_cast<const CvsOptionData*>(b);
    return left != nullptr && right != nullptr && left->code == right->code ? 0 : 1;
}
