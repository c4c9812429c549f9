// ARP spoof detection: watches the ARP messages of Ethernet frames for
// requests sent to one station instead of the broadcast address, Ethernet
// headers that disagree with the addresses inside the message, and
// messages that claim a protected IPv4 address for another hardware address
// than the one configured for it.  Raises events of generator 112; keeps no
// state between packets and builds no ARP cache from traffic.
//
// Configuration: `preprocessor arpspoof[: -unicast]` once per policy (the
// default policy first; other policies take its -unicast setting), then
// `preprocessor arpspoof_detect_host: IPV4 MAC` for each protected pair,
// kept in configuration order.  Per ARP frame: a few 6-byte comparisons and
// a walk of the policy's pairs.
#pragma once

#include <cstdint>

struct Packet;

inline constexpr uint32_t GENERATOR_SPP_ARPSPOOF = 112;
inline constexpr uint32_t ARPSPOOF_UNICAST_ARP_REQUEST = 1;
inline constexpr uint32_t ARPSPOOF_ETHERFRAME_ARP_MISMATCH_SRC = 2;
inline constexpr uint32_t ARPSPOOF_ETHERFRAME_ARP_MISMATCH_DST = 3;
inline constexpr uint32_t ARPSPOOF_ARP_CACHE_OVERWRITE_ATTACK = 4;

inline constexpr int ARPSPOOF_MAC_SIZE = 6;

struct ArpSpoofHost {
    uint32_t ipv4_address;  // network byte order
    uint8_t mac[ARPSPOOF_MAC_SIZE];
};

struct ArpSpoofHostNode {
    ArpSpoofHost host;
    ArpSpoofHostNode* next;
};

struct ArpSpoofHostList {
    uint32_t count;
    ArpSpoofHostNode* first;
    ArpSpoofHostNode* last;
};

struct ArpSpoofConfig {
    uint32_t unicast_check;   // 1: requests must go to the broadcast address
    uint32_t host_check;      // 1 once a pair was added
    ArpSpoofHostList* hosts;  // nullptr until the first pair
};

void ArpSpoofRegister();
void ArpSpoofConfigure(char* args);
void ArpSpoofConfigureHost(char* args);
void ArpSpoofProcess(Packet* packet, void* context);
void ArpSpoofCleanExit(int signal, void* data);
// The configuration of a policy, or nullptr.
const ArpSpoofConfig* ArpSpoofPolicyConfig(uint32_t policy_id);
