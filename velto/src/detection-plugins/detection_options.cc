// The detection option table, the option trees and their evaluation (see
// detection_options.h).  The walk knows no option by name: what a kind does
// beyond evaluating (local copies, the matcher's stamp, the proof at the
// matcher's report, where it searches again, a replacement) it does through
// its registered operations, and a node calls only those its walk bits,
// chosen when the tree is built, ask for.
#include "detection-plugins/detection_options.h"

#include <pcap/pcap.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detect.h"
#include "detection_filter.h"
#include "kvutil/kvxhash.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "signature.h"
#include "stats.h"
#include "velto_config.h"
#include "wire.h"

namespace {

constexpr int kOptionTableRows = 16384;
constexpr int kTreeTableRows = 8192;
constexpr uint32_t kKindCount = RULE_OPTION_TYPE_DYNAMIC + 1;
// Packets whose option results must not be reused within one pass: the IP
// payload search (0x80000 and the flag cleared with it) and the two
// reassembly states that rebuild the data under the same identity.
constexpr uint32_t kNoCacheFlags = PKT_IP_RULE_SECOND | PKT_UNCACHED | PKT_RPC_REASSEMBLED;
constexpr uint32_t kStampFlagMask = 0x3;
constexpr size_t kCacheLine = 64;
static_assert(kKindCount <= UINT8_MAX + 1, "a node keeps its kind in one byte");
static_assert(offsetof(DetectOptNode, evaluate) == kCacheLine,
              "the fields every walk reads fill the node's first cache line");
static_assert(sizeof(DetectOptNode) == 2 * kCacheLine, "a node fills two cache lines");
static_assert(sizeof(DetectOptRootList) == kCacheLine, "a root list fills one cache line");

// Key of both tables; the tree table keys by {0, root}.
struct DetectOptKey {
    uint32_t option_type;
    uint32_t zero;  // padding kept zero so keys compare bytewise equal
    void* option_data;
};

DetectOptKindOps kind_ops[kKindCount];
bool kind_registered[kKindCount];

bool KindNeverShared(uint32_t kind) {
    return kind == RULE_OPTION_TYPE_LEAF_NODE || kind == RULE_OPTION_TYPE_FTPBOUNCE ||
           kind == RULE_OPTION_TYPE_FILE_DATA;
}

bool KindFreesNothing(uint32_t kind) {
    return kind == RULE_OPTION_TYPE_LEAF_NODE || kind == RULE_OPTION_TYPE_FTPBOUNCE ||
           kind == RULE_OPTION_TYPE_IP_SAME || kind == RULE_OPTION_TYPE_FILE_DATA ||
           kind == RULE_OPTION_TYPE_HEADER_CHECK;
}

uint32_t DetectOptKeyHash(HashFunc*, const uint8_t* raw, int) {
    DetectOptKey key;
    memcpy(&key, raw, sizeof(key));
    const DetectOptKindOps* ops = DetectOptKindOpsFor(key.option_type);
    if (KindNeverShared(key.option_type) || ops == nullptr || ops->hash == nullptr) {
        return 0;
    }
    return ops->hash(key.option_data);
}

int DetectOptKeyCompare(const void* raw_a, const void* raw_b, size_t) {
    DetectOptKey a;
    DetectOptKey b;
    memcpy(&a, raw_a, sizeof(a));
    memcpy(&b, raw_b, sizeof(b));
    if (a.option_type != b.option_type || a.option_data == nullptr || b.option_data == nullptr ||
        KindNeverShared(a.option_type)) {
        return 1;
    }
    const DetectOptKindOps* ops = DetectOptKindOpsFor(a.option_type);
    if (ops == nullptr || ops->compare == nullptr) {
        return 1;
    }
    return ops->compare(a.option_data, b.option_data) == 0 ? 0 : 1;
}

int DetectOptFreeCallback(void* raw_key, void* data) {
    DetectOptKey key;
    memcpy(&key, raw_key, sizeof(key));
    const DetectOptKindOps* ops = DetectOptKindOpsFor(key.option_type);
    if (ops != nullptr && ops->free_data != nullptr) {
        ops->free_data(data);
    } else if (!KindFreesNothing(key.option_type)) {
        free(data);
    }
    return 0;
}

// The tree hash folds the children only; the root's own data and child
// count go in too, so that the many trees that are one rule's leaf (rules
// without options) do not all land in one row, where every new tree would
// be compared with every earlier one.
uint32_t DetectOptTreeKeyHash(HashFunc*, const uint8_t* raw, int) {
    DetectOptKey key;
    memcpy(&key, raw, sizeof(key));
    const auto* root = static_cast<const DetectOptNode*>(key.option_data);
    uint32_t a = DetectOptTreeHash(root);
    uint32_t b =
        root != nullptr ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(root->option_data)) : 0;
    uint32_t c = root != nullptr ? static_cast<uint32_t>(root->num_children) : 0;
    DetectOptHashFinal(a, b, c);
    return c;
}

int DetectOptTreeKeyCompare(const void* raw_a, const void* raw_b, size_t) {
    DetectOptKey a;
    DetectOptKey b;
    memcpy(&a, raw_a, sizeof(a));
    memcpy(&b, raw_b, sizeof(b));
    return DetectOptTreeEqual(static_cast<const DetectOptNode*>(a.option_data),
                              static_cast<const DetectOptNode*>(b.option_data))
               ? 0
               : 1;
}

int DetectOptTreeFreeCallback(void*, void* data) {
    DetectOptTreeFree(static_cast<DetectOptNode*>(data));
    return 0;
}

XHashTable* NewTable(int rows, XHashFreeFn free_fn, HashFuncHashFn hash,
                     HashFuncCompareFn compare) {
    XHashTable* table = kvxhash_new(rows, sizeof(DetectOptKey), 0, 0, 0, nullptr, free_fn, 1);
    if (table == nullptr) {
        ReportFatal("Failed to create rule detection option hash table");
    }
    kvxhash_set_keyops(table, hash, compare);
    return table;
}

// The node's walk bits from its kind, for its data and relative children;
// again whenever a relative child joins.  Bits whose operation the kind
// lacks are dropped, so the walk calls what a bit names without asking.
void ChooseWalk(DetectOptNode* node) {
    const DetectOptKindOps* ops = node->ops;
    if (ops == nullptr) {
        node->walk = 0;
        return;
    }
    uint8_t bits = ops->walk_bits != nullptr
                       ? ops->walk_bits(node->option_data, node->relative_children)
                       : DETECT_OPT_WALK_COPY;
    auto keep = [&bits](uint8_t bit, bool available) {
        if (!available) {
            bits &= static_cast<uint8_t>(~bit);
        }
    };
    keep(DETECT_OPT_WALK_COPY, ops->copy != nullptr);
    keep(DETECT_OPT_WALK_SEEN, ops->seen_stamp != nullptr);
    keep(DETECT_OPT_WALK_PROVE, ops->prove_at_match != nullptr);
    const bool copies = (bits & DETECT_OPT_WALK_COPY) != 0;
    keep(DETECT_OPT_WALK_MARK, copies && ops->match_next_start != nullptr &&
                                   ops->research != nullptr && ops->buffer_start != nullptr);
    keep(DETECT_OPT_WALK_AFTER, copies && ops->rules_matched != nullptr);
    node->walk = bits;
}

DetectOptNode* NewNode(void* data, uint32_t type, DetectOptEvalFunc evaluate, uint8_t relative) {
    auto* node = static_cast<DetectOptNode*>(ZeroAllocLines(sizeof(DetectOptNode)));
    node->option_data = data;
    node->option_type = static_cast<uint8_t>(type);
    node->evaluate = evaluate;
    node->is_relative = relative;
    node->ops = type != RULE_OPTION_TYPE_LEAF_NODE ? DetectOptKindOpsFor(type) : nullptr;
    ChooseWalk(node);
    return node;
}

// Whether the fast-pattern match alone proves the option.
bool LeavesTree(uint32_t type, const void* data) {
    const DetectOptKindOps* ops = DetectOptKindOpsFor(type);
    return ops != nullptr && ops->leaves_tree != nullptr && ops->leaves_tree(data);
}

void AppendNode(DetectOptNode*** array, int32_t* count, DetectOptNode* node) {
    auto* grown =
        static_cast<DetectOptNode**>(realloc(*array, sizeof(DetectOptNode*) * (*count + 1)));
    if (grown == nullptr) {
        ReportFatal("%s(%d) Failed to allocate memory for a detection option node.\n", __FILE__,
                    __LINE__);
    }
    grown[*count] = node;
    *array = grown;
    (*count)++;
}

// An array that lives in its owner's `slots` while it fits; the entry that
// does not moves it to memory of its own.
template <size_t kSlots>
void AppendInline(DetectOptNode*** array, int32_t* count, DetectOptNode* (&slots)[kSlots],
                  DetectOptNode* node) {
    if (*count < static_cast<int32_t>(kSlots)) {
        *array = slots;
        slots[(*count)++] = node;
        return;
    }
    if (*array == slots) {
        auto* own = static_cast<DetectOptNode**>(malloc(sizeof(slots)));
        if (own == nullptr) {
            ReportFatal("%s(%d) Failed to allocate memory for a detection option node.\n", __FILE__,
                        __LINE__);
        }
        memcpy(own, slots, sizeof(slots));
        *array = own;
    }
    AppendNode(array, count, node);
}

void AppendChild(DetectOptNode* parent, DetectOptNode* child) {
    AppendInline(&parent->children, &parent->num_children, parent->inline_children, child);
}

void AppendRoot(DetectOptRootList* list, DetectOptNode* root) {
    AppendInline(&list->roots, &list->num_roots, list->inline_roots, root);
}

// Options without data (sameip, file_data, ftpbounce) share the data
// pointer nullptr: the kind tells them apart.
DetectOptNode* FindByData(DetectOptNode** nodes, int32_t count, const void* data, uint32_t type) {
    for (int32_t i = 0; i < count; i++) {
        if (nodes[i]->option_data == data && nodes[i]->option_type == type) {
            return nodes[i];
        }
    }
    return nullptr;
}

bool SameStamp(const DetectOptPacketStamp& a, const DetectOptPacketStamp& b) {
    return a.ts_sec == b.ts_sec && a.ts_usec == b.ts_usec && a.packet_number == b.packet_number &&
           a.pass == b.pass && a.flags == b.flags;
}

// The stamp a matcher leaves (a negated pattern occurred) carries no
// detection pass.
bool SameSeenStamp(const DetectOptPacketStamp& a, const DetectOptPacketStamp& b) {
    return a.ts_sec == b.ts_sec && a.ts_usec == b.ts_usec && a.packet_number == b.packet_number &&
           a.flags == b.flags;
}

int EvaluateLeaf(DetectOptNode* node, DetectOptEvalContext* context) {
    auto* rule = static_cast<OptTreeNode*>(node->option_data);
    Packet* packet = context->packet;
    if (fpCheckRuleHeader(GetRuleHeader(rule, runtime_policy_id), packet, 1) == 0) {
        return DETECTION_OPTION_NO_MATCH;
    }
    if (rule->detection_filter != nullptr &&
        DetectionFilterTest(rule->detection_filter, PacketIpv4Address(packet, IPV4_SOURCE_OFFSET),
                            PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET),
                            static_cast<uint64_t>(packet->capture_header->ts.tv_sec)) != 0) {
        return DETECTION_OPTION_NO_MATCH;
    }
    if (context->flowbit_noalert == 0) {
        fpQueueRuleMatch(context->queue, rule);
    }
    return DETECTION_OPTION_MATCH;
}

// State of one node's walk: the local copy of a searching option and where
// its next search starts.
struct NodeWalk {
    const DetectOptPacketStamp* stamp;
    void* data;
    const uint8_t* entry_cursor;
    const uint8_t* buffer_start;
    const uint8_t* next_start;
    int count;
    int replaced_count;  // the count when this walk last queued a replacement
};

// Whether the matcher stamped the node's record for this packet (a negated
// pattern occurred): the node then fails without evaluating.
bool SeenThisPacket(const DetectOptNode* node, const NodeWalk& walk) {
    const DetectOptPacketStamp* seen = node->ops->seen_stamp(node->option_data);
    return seen != nullptr && SameSeenStamp(*seen, *walk.stamp);
}

// The option's own result: proved where the matcher's report ends when the
// node may be, else evaluated.
int EvaluateOption(const DetectOptNode* node, const DetectOptEvalContext* context,
                   const NodeWalk& walk) {
    const RuleMatchQueue* queue = context->queue;
    if ((node->walk & DETECT_OPT_WALK_PROVE) != 0 && queue->match_buffer != nullptr &&
        node->ops->prove_at_match(node->option_data, context->packet, queue->match_buffer,
                                  queue->match_end) != 0) {
        return DETECTION_OPTION_MATCH;
    }
    if ((node->walk & DETECT_OPT_WALK_COPY) != 0 && node->ops->evaluate_copy != nullptr) {
        return node->ops->evaluate_copy(walk.data, context->packet);
    }
    return node->evaluate(walk.data, context->packet);
}

// One evaluation of the node's own option (step 4): the option result, with
// the walk's next start updated.  `*stop` is set when a match made no
// progress over the previous one.
int EvaluateOwn(DetectOptNode* node, DetectOptEvalContext* context, NodeWalk& walk, bool* stop) {
    if (node->option_type == RULE_OPTION_TYPE_LEAF_NODE) {
        int result = EvaluateLeaf(node, context);
        if (result == DETECTION_OPTION_MATCH) {
            walk.count++;
        }
        return result;
    }
    if ((node->walk & DETECT_OPT_WALK_SEEN) != 0 && SeenThisPacket(node, walk)) {
        *stop = true;
        return DETECTION_OPTION_NO_MATCH;
    }
    if (node->evaluate == nullptr) {
        return DETECTION_OPTION_NO_MATCH;
    }
    int result = EvaluateOption(node, context, walk);
    if (result == DETECTION_OPTION_MATCH && (node->walk & DETECT_OPT_WALK_MARK) != 0) {
        const uint8_t* next = node->ops->match_next_start(walk.data);
        // Each re-search starts strictly after the previous one.
        if (next != nullptr && walk.next_start != nullptr && next <= walk.next_start) {
            *stop = true;
        }
        walk.next_start = next;
    }
    return result;
}

// A node that acts on its match once rules matched below it (since the last
// time this walk asked) asks its kind.
void AfterMatchBelow(const DetectOptNode* node, NodeWalk& walk) {
    if ((node->walk & DETECT_OPT_WALK_AFTER) == 0 || walk.count <= walk.replaced_count) {
        return;
    }
    if (node->ops->rules_matched(walk.data) != 0) {
        walk.replaced_count = walk.count;
    }
}

// Step 9: whether to search the node's option again, with the cursor placed.
bool PrepareResearch(DetectOptNode* node, NodeWalk& walk) {
    if (node->relative_children == 0) {
        return false;
    }
    const DetectOptKindOps* ops = node->ops;
    if ((node->walk & DETECT_OPT_WALK_MARK) != 0) {
        return walk.next_start != nullptr &&
               ops->research(walk.data, walk.entry_cursor, walk.next_start, walk.buffer_start) != 0;
    }
    if (ops == nullptr || ops->next_search == nullptr || walk.data == node->option_data) {
        return false;
    }
    const uint8_t* next = nullptr;
    int allowed = ops->next_search(walk.data, walk.entry_cursor, walk.next_start, &next);
    // Each re-search starts strictly after the previous one, or the loop
    // ends: an option that can match the empty string would otherwise match
    // at the same place forever.
    if (next == nullptr || (walk.next_start != nullptr && next <= walk.next_start)) {
        return false;
    }
    walk.next_start = next;
    detection_cursor = next;
    return allowed != 0;
}

}  // namespace

void DetectOptRegisterKind(uint32_t kind, const DetectOptKindOps& ops) {
    if (kind >= kKindCount || ops.copy_size > DETECT_OPT_LOCAL_COPY_MAX) {
        ReportFatal("%s(%d) Invalid detection option kind %u.\n", __FILE__, __LINE__, kind);
    }
    kind_ops[kind] = ops;
    kind_registered[kind] = true;
}

const DetectOptKindOps* DetectOptKindOpsFor(uint32_t kind) {
    return kind < kKindCount && kind_registered[kind] ? &kind_ops[kind] : nullptr;
}

void DetectOptTableNew(VeltoConfig* config) {
    if (config->detection_option_table == nullptr) {
        config->detection_option_table = NewTable(kOptionTableRows, DetectOptFreeCallback,
                                                  DetectOptKeyHash, DetectOptKeyCompare);
    }
}

void DetectOptTreeTableNew(VeltoConfig* config) {
    if (config->detection_option_tree_table == nullptr) {
        config->detection_option_tree_table =
            NewTable(kTreeTableRows, DetectOptTreeFreeCallback, DetectOptTreeKeyHash,
                     DetectOptTreeKeyCompare);
    }
}

void DetectOptTableFree(VeltoConfig* config) {
    if (config != nullptr && config->detection_option_table != nullptr) {
        kvxhash_delete(config->detection_option_table);
        config->detection_option_table = nullptr;
    }
}

void DetectOptTreeTableFree(VeltoConfig* config) {
    if (config != nullptr && config->detection_option_tree_table != nullptr) {
        kvxhash_delete(config->detection_option_tree_table);
        config->detection_option_tree_table = nullptr;
    }
}

int DetectOptTableAdd(uint32_t kind, void* data, void** existing) {
    if (data == nullptr) {
        return 0;
    }
    if (parse_config == nullptr) {
        ReportFatal("%s(%d) Velto config is NULL.\n", __FILE__, __LINE__);
    }
    DetectOptTableNew(parse_config);
    DetectOptKey key{kind, 0, data};
    void* stored = kvxhash_find(parse_config->detection_option_table, &key);
    if (stored != nullptr) {
        *existing = stored;
        return 0;
    }
    if (kvxhash_add(parse_config->detection_option_table, &key, data) < 0) {
        ReportFatal("%s(%d) Failed to add a detection option to its table.\n", __FILE__, __LINE__);
    }
    return 1;
}

int DetectOptTreeTableAdd(DetectOptNode* root, DetectOptNode** existing) {
    if (root == nullptr) {
        return 0;
    }
    if (parse_config == nullptr) {
        ReportFatal("%s(%d) Velto config for parsing is NULL.\n", __FILE__, __LINE__);
    }
    DetectOptTreeTableNew(parse_config);
    DetectOptKey key{0, 0, root};
    void* stored = kvxhash_find(parse_config->detection_option_tree_table, &key);
    if (stored != nullptr) {
        *existing = static_cast<DetectOptNode*>(stored);
        return 0;
    }
    if (kvxhash_add(parse_config->detection_option_tree_table, &key, root) < 0) {
        ReportFatal("%s(%d) Failed to add an option tree to its table.\n", __FILE__, __LINE__);
    }
    return 1;
}

int fpAddRuleToOptionTree(OptTreeNode* rule, DetectOptRootList** list) {
    if (list == nullptr) {
        return -1;
    }
    if (*list == nullptr) {
        *list = static_cast<DetectOptRootList*>(ZeroAllocLines(sizeof(DetectOptRootList)));
    }
    DetectOptRootList* roots = *list;
    DetectOptNode* current = nullptr;
    for (OptionCheckNode* option = rule->opt_func; option != nullptr; option = option->next) {
        if (option->type == RULE_OPTION_TYPE_LEAF_NODE) {
            continue;
        }
        if (LeavesTree(option->type, option->option_data)) {
            continue;  // proved by the fast-pattern match itself
        }
        DetectOptNode* found =
            current != nullptr
                ? FindByData(current->children, current->num_children, option->option_data,
                             option->type)
                : FindByData(roots->roots, roots->num_roots, option->option_data, option->type);
        if (found == nullptr) {
            found = NewNode(option->option_data, option->type, option->func, option->relative);
            if (current == nullptr) {
                AppendRoot(roots, found);
            } else {
                AppendChild(current, found);
                if (option->relative != 0) {
                    current->relative_children++;
                    ChooseWalk(current);
                }
            }
        }
        current = found;
    }
    DetectOptNode* leaf = NewNode(rule, RULE_OPTION_TYPE_LEAF_NODE, nullptr, 0);
    if (current != nullptr) {
        AppendChild(current, leaf);
    } else {
        AppendRoot(roots, leaf);
    }
    return 0;
}

int fpFinishOptionTrees(DetectOptRootList* list) {
    if (list == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i < list->num_roots; i++) {
        DetectOptNode* existing = nullptr;
        if (DetectOptTreeTableAdd(list->roots[i], &existing) == 0 && existing != nullptr &&
            existing != list->roots[i]) {
            DetectOptTreeFree(list->roots[i]);
            list->roots[i] = existing;
        }
    }
    return 0;
}

uint32_t DetectOptTreeHash(const DetectOptNode* node) {
    if (node == nullptr || node->num_children == 0) {
        return 0;
    }
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    for (int32_t i = 0; i < node->num_children; i++) {
        const DetectOptNode* child = node->children[i];
        b += static_cast<uint32_t>(reinterpret_cast<uintptr_t>(child->option_data));
        c += DetectOptTreeHash(child);
        DetectOptHashMix(a, b, c);
        a += static_cast<uint32_t>(child->num_children);
        DetectOptHashMix(a, b, c);
    }
    DetectOptHashFinal(a, b, c);
    return c;
}

bool DetectOptTreeEqual(const DetectOptNode* a, const DetectOptNode* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    if (a->option_data != b->option_data || a->option_type != b->option_type ||
        a->num_children != b->num_children) {
        return false;
    }
    for (int32_t i = 0; i < a->num_children; i++) {
        if (!DetectOptTreeEqual(a->children[i], b->children[i])) {
            return false;
        }
    }
    return true;
}

void DetectOptTreeFree(DetectOptNode* node) {
    if (node == nullptr) {
        return;
    }
    for (int32_t i = 0; i < node->num_children; i++) {
        DetectOptTreeFree(node->children[i]);
    }
    if (node->children != node->inline_children) {
        free(node->children);
    }
    free(node);
}

void DetectOptRootListFree(DetectOptRootList* list) {
    if (list != nullptr) {
        if (list->roots != list->inline_roots) {
            free(list->roots);
        }
        free(list);
    }
}

DetectOptPacketStamp DetectOptStampOf(const Packet* packet) {
    DetectOptPacketStamp stamp{};
    if (packet->capture_header != nullptr) {
        stamp.ts_sec = static_cast<uint64_t>(packet->capture_header->ts.tv_sec);
        stamp.ts_usec = static_cast<uint64_t>(packet->capture_header->ts.tv_usec);
    }
    stamp.packet_number = packet_counters.total_from_capture;
    stamp.pass = packet->http_request_number;
    stamp.flags = packet->flags & kStampFlagMask;
    return stamp;
}

namespace {

// The walk of one node and, depth first, of its children.  The node's cache
// compares the context's stamp where it stands: a copy of it on the stack,
// stored piecewise and read back whole, would stall every node.
int EvaluateNode(DetectOptNode* node, DetectOptEvalContext* context) {
    Packet* packet = context->packet;
    const DetectOptPacketStamp& stamp = *context->stamp;
    if (node->is_relative == 0 && SameStamp(node->last_check, stamp) &&
        (packet->flags & kNoCacheFlags) == 0 && node->failed_bit == 0) {
        return node->last_result;
    }
    node->last_check = stamp;
    node->failed_bit = 0;

    alignas(std::max_align_t) unsigned char local_copy[DETECT_OPT_LOCAL_COPY_MAX];
    NodeWalk walk{&stamp, node->option_data, detection_cursor, nullptr, nullptr, 0, 0};
    if ((node->walk & DETECT_OPT_WALK_COPY) != 0) {
        node->ops->copy(local_copy, node->option_data);
        walk.data = local_copy;
    }
    if ((node->walk & DETECT_OPT_WALK_MARK) != 0) {
        walk.buffer_start = node->ops->buffer_start(packet, walk.data);
    }

    for (;;) {
        bool stop = false;
        int result = EvaluateOwn(node, context, walk, &stop);
        if (stop || result == DETECTION_OPTION_NO_MATCH) {
            node->last_result = walk.count;
            return walk.count;
        }
        if (result == DETECTION_OPTION_FAILED_BIT) {
            context->flowbit_failed = 1;
            node->failed_bit = 1;
            node->last_result = walk.count;
            return 0;
        }
        uint8_t saved_noalert = context->flowbit_noalert;
        if (result == DETECTION_OPTION_NO_ALERT) {
            context->flowbit_noalert = 1;
        }
        const uint8_t* cursor_after = detection_cursor;
        for (int32_t i = 0; i < node->num_children; i++) {
            detection_cursor = cursor_after;
            walk.count += EvaluateNode(node->children[i], context);
        }
        AfterMatchBelow(node, walk);
        if (result == DETECTION_OPTION_NO_ALERT) {
            context->flowbit_noalert = saved_noalert;
            break;
        }
        if (result != DETECTION_OPTION_MATCH || !PrepareResearch(node, walk)) {
            break;
        }
    }
    if (context->flowbit_failed != 0) {
        node->failed_bit = 1;
    }
    node->last_result = walk.count;
    return walk.count;
}

}  // namespace

int DetectOptNodeEvaluate(DetectOptNode* node, DetectOptEvalContext* context) {
    if (node == nullptr || context == nullptr || context->packet == nullptr ||
        context->queue == nullptr || context->pattern == nullptr) {
        return 0;
    }
    if (context->stamp != nullptr) {
        return EvaluateNode(node, context);
    }
    const DetectOptPacketStamp stamp = DetectOptStampOf(context->packet);
    DetectOptEvalContext stamped = *context;
    stamped.stamp = &stamp;
    const int matched = EvaluateNode(node, &stamped);
    context->flowbit_failed = stamped.flowbit_failed;
    context->flowbit_noalert = stamped.flowbit_noalert;
    return matched;
}
