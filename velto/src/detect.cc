// Per-packet detection, rule actions and output dispatch (see detect.h).
#include "detect.h"

#include <pcap/pcap.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "addrlist.h"
#include "alert_file.h"
#include "decode.h"
#include "decode_events.h"
#include "decode_ipv6.h"
#include "detection-plugins/detection_options.h"
#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_replace.h"
#include "event_filter.h"
#include "event_queue.h"
#include "fpcreate.h"
#include "frag3_api.h"
#include "http_buffers.h"
#include "kvlist.h"
#include "messages_alloc.h"
#include "mpse.h"
#include "obfuscation_api.h"
#include "parser.h"
#include "perfmon_api.h"
#include "plugbase.h"
#include "port_object.h"
#include "port_rule_map.h"
#include "rate_filter.h"
#include "rules.h"
#include "signature.h"
#include "stats.h"
#include "str_search.h"
#include "stream_api.h"
#include "tag.h"
#include "velto_config.h"
#include "wire.h"

int do_detect = 0;
int do_detect_content = 0;
uint8_t check_tags_flag = 0;
OptTreeNode* current_rule = nullptr;
const uint8_t* file_data_ptr = nullptr;

namespace {

// Every reassembled-packet function sits on a 32-bit mask of preprocessor
// ids.
constexpr uint32_t kPreprocBitMask = 31;

PolicyConfig* RuntimePolicy() {
    if (current_config == nullptr || runtime_policy_id >= current_config->num_policies) {
        return nullptr;
    }
    return current_config->policies[runtime_policy_id];
}

}  // namespace

bool RuntimePolicyIsInline() {
    const PolicyConfig* policy = RuntimePolicy();
    return policy != nullptr && policy->policy_mode == POLICY_MODE_INLINE;
}

namespace {

RuleTypeOutputs* HeaderOutputs(OptTreeNode* rule) {
    RuleHeaderNode* header = GetRuleHeader(rule, runtime_policy_id);
    return header != nullptr ? header->list_outputs : nullptr;
}

uint32_t EventId() {
    return event_counter | (current_config != nullptr ? current_config->event_id_base : 0);
}

Packet* PacketForOutputs(Packet* packet) {
    return ipv6_substitute_packet != nullptr ? ipv6_substitute_packet : packet;
}

void CallOutputList(const OutputCallbackNode* list, Packet* packet, const char* message,
                    AlertEvent* event) {
    for (const OutputCallbackNode* node = list; node != nullptr; node = node->next) {
        node->func(packet, const_cast<char*>(message), node->data, event);
    }
}

// ---- Preprocess ----

void RunPreprocessors(PolicyConfig* policy, Packet* packet) {
    do_detect = 1;
    do_detect_content = 1;
    packet->http_buffer_count = 0;
    file_data_ptr = nullptr;
    packet->alternate_size = 0;
    packet->preprocessor_mask = UINT32_MAX;
    for (PreprocEvalNode* node = policy->preproc_eval_funcs; node != nullptr; node = node->next) {
        if ((packet->flags & PKT_PASS_RULE) != 0) {
            break;
        }
        bool protocol_wanted =
            (packet->protocols & node->proto_mask) != 0 || node->proto_mask == PROTO_BIT_ALL;
        if (protocol_wanted && (packet->preprocessor_mask & node->preproc_bit) != 0) {
            node->func(packet, node->context);
        }
    }
}

bool DetectionWanted(const Packet* packet) {
    return do_detect != 0 && packet->bytes_to_inspect != -1;
}

void LogTaggedPacket(Packet* packet) {
    if (packet->ip_header == nullptr || check_tags_flag != 1 ||
        (packet->flags & PKT_REBUILT_STREAM) != 0) {
        return;
    }
    AlertEvent event{};
    if (CheckPacketTags(packet, &event) != 0) {
        DispatchLogEvent(packet, "Tagged Packet", nullptr, &event);
    }
}

// Logs the packet's events and empties the queues.  Pending replacements
// are written into a captured packet; those a rebuilt packet asked for were
// measured in its own buffers, which are not what went on the wire, and are
// dropped.
int LogAndResetQueue(Packet* packet, bool rebuilt) {
    int result = EventQueueLog(current_config->event_queues, packet);
    if (rebuilt) {
        ReplaceQueueReset();
    } else {
        ReplaceQueueApply(packet);
    }
    EventQueueReset();
    return result;
}

// Rebuilt packets the preprocessors asked for (flag PKT_PREPROC_RPKT).  Each
// one's events are logged with it, whether or not selection stopped early,
// so none is thrown away by the next reset or logged with another packet.
int DetectReassembledPackets(PolicyConfig* policy, Packet* packet) {
    int result = 0;
    for (ReassemblyFuncNode* node = policy->reassembly_funcs; node != nullptr; node = node->next) {
        if ((packet->reassembly_mask & (1u << (node->preproc_id & kPreprocBitMask))) == 0) {
            continue;
        }
        Packet* rebuilt = node->func();
        if (rebuilt == nullptr) {
            continue;
        }
        if (packet->bytes_to_inspect > 0) {
            rebuilt->payload_size = static_cast<uint16_t>(packet->bytes_to_inspect);
        }
        DetectPacket(rebuilt);
        result |= LogAndResetQueue(rebuilt, true);
    }
    return result;
}

// ---- Event selection ----

// Larger priority number first, ties by the larger signature id.
bool ComesBeforeByPriority(const OptTreeNode* a, const OptTreeNode* b) {
    if (a->priority != b->priority) {
        return a->priority > b->priority;
    }
    return a->sid > b->sid;
}

// Stable insertion sort: a slot holds at most RULE_MATCH_SLOT_SIZE rules and
// usually a handful, and equal rules must keep their queued order.
void SortSlotByPriority(RuleMatchSlot* slot) {
    for (int i = 1; i < slot->count; ++i) {
        OptTreeNode* rule = slot->rules[i];
        int j = i - 1;
        while (j >= 0 && ComesBeforeByPriority(rule, slot->rules[j])) {
            slot->rules[j + 1] = slot->rules[j];
            --j;
        }
        slot->rules[j + 1] = rule;
    }
}

void OrderSlot(RuleMatchSlot* slot, int order_events) {
    if (order_events == EVENT_ORDER_PRIORITY) {
        SortSlotByPriority(slot);
    } else if (order_events != EVENT_ORDER_CONTENT_LENGTH) {
        // Content-length order finds every pair equal: the queued order stays.
        ReportFatal("fpdetect: Order function for event queue is invalid.\n");
    }
}

bool OccursEarlier(const RuleMatchSlot* slot, int index) {
    for (int i = 0; i < index; ++i) {
        if (slot->rules[i] == slot->rules[index]) {
            return true;
        }
    }
    return false;
}

bool AlreadyAlerted(Packet* packet, OptTreeNode* rule) {
    if (stream_interface != nullptr &&
        stream_interface->alreadyAlerted(packet->session, packet, rule->gid, rule->sid) != 0) {
        return true;
    }
    return packet->fragment_tracker != nullptr && frag3_interface != nullptr &&
           frag3_interface->isAlerted(packet, rule) != 0;
}

void RememberAlert(Packet* packet, OptTreeNode* rule) {
    if (packet->session != nullptr && stream_interface != nullptr) {
        stream_interface->rememberAlert(packet->session, packet, rule->gid, rule->sid);
    }
    if (packet->fragment_tracker != nullptr && frag3_interface != nullptr) {
        frag3_interface->addAlert(packet, rule);
    }
}

// ---- Header tests ----

int NextHeaderTest(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag) {
    return node->next->func(packet, header, node->next, check_flag);
}

bool SideMatches(const IpAddrList* list, const PortObject* ports, uint32_t any_port_flag,
                 uint32_t negated_port_flag, uint32_t flags, uint32_t address, uint16_t port) {
    if (list == nullptr || IpAddrListContains(list, address) == 0) {
        return false;
    }
    if ((flags & any_port_flag) != 0) {
        return true;
    }
    bool listed = ports != nullptr && PortObjectListsPort(ports, port) != 0;
    return listed != ((flags & negated_port_flag) != 0);
}

// ---- Actions ----

void ActivateDynamicRule(OptTreeNode* rule) {
    OptTreeNode* dynamic = rule->activated_rule;
    dynamic->active_flag = 1;
    dynamic->countdown = dynamic->activation_counter;
    if (rule->activated_header != nullptr) {
        rule->activated_header->active = 1;
        rule->activated_header->active_count += static_cast<int32_t>(dynamic->activation_counter);
    }
    current_config->active_dynamic_count++;
}

int RunAction(int action, Packet* packet, OptTreeNode* rule) {
    AlertEvent* event = &rule->event_data;
    switch (action) {
        case RULE_TYPE_ACTIVATE:
            return RuleActionActivate(packet, rule, event);
        case RULE_TYPE_ALERT:
            return RuleActionAlert(packet, rule, event);
        case RULE_TYPE_DROP:
            return RuleActionDrop(packet, rule, event);
        case RULE_TYPE_DYNAMIC:
            return RuleActionDynamic(packet, rule, event);
        case RULE_TYPE_LOG:
            return RuleActionLog(packet, rule, event);
        case RULE_TYPE_PASS:
            return RuleActionPass(packet, rule, event);
        default:
            return 0;
    }
}

// Stateful mode logs nothing for a one-sided session's live packets.
bool StatefulSuppressed(const OptTreeNode* rule, const Packet* packet) {
    return (packet->flags & PKT_SESSION_ONE_WAY) != 0 &&
           (current_config->run_flags & RUN_FLAG_STATEFUL) != 0 &&
           (packet->flags & PKT_REBUILT_STREAM) == 0 && rule->stateless == 0;
}

void StampEvent(Packet* packet, AlertEvent* event) {
    if (packet->capture_header != nullptr) {
        event->ref_time_sec = static_cast<uint32_t>(packet->capture_header->ts.tv_sec);
        event->ref_time_usec = static_cast<uint32_t>(packet->capture_header->ts.tv_usec);
    }
}

// The reference time, id and reference of an alert about to be output.
void StampAlertEvent(Packet* packet, AlertEvent* event) {
    StampEvent(packet, event);
    event->event_id = EventId();
    event->event_reference = event->event_id;
}

}  // namespace

void DisableDetectionForPacket() {
    do_detect = 0;
    do_detect_content = 0;
}

void DisableContentDetectionForPacket() {
    do_detect_content = 0;
}

int Preprocess(Packet* packet) {
    PolicyConfig* policy = RuntimePolicy();
    if (policy == nullptr) {
        return -1;
    }
    obfuscation_api->resetObfuscationEntries();
    if (packet->checksum_failures != 0) {
        // Counted and not inspected; the check-tags flag keeps what the
        // previous packet left.
        packet_counters.invalid_checksums++;
    } else {
        RunPreprocessors(policy, packet);
        check_tags_flag = 1;
        if (DetectionWanted(packet)) {
            if (packet->bytes_to_inspect > 0) {
                packet->payload_size = static_cast<uint16_t>(packet->bytes_to_inspect);
            }
            DetectPacket(packet);
        }
    }
    LogTaggedPacket(packet);
    int result = LogAndResetQueue(packet, false);
    if ((packet->flags & PKT_PREPROC_RPKT) != 0 && DetectionWanted(packet)) {
        result |= DetectReassembledPackets(policy, packet);
    }
    current_rule = nullptr;
    if (result != 0 && packet->ip_header != nullptr &&
        packet->ip_header[IPV4_PROTOCOL_OFFSET] == IP_PROTOCOL_TCP && stream_interface != nullptr) {
        stream_interface->flushOnAlert(packet);
    }
    return result;
}

int DetectPacket(Packet* packet) {
    if (packet->ip_header == nullptr || (packet->flags & PKT_PASS_RULE) != 0) {
        return 0;
    }
    if (current_config->ip_proto_has_rules[packet->ip_header[IPV4_PROTOCOL_OFFSET]] == 0) {
        return 0;
    }
    return fpEvalPacketByProtocol(packet);
}

void PrepareDetectionQueues(VeltoConfig* config) {
    EventQueueConfigSetup(config);
    if (config->rule_match_queue == nullptr) {
        config->rule_match_queue = RuleMatchQueueNew(config->num_rule_types);
    }
}

void ReleaseDetectionQueues(VeltoConfig* config) {
    EventQueueConfigFree(config);
    RuleMatchQueueFree(config->rule_match_queue);
    config->rule_match_queue = nullptr;
}

namespace {

// min(max_queue_events, slot size) of the configuration in force.
int32_t SlotLimit() {
    int limit = current_config != nullptr && current_config->detection != nullptr
                    ? current_config->detection->max_queue_events
                    : RULE_MATCH_SLOT_SIZE;
    return limit > RULE_MATCH_SLOT_SIZE || limit < 0 ? RULE_MATCH_SLOT_SIZE : limit;
}

}  // namespace

RuleMatchQueue* RuleMatchQueueNew(int slot_count) {
    auto* queue = static_cast<RuleMatchQueue*>(ZeroAlloc(sizeof(RuleMatchQueue)));
    queue->slot_limit = SlotLimit();
    if (slot_count > 0) {
        queue->slots = static_cast<RuleMatchSlot*>(
            ZeroAlloc(sizeof(RuleMatchSlot) * static_cast<size_t>(slot_count)));
        queue->count = slot_count;
    }
    return queue;
}

void RuleMatchQueueFree(RuleMatchQueue* queue) {
    if (queue == nullptr) {
        return;
    }
    free(queue->slots);
    free(queue);
}

void RuleMatchQueueClear(RuleMatchQueue* queue) {
    queue->slot_limit = SlotLimit();
    for (int i = queue->filled_begin; i < queue->filled_end; ++i) {
        queue->slots[i].count = 0;
    }
    queue->filled_begin = queue->count;
    queue->filled_end = 0;
}

int fpQueueRuleMatch(RuleMatchQueue* queue, OptTreeNode* rule) {
    RuleHeaderNode* header = GetRuleHeader(rule, runtime_policy_id);
    if (header == nullptr || header->list_outputs == nullptr ||
        header->list_outputs->type == nullptr) {
        return 1;
    }
    auto index = static_cast<int>(header->list_outputs->type->evaluation_order);
    if (index < 0 || index >= queue->count) {
        return 1;
    }
    RuleMatchSlot* slot = &queue->slots[index];
    // A queue made by hand has no limit of its own.
    int32_t limit = queue->slot_limit > 0 ? queue->slot_limit : SlotLimit();
    if (slot->count >= limit) {
        return 1;
    }
    for (int i = 0; i < slot->count; ++i) {
        if (slot->rules[i] == rule) {
            return 0;
        }
    }
    slot->rules[slot->count++] = rule;
    queue->filled_begin = index < queue->filled_begin ? index : queue->filled_begin;
    queue->filled_end = index >= queue->filled_end ? index + 1 : queue->filled_end;
    return 0;
}

int fpSelectEvents(RuleMatchQueue* queue, Packet* packet) {
    const EventQueueSettings* settings = current_config->event_queue_settings;
    int logged = 0;
    // Slots before filled_begin are empty and nothing is logged yet there.
    for (int s = queue->filled_begin; s < queue->filled_end; ++s) {
        RuleMatchSlot* slot = &queue->slots[s];
        if (settings->process_all_events == 0 && logged > 0) {
            return 1;
        }
        if (slot->count == 0) {
            continue;
        }
        OrderSlot(slot, settings->order_events);
        for (int i = 0; i < slot->count; ++i) {
            OptTreeNode* rule = slot->rules[i];
            RuleHeaderNode* header = GetRuleHeader(rule, runtime_policy_id);
            bool is_pass = header != nullptr && header->type == RULE_TYPE_PASS;
            if (is_pass && logged > 0) {
                return 1;
            }
            if (OccursEarlier(slot, i)) {
                continue;
            }
            if (!AlreadyAlerted(packet, rule)) {
                EventQueueAddRule(rule);
                ++logged;
            }
            RememberAlert(packet, rule);
            if (logged >= settings->log) {
                return 1;
            }
            if (is_pass) {
                packet->flags |= PKT_PASS_RULE;
                return 1;
            }
        }
    }
    // An empty slot after a logged event stops the selection as a full one.
    const bool empty_slots_left = queue->filled_end < queue->count;
    return settings->process_all_events == 0 && logged > 0 && empty_slots_left ? 1 : 0;
}

int fpCheckRuleHeader(RuleHeaderNode* header, Packet* packet, int check_flag) {
    if (header == nullptr) {
        return 0;
    }
    if (header->type == RULE_TYPE_DYNAMIC &&
        (current_config->active_dynamic_count == 0 || header->active == 0)) {
        return 0;
    }
    // A header without tests (one made for a generated rule) matches every
    // packet.
    RuleHeaderTest* first = header->rule_func;
    return first == nullptr || first->func(packet, header, first, check_flag) != 0 ? 1 : 0;
}

int CheckSrcAddress(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag) {
    if (header->sip == nullptr ||
        IpAddrListContains(header->sip, PacketIpv4Address(packet, IPV4_SOURCE_OFFSET)) == 0) {
        return 0;
    }
    return NextHeaderTest(packet, header, node, check_flag);
}

int CheckDstAddress(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag) {
    if (header->dip == nullptr ||
        IpAddrListContains(header->dip, PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET)) == 0) {
        return 0;
    }
    return NextHeaderTest(packet, header, node, check_flag);
}

int CheckSrcPort(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag) {
    if (PortObjectListsPort(header->src_portobject, packet->source_port) == 0) {
        return 0;
    }
    return NextHeaderTest(packet, header, node, check_flag);
}

int CheckSrcPortNegated(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node,
                        int check_flag) {
    if (PortObjectListsPort(header->src_portobject, packet->source_port) != 0) {
        return 0;
    }
    return NextHeaderTest(packet, header, node, check_flag);
}

int CheckDstPort(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag) {
    if (PortObjectListsPort(header->dst_portobject, packet->destination_port) == 0) {
        return 0;
    }
    return NextHeaderTest(packet, header, node, check_flag);
}

int CheckDstPortNegated(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node,
                        int check_flag) {
    if (PortObjectListsPort(header->dst_portobject, packet->destination_port) != 0) {
        return 0;
    }
    return NextHeaderTest(packet, header, node, check_flag);
}

int CheckBidirectional(Packet* packet, RuleHeaderNode* header, RuleHeaderTest*, int) {
    uint32_t source = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
    uint32_t destination = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    uint32_t flags = header->flags;
    auto source_side = [&](uint32_t address, uint16_t port) {
        return SideMatches(header->sip, header->src_portobject, ANY_SRC_PORT, EXCEPT_SRC_PORT,
                           flags, address, port);
    };
    auto destination_side = [&](uint32_t address, uint16_t port) {
        return SideMatches(header->dip, header->dst_portobject, ANY_DST_PORT, EXCEPT_DST_PORT,
                           flags, address, port);
    };
    bool forward = source_side(source, packet->source_port) &&
                   destination_side(destination, packet->destination_port);
    bool backward = destination_side(source, packet->source_port) &&
                    source_side(destination, packet->destination_port);
    return forward || backward ? 1 : 0;
}

int RuleHeaderListEnd(Packet*, RuleHeaderNode*, RuleHeaderTest*, int) {
    return 1;
}

namespace {

// Queues an event for each rule of the list whose header matches.
[[gnu::noinline]] void QueueIpProtoRuleEvents(PtrList* list, Packet* packet) {
    PtrListNode* cursor = nullptr;
    for (void* item = ptrlist_cursor_first(list, &cursor); item != nullptr;
         item = ptrlist_cursor_next(list, &cursor)) {
        auto* rule = static_cast<OptTreeNode*>(item);
        if (fpCheckRuleHeader(GetRuleHeader(rule, runtime_policy_id), packet, 0) != 0) {
            EventQueueAdd(rule->gid, rule->sid, rule->rev, rule->class_id, rule->priority,
                          rule->message, nullptr);
        }
    }
}

}  // namespace

// Asked of every datagram; most protocols have no such rule.
void fpCheckIpProtoRules(PtrList** lists, Packet* packet) {
    if (packet->ip_header == nullptr || lists == nullptr) {
        return;
    }
    PtrList* list = lists[packet->ip_header[IPV4_PROTOCOL_OFFSET]];
    if (list != nullptr) {
        QueueIpProtoRuleEvents(list, packet);
    }
}

int fpLogRuleEvent(RuleHeaderNode* header, OptTreeNode* rule, Packet* packet) {
    if (header == nullptr || rule == nullptr) {
        return 1;
    }
    if (rule->stateless != 0) {
        packet->flags |= PKT_STATELESS;
    } else {
        packet->flags &= ~PKT_STATELESS;
    }
    if (StatefulSuppressed(rule, packet)) {
        if (RuntimePolicyIsInline() && header->type == RULE_TYPE_DROP) {
            InlineDrop(packet);
        }
        return 1;
    }
    // The rate filter may change the action; an event it just activated
    // (answer at or above RF_ACTIVATED) is logged whatever the event filter
    // says.
    int rate_answer = RateFilterTest(rule->gid, rule->sid, packet);
    bool override = rate_answer >= RF_ACTIVATED;
    int action = 0;
    if (rate_answer < 0) {
        // Stream tracking's session events are logged only through a filter.
        if (rule->gid == GENERATOR_INTERNAL) {
            return 1;
        }
        action = static_cast<int>(header->type);
    } else {
        action = override ? rate_answer - RF_ACTIVATED : rate_answer;
    }
    uint32_t source = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
    uint32_t destination = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    uint64_t now = packet->capture_header != nullptr
                       ? static_cast<uint64_t>(packet->capture_header->ts.tv_sec)
                       : 0;
    int filter_answer = EventFilterTest(rule->event_data.sig_generator, rule->event_data.sig_id,
                                        source, destination, now);
    if (filter_answer < 0 || (filter_answer > 0 && !override)) {
        if (RuntimePolicyIsInline() && action == RULE_TYPE_DROP) {
            InlineDrop(packet);
        }
        return 1;
    }
    rule->event_data.ref_time_sec = 0;
    event_counter++;
    current_rule = rule;
    RunRuleResponses(packet, rule);
    RunAction(action, packet, rule);
    TagFromAlertedRule(packet, rule->tag, event_counter);
    if (action != RULE_TYPE_PASS) {
        check_tags_flag = 0;
    }
    packet->flags &= ~PKT_INLINE_DROP;
    current_rule = nullptr;
    return 0;
}

int RuleActionAlert(Packet* packet, OptTreeNode* rule, AlertEvent* event) {
    if (rule->outputFuncs != nullptr) {
        // The rule's own outputs run before the dispatch: stamped now, they
        // see this event's id and time instead of the previous event's.
        StampAlertEvent(packet, event);
        RunRuleOutputs(packet, rule, event);
    }
    if ((current_config->output_flags & OUTPUT_FLAG_ALERT_PACKET_COUNT) != 0) {
        ReportInfo("[%lu]", static_cast<unsigned long>(packet_counters.total_from_capture));
    }
    RuleTypeOutputs* outputs = HeaderOutputs(rule);
    DispatchAlertEvent(packet, rule->message, outputs, event);
    DispatchLogEvent(packet, rule->message, outputs, event);
    return 1;
}

int RuleActionLog(Packet* packet, OptTreeNode* rule, AlertEvent* event) {
    DispatchLogEvent(packet, rule->message, HeaderOutputs(rule), event);
    return 1;
}

int RuleActionPass(Packet*, OptTreeNode*, AlertEvent*) {
    packet_counters.passed++;
    return 1;
}

int RuleActionDrop(Packet* packet, OptTreeNode* rule, AlertEvent* event) {
    bool midstream_quiet =
        stream_interface != nullptr && stream_interface->alertMidstreamDrops() == 0 &&
        (stream_interface->readFlagBits(packet->session) & SSNFLAG_MIDSTREAM) != 0;
    InlineDrop(packet);
    if (midstream_quiet) {
        return 1;
    }
    RuleTypeOutputs* outputs = HeaderOutputs(rule);
    DispatchAlertEvent(packet, rule->message, outputs, event);
    DispatchLogEvent(packet, rule->message, outputs, event);
    return 1;
}

int RuleActionActivate(Packet* packet, OptTreeNode* rule, AlertEvent* event) {
    RuleTypeOutputs* outputs = HeaderOutputs(rule);
    DispatchAlertEvent(packet, rule->message, outputs, event);
    if (rule->activated_rule == nullptr) {
        ReportInfo("WARNING: an activation rule with no dynamic rules matched!\n");
        return 0;
    }
    ActivateDynamicRule(rule);
    DispatchLogEvent(packet, rule->message, outputs, event);
    return 1;
}

int RuleActionDynamic(Packet* packet, OptTreeNode* rule, AlertEvent* event) {
    RuleHeaderNode* header = GetRuleHeader(rule, runtime_policy_id);
    DispatchLogEvent(packet, rule->message, header != nullptr ? header->list_outputs : nullptr,
                     event);
    if (--rule->countdown <= 0) {
        rule->active_flag = 0;
        current_config->active_dynamic_count--;
    }
    if (header != nullptr && --header->active_count <= 0) {
        header->active = 0;
    }
    return 1;
}

void RunRuleResponses(Packet* packet, OptTreeNode* rule) {
    for (ResponseNode* node = rule->rsp_func; node != nullptr; node = node->next) {
        node->func(packet, node);
    }
}

void RunRuleOutputs(Packet* packet, OptTreeNode* rule, AlertEvent* event) {
    CallOutputList(rule->outputFuncs, packet, rule->message, event);
}

void DispatchAlertEvent(Packet* packet, const char* message, RuleTypeOutputs* outputs,
                        AlertEvent* event) {
    StampAlertEvent(packet, event);
    Packet* target = PacketForOutputs(packet);
    if (outputs == nullptr) {
        RunGlobalAlertOutputs(target, message, outputs, event);
        return;
    }
    packet_counters.alerts++;
    CallOutputList(outputs->alert_list != nullptr ? outputs->alert_list : alert_output_funcs,
                   target, message, event);
}

void DispatchLogEvent(Packet* packet, const char* message, RuleTypeOutputs* outputs,
                      AlertEvent* event) {
    StampEvent(packet, event);
    event->event_id = EventId();
    Packet* target = PacketForOutputs(packet);
    if (outputs == nullptr) {
        RunGlobalLogOutputs(target, message, outputs, event);
        return;
    }
    packet_counters.logged++;
    CallOutputList(outputs->log_list != nullptr ? outputs->log_list : log_output_funcs, target,
                   message, event);
}

void RunGlobalAlertOutputs(Packet* packet, const char* message, RuleTypeOutputs*,
                           AlertEvent* event) {
    packet_counters.alerts++;
    CallOutputList(alert_output_funcs, packet, message, event);
}

void RunGlobalLogOutputs(Packet* packet, const char* message, RuleTypeOutputs*, AlertEvent* event) {
    packet_counters.logged++;
    CallOutputList(log_output_funcs, packet, message, event);
}

namespace {

// HTTP buffers searched by a group matcher, by buffer index: the raw URI
// (1) and raw header (3) have no matcher of their own.
constexpr int kHttpBuffersSearched = 6;
constexpr int kNoMatcher = -1;
constexpr int kHttpBufferMatcher[kHttpBuffersSearched] = {
    PM_TYPE_HTTP_URI,         kNoMatcher,          PM_TYPE_HTTP_HEADER, kNoMatcher,
    PM_TYPE_HTTP_CLIENT_BODY, PM_TYPE_HTTP_METHOD,
};
constexpr uint32_t kPacketIpPayloadSearchFlags = PKT_IP_RULE | PKT_IP_RULE_SECOND;
constexpr int kNoIndex = -1;

void CountEvent(PortGroup* group, int matched) {
    if (matched != 0) {
        group->q_events++;
        if (perfmon_interface != nullptr) {
            perfmon_interface->countQualifiedEvent();
        }
    } else {
        group->nq_events++;
        if (perfmon_interface != nullptr) {
            perfmon_interface->countNonQualifiedEvent();
        }
    }
}

int EvaluateRoots(const DetectOptRootList* roots, DetectOptEvalContext* context) {
    int matched = 0;
    for (int32_t i = 0; roots != nullptr && i < roots->num_roots; ++i) {
        detection_cursor = nullptr;
        matched += DetectOptNodeEvaluate(roots->roots[i], context);
    }
    return matched;
}

// Searches `length` bytes with the matcher, when it holds patterns; every
// search starts in the initial state.  The queue tells the walks of its
// reports which buffer they come from, when the matcher says where.
void SearchBuffer(MultiSearch* matcher, const uint8_t* bytes, int length, RuleMatchQueue* queue) {
    if (matcher == nullptr || bytes == nullptr || length <= 0 ||
        MultiSearchPatternCount(matcher) == 0) {
        return;
    }
    uint32_t state = 0;
    queue->match_buffer = MultiSearchQueued(matcher->method) ? nullptr : bytes;
    MultiSearchScan(matcher, bytes, length, fpPatternMatchCallback, queue, &state);
    queue->match_buffer = nullptr;
}

void SearchPacketBuffers(PortGroup* group, Packet* packet, RuleMatchQueue* queue) {
    bool http_searched = false;
    for (int i = 0; i < kHttpBuffersSearched && i < packet->http_buffer_count; ++i) {
        const HttpBuffer& buffer = http_buffers[i];
        if (kHttpBufferMatcher[i] == kNoMatcher || buffer.buf == nullptr || buffer.length == 0) {
            continue;
        }
        SearchBuffer(group->pattern_matchers[kHttpBufferMatcher[i]], buffer.buf, buffer.length,
                     queue);
        http_searched = true;
    }
    MultiSearch* content = group->pattern_matchers[PM_TYPE_CONTENT];
    if ((packet->flags & PKT_ALT_DECODE) != 0 && packet->alternate_size != 0) {
        SearchBuffer(content, decode_buffer, packet->alternate_size, queue);
    }
    if (packet->payload_size == 0) {
        return;
    }
    int length = packet->payload_size;
    // With HTTP buffers the alternate size limits the payload search; it
    // must never reach past the payload, whoever set it.
    if (http_searched && packet->alternate_size != 0 && packet->alternate_size < length) {
        length = packet->alternate_size;
    }
    SearchBuffer(content, packet->payload, length, queue);
}

bool PrintingGroups() {
    return fpConfigPrintNoContentTests(current_config->detection) != 0;
}

// Callers ask PrintingGroups() first: the formatting call costs a packet
// even when nothing is printed.
void PrintGroups(const char* format, ...) VELTO_PRINTF(1, 2);
void PrintGroups(const char* format, ...) {
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    ReportInfo("%s", line);
}

struct PacketGroups {
    PortGroup* source;
    PortGroup* destination;
    PortGroup* generic;
};

}  // namespace

int fpEvalPacketByProtocol(Packet* packet) {
    RuleMatchQueue* queue = current_config->rule_match_queue;
    if (queue == nullptr) {
        return 0;
    }
    uint8_t protocol = packet->ip_header[IPV4_PROTOCOL_OFFSET];
    PacketGroups groups{};
    int check_ports = 0;
    int use_ip_payload = 0;
    if (protocol == IP_PROTOCOL_TCP && packet->tcp_header != nullptr) {
        if (RuleMapFindGroups(current_config->tcp_rule_map, packet->destination_port,
                              packet->source_port, &groups.source, &groups.destination,
                              &groups.generic) == 0) {
            return 0;
        }
        if (PrintingGroups()) {
            PrintGroups("fpEvalHeaderTcp: sport=%d, dport=%d, src:%p, dst:%p, gen:%p\n",
                        packet->source_port, packet->destination_port,
                        static_cast<void*>(groups.source), static_cast<void*>(groups.destination),
                        static_cast<void*>(groups.generic));
        }
        check_ports = 1;
    } else if (protocol == IP_PROTOCOL_UDP && packet->udp_header != nullptr) {
        if (RuleMapFindGroups(current_config->udp_rule_map, packet->destination_port,
                              packet->source_port, &groups.source, &groups.destination,
                              &groups.generic) == 0) {
            return 0;
        }
        if (PrintingGroups()) {
            PrintGroups("fpEvalHeaderUdp: sport=%d, dport=%d, src:%p, dst:%p, gen:%p\n",
                        packet->source_port, packet->destination_port,
                        static_cast<void*>(groups.source), static_cast<void*>(groups.destination),
                        static_cast<void*>(groups.generic));
        }
        check_ports = 1;
    } else if (protocol == IP_PROTOCOL_ICMP && packet->icmp_header != nullptr) {
        int type = packet->icmp_header[0];
        if (RuleMapFindGroups(current_config->icmp_rule_map, type, kNoIndex, &groups.source,
                              &groups.destination, &groups.generic) == 0) {
            return 0;
        }
        if (PrintingGroups()) {
            PrintGroups("fpEvalHeaderIcmp: icmp->type=%d type=%p gen=%p\n", type,
                        static_cast<void*>(groups.destination), static_cast<void*>(groups.generic));
        }
    } else {
        // Other protocols, and TCP, UDP or ICMP whose header did not decode,
        // are looked up by protocol; a header-less TCP/UDP/ICMP packet by -1.
        bool headerless = protocol == IP_PROTOCOL_TCP || protocol == IP_PROTOCOL_UDP ||
                          protocol == IP_PROTOCOL_ICMP;
        if (RuleMapFindGroups(current_config->ip_rule_map, headerless ? kNoIndex : protocol,
                              kNoIndex, &groups.source, &groups.destination,
                              &groups.generic) == 0) {
            return 0;
        }
        if (PrintingGroups()) {
            PrintGroups("fpEvalHeaderIp: ip_group=%p, gen=%p\n",
                        static_cast<void*>(groups.destination), static_cast<void*>(groups.generic));
        }
        use_ip_payload = 1;
    }
    RuleMatchQueueClear(queue);
    for (PortGroup* group : {groups.destination, groups.source, groups.generic}) {
        if (group != nullptr) {
            fpSearchPortGroup(group, packet, check_ports, use_ip_payload, queue);
        }
    }
    return fpSelectEvents(queue, packet);
}

int fpSearchPortGroup(PortGroup* group, Packet* packet, int check_ports, int use_ip_payload,
                      RuleMatchQueue* queue) {
    uint8_t* saved_payload = packet->payload;
    uint16_t saved_payload_size = packet->payload_size;
    if (use_ip_payload != 0) {
        if (packet->ip_payload != nullptr) {
            packet->payload = packet->ip_payload;
            packet->payload_size = packet->ip_payload_size;
            packet->flags |= PKT_IP_RULE;
        }
    } else {
        packet->flags &= ~PKT_IP_RULE;
    }
    bool skip_insert = current_config->detection->inspect_stream_inserts == 0 &&
                       (packet->flags & PKT_STREAM_INSERT) != 0;
    queue->stamp = DetectOptStampOf(packet);
    if (do_detect_content != 0 && !skip_insert) {
        queue->group = group;
        queue->packet = packet;
        queue->check_ports = check_ports;
        SearchPacketBuffers(group, packet, queue);
    }
    if (PrintingGroups()) {
        ReportInfo("NC-testing %u rules\n", static_cast<unsigned>(group->no_content_rules.count));
    }
    if (group->no_content_rules.count > 0) {
        queue->group = group;
        queue->packet = packet;
        PatternRuleRef first{static_cast<OptTreeNode*>(group->no_content_rules.first->rule)};
        DetectOptEvalContext context{queue, &first, packet, 0, 0, &queue->stamp};
        CountEvent(group, EvaluateRoots(group->nocontent_trees, &context));
    }
    if (use_ip_payload != 0) {
        packet->payload = saved_payload;
        packet->payload_size = saved_payload_size;
        packet->flags &= ~kPacketIpPayloadSearchFlags;
    }
    return 0;
}

int fpPatternMatchCallback(void* user_data, void* tree, int index, void* search_data,
                           void* negated_list) {
    auto* queue = static_cast<RuleMatchQueue*>(search_data);
    auto* pattern = static_cast<PatternUserData*>(user_data);
    Packet* packet = queue->packet;
    // Every pattern of the reported state ends where the head pattern does.
    queue->match_end = index + pattern->length;
    // Negated patterns that occurred make their content nodes fail for this
    // packet without searching again.
    for (auto* node = static_cast<NegPatternNode*>(negated_list); node != nullptr;
         node = node->next) {
        node->data->content->last_seen = queue->stamp;
    }
    DetectOptEvalContext context{queue, pattern->ref, packet, 0, 0, &queue->stamp};
    CountEvent(queue->group, EvaluateRoots(static_cast<DetectOptRootList*>(tree), &context));
    return context.flowbit_failed != 0 ? -1 : 0;
}
