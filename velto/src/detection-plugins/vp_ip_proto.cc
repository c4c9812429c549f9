// The ip_proto rule option (see vp_ip_proto.h).
#include "detection-plugins/vp_ip_proto.h"

#include <netdb.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "messages_alloc.h"
#include "parse_report.h"

constexpr RuleOptionDescriptor kIpProtoOption = {
    .keyword = "ip_proto",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = IpProtoOptionInit,
    .kind = RULE_OPTION_TYPE_IP_PROTO,
    .kind_ops = {.hash = IpProtoOptionHash, .compare = IpProtoOptionCompare},
};

namespace {

constexpr int kProtocolCount = 256;
constexpr long kProtocolMax = 255;
constexpr char kSourceName[] = "../../../src/detection-plugins/vp_ip_proto.cc";

}  // namespace

void IpProtoOptionSetup() {
    RegisterRuleOptionDescriptor(kIpProtoOption);
}

void IpProtoOptionInit(char* args, OptTreeNode* rule, int protocol) {
    if (protocol != RULE_PROTOCOL_IP) {
        ReportParseFatal(PositionLayout::kParenColon,
                         "\"ip_proto\" rule option can only be used in an \"ip\" rule.\n");
    }
    auto* data = static_cast<IpProtoOptionData*>(ZeroAlloc(sizeof(IpProtoOptionData)));
    IpProtoOptionParse(args, data);
    void** slot = RuleOptionSlot(rule, PLUGIN_IP_PROTO_CHECK);
    void* kept = AddSharedOption(rule, -1, RULE_OPTION_TYPE_IP_PROTO, IpProtoOptionEval, data);
    // A record replaced by an equal stored one puts the stored one in the
    // slot, even over an earlier ip_proto of the rule.
    if (*slot == nullptr || kept != data) {
        *slot = kept;
    }
}

void IpProtoOptionParse(const char* args, IpProtoOptionData* data) {
    const char* c = SkipSpace(args != nullptr ? args : "");
    switch (*c) {
        case '!':
            data->comparison = IP_PROTO_NOT_EQUAL;
            c++;
            break;
        case '>':
            data->comparison = IP_PROTO_GREATER;
            c++;
            break;
        case '<':
            data->comparison = IP_PROTO_LESS;
            c++;
            break;
        default:
            data->comparison = IP_PROTO_EQUAL;
    }
    if (isdigit(static_cast<unsigned char>(*c))) {
        errno = 0;
        long value = strtol(c, nullptr, 10);
        if (errno == ERANGE || value < 0 || value > kProtocolMax) {
            ReportParseFatal(
                "Invalid protocol number for \"ip_proto\" rule option.  Value must be between 0 and 255.");
        }
        data->protocol = static_cast<uint8_t>(value);
        return;
    }
    const protoent* entry = getprotobyname(c);
    if (entry == nullptr) {
        ReportParseFatal("Invalid protocol name for \"ip_proto\" rule option: \"%s\".", c);
    }
    data->protocol = static_cast<uint8_t>(entry->p_proto);
}

int IpProtoOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const IpProtoOptionData*>(option_data);
    if (data == nullptr || packet == nullptr || packet->ip_header == nullptr) {
        return 0;
    }
    uint8_t protocol = packet->ip_header[IPV4_PROTOCOL_OFFSET];
    switch (data->comparison) {
        case IP_PROTO_EQUAL:
            return protocol == data->protocol;
        case IP_PROTO_NOT_EQUAL:
            return protocol != data->protocol;
        case IP_PROTO_GREATER:
            return protocol > data->protocol;
        case IP_PROTO_LESS:
            return protocol < data->protocol;
        default:
            ReportError("%s(%d) Invalid comparison flag.\n", kSourceName, __LINE__);
            return 0;
    }
}

uint32_t IpProtoOptionHash(const void* option_data) {
    const auto* data = static_cast<const IpProtoOptionData*>(option_data);
    const uint32_t words[] = {data->protocol, data->comparison, RULE_OPTION_TYPE_IP_PROTO};
    return OptionDataHash(words, 3);
}

int IpProtoOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const IpProtoOptionData*>(a);
    const auto* right = static_cast<const IpProtoOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    return (left->protocol == right->protocol && left->comparison == right->comparison) ? 0 : 1;
}

int IpProtoRuleProtocol(const OptTreeNode* rule) {
    if (rule == nullptr) {
        return -1;
    }
    const auto* data = static_cast<const IpProtoOptionData*>(rule->ds_list[PLUGIN_IP_PROTO_CHECK]);
    if (data == nullptr || data->comparison != IP_PROTO_EQUAL) {
        return -1;
    }
    return data->protocol;
}

int IpProtoFillMap(const IpProtoOptionData* data, uint8_t* map, int size) {
    if (map == nullptr || size < kProtocolCount) {
        return -1;
    }
    if (data == nullptr) {
        memset(map, 1, static_cast<size_t>(size));
        return 0;
    }
    memset(map, 0, static_cast<size_t>(size));
    int low = 0, high = -1;  // admitted range [low, high]
    switch (data->comparison) {
        case IP_PROTO_EQUAL:
            map[data->protocol] = 1;
            return 0;
        case IP_PROTO_NOT_EQUAL:
            memset(map, 1, kProtocolCount);
            map[data->protocol] = 0;
            return 0;
        case IP_PROTO_GREATER:
            low = data->protocol + 1;
            high = kProtocolCount - 1;
            break;
        case IP_PROTO_LESS:
            low = 0;
            high = data->protocol - 1;
            break;
        default:
            ReportError("%s(%d) Invalid comparison flag.\n", kSourceName, __LINE__);
            return -1;
    }
    for (int p = low; p <= high; p++) {
        map[p] = 1;
    }
    return 0;
}
