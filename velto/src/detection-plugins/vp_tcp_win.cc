// The window rule option (see vp_tcp_win.h).
#include "detection-plugins/vp_tcp_win.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_ip_tos.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "wire.h"

constexpr RuleOptionDescriptor kWindowOption = {
    .keyword = "window",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = WindowOptionInit,
    .kind = RULE_OPTION_TYPE_TCP_WIN,
    .kind_ops = {.hash = WindowOptionHash, .compare = WindowOptionCompare},
};

namespace {
constexpr size_t kTcpWindowOffset = 14;
}  // namespace

void WindowOptionSetup() {
    RegisterRuleOptionDescriptor(kWindowOption);
}

void WindowOptionInit(char* args, OptTreeNode* rule, int protocol) {
    if (protocol != RULE_PROTOCOL_TCP) {
        ReportParseFatal(PositionLayout::kParenColon, "TCP Options on non-TCP rule\n");
    }
    if (*RuleOptionSlot(rule, PLUGIN_TCP_WIN_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple TCP window options in rule\n");
    }
    auto* data = static_cast<WindowOptionData*>(ZeroAlloc(sizeof(WindowOptionData)));
    WindowOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_TCP_WIN_CHECK, RULE_OPTION_TYPE_TCP_WIN, WindowOptionEval, data);
}

void WindowOptionParse(const char* args, WindowOptionData* data) {
    if (args == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "TCP window option missing argument\n");
    }
    unsigned long value = 0;
    data->negated = ParseNegatedNumber(args, &value) ? 1 : 0;
    data->window = htons(static_cast<uint16_t>(value));  // kept in 16 bits
}

int WindowOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const WindowOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->tcp_header == nullptr) {
        return 0;
    }
    bool equal = ReadRaw16(packet->tcp_header + kTcpWindowOffset) == data->window;
    return equal != (data->negated != 0) ? 1 : 0;
}

uint32_t WindowOptionHash(const void* option_data) {
    const auto* data = static_cast<const WindowOptionData*>(option_data);
    const uint32_t words[] = {data->window, data->negated, RULE_OPTION_TYPE_TCP_WIN};
    return OptionDataHash(words, 3);
}

int WindowOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const WindowOptionData*>(a);
    const auto* right = static_cast<const WindowOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    return (left->window == right->window && left->negated == right->negated) ? 0 : 1;
}
