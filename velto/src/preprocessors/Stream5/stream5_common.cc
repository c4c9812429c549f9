// State every part of stream tracking shares (see stream5_common.h): the
// per-policy configurations and the selection of the running one, the
// statistics, the flowbits pool and the table of protocol parts.
#include "preprocessors/Stream5/stream5_common.h"

#include "policy.h"
#include "velto_config.h"

PolicyStore* stream5_configs = nullptr;
Stream5RunningConfig stream5_running_config = {};
Stream5Stats stream5_stats = {};
MemPool flowbits_pool = {};
int64_t stream5_first_packet_time = 0;

const Stream5ProtocolPart* stream5_parts[STREAM5_PART_COUNT] = {};
const Stream5TcpInterface* stream5_tcp_interface = nullptr;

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
