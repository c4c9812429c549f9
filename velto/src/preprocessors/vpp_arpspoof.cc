// ARP spoof detection (see vpp_arpspoof.h).
//
// The ARP message is the 28-byte Ethernet/IPv4 form the decoder recorded
// (it sets the ARP protocol bit only when all of it was captured); only
// frames whose hardware type is Ethernet and protocol type IPv4 are looked
// at.  Configurations live in a PolicyStore, one per policy, with their
// pairs in a list in configuration order.
#include "preprocessors/vpp_arpspoof.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "event_queue.h"
#include "kvutil/policy.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "plugbase.h"
#include "velto_config.h"
#include "wire.h"

namespace {

// The ARP message (Ethernet hardware, IPv4 protocol addresses).
constexpr size_t kHardwareTypeOffset = 0;
constexpr size_t kProtocolTypeOffset = 2;
constexpr size_t kOpcodeOffset = 6;
constexpr size_t kSenderMacOffset = 8;
constexpr size_t kSenderIpOffset = 14;
constexpr size_t kTargetMacOffset = 18;
constexpr uint16_t kHardwareEthernet = 1;
constexpr uint16_t kProtocolIpv4 = 0x0800;
constexpr uint16_t kOpcodeRequest = 1;
constexpr uint16_t kOpcodeReply = 2;

constexpr size_t kEthernetDestinationOffset = 0;
constexpr size_t kEthernetSourceOffset = 6;
constexpr uint8_t kBroadcast[ARPSPOOF_MAC_SIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

constexpr uint16_t kPriority = 16;
constexpr uint16_t kCleanExitPriority = 65535;
constexpr uint32_t kPreprocessorId = 15;
constexpr uint32_t kRevision = 1;
constexpr uint32_t kClassification = 0;
constexpr uint32_t kEventPriority = 3;
constexpr uint32_t kDefaultPolicy = 0;

struct ArpSpoofEvent {
    uint32_t signature;
    const char* message;
};

constexpr ArpSpoofEvent kEvents[] = {
    {.signature = ARPSPOOF_UNICAST_ARP_REQUEST, .message = "(vpp_arpspoof) Unicast ARP request"},
    {.signature = ARPSPOOF_ETHERFRAME_ARP_MISMATCH_SRC,
     .message = "(vpp_arpspoof) Ethernet/ARP Mismatch request for Source"},
    {.signature = ARPSPOOF_ETHERFRAME_ARP_MISMATCH_DST,
     .message = "(vpp_arpspoof) Ethernet/ARP Mismatch request for Destination"},
    {.signature = ARPSPOOF_ARP_CACHE_OVERWRITE_ATTACK,
     .message = "(vpp_arpspoof) Attempted ARP cache overwrite attack"},
};

PolicyStore* arpspoof_store = nullptr;

ArpSpoofConfig* ConfigOf(uint32_t policy_id) {
    return static_cast<ArpSpoofConfig*>(PolicyStoreSlot(arpspoof_store, policy_id));
}

void Raise(uint32_t signature) {
    const ArpSpoofEvent& event = kEvents[signature - 1];
    EventQueueAdd(GENERATOR_SPP_ARPSPOOF, event.signature, kRevision, kClassification,
                  kEventPriority, event.message, nullptr);
}

bool SameMac(const uint8_t* a, const uint8_t* b) {
    return memcmp(a, b, ARPSPOOF_MAC_SIZE) == 0;
}

// The six colon-separated hexadecimal parts of a hardware address; only the
// low 8 bits of each part are kept.
bool ParseMac(const char* text, uint8_t* mac) {
    int count = 0;
    char** parts = str_split(text, ":", ARPSPOOF_MAC_SIZE, &count, 0);
    bool complete = count >= ARPSPOOF_MAC_SIZE;
    for (int i = 0; complete && i < ARPSPOOF_MAC_SIZE; i++) {
        mac[i] = static_cast<uint8_t>(strtoul(parts[i], nullptr, 16));
    }
    str_split_free(&parts, count);
    return complete;
}

void AppendHost(ArpSpoofConfig* config, const ArpSpoofHost& host) {
    if (config->hosts == nullptr) {
        config->hosts = static_cast<ArpSpoofHostList*>(ZeroAlloc(sizeof(ArpSpoofHostList)));
    }
    ArpSpoofHostList* list = config->hosts;
    auto* node = static_cast<ArpSpoofHostNode*>(ZeroAlloc(sizeof(ArpSpoofHostNode)));
    node->host = host;
    if (list->last != nullptr) {
        list->last->next = node;
    } else {
        list->first = node;
    }
    list->last = node;
    list->count++;
    config->host_check = 1;
}

int ArpSpoofFreePolicyConfig(PolicyStore* store, uint32_t id, void* data) {
    auto* config = static_cast<ArpSpoofConfig*>(data);
    if (config->hosts != nullptr) {
        for (ArpSpoofHostNode* node = config->hosts->first; node != nullptr;) {
            ArpSpoofHostNode* next = node->next;
            free(node);
            node = next;
        }
        free(config->hosts);
    }
    PolicyStoreClear(store, id);
    free(config);
    return 0;
}

// The first pair of the sender's IPv4 address, or nullptr.
const ArpSpoofHost* ProtectedHost(const ArpSpoofConfig* config, const uint8_t* arp) {
    for (const ArpSpoofHostNode* node = config->hosts != nullptr ? config->hosts->first : nullptr;
         node != nullptr; node = node->next) {
        if (memcmp(&node->host.ipv4_address, arp + kSenderIpOffset, sizeof(uint32_t)) == 0) {
            return &node->host;
        }
    }
    return nullptr;
}

}  // namespace

void ArpSpoofRegister() {
    RegisterPreprocKeyword("arpspoof", ArpSpoofConfigure);
    RegisterPreprocKeyword("arpspoof_detect_host", ArpSpoofConfigureHost);
}

void ArpSpoofConfigure(char* args) {
    if (arpspoof_store == nullptr) {
        arpspoof_store = PolicyStoreNew();
        if (arpspoof_store == nullptr) {
            ReportParseFatal("Arpspoof preprocessor: memory allocate failed.\n");
        }
        AddPreprocCleanExitFunc(ArpSpoofCleanExit, nullptr, kCleanExitPriority, kPreprocessorId);
        AddPreprocRestartFunc(ArpSpoofCleanExit, nullptr, kCleanExitPriority, kPreprocessorId);
    }
    const ArpSpoofConfig* default_config = ConfigOf(kDefaultPolicy);
    if (default_config == nullptr && parse_policy_id != kDefaultPolicy) {
        ReportParseFatal(
            "Arpspoof configuration: Must configure default policy if other policies are to be configured.");
    }
    if (ConfigOf(parse_policy_id) != nullptr) {
        ReportParseFatal("Arpspoof can only be configured once.\n");
    }
    auto* config = static_cast<ArpSpoofConfig*>(ZeroAlloc(sizeof(ArpSpoofConfig)));
    if (PolicyStoreSet(arpspoof_store, parse_policy_id, config) != 0) {
        ReportParseFatal("Arpspoof preprocessor: memory allocate failed.\n");
    }
    AddPreprocEvalFunc(ArpSpoofProcess, kPriority, kPreprocessorId, PROTO_BIT_ARP);
    if (parse_policy_id != kDefaultPolicy) {
        config->unicast_check = default_config->unicast_check;
    } else if (args != nullptr) {
        if (strcasecmp(args, "-unicast") != 0) {
            ReportParseFatal("Invalid option to arpspoof configuration");
        }
        config->unicast_check = 1;
    }
}

void ArpSpoofConfigureHost(char* args) {
    ArpSpoofConfig* config = ConfigOf(parse_policy_id);
    if (config == nullptr) {
        ReportParseFatal("Please activate arpspoof before trying to use arpspoof_detect_host.");
    }
    constexpr char kEscape = '\\';
    int count = 0;
    char** tokens = str_split(args, " \t", 0, &count, kEscape);
    if (count != 2) {
        ReportParseFatal("Invalid arguments to arpspoof_detect_host.");
    }
    ArpSpoofHost host{};
    host.ipv4_address = inet_addr(tokens[0]);
    if (host.ipv4_address == INADDR_NONE) {
        ReportParseFatal(
            "Invalid IP address as first argument of IP/MAC pair to arpspoof_detect_host.");
    }
    if (!ParseMac(tokens[1], host.mac)) {
        ReportParseFatal(
            "Invalid MAC address as second argument of IP/MAC pair to arpspoof_detect_host.");
    }
    str_split_free(&tokens, count);
    AppendHost(config, host);
}

void ArpSpoofProcess(Packet* packet, void*) {
    const ArpSpoofConfig* config = ConfigOf(runtime_policy_id);
    const uint8_t* arp = packet->arp_header;
    const uint8_t* ethernet = packet->ethernet_header;
    if (config == nullptr || arp == nullptr || ethernet == nullptr ||
        !(packet->protocols & PROTO_BIT_ARP)) {
        return;
    }
    if (ReadBe16(arp + kHardwareTypeOffset) != kHardwareEthernet ||
        ReadBe16(arp + kProtocolTypeOffset) != kProtocolIpv4) {
        return;
    }
    const uint8_t* frame_source = ethernet + kEthernetSourceOffset;
    const uint8_t* sender_mac = arp + kSenderMacOffset;
    switch (ReadBe16(arp + kOpcodeOffset)) {
        case kOpcodeRequest:
            if (config->unicast_check) {
                if (!SameMac(ethernet + kEthernetDestinationOffset, kBroadcast)) {
                    Raise(ARPSPOOF_UNICAST_ARP_REQUEST);
                }
            } else if (!SameMac(frame_source, sender_mac)) {
                Raise(ARPSPOOF_ETHERFRAME_ARP_MISMATCH_SRC);
            }
            break;
        case kOpcodeReply:
            if (!SameMac(frame_source, sender_mac)) {
                Raise(ARPSPOOF_ETHERFRAME_ARP_MISMATCH_SRC);
            } else if (!SameMac(ethernet + kEthernetDestinationOffset, arp + kTargetMacOffset)) {
                Raise(ARPSPOOF_ETHERFRAME_ARP_MISMATCH_DST);
            }
            break;
        default:
            break;
    }
    if (config->host_check) {
        const ArpSpoofHost* host = ProtectedHost(config, arp);
        if (host != nullptr &&
            !(SameMac(frame_source, host->mac) && SameMac(sender_mac, host->mac))) {
            Raise(ARPSPOOF_ARP_CACHE_OVERWRITE_ATTACK);
        }
    }
}

void ArpSpoofCleanExit(int, void*) {
    if (arpspoof_store == nullptr) {
        return;
    }
    PolicyStoreIterate(arpspoof_store, ArpSpoofFreePolicyConfig);
    PolicyStoreFree(arpspoof_store);
    arpspoof_store = nullptr;
}

const ArpSpoofConfig* ArpSpoofPolicyConfig(uint32_t policy_id) {
    return ConfigOf(policy_id);
}
