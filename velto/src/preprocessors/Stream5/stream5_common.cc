// State every part of stream tracking shares (see stream5_common.h): the
// per-policy configurations and the selection of the running one, the
// statistics, the flowbits pool, the table of protocol parts, and the port
// filter (computed once per policy after the rules are read, two table
// reads per packet).
#include "preprocessors/Stream5/stream5_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detect.h"
#include "detection-plugins/vp_dynamic_option.h"
#include "kvghash.h"
#include "messages_alloc.h"
#include "policy.h"
#include "port_object.h"
#include "preprocessors/Stream5/velto_stream5_icmp.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "preprocessors/Stream5/velto_stream5_udp.h"
#include "preprocessors/portscan.h"
#include "signature.h"
#include "velto_config.h"

PolicyStore* stream5_configs = nullptr;
Stream5RunningConfig stream5_running_config = {};
Stream5Stats stream5_stats = {};
MemPool flowbits_pool = {};
int64_t stream5_first_packet_time = 0;

const Stream5ProtocolPart* stream5_parts[STREAM5_PART_COUNT] = {
    &stream5_tcp_part,
    &stream5_udp_part,
    &stream5_icmp_part,
};
const Stream5TcpInterface* stream5_tcp_interface = &stream5_tcp_operations;

Stream5Config* Stream5ConfigOf(PolicyStore* store, uint32_t policy_id) {
    if (store == nullptr || policy_id >= store->slot_count) {
        return nullptr;
    }
    return static_cast<Stream5Config*>(store->slots[policy_id]);
}

int Stream5SelectPolicyConfig(const StreamSession* session, uint8_t protocol) {
    Stream5Config* config = session != nullptr
                                ? Stream5ConfigOf(session->config_store, session->policy_id)
                                : Stream5ConfigOf(stream5_configs, runtime_policy_id);
    if (config == nullptr || config->global_config == nullptr) {
        return -1;
    }
    switch (protocol) {
        case IP_PROTOCOL_TCP:
            if (config->tcp_config == nullptr) {
                return -1;
            }
            stream5_running_config.tcp_config = config->tcp_config;
            break;
        case IP_PROTOCOL_UDP:
            if (config->udp_config == nullptr) {
                return -1;
            }
            stream5_running_config.udp_config = config->udp_config;
            break;
        case IP_PROTOCOL_ICMP:
            if (config->icmp_config == nullptr) {
                return -1;
            }
            stream5_running_config.icmp_config = config->icmp_config;
            break;
        default:
            return -1;
    }
    stream5_running_config.global_config = config->global_config;
    return 0;
}

uint8_t* Stream5PortFilterTable(uint8_t protocol, uint32_t policy_id) {
    Stream5Config* config = Stream5ConfigOf(stream5_configs, policy_id);
    if (config == nullptr) {
        return nullptr;
    }
    const Stream5ProtocolPart* part = nullptr;
    void* record = nullptr;
    if (protocol == IP_PROTOCOL_TCP) {
        part = stream5_parts[STREAM5_PART_TCP];
        record = config->tcp_config;
    } else if (protocol == IP_PROTOCOL_UDP) {
        part = stream5_parts[STREAM5_PART_UDP];
        record = config->udp_config;
    }
    if (part == nullptr || record == nullptr || part->port_filter == nullptr) {
        return nullptr;
    }
    return part->port_filter(record);
}

// ---- Port filter ----

namespace {

constexpr const char* kCommonSourceName = "../../../../src/preprocessors/Stream5/stream5_common";
constexpr int kNoParseConfigLine = 225;
constexpr int kRulesPerLine = 6;
// The option-data slots of the two further content kinds, beside content
// (PLUGIN_PATTERN_MATCH), URI content and pcre.
constexpr int kContentKindSlots[] = {PLUGIN_PATTERN_MATCH + 1, PLUGIN_PCRE - 1};
constexpr size_t kIgnoredLineSize = 1024;

void MarkEveryPort(uint8_t* table, uint8_t status) {
    for (uint32_t port = 0; port < STREAM5_PORT_FILTER_SIZE; port++) {
        table[port] |= status;
    }
}

// Marks the ports of a port object that lists no "any" item; false for an
// "any" object.
bool MarkPorts(uint8_t* table, const PortObject* ports, uint8_t status) {
    if (ports == nullptr || PortObjectContainsAny(ports) != 0) {
        return false;
    }
    unsigned count = 0;
    uint8_t* listed = PortObjectToPortArray(nullptr, ports, &count);
    if (listed != nullptr) {
        for (uint32_t port = 0; port < STREAM5_PORT_FILTER_SIZE; port++) {
            if (listed[port] != 0) {
                table[port] |= status;
            }
        }
        free(listed);
    }
    return true;
}

// Content, URI or HTTP content, pcre, or a library rule that inspects.
bool RuleMatchesContent(OptTreeNode* rule) {
    for (int slot : kContentKindSlots) {
        if (rule->ds_list[slot] != nullptr) {
            return true;
        }
    }
    return rule->ds_list[PLUGIN_PATTERN_MATCH] != nullptr ||
           rule->ds_list[PLUGIN_PATTERN_MATCH_URI] != nullptr ||
           rule->ds_list[PLUGIN_PCRE] != nullptr || DynamicRuleHasContent(rule) != 0 ||
           DynamicRuleHasByteTest(rule) != 0 || DynamicRuleHasPcre(rule) != 0;
}

const char* ProtocolName(uint8_t protocol) {
    switch (protocol) {
        case IP_PROTOCOL_TCP:
            return "TCP";
        case IP_PROTOCOL_UDP:
            return "UDP";
        default:
            return "ICMP";
    }
}

PortFilterStats* FilterStatsOf(uint8_t protocol) {
    return protocol == IP_PROTOCOL_TCP ? &stream5_stats.tcp_port_filter
                                       : &stream5_stats.udp_port_filter;
}

bool TrackedByRunningConfig(uint8_t protocol) {
    const Stream5GlobalConfig* global = stream5_running_config.global_config;
    if (global == nullptr) {
        return false;
    }
    return protocol == IP_PROTOCOL_TCP ? global->track_tcp_sessions != 0
                                       : global->track_udp_sessions != 0;
}

}  // namespace

int Stream5RuleHasFlowOptions(OptTreeNode* rule) {
    return rule->ds_list[PLUGIN_CLIENTSERVER] != nullptr ||
                   rule->ds_list[PLUGIN_FLOWBIT] != nullptr || DynamicRuleHasFlow(rule) != 0 ||
                   DynamicRuleHasFlowbits(rule) != 0
               ? 1
               : 0;
}

void Stream5CollectIgnoredRule(OptTreeNode* rule, IgnoredRule** ignored, int* any_any_flow,
                               int ignore_any_rules, uint8_t* table) {
    if (Stream5RuleHasFlowOptions(rule) != 0) {
        MarkEveryPort(table, PORT_MONITOR_SESSION);
        *any_any_flow = 1;
        return;
    }
    if (ignore_any_rules != 0 && RuleMatchesContent(rule)) {
        auto* node = static_cast<IgnoredRule*>(ZeroAlloc(sizeof(IgnoredRule)));
        node->rule = rule;
        node->next = *ignored;
        *ignored = node;
    }
}

void Stream5PrintIgnoredRules(IgnoredRule* ignored, int quiet) {
    char line[kIgnoredLineSize] = "";
    int on_line = 0;
    while (ignored != nullptr) {
        IgnoredRule* next = ignored->next;
        if (quiet == 0) {
            if (on_line == kRulesPerLine) {
                ReportInfo("%s\n", line);
                line[0] = '\0';
                on_line = 0;
            }
            BoundedAppendf(line, sizeof line, on_line == 0 ? "    %d:%d" : ", %d:%d",
                           static_cast<int>(ignored->rule->gid),
                           static_cast<int>(ignored->rule->sid));
            on_line++;
        }
        free(ignored);
        ignored = next;
    }
    if (on_line > 0) {
        ReportInfo("%s\n", line);
    }
}

void Stream5ComputePortFilter(uint8_t* table, uint8_t protocol, int ignore_any_rules,
                              uint32_t policy_id) {
    if (parse_config == nullptr) {
        ReportFatal("%s(%d) Velto conf for parsing is NULL.\n", kCommonSourceName,
                    kNoParseConfigLine);
    }
    if (protocol == IP_PROTOCOL_TCP && ignore_any_rules == 0) {
        MarkEveryPort(table, PORT_MONITOR_INSPECT | PORT_MONITOR_SESSION);
        return;
    }
    const char* name = ProtocolName(protocol);
    int any_any_flow = 0;
    IgnoredRule* ignored = nullptr;
    GHashTable* rules = parse_config->otn_map;
    for (GHashNode* node = kvghash_findfirst(rules); node != nullptr;
         node = kvghash_findnext(rules)) {
        auto* rule = static_cast<OptTreeNode*>(node->data);
        const RuleHeaderNode* header = GetRuleHeader(rule, policy_id);
        if (header == nullptr || header->proto != protocol) {
            continue;
        }
        uint8_t status = Stream5RuleHasFlowOptions(rule) != 0
                             ? PORT_MONITOR_INSPECT | PORT_MONITOR_SESSION
                             : PORT_MONITOR_INSPECT;
        bool source_named = MarkPorts(table, header->src_portobject, status);
        bool destination_named = MarkPorts(table, header->dst_portobject, status);
        if (!source_named && !destination_named && any_any_flow == 0) {
            Stream5CollectIgnoredRule(rule, &ignored, &any_any_flow, ignore_any_rules, table);
        }
    }
    uint32_t watched = PortscanGetProtocols(policy_id);
    if ((protocol == IP_PROTOCOL_UDP && (watched & PS_PROTO_UDP) != 0) ||
        (protocol == IP_PROTOCOL_TCP && (watched & PS_PROTO_TCP) != 0)) {
        MarkEveryPort(table, PORT_MONITOR_SESSION);
    }
    if (any_any_flow != 0) {
        ReportInfo(
            "Warning: 'ignore_any_rules' option for Stream5 %s disabled because of %s rule with flow or flowbits option\n",
            name, name);
        Stream5PrintIgnoredRules(ignored, 1);
    } else if (ignored != nullptr) {
        ReportInfo(
            "Warning: Rules (GID:SID) effectively ignored because of 'ignore_any_rules' option for Stream5 %s:\n",
            name);
        Stream5PrintIgnoredRules(ignored, 0);
    }
}

int Stream5ApplyPortFilter(Packet* packet, int ignore_any_rules) {
    const uint8_t protocol = packet->ip_header[IPV4_PROTOCOL_OFFSET];
    if (protocol != IP_PROTOCOL_TCP && protocol != IP_PROTOCOL_UDP) {
        return 0;
    }
    PortFilterStats* stats = FilterStatsOf(protocol);
    if (TrackedByRunningConfig(protocol)) {
        const uint8_t* table = Stream5PortFilterTable(protocol, runtime_policy_id);
        uint8_t status =
            table != nullptr ? table[packet->source_port] | table[packet->destination_port] : 0;
        if ((status & PORT_MONITOR_SESSION) != 0) {
            stats->session_tracked++;
            return 0;
        }
        if ((status & PORT_MONITOR_INSPECT) != 0) {
            stats->inspected++;
            return 1;
        }
    }
    if (ignore_any_rules == 0) {
        stats->inspected++;
        return 1;
    }
    stats->dropped++;
    packet->preprocessor_mask = PREPROC_MASK_INSPECTION_OFF;
    do_detect_content = 0;
    return 1;
}
