// The flow rule option (see vp_flow.h): its words, their parse-time checks,
// and the per-packet test of the packet flags stream tracking and
// defragmentation set.
#include "detection-plugins/vp_flow.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "signature.h"
#include "stream_api.h"
#include "velto_config.h"

constexpr RuleOptionDescriptor kFlowOption = {
    .keyword = "flow",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = FlowOptionInit,
    .kind = RULE_OPTION_TYPE_FLOW,
    .kind_ops = {.hash = FlowOptionHash, .compare = FlowOptionCompare},
};

namespace {

// One word of the argument: the FlowData byte it sets (ORed with `bits`),
// the rule marker it sets, and whether it means anything without sessions.
struct FlowWord {
    const char* word;
    uint8_t FlowData::*field;
    uint8_t bits;
    uint8_t OptTreeNode::*rule_marker;  // nullptr: none
    bool needs_stream;
};

constexpr FlowWord kFlowWords[] = {
    {.word = "to_server", .field = &FlowData::to_server, .bits = 1, .needs_stream = true},
    {.word = "from_client", .field = &FlowData::to_server, .bits = 1, .needs_stream = true},
    {.word = "to_client", .field = &FlowData::to_client, .bits = 1, .needs_stream = true},
    {.word = "from_server", .field = &FlowData::to_client, .bits = 1, .needs_stream = true},
    {.word = "stateless",
     .field = &FlowData::stateless,
     .bits = 1,
     .rule_marker = &OptTreeNode::stateless,
     .needs_stream = false},
    {.word = "established",
     .field = &FlowData::established,
     .bits = 1,
     .rule_marker = &OptTreeNode::established,
     .needs_stream = true},
    {.word = "not_established",
     .field = &FlowData::unestablished,
     .bits = 1,
     .rule_marker = &OptTreeNode::unestablished,
     .needs_stream = true},
    {.word = "no_stream",
     .field = &FlowData::ignore_reassembled,
     .bits = FLOW_REBUILT_STREAM,
     .needs_stream = true},
    {.word = "only_stream",
     .field = &FlowData::only_reassembled,
     .bits = FLOW_REBUILT_STREAM,
     .needs_stream = true},
    {.word = "no_frag",
     .field = &FlowData::ignore_reassembled,
     .bits = FLOW_REBUILT_FRAG,
     .needs_stream = false},
    {.word = "only_frag",
     .field = &FlowData::only_reassembled,
     .bits = FLOW_REBUILT_FRAG,
     .needs_stream = false},
};

// The direction flags of a packet of a tracked session.
constexpr uint32_t kDirectionFlags = PKT_FROM_SERVER | PKT_FROM_CLIENT;

const FlowWord* FindFlowWord(const char* word) {
    for (const FlowWord& entry : kFlowWords) {
        if (strcasecmp(entry.word, word) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

void ApplyFlowWord(const char* word, FlowData* data, OptTreeNode* rule) {
    const FlowWord* entry = FindFlowWord(word);
    if (entry == nullptr) {
        ReportParseFatal(PositionLayout::kColons, "Unknown Flow Option: '%s'\n", word);
    }
    if (entry->needs_stream && stream_interface == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon,
                         "Stream5 must be enabled to use the '%s' option.\n", word);
    }
    data->*entry->field |= entry->bits;
    if (entry->rule_marker != nullptr) {
        rule->*entry->rule_marker = 1;
    }
}

// The combinations no packet could satisfy, or that contradict stateless.
void CheckFlowCombination(const FlowData* data, const OptTreeNode* rule) {
    if (data->to_server != 0 && data->to_client != 0) {
        ReportParseFatal(PositionLayout::kColons, "Can't use both from_clientand flow_from server");
    }
    if (data->ignore_reassembled != 0 && data->only_reassembled != 0) {
        ReportParseFatal(PositionLayout::kColons, "Can't use no_stream and only_stream");
    }
    if (rule->stateless != 0) {
        if (data->to_server != 0 || data->to_client != 0) {
            ReportParseFatal(PositionLayout::kColons,
                             "Can't use flow: stateless option with other options");
        }
        if (data->established != 0) {
            ReportParseFatal(PositionLayout::kColons,
                             "Can't specify established and stateless options in same rule\n");
        }
        if (data->unestablished != 0) {
            ReportParseFatal(PositionLayout::kColons,
                             "Can't specify unestablished and stateless options in same rule\n");
        }
    }
    if (data->established != 0 && data->unestablished != 0) {
        ReportParseFatal(PositionLayout::kColons,
                         "Can't specify unestablished and established options in same rule\n");
    }
}

// Without sessions a UDP rule cannot ask for a flow; an ICMP packet is never
// part of one, so ICMP rules may only ask about defragmentation.
void CheckFlowProtocol(const FlowData* data, int protocol) {
    if (protocol == RULE_PROTOCOL_UDP &&
        (stream_interface == nullptr || stream_interface->version < STREAM_API_VERSION)) {
        ReportParseFatal(PositionLayout::kParenColon,
                         "Cannot check flow connection for UDP traffic\n");
    }
    if (protocol == RULE_PROTOCOL_ICMP && data->only_reassembled != FLOW_REBUILT_FRAG &&
        data->ignore_reassembled != FLOW_REBUILT_FRAG) {
        ReportParseFatal(PositionLayout::kParenColon,
                         "Cannot check flow connection for ICMP traffic\n");
    }
}

bool StreamConfigured() {
    return current_config != nullptr &&
           (current_config->run_flags & RUN_FLAG_STREAM_CONFIGURED) != 0;
}

}  // namespace

void FlowOptionSetup() {
    RegisterRuleOptionDescriptor(kFlowOption);
}

void FlowOptionInit(char* args, OptTreeNode* rule, int protocol) {
    if (*RuleOptionSlot(rule, PLUGIN_CLIENTSERVER) != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple flow options in rule\n");
    }
    FlowDataNew(rule);
    FlowOptionParse(args, rule);
    CheckFlowProtocol(static_cast<const FlowData*>(*RuleOptionSlot(rule, PLUGIN_CLIENTSERVER)),
                      protocol);
}

FlowData* FlowDataNew(OptTreeNode* rule) {
    auto* data = static_cast<FlowData*>(calloc(1, sizeof(FlowData)));
    if (data == nullptr) {
        ReportFatal("FlowData calloc Failed!\n");
    }
    *RuleOptionSlot(rule, PLUGIN_CLIENTSERVER) = data;
    return data;
}

void FlowOptionParse(const char* args, OptTreeNode* rule) {
    auto* data = static_cast<FlowData*>(*RuleOptionSlot(rule, PLUGIN_CLIENTSERVER));
    char* copy = DupStringOrDie(args);
    // Words lose their leading white space only: "established " is unknown.
    char* rest = SkipSpace(copy);
    while (rest != nullptr) {
        char* comma = strchr(rest, ',');
        if (comma != nullptr) {
            *comma = '\0';
        }
        char* word = SkipSpace(rest);
        if (*word != '\0') {
            ApplyFlowWord(word, data, rule);
        }
        rest = comma != nullptr ? comma + 1 : nullptr;
    }
    free(copy);
    CheckFlowCombination(data, rule);
    AddSharedOption(rule, PLUGIN_CLIENTSERVER, RULE_OPTION_TYPE_FLOW, FlowOptionEval, data);
}

int FlowOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const FlowData*>(option_data);
    uint32_t flags = packet->flags;
    if (StreamConfigured()) {
        if (data->established != 0 && (flags & PKT_SESSION_ESTABLISHED) == 0) {
            return 0;
        }
        if (data->unestablished != 0 && (flags & PKT_SESSION_ESTABLISHED) != 0) {
            return 0;
        }
        // Packets that carry both direction flags, or neither, pass.
        uint32_t direction = flags & kDirectionFlags;
        if (data->to_server != 0 && direction == PKT_FROM_SERVER) {
            return 0;
        }
        if (data->to_client != 0 && direction == PKT_FROM_CLIENT) {
            return 0;
        }
    }
    if ((data->ignore_reassembled & FLOW_REBUILT_STREAM) != 0 &&
        (flags & PKT_REBUILT_STREAM) != 0) {
        return 0;
    }
    if ((data->ignore_reassembled & FLOW_REBUILT_FRAG) != 0 && (flags & PKT_REBUILT_FRAG) != 0) {
        return 0;
    }
    if ((data->only_reassembled & FLOW_REBUILT_STREAM) != 0 && (flags & PKT_REBUILT_STREAM) == 0) {
        return 0;
    }
    if ((data->only_reassembled & FLOW_REBUILT_FRAG) != 0) {
        return (flags & PKT_REBUILT_FRAG) != 0 ? 1 : 0;
    }
    return 1;
}

uint32_t FlowOptionHash(const void* data) {
    const auto* flow = static_cast<const FlowData*>(data);
    const uint32_t words[] = {
        flow->to_client != 0 || flow->to_server != 0 ? 1u : 0u,
        flow->ignore_reassembled != 0 || flow->only_reassembled != 0 ? 1u : 0u,
        (flow->stateless != 0 || flow->established != 0 ? 1u : 0u) |
            (flow->unestablished != 0 ? 1u : 0u),
        RULE_OPTION_TYPE_FLOW,
    };
    return OptionDataHash(words, 4);
}

int FlowOptionCompare(const void* a, const void* b) {
    return memcmp(a, b, sizeof(FlowData)) == 0 ? 0 : 1;
}
