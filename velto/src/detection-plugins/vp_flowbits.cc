// The flowbits rule option and the flowbit registry (see vp_flowbits.h).
#include "detection-plugins/vp_flowbits.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "kvutil/kvghash.h"
#include "kvutil/kvlist.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "signature.h"
#include "velto_config.h"

constexpr RuleOptionDescriptor kFlowBitsOption = {
    .keyword = "flowbits",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = FlowBitsOptionInit,
    .kind = RULE_OPTION_TYPE_FLOWBIT,
    .kind_ops = {.hash = FlowBitsOptionHash,
                 .compare = FlowBitsOptionCompare,
                 .free_data = FlowBitsOptionFree},
    .clean_exit = FlowBitsCleanup,
    .post_rule_build = FlowBitsVerify,
};

namespace {

// The operations, as the first word of the argument names them.
struct FlowBitsWord {
    const char* word;
    uint8_t operation;
};

constexpr FlowBitsWord kFlowBitsWords[] = {
    {.word = "set", .operation = FLOWBIT_SET},
    {.word = "unset", .operation = FLOWBIT_UNSET},
    {.word = "toggle", .operation = FLOWBIT_TOGGLE},
    {.word = "isset", .operation = FLOWBIT_ISSET},
    {.word = "isnotset", .operation = FLOWBIT_ISNOTSET},
    {.word = "reset", .operation = FLOWBIT_RESET},
    {.word = "noalert", .operation = FLOWBIT_NOALERT},
};

// Messages about the registry itself name this source and a line.
constexpr char kSourceName[] = "../../../src/detection-plugins/vp_flowbits.cc";
constexpr int kTableRows = 10000;
// Gids of rules run by outside libraries, whose flowbits those run.
constexpr uint32_t kSharedObjectGid = 3;
constexpr uint32_t kBothSidesSeen = SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER;

GHashTable* name_table = nullptr;
GHashTable* group_table = nullptr;
PtrQueue* free_ids = nullptr;  // ids of names an earlier load dropped, as pointer values
uint32_t id_count = 0;         // ids handed out so far (the next new id)
uint32_t generation = 1;       // 0 or 1, flipped after every load

bool IsGroupOperation(uint8_t operation) {
    return operation == FLOWBIT_SET || operation == FLOWBIT_TOGGLE;
}

// Bit i of the storage is bit 7 - i % 8 of byte i / 8.
constexpr uint8_t BitMask(uint32_t id) {
    return static_cast<uint8_t>(0x80u >> (id % 8));
}

bool BitIsSet(const FlowbitsArray* bits, uint32_t id) {
    return id < bits->bit_count && (bits->bits[id / 8] & BitMask(id)) != 0;
}

uint32_t NewId() {
    if (ptrqueue_count(free_ids) > 0) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptrqueue_remove(free_ids)));
    }
    uint32_t id = id_count++;
    if (id_count > FLOWBITS_MAX_IDS) {
        ReportFatal(
            "FLOWBITS: The number of flowbit IDs in the current ruleset (%d) exceed the maximum number of IDs that are allowed (%d).\n",
            static_cast<int>(id_count), static_cast<int>(FLOWBITS_MAX_IDS));
    }
    return id;
}

FlowBitsGroup* FindOrMakeGroup(const char* group_name) {
    auto* group = static_cast<FlowBitsGroup*>(kvghash_find(group_table, group_name));
    if (group != nullptr) {
        return group;
    }
    group = static_cast<FlowBitsGroup*>(ZeroAlloc(sizeof(FlowBitsGroup)));
    memset(group->mask, 0xff, sizeof group->mask);
    if (kvghash_add(group_table, group_name, group) != 0) {
        ReportFatal("Could not add flowbits group (%s) to hash.\n", group_name);
    }
    return group;
}

// A name belongs to at most one group, for good: the first set or toggle
// decides.  Tests (no group) leave it alone.
void JoinGroup(FlowBitsName* entry, const char* group_name) {
    if (entry->group != nullptr) {
        if (strcmp(entry->group, group_name) != 0) {
            ReportFatal("%s(%d) Flowbits already belongs to a group\n", kSourceName, __LINE__);
        }
        return;
    }
    if (strcmp(group_name, FLOWBITS_DEFAULT_GROUP) != 0) {
        FlowBitsGroup* group = FindOrMakeGroup(group_name);
        group->count++;
        if (entry->id > group->max_id) {
            group->max_id = entry->id;
        }
        group->mask[entry->id / 8] &= static_cast<uint8_t>(~BitMask(entry->id));
    }
    entry->group = DupStringOrDie(group_name);
}

uint8_t ParseOperation(const char* word) {
    for (const FlowBitsWord& entry : kFlowBitsWords) {
        if (strcasecmp(entry.word, word) == 0) {
            return entry.operation;
        }
    }
    ReportParseFatal("ParseFlowArgs: Invalid token %s", word);
}

// Tokens 2 and 3: the name, its id and the group.
void ParseNameAndGroup(FlowBitsOptionData* data, char** tokens, int count) {
    if (count < 2) {
        ReportParseFatal(PositionLayout::kSpacedParenColon, "flowbits tag id must be provided\n");
    }
    const char* name = tokens[1];
    if (strpbrk(name, " \t,") != nullptr) {
        ReportParseFatal(PositionLayout::kSpacedParenColon,
                         "flowbits tag id cannot include spaces or commas.\n");
    }
    FlowBitsName* entry = FlowBitsNameUse(name, data->operation);
    data->id = entry->id;
    data->name = DupStringOrDie(name);
    const char* group_name = count > 2 ? tokens[2] : nullptr;
    if (group_name != nullptr && !IsGroupOperation(data->operation)) {
        ReportParseFatal(PositionLayout::kSpacedParenColon,
                         "Group name can be specified only with set and toggle operations \n");
    }
    if (group_name == nullptr && IsGroupOperation(data->operation)) {
        group_name = FLOWBITS_DEFAULT_GROUP;
    }
    if (group_name != nullptr) {
        JoinGroup(entry, group_name);
        data->group = DupStringOrDie(group_name);
    }
}

void ParseFlowBitsArgs(const char* args, FlowBitsOptionData* data) {
    int count = 0;
    char** tokens = args != nullptr ? str_split(args, ",", 0, &count, 0) : nullptr;
    if (count == 0) {
        ReportParseFatal(PositionLayout::kSpacedParenColon,
                         "ParseFlowArgs: Must specify flowbits operation.\n");
    }
    data->operation = ParseOperation(tokens[0]);
    if (data->operation == FLOWBIT_NOALERT && count > 1) {
        ReportParseFatal(PositionLayout::kSpacedParenColon,
                         "Do not specify a flowbits tag id for the keyword 'noalert'.\n");
    }
    if (data->operation == FLOWBIT_RESET && count > 1) {
        ReportParseFatal(PositionLayout::kSpacedParenColon,
                         "Do not specify a flowbits tag id for the keyword 'reset'.\n");
    }
    if (data->operation != FLOWBIT_NOALERT && data->operation != FLOWBIT_RESET) {
        ParseNameAndGroup(data, tokens, count);
    }
    str_split_free(&tokens, count);
}

void WarnWithoutStream() {
    if (stream_interface != nullptr && stream_interface->version == STREAM_API_VERSION) {
        return;
    }
    uint32_t flags = (parse_config != nullptr ? parse_config->run_flags : 0) |
                     (current_config != nullptr ? current_config->run_flags : 0);
    if ((flags & RUN_FLAG_CONF_ERROR_OUT) != 0) {
        ReportParseFatal(PositionLayout::kWarningSpacedParenArrow,
                         "flowbits without Stream5. Stream5 must be enabled for this plugin.\n");
    }
    ReportParseInfo(PositionLayout::kWarningSpacedParenArrow,
                    "flowbits without Stream5. Stream5 must be enabled for this plugin.\n");
}

// Set or toggle on a named group of two or more members first clears every
// member; 0 when the group cannot be applied to the storage.
bool ClearGroup(const FlowBitsOptionData* data, FlowbitsArray* bits) {
    if (data->group == nullptr || strcmp(data->group, FLOWBITS_DEFAULT_GROUP) == 0) {
        return true;
    }
    const auto* group = static_cast<const FlowBitsGroup*>(kvghash_find(group_table, data->group));
    if (group == nullptr || data->id >= bits->bit_count || bits->bit_count <= group->max_id ||
        group->count < 2) {
        return false;
    }
    for (uint32_t k = 0; k <= group->max_id / 8; k++) {
        bits->bits[k] &= group->mask[k];
    }
    return true;
}

}  // namespace

void FlowBitsOptionSetup() {
    RegisterRuleOptionDescriptor(kFlowBitsOption);
}

void FlowBitsTableInit() {
    if (name_table == nullptr) {
        name_table = kvghash_new(kTableRows, 0, 0, FlowBitsNameEntryFree);
        if (name_table == nullptr) {
            ReportFatal("%s(%d) Could not create flowbits hash.\n", kSourceName, __LINE__);
        }
    }
    if (free_ids == nullptr) {
        free_ids = ptrqueue_new();
        if (free_ids == nullptr) {
            ReportFatal("%s(%d) Could not create flowbits bit queue.\n", kSourceName, __LINE__);
        }
    }
}

void FlowBitsGroupTableInit() {
    if (group_table == nullptr) {
        group_table = kvghash_new(kTableRows, 0, 0, FlowBitsGroupEntryFree);
        if (group_table == nullptr) {
            ReportFatal("%s(%d) Could not create flowbits group hash.\n", kSourceName, __LINE__);
        }
    }
}

GHashTable* FlowBitsNameTable() {
    return name_table;
}

GHashTable* FlowBitsGroupTable() {
    return group_table;
}

FlowBitsName* FlowBitsNameUse(const char* name, uint8_t operation) {
    FlowBitsTableInit();
    auto* entry = static_cast<FlowBitsName*>(kvghash_find(name_table, name));
    if (entry == nullptr) {
        entry = static_cast<FlowBitsName*>(ZeroAlloc(sizeof(FlowBitsName)));
        entry->id = NewId();
        if (kvghash_add(name_table, name, entry) != 0) {
            ReportFatal("Could not add flowbits key (%s) to hash.\n", name);
        }
    }
    entry->generation = generation;
    entry->usage |= operation;
    return entry;
}

void FlowBitsOptionInit(char* args, OptTreeNode* rule, int) {
    if (rule->gid == kSharedObjectGid) {
        return;
    }
    WarnWithoutStream();
    FlowBitsTableInit();
    FlowBitsGroupTableInit();
    if (parse_config == nullptr) {
        ReportFatal("%s(%d) Velto config for parsing is NULL.\n", kSourceName, __LINE__);
    }
    auto* data = static_cast<FlowBitsOptionData*>(ZeroAlloc(sizeof(FlowBitsOptionData)));
    ParseFlowBitsArgs(args, data);
    AddSharedOption(rule, PLUGIN_FLOWBIT, RULE_OPTION_TYPE_FLOWBIT, FlowBitsOptionEval, data);
}

FlowbitsArray* FlowBitsGetFlowBits(Packet* packet) {
    if (stream_interface == nullptr) {
        return nullptr;
    }
    FlowbitsArray* bits = stream_interface->sessionFlowbits(packet);
    if (bits == nullptr) {
        return nullptr;
    }
    if (packet->session != nullptr && packet->udp_header == nullptr &&
        packet->icmp_header == nullptr && (packet->flags & PKT_SESSION_ESTABLISHED) == 0) {
        bool both_seen =
            packet->tcp_header != nullptr &&
            (stream_interface->readFlagBits(packet->session) & kBothSidesSeen) == kBothSidesSeen;
        if (!both_seen) {
            memset(bits->bits, 0, bits->byte_count);
        }
    }
    return bits;
}

int FlowBitsOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const FlowBitsOptionData*>(option_data);
    FlowbitsArray* bits = packet != nullptr ? FlowBitsGetFlowBits(packet) : nullptr;
    if (bits == nullptr) {
        return DETECTION_OPTION_NO_MATCH;
    }
    uint32_t id = data->id;
    bool in_range = id < bits->bit_count;
    if (data->operation == FLOWBIT_SET ||
        (data->operation == FLOWBIT_TOGGLE && !BitIsSet(bits, id))) {
        if (!ClearGroup(data, bits)) {
            return DETECTION_OPTION_NO_MATCH;
        }
    }
    switch (data->operation) {
        case FLOWBIT_SET:
            if (in_range) {
                bits->bits[id / 8] |= BitMask(id);
            }
            return DETECTION_OPTION_MATCH;
        case FLOWBIT_UNSET:
            if (in_range) {
                bits->bits[id / 8] &= static_cast<uint8_t>(~BitMask(id));
            }
            return DETECTION_OPTION_MATCH;
        case FLOWBIT_TOGGLE:
            if (in_range) {
                bits->bits[id / 8] ^= BitMask(id);
            }
            return DETECTION_OPTION_MATCH;
        case FLOWBIT_ISSET:
            return BitIsSet(bits, id) ? DETECTION_OPTION_MATCH : DETECTION_OPTION_FAILED_BIT;
        case FLOWBIT_ISNOTSET:
            return BitIsSet(bits, id) ? DETECTION_OPTION_NO_MATCH : DETECTION_OPTION_MATCH;
        case FLOWBIT_RESET:
            memset(bits->bits, 0, bits->byte_count);
            return DETECTION_OPTION_MATCH;
        case FLOWBIT_NOALERT:
            return DETECTION_OPTION_NO_ALERT;
        default:
            return DETECTION_OPTION_NO_MATCH;
    }
}

uint32_t FlowBitsOptionHash(const void* data) {
    const auto* flowbits = static_cast<const FlowBitsOptionData*>(data);
    const uint32_t words[] = {flowbits->id, flowbits->operation, RULE_OPTION_TYPE_FLOWBIT};
    return OptionDataHash(words, 3);
}

int FlowBitsOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const FlowBitsOptionData*>(a);
    const auto* right = static_cast<const FlowBitsOptionData*>(b);
    return left->id == right->id && left->operation == right->operation ? 0 : 1;
}

void FlowBitsOptionFree(void* data) {
    auto* flowbits = static_cast<FlowBitsOptionData*>(data);
    if (flowbits != nullptr) {
        free(flowbits->name);
        free(flowbits->group);
        free(flowbits);
    }
}

void FlowBitsVerify() {
    if (name_table == nullptr) {
        return;
    }
    int in_use = 0;
    for (GHashNode* node = kvghash_findfirst(name_table); node != nullptr;
         node = kvghash_findnext(name_table)) {
        auto* entry = static_cast<FlowBitsName*>(node->data);
        if (entry->generation != generation) {
            // Left over from an earlier load: its id goes back for reuse.
            if (ptrqueue_add(free_ids, reinterpret_cast<void*>(uintptr_t{entry->id})) != 0) {
                ReportFatal("%s(%d) Failed to add flow bit id to queue.\n", kSourceName, __LINE__);
            }
            kvghash_remove(name_table, node->key);
            continue;
        }
        const char* name = static_cast<const char*>(node->key);
        bool tested = (entry->usage & (FLOWBIT_ISSET | FLOWBIT_ISNOTSET)) != 0;
        if ((entry->usage & FLOWBIT_SET) != 0 && !tested) {
            ReportInfo("Warning: flowbits key '%s' is set but not ever checked.\n", name);
        } else if ((entry->usage & FLOWBIT_SET) == 0 && tested) {
            ReportInfo("Warning: flowbits key '%s' is checked but not ever set.\n", name);
        }
        in_use++;
    }
    generation ^= 1;
    ReportInfo("%d out of %d flowbits in use.\n", in_use, static_cast<int>(FLOWBITS_MAX_IDS));
}

void FlowBitsCleanup(int, void*) {
    kvghash_delete(name_table);
    name_table = nullptr;
    kvghash_delete(group_table);
    group_table = nullptr;
    ptrqueue_free_all(free_ids, nullptr);
    free_ids = nullptr;
    id_count = 0;
    generation = 1;
}

void FlowBitsNameEntryFree(void* entry) {
    auto* name = static_cast<FlowBitsName*>(entry);
    if (name != nullptr) {
        free(name->group);
        free(name);
    }
}

void FlowBitsGroupEntryFree(void* entry) {
    free(entry);
}
