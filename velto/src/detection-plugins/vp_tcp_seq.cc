// The seq rule option (see vp_tcp_seq.h).
#include "detection-plugins/vp_tcp_seq.h"

#include <cstdlib>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "detection-plugins/vp_tcp_ack.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "wire.h"

constexpr RuleOptionDescriptor kSeqOption = {
    .keyword = "seq",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = SeqOptionInit,
    .kind = RULE_OPTION_TYPE_TCP_SEQ,
    .kind_ops = {.hash = SeqOptionHash, .compare = SeqOptionCompare},
};

void SeqOptionSetup() {
    RegisterRuleOptionDescriptor(kSeqOption);
}

void SeqOptionInit(char* args, OptTreeNode* rule, int protocol) {
    if (protocol != RULE_PROTOCOL_TCP) {
        ReportParseFatal(PositionLayout::kLineFirst, "TCP Options on non-TCP rule\n");
    }
    if (*RuleOptionSlot(rule, PLUGIN_TCP_SEQ_CHECK) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple TCP seq options in rule\n");
    }
    auto* data = static_cast<SeqOptionData*>(ZeroAlloc(sizeof(SeqOptionData)));
    SeqOptionParse(args, data);
    AddSharedOption(rule, PLUGIN_TCP_SEQ_CHECK, RULE_OPTION_TYPE_TCP_SEQ, SeqOptionEval, data);
}

void SeqOptionParse(const char* args, SeqOptionData* data) {
    if (args == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "TCP seq option missing argument\n");
    }
    data->value = ParseTcpNumber(args);
}

int SeqOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const SeqOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->tcp_header == nullptr) {
        return 0;
    }
    return ReadRaw32(packet->tcp_header + TCP_SEQUENCE_OFFSET) == data->value ? 1 : 0;
}

uint32_t SeqOptionHash(const void* option_data) {
    const auto* data = static_cast<const SeqOptionData*>(option_data);
    const uint32_t words[] = {static_cast<uint32_t>(data->value), RULE_OPTION_TYPE_TCP_SEQ};
    return OptionDataHash(words, 2);
}

int SeqOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const SeqOptionData*>(a);
    const auto* right = static_cast<const SeqOptionData*>(b);
    return (left != nullptr && right != nullptr && left->value == right->value) ? 0 : 1;
}
