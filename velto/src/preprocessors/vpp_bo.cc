// Back Orifice detection (see vpp_bo.h).
//
// Every Back Orifice datagram is enciphered with a keystream from a linear
// congruential generator seeded by its 16-bit key, and every plain datagram
// begins with the same 8-byte magic.  The candidate table maps the first
// two enciphered bytes to the keys that produce them (no row holds more
// than three of the 65536 keys); the check table holds enciphered bytes 6
// and 7 of each key.  Per datagram: one row read, one 16-bit comparison per
// filled slot, and only for a key that passes it up to 24 generator steps.
// No allocation per packet; configurations live in a PolicyStore.
#include "preprocessors/vpp_bo.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "decode_events.h"
#include "event_queue.h"
#include "kvutil/policy.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "plugbase.h"
#include "velto_config.h"
#include "wire.h"

namespace {

// Fixed by the Back Orifice protocol.
constexpr uint8_t kMagic[] = {'*', '!', '*', 'Q', 'W', 'T', 'Y', '?'};
constexpr size_t kMagicSize = sizeof kMagic;
constexpr uint32_t kMultiplier = 214013;
constexpr uint32_t kIncrement = 2531011;
constexpr uint16_t kBackOrificePort = 31337;

// The datagram after the magic: a little-endian length, a packet id, the
// type byte and the data (a "PONG" reply names itself at data bytes 3 to 6).
constexpr size_t kMinimumPayload = 18;
constexpr size_t kCheckOffset = 6;  // enciphered magic bytes 6 and 7 confirm a key
constexpr size_t kLengthOffset = 8;
constexpr size_t kLengthSize = 4;
constexpr size_t kPacketIdSize = 4;
constexpr size_t kTypeOffset = 16;
constexpr size_t kDataOffset = 17;
constexpr uint32_t kHeaderLength = 18;  // a length field at or below it carries no data
constexpr uint32_t kAttackLength = 1024;
constexpr uint8_t kTypeMask = 0x3F;
constexpr uint8_t kTypePing = 1;
constexpr uint32_t kDataChecked = 7;
constexpr size_t kPongOffset = 3;

constexpr uint16_t kPriority = 65535;
constexpr uint32_t kPreprocessorId = 0;
constexpr uint32_t kRevision = 1;
constexpr uint32_t kClassification = 0;
constexpr uint32_t kEventPriority = 0;

struct BoClass {
    const char* word;
    uint32_t bit;
    uint32_t signature;
    const char* message;
};

// In the order the configuration print-out names them.
constexpr BoClass kClasses[] = {
    {.word = "client",
     .bit = BO_CLASS_CLIENT,
     .signature = BO_CLIENT_TRAFFIC_DETECT,
     .message = "(vpo_bo) Back Orifice Client Traffic detected"},
    {.word = "server",
     .bit = BO_CLASS_SERVER,
     .signature = BO_SERVER_TRAFFIC_DETECT,
     .message = "(vpo_bo) Back Orifice Server Traffic detected"},
    {.word = "general",
     .bit = BO_CLASS_GENERAL,
     .signature = BO_TRAFFIC_DETECT,
     .message = "(vpo_bo) Back Orifice Traffic detected"},
    {.word = "velto_attack",
     .bit = BO_CLASS_VELTO_ATTACK,
     .signature = BO_VELTO_BUFFER_ATTACK,
     .message = "(vpo_bo) Back Orifice Velto buffer attack"},
};

constexpr size_t kRows = 65536;
BackOrificeCandidates candidates[kRows];
uint16_t check_words[kRows];

PolicyStore* bo_store = nullptr;

// The generator: each keystream byte is bits 16 to 23 of the next state.
struct KeyStream {
    uint32_t state;
    uint8_t Next() {
        state = state * kMultiplier + kIncrement;
        return static_cast<uint8_t>(state >> 16);
    }
};

// The entry of a class bit (every verdict is one of the four).
const BoClass& ClassOf(uint32_t bit) {
    for (const BoClass& entry : kClasses) {
        if (entry.bit == bit) {
            return entry;
        }
    }
    __builtin_unreachable();
}

const char* ParseFileName() {
    return parse_file_name != nullptr ? parse_file_name : "";
}

// The class list after `noalert` or `drop`: "{", class words, "}".
uint32_t BackOrificeParseClassList(char** tokens, int count, int* next) {
    if (*next >= count || strcmp(tokens[*next], "{") != 0) {
        ReportFatal("%s(%d) => Invalid bo option.\n", ParseFileName(), parse_file_line);
    }
    (*next)++;
    uint32_t mask = 0;
    for (; *next < count; (*next)++) {
        const char* word = tokens[*next];
        if (strcmp(word, "}") == 0) {
            (*next)++;
            return mask;
        }
        bool known = false;
        for (const BoClass& entry : kClasses) {
            if (strcasecmp(word, entry.word) == 0) {
                mask |= entry.bit;
                known = true;
            }
        }
        if (!known) {
            ReportFatal("%s(%d) => Invalid bo option argument %s.\n", ParseFileName(),
                        parse_file_line, word);
        }
    }
    ReportFatal("%s(%d) => Must end configuration list with %s.\n", ParseFileName(),
                parse_file_line, "}");
}

void ParseOptions(BackOrificeConfig* config, const char* args) {
    int count = 0;
    char** tokens = str_split(args, " \t\n\r", 0, &count, 0);
    for (int next = 0; next < count;) {
        const char* option = tokens[next++];
        if (strcasecmp(option, "noalert") == 0) {
            config->noalert = BackOrificeParseClassList(tokens, count, &next);
        } else if (strcasecmp(option, "drop") == 0) {
            config->drop = BackOrificeParseClassList(tokens, count, &next);
        } else {
            ReportFatal("%s(%d) => Unknown bo option %s.\n", ParseFileName(), parse_file_line,
                        option);
        }
    }
    str_split_free(&tokens, count);
}

void PrintClasses(const char* title, uint32_t mask) {
    if (mask == 0) {
        return;
    }
    ReportInfo("%s", title);
    for (const BoClass& entry : kClasses) {
        if (mask & entry.bit) {
            ReportInfo(" %s", entry.word);
        }
    }
    ReportInfo("\n");
}

void PrintConfig(const BackOrificeConfig* config) {
    if (config->noalert == 0 && config->drop == 0) {
        return;
    }
    ReportInfo("Back Orifice Config:\n");
    PrintClasses("    Disable alerts:", config->noalert);
    PrintClasses("    Drop packets (inline only) on alerts:", config->drop);
}

int BackOrificeFreePolicyConfig(PolicyStore* store, uint32_t id, void* data) {
    PolicyStoreClear(store, id);
    free(data);
    return 0;
}

// Raises the class's event unless silenced, then drops the packet when the
// class asks for it (InlineDrop drops only on an inline runtime policy).
void Report(const BackOrificeConfig* config, Packet* packet, uint32_t bit) {
    const BoClass& entry = ClassOf(bit);
    if (!(config->noalert & bit)) {
        EventQueueAdd(GENERATOR_SPP_BO, entry.signature, kRevision, kClassification, kEventPriority,
                      entry.message, nullptr);
    }
    if (config->drop & bit) {
        InlineDrop(packet);
    }
}

bool IsPong(const uint8_t* data) {
    static constexpr char kPong[] = "PONG";
    for (size_t i = 0; i < 4; i++) {
        if ((data[kPongOffset + i] & ~0x20) != kPong[i]) {
            return false;
        }
    }
    return true;
}

// The class of a datagram that came neither from nor to the trojan's port,
// read from its enciphered header; `keys` stands after the magic.
uint32_t ClassifyByHeader(const BackOrificeConfig* config, Packet* packet, KeyStream keys) {
    const uint8_t* payload = packet->payload;
    uint32_t length = 0;
    for (size_t i = 0; i < kLengthSize; i++) {
        length |= static_cast<uint32_t>(payload[kLengthOffset + i] ^ keys.Next()) << (8 * i);
    }
    for (size_t i = 0; i < kPacketIdSize; i++) {
        keys.Next();
    }
    if (length >= kAttackLength) {
        Report(config, packet, BO_CLASS_VELTO_ATTACK);
        return BO_CLASS_GENERAL;
    }
    if (length <= kHeaderLength) {
        return BO_CLASS_GENERAL;
    }
    uint32_t wanted = length - kHeaderLength < kDataChecked ? length - kHeaderLength : kDataChecked;
    uint8_t type = payload[kTypeOffset] ^ keys.Next();
    if (packet->payload_size - kDataOffset < wanted || (type & kTypeMask) != kTypePing) {
        return BO_CLASS_GENERAL;
    }
    if (wanted < kDataChecked) {
        return BO_CLASS_CLIENT;
    }
    uint8_t data[kDataChecked];
    for (size_t i = 0; i < kDataChecked; i++) {
        data[i] = payload[kDataOffset + i] ^ keys.Next();
        if (data[i] == 0) {
            return BO_CLASS_GENERAL;
        }
    }
    return IsPong(data) ? BO_CLASS_SERVER : BO_CLASS_CLIENT;
}

}  // namespace

void BackOrificeRegister() {
    RegisterPreprocKeyword("bo", BackOrificeConfigure);
}

void BackOrificeConfigure(char* args) {
    if (bo_store == nullptr) {
        bo_store = PolicyStoreNew();
        if (bo_store == nullptr) {
            ReportParseFatal("BO preprocessor: memory allocate failed.\n");
        }
        BackOrificeBuildKeyTables();
        AddPreprocCleanExitFunc(BackOrificeCleanExit, nullptr, kPriority, kPreprocessorId);
        AddPreprocRestartFunc(BackOrificeCleanExit, nullptr, kPriority, kPreprocessorId);
    }
    if (BackOrificePolicyConfig(parse_policy_id) != nullptr) {
        ReportParseFatal("BO preprocessor can only be configured once.\n");
    }
    auto* config = static_cast<BackOrificeConfig*>(ZeroAlloc(sizeof(BackOrificeConfig)));
    if (PolicyStoreSet(bo_store, parse_policy_id, config) != 0) {
        ReportParseFatal("BO preprocessor: memory allocate failed.\n");
    }
    if (args != nullptr) {
        ParseOptions(config, args);
    }
    PrintConfig(config);
    AddPreprocEvalFunc(BackOrificeProcess, kPriority, kPreprocessorId, PROTO_BIT_UDP);
}

void BackOrificeProcess(Packet* packet, void*) {
    const BackOrificeConfig* config = BackOrificePolicyConfig(runtime_policy_id);
    const uint8_t* ip = packet->ip_header;
    if (config == nullptr || ip == nullptr || ip[IPV4_PROTOCOL_OFFSET] != IP_PROTOCOL_UDP ||
        packet->payload == nullptr || packet->payload_size < kMinimumPayload) {
        return;
    }
    const uint8_t* payload = packet->payload;
    const BackOrificeCandidates& row = candidates[ReadBe16(payload)];
    uint16_t check = ReadBe16(payload + kCheckOffset);
    for (int slot = 0; slot < row.count; slot++) {
        uint16_t seed = row.seeds[slot];
        if (check_words[seed] != check) {
            continue;
        }
        KeyStream keys{seed};
        for (size_t i = 0; i < kMagicSize; i++) {
            if ((payload[i] ^ keys.Next()) != kMagic[i]) {
                return;  // not Back Orifice: no other key is tried
            }
        }
        uint32_t verdict = BO_CLASS_GENERAL;
        if (packet->destination_port == kBackOrificePort) {
            verdict = BO_CLASS_CLIENT;
        } else if (packet->source_port == kBackOrificePort) {
            verdict = BO_CLASS_SERVER;
        } else {
            verdict = ClassifyByHeader(config, packet, keys);
        }
        Report(config, packet, verdict);
    }
}

void BackOrificeCleanExit(int, void*) {
    if (bo_store == nullptr) {
        return;
    }
    PolicyStoreIterate(bo_store, BackOrificeFreePolicyConfig);
    PolicyStoreFree(bo_store);
    bo_store = nullptr;
}

// 65536 keys × 8 generator steps; a row's slots fill in key order, and a
// fourth key would replace the third (no row has one).  The fill count
// keeps key 0 apart from an empty slot.
void BackOrificeBuildKeyTables() {
    memset(candidates, 0, sizeof candidates);
    memset(check_words, 0, sizeof check_words);
    for (uint32_t seed = 0; seed < kRows; seed++) {
        KeyStream keys{seed};
        uint8_t enciphered[kMagicSize];
        for (size_t i = 0; i < kMagicSize; i++) {
            enciphered[i] = keys.Next() ^ kMagic[i];
        }
        BackOrificeCandidates& row = candidates[ReadBe16(enciphered)];
        int slot = row.count < BO_CANDIDATE_SLOTS ? row.count++ : BO_CANDIDATE_SLOTS - 1;
        row.seeds[slot] = static_cast<uint16_t>(seed);
        check_words[seed] = ReadBe16(enciphered + kCheckOffset);
    }
}

const BackOrificeCandidates& BackOrificeCandidateRow(uint16_t first_two_bytes) {
    return candidates[first_two_bytes];
}

uint16_t BackOrificeCheckWord(uint16_t seed) {
    return check_words[seed];
}

const BackOrificeConfig* BackOrificePolicyConfig(uint32_t policy_id) {
    return static_cast<const BackOrificeConfig*>(PolicyStoreSlot(bo_store, policy_id));
}
