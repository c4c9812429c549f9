// The urilen rule option (see vp_urilen_check.h).
#include "detection-plugins/vp_urilen_check.h"

#include <cstdlib>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "http_buffers.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kUriLenOption = {
    .keyword = "urilen",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = UriLenOptionInit,
    .kind = RULE_OPTION_TYPE_URILEN,
    .kind_ops = {.hash = UriLenOptionHash, .compare = UriLenOptionCompare},
};

namespace {
// HTTP buffer 0 holds the URI (normalized, else raw).
constexpr int kUriBufferIndex = 0;
constexpr char kUriLenInvalid[] = "Invalid 'urilen' argument.\n";
}  // namespace

void UriLenOptionSetup() {
    RegisterRuleOptionDescriptor(kUriLenOption);
}

void UriLenOptionInit(char* args, OptTreeNode* rule, int) {
    if (*RuleOptionSlot(rule, PLUGIN_URILEN_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple urilen options in rule\n");
    }
    auto* data = static_cast<UriLenOptionData*>(ZeroAlloc(sizeof(UriLenOptionData)));
    UriLenOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_URILEN_CHECK, RULE_OPTION_TYPE_URILEN, UriLenOptionEval, data);
}

void UriLenOptionParse(const char* args, UriLenOptionData* data) {
    ParseSizeTest(args, data, kUriLenInvalid);
}

int UriLenOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const UriLenOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || (packet->flags & PKT_REBUILT_STREAM)) {
        return 0;
    }
    const HttpBuffer& uri = http_buffers[kUriBufferIndex];
    if (packet->http_buffer_count == 0 || uri.buf == nullptr) {
        return 0;  // no URI buffer for this packet
    }
    return SizeTestMatch(data, uri.length) ? 1 : 0;
}

uint32_t UriLenOptionHash(const void* data) {
    return RangeTestHash(static_cast<const UriLenOptionData*>(data), RULE_OPTION_TYPE_URILEN);
}

int UriLenOptionCompare(const void* a, const void* b) {
    return RangeTestCompare(a, b);
}
