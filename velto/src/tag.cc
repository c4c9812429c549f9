// Tag option parsing, the tag tables and the per-packet tag check.
#include "tag.h"

#include <pcap/pcap.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "alert_file.h"
#include "decode.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "str_search.h"
#include "velto_config.h"

namespace {

// 58254 rows requested, as the tables have always been sized (65536 after rounding).
constexpr int kTagTableRows = 58254;
constexpr int kHostKeySize = sizeof(uint32_t);
// The "Tagged Packet" event's fixed identity.
constexpr uint32_t kTaggedRevision = 1;
constexpr uint32_t kTaggedClassification = 1;
constexpr uint32_t kTaggedPriority = 1;

XHashTable* session_tags = nullptr;
XHashTable* host_tags = nullptr;
int tag_memory = 0;
uint32_t last_prune = 0;
int budget_hits = 0;

int FreeSessionTagCallback(void*, void* data) {
    FreeTagNode(session_tags, static_cast<TagNode*>(data));
    return 0;
}

int FreeHostTagCallback(void*, void* data) {
    FreeTagNode(host_tags, static_cast<TagNode*>(data));
    return 0;
}

int NodeCost(const XHashTable* table) {
    return table == session_tags ? TAG_SESSION_NODE_COST : TAG_HOST_NODE_COST;
}

TagKey Swapped(const TagKey& key) {
    return TagKey{key.destination, key.source, key.destination_port, key.source_port};
}

uint32_t PacketSeconds(const Packet* packet) {
    return packet->capture_header != nullptr
               ? static_cast<uint32_t>(packet->capture_header->ts.tv_sec)
               : 0;
}

TagKey PacketKey(const Packet* packet) {
    TagKey key{};
    memcpy(&key.source, packet->ip_header + IPV4_SOURCE_OFFSET, sizeof key.source);
    memcpy(&key.destination, packet->ip_header + IPV4_DESTINATION_OFFSET, sizeof key.destination);
    key.source_port = packet->source_port;
    key.destination_port = packet->destination_port;
    return key;
}

// Room for one more tag of `cost`: idle tags go first, then the least
// recently used ones.  Pruned on packet time like every other timeout.
bool MakeRoom(int cost, uint32_t now) {
    if (tag_memory + cost <= TAG_MEMORY_BUDGET) {
        return true;
    }
    budget_hits++;
    return PruneTagTables(now, 0) > 0 || PruneTagTables(0, TAG_PRUNE_LRU_COUNT) > 0;
}

TagNode* NewTagNode(const Packet* packet, const TagData* tag, int mode, uint32_t now,
                    uint16_t event_id, int cost) {
    auto* node = static_cast<TagNode*>(calloc(1, sizeof(TagNode)));
    if (node == nullptr) {
        return nullptr;
    }
    tag_memory += cost;
    node->key = PacketKey(packet);
    node->protocol = packet->ip_header[IPV4_PROTOCOL_OFFSET];
    node->last_access = now;
    node->event_id = event_id;
    if (packet->capture_header != nullptr) {
        node->event_time_sec = static_cast<uint64_t>(packet->capture_header->ts.tv_sec);
        node->event_time_usec = static_cast<uint64_t>(packet->capture_header->ts.tv_usec);
    }
    node->mode = mode;
    node->metric = tag->metric;
    if ((tag->metric & TAG_METRIC_SECONDS) != 0) {
        node->seconds = now + static_cast<uint32_t>(tag->seconds);
    }
    if ((tag->metric & TAG_METRIC_PACKETS) != 0) {
        node->packets = tag->packets;
    }
    if ((tag->metric & TAG_METRIC_BYTES) != 0) {
        node->bytes = tag->bytes;
    }
    return node;
}

// The existing tag the new node would duplicate.  Sessions are the same in
// both directions; a host tag is keyed by its host alone, so only that
// host's address may find it (the other endpoint is another host).
TagNode* ExistingTag(XHashTable* table, const TagNode* node) {
    if (node->mode == TAG_SESSION) {
        auto* found = static_cast<TagNode*>(kvxhash_find(table, &node->key));
        if (found == nullptr) {
            const TagKey swapped = Swapped(node->key);
            found = static_cast<TagNode*>(kvxhash_find(table, &swapped));
        }
        return found;
    }
    const uint32_t host = node->mode == TAG_HOST_DST ? node->key.destination : node->key.source;
    return static_cast<TagNode*>(kvxhash_find(table, &host));
}

struct FoundTag {
    XHashTable* table;
    XHashNode* node;
};

FoundTag FindPacketTag(const TagKey& key) {
    if (XHashNode* node = kvxhash_find_node(session_tags, &key)) {
        return {session_tags, node};
    }
    const TagKey swapped = Swapped(key);
    if (XHashNode* node = kvxhash_find_node(session_tags, &swapped)) {
        return {session_tags, node};
    }
    if (XHashNode* node = kvxhash_find_node(host_tags, &key.destination)) {
        return {host_tags, node};
    }
    if (XHashNode* node = kvxhash_find_node(host_tags, &key.source)) {
        return {host_tags, node};
    }
    return {nullptr, nullptr};
}

// Counts the packet against the tag; false when it is not to be logged.
bool ConsumeTag(TagNode* tag, const Packet* packet, uint32_t now) {
    bool log = true;
    tag->last_access = now;
    if ((tag->metric & TAG_METRIC_SECONDS) != 0 && now > tag->seconds) {
        tag->seconds = 0;
    }
    if ((tag->metric & TAG_METRIC_PACKETS) != 0) {
        if (tag->packets == 0) {
            log = false;
        } else {
            tag->packets--;
        }
    }
    if ((tag->metric & TAG_METRIC_BYTES) != 0) {
        tag->bytes -= packet->ip_total_length;
        if (tag->bytes < 0) {
            tag->bytes = 0;
        }
    }
    tag->packets_tagged++;
    const uint64_t limit = current_config != nullptr ? current_config->tagged_packet_limit : 0;
    if ((tag->metric & (TAG_METRIC_PACKETS | TAG_METRIC_UNLIMITED)) == 0 && limit != 0 &&
        static_cast<uint64_t>(tag->packets_tagged) > limit) {
        log = false;
    }
    return log;
}

void FillTaggedEvent(AlertEvent* event, const TagNode* tag) {
    const uint32_t base = current_config != nullptr ? current_config->event_id_base : 0;
    InitEvent(event, GENERATOR_TAG, TAG_LOG_PKT, kTaggedRevision, kTaggedClassification,
              kTaggedPriority, tag->event_id | base);
    event->ref_time_sec = static_cast<uint32_t>(tag->event_time_sec);
    event->ref_time_usec = static_cast<uint32_t>(tag->event_time_usec);
}

int ParseTagCount(const char* word) {
    errno = 0;
    char* end = nullptr;
    const long value = strtol(word, &end, 0);
    if (errno == ERANGE || *end != '\0' || value < 0 || value > INT_MAX) {
        ReportParseFatal(
            "Invalid argument to 'tag' rule option.  Numbers must be between 0 and %d.", INT_MAX);
    }
    return static_cast<int>(value);
}

void SetTagMetric(TagData* tag, const char* metric, int count) {
    if (strcasecmp(metric, "seconds") == 0) {
        if (count == 0) {
            ReportParseFatal("Tag seconds metric must have a positive count");
        }
        if ((tag->metric & TAG_METRIC_SECONDS) != 0) {
            ReportParseFatal("Can only configure seconds metric to tag rule option once");
        }
        tag->metric |= TAG_METRIC_SECONDS;
        tag->seconds = count;
    } else if (strcasecmp(metric, "packets") == 0) {
        if ((tag->metric & (TAG_METRIC_PACKETS | TAG_METRIC_UNLIMITED)) != 0) {
            ReportParseFatal("Can only configure packets metric to tag rule option once");
        }
        tag->metric |= count == 0 ? TAG_METRIC_UNLIMITED : TAG_METRIC_PACKETS;
        tag->packets = count;
    } else if (strcasecmp(metric, "bytes") == 0) {
        if (count == 0) {
            ReportParseFatal("Tag bytes metric must have a positive count");
        }
        if ((tag->metric & TAG_METRIC_BYTES) != 0) {
            ReportParseFatal("Can only configure bytes metric to tag rule option once");
        }
        tag->metric |= TAG_METRIC_BYTES;
        tag->bytes = count;
    } else {
        ReportParseFatal("Invalid tag metric: %s", metric);
    }
}

// Count/metric pairs from words[*next]; stops at the first word that is not a count.
void ParseTagMetrics(TagData* tag, char** words, int count, int* next, const char* argument) {
    while (*next < count && isdigit(static_cast<unsigned char>(words[*next][0]))) {
        const int value = ParseTagCount(words[*next]);
        if (*next + 1 >= count) {
            ReportParseFatal("Invalid tag rule option: %s", argument);
        }
        SetTagMetric(tag, words[*next + 1], value);
        *next += 2;
    }
    if (tag->metric == 0) {
        ReportParseFatal("Invalid tag rule option: %s", argument);
    }
    if (tag->metric == TAG_METRIC_UNLIMITED) {
        ReportParseFatal(
            "Invalid Tag options. 'packets' parameter '0' but neither seconds or bytes specified: %s",
            argument);
    }
}

void ParseTagDirection(TagData* tag, char** words, int count, int next, const char* argument) {
    if (next >= count) {
        if (tag->tag_type == TAG_HOST) {
            ReportParseFatal("Tag host type must specify direction");
        }
        return;
    }
    if (tag->tag_type != TAG_HOST) {
        ReportParseFatal("Only tag host type can configure direction");
    }
    if (strcasecmp(words[next], "src") == 0) {
        tag->direction = TAG_HOST_SRC;
    } else if (strcasecmp(words[next], "dst") == 0) {
        tag->direction = TAG_HOST_DST;
    } else {
        ReportParseFatal("Invalid 'tag' option: %s.", words[next]);
    }
    if (next + 1 < count) {
        ReportParseFatal("Invalid 'tag' option: %s.", argument);
    }
}

// The rest of CheckPacketTags, apart so that the usual answer (no tags
// held) costs a few instructions and no register saves.
[[gnu::noinline]] int ConsumePacketTag(const Packet* packet, AlertEvent* event) {
    const uint32_t now = PacketSeconds(packet);
    int answer = 0;
    FoundTag found = FindPacketTag(PacketKey(packet));
    if (found.node != nullptr) {
        auto* tag = static_cast<TagNode*>(found.node->data);
        if (ConsumeTag(tag, packet, now)) {
            FillTaggedEvent(event, tag);
            answer = 1;
        }
        if (tag->seconds == 0 && tag->packets == 0 && tag->bytes == 0 &&
            kvxhash_free_node(found.table, found.node) != 0) {
            ReportInfo("WARNING: failed to remove tagNode from hash!\n");
        }
    }
    if (last_prune + TAG_PRUNE_QUANTUM < now) {
        PruneTagTables(now, 0);
        last_prune = now;
    }
    return answer;
}

}  // namespace

TagData* TagOptionParse(const void* existing, const char* argument) {
    if (existing != nullptr) {
        ReportParseFatal("Can only use 'tag' rule option once per rule.");
    }
    const char* text = argument != nullptr ? argument : "";
    int count = 0;
    char** words = str_split(text, " ,", 0, &count, 0);
    if (count <= 2) {
        ReportParseFatal("Invalid tag arguments: %s", text);
    }
    auto* tag = static_cast<TagData*>(ZeroAlloc(sizeof(TagData)));
    if (strcasecmp(words[0], "session") == 0) {
        tag->tag_type = TAG_SESSION;
    } else if (strcasecmp(words[0], "host") == 0) {
        tag->tag_type = TAG_HOST;
    } else {
        ReportParseFatal("Invalid tag type: %s", words[0]);
    }
    int next = 1;
    ParseTagMetrics(tag, words, count, &next, text);
    ParseTagDirection(tag, words, count, next, text);
    str_split_free(&words, count);
    return tag;
}

void TagDataFree(void* tag) {
    free(tag);
}

void InitTagTables() {
    session_tags =
        kvxhash_new(kTagTableRows, sizeof(TagKey), 0, 0, 0, nullptr, FreeSessionTagCallback, 0);
    host_tags = kvxhash_new(kTagTableRows, kHostKeySize, 0, 0, 0, nullptr, FreeHostTagCallback, 0);
    if (session_tags == nullptr || host_tags == nullptr) {
        ReportFatal("InitTagTables(): Unable to create the tag tables\n");
    }
    tag_memory = 0;
    last_prune = 0;
}

void FreeTagTables() {
    kvxhash_delete(session_tags);
    kvxhash_delete(host_tags);
    session_tags = nullptr;
    host_tags = nullptr;
}

void ResetTagTables() {
    kvxhash_make_empty(session_tags);
    kvxhash_make_empty(host_tags);
}

void TagFromAlertedRule(const Packet* packet, const TagData* tag, uint16_t event_id) {
    if (tag == nullptr || tag->tag_type == 0) {
        return;
    }
    const uint32_t now = PacketSeconds(packet);
    if (tag->tag_type == TAG_SESSION) {
        AddTagNode(packet, tag, TAG_SESSION, now, event_id);
    } else if (tag->tag_type == TAG_HOST) {
        AddTagNode(packet, tag, tag->direction == TAG_HOST_DST ? TAG_HOST_DST : TAG_HOST_SRC, now,
                   event_id);
    } else {
        ReportInfo("WARNING: Trying to tag with unknown tag type!\n");
    }
}

void AddTagNode(const Packet* packet, const TagData* tag, int mode, uint32_t now,
                uint16_t event_id) {
    if (packet->ip_header == nullptr || session_tags == nullptr) {
        return;
    }
    XHashTable* table = mode == TAG_SESSION ? session_tags : host_tags;
    const int cost = NodeCost(table);
    TagNode* node =
        MakeRoom(cost, now) ? NewTagNode(packet, tag, mode, now, event_id, cost) : nullptr;
    if (node == nullptr) {
        ReportError("AddTagNode(): Unable to allocate %d bytes of memory for new TagNode\n",
                    static_cast<int>(sizeof(TagNode)));
        return;
    }
    if (TagNode* existing = ExistingTag(table, node)) {
        // A new alert on a tagged session or host extends only its time bound.
        if ((node->metric & TAG_METRIC_SECONDS) != 0) {
            existing->seconds = node->seconds;
        }
        FreeTagNode(table, node);
        return;
    }
    // A destination host tag is stored under the destination's address.
    const TagKey key = mode == TAG_HOST_DST ? Swapped(node->key) : node->key;
    if (kvxhash_add(table, &key, node) != 0) {
        FreeTagNode(table, node);
    }
}

int CheckPacketTags(const Packet* packet, AlertEvent* event) {
    if (session_tags == nullptr || packet->ip_header == nullptr ||
        (kvxhash_count(session_tags) == 0 && kvxhash_count(host_tags) == 0)) {
        return 0;
    }
    return ConsumePacketTag(packet, event);
}

int PruneIdleTagNodes(XHashTable* table, uint32_t now) {
    int removed = 0;
    for (XHashNode* node = kvxhash_least_recent_node(table); node != nullptr;
         node = kvxhash_least_recent_node(table)) {
        auto* tag = static_cast<TagNode*>(node->data);
        if (tag->last_access + TAG_PRUNE_QUANTUM >= now) {
            break;
        }
        if (kvxhash_free_node(table, node) != 0) {
            ReportInfo("WARNING: failed to remove tagNode from hash!\n");
            break;
        }
        removed++;
    }
    return removed;
}

int PruneTagTables(uint32_t now, int n) {
    if (n == 0) {
        return PruneIdleTagNodes(session_tags, now) + PruneIdleTagNodes(host_tags, now);
    }
    int removed = 0;
    while (removed < n && (kvxhash_count(session_tags) > 0 || kvxhash_count(host_tags) > 0)) {
        const int before = removed;
        for (XHashTable* table : {session_tags, host_tags}) {
            if (XHashNode* node = kvxhash_least_recent_node(table)) {
                if (kvxhash_free_node(table, node) == 0) {
                    removed++;
                } else {
                    ReportInfo("WARNING: failed to remove tagNode from hash!\n");
                }
            }
        }
        if (removed == before) {
            break;  // nothing would come out: do not spin
        }
    }
    return removed;
}

void FreeTagNode(XHashTable* table, TagNode* node) {
    tag_memory -= NodeCost(table);
    free(node);
}

XHashTable* TagSessionTable() {
    return session_tags;
}

XHashTable* TagHostTable() {
    return host_tags;
}

int TagMemoryInUse() {
    return tag_memory;
}

int TagBudgetHits() {
    return budget_hits;
}
