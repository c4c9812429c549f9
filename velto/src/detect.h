// Per-packet detection and the logging of rule events.
//
// `Preprocess` is the road of one decoded packet after decoding: the
// preprocessors of the runtime policy, `DetectPacket` (port groups, the
// multi-pattern searches, the option trees, the rule match queue and event
// selection into the event queue), the logging of the event queue, the tag
// check and the detection of reassembled packets.  `fpLogRuleEvent` logs one
// event: stateful suppression, the rate filter (which may change the action),
// the event filter, the rule's responses, then the action of its rule type,
// which hands the event to the output lists.  Activate and dynamic rules
// chain here: an activate rule that fires enables its dynamic rule for a
// number of packets.
//
// Everything runs on the engine's one thread; the per-packet flags below are
// process-wide.  The match queue and event selection are fixed arrays: no
// allocation per packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode_buffer.h"  // decode_buffer, DECODE_BUFFER_SIZE
#include "detection-plugins/detection_options.h"

struct AlertEvent;
struct OptTreeNode;
struct Packet;
struct PortGroup;
struct PtrList;
struct RuleHeaderNode;
struct RuleHeaderTest;
struct RuleTypeOutputs;

// Rules one rule type can gather per packet, whatever max_queue_events says.
inline constexpr int RULE_MATCH_SLOT_SIZE = 100;

// The count comes first: a report reads it with the first rules.
struct RuleMatchSlot {
    int32_t count;
    OptTreeNode* rules[RULE_MATCH_SLOT_SIZE];
};

// The rules matched for one packet, one slot per rule type in evaluation
// order; lives with the configuration.
struct RuleMatchQueue {
    PortGroup* group;  // the group being searched
    Packet* packet;
    int32_t check_ports;
    RuleMatchSlot* slots;
    int32_t count;  // number of slots
    // Slots outside [filled_begin, filled_end) hold no rules: a packet's
    // clear and selection touch only those its rules went to.
    int32_t filled_begin;
    int32_t filled_end;
    // The report being evaluated: the buffer the matcher searches and where
    // in it the reported patterns end.  Absent (nullptr) outside a search of
    // a matcher that reports positions; a content may then be proved where
    // the matcher saw it instead of searched for (DetectOptNodeEvaluate).
    const uint8_t* match_buffer;
    int32_t match_end;
    // Rules one slot may gather, from the detection settings in force when
    // the queue was made or last cleared (0: ask the settings each time).
    int32_t slot_limit;
    // The identity of the packet being searched, for the option trees'
    // result caches (set per group search).
    DetectOptPacketStamp stamp;
};

// ---- Per-packet state ----

// 1 at the start of Preprocess; preprocessors clear it to stop detection.
extern int do_detect;
// 1 at the start of Preprocess; cleared to skip the fast-pattern searches.
extern int do_detect_content;
// 1 once the preprocessors ran; cleared by every logged action but pass.
extern uint8_t check_tags_flag;
// The rule being logged (nullptr outside fpLogRuleEvent and Preprocess).
extern OptTreeNode* current_rule;
// Start of the bytes the file_data option points the cursor at (an HTTP
// response body, with packet flag PKT_RESPONSE_BODY); emptied before the
// preprocessors run for every packet.
extern const uint8_t* file_data_ptr;

// Turns off detection and content detection for the current packet.
void DisableDetectionForPacket();
// Turns off content detection only: rules without content still run.
void DisableContentDetectionForPacket();
// True when the policy of the current packet (runtime_policy_id) is inline.
bool RuntimePolicyIsInline();

// ---- Per-packet detection ----

// Runs the preprocessors and detection over a decoded packet and logs its
// events: non-zero when an event of a flushing rule was logged, -1 when the
// runtime policy has no configuration.
int Preprocess(Packet* packet);
// Detection alone (no preprocessors, no logging): the result of event
// selection (1 when it stopped early), else 0.  0 without an IPv4 header,
// without rules for the IP protocol or once a pass rule matched.
int DetectPacket(Packet* packet);
int fpEvalPacketByProtocol(Packet* packet);
// Searches one port group's buffers and evaluates the option trees of the
// rules whose fast patterns occurred and of its rules without content.
// Answers 0.
int fpSearchPortGroup(PortGroup* group, Packet* packet, int check_ports, int use_ip_payload,
                      RuleMatchQueue* queue);
// The matchers' report of one match state: evaluates its trees; -1 when a
// flowbit test failed during the walk, else 0 (the search goes on).
int fpPatternMatchCallback(void* user_data, void* tree, int index, void* search_data,
                           void* negated_list);

// Gives the configuration in force its event queues and its rule match
// queue (one slot per rule type), once its rules are read; can't fail
// short of the event queue's fatal.  ReleaseDetectionQueues undoes it
// (VeltoConfigFree calls it).
struct VeltoConfig;
void PrepareDetectionQueues(VeltoConfig* config);
void ReleaseDetectionQueues(VeltoConfig* config);

// New queue of `slot_count` empty slots; fatal when memory runs out.  Free
// with RuleMatchQueueFree, which accepts nullptr.
RuleMatchQueue* RuleMatchQueueNew(int slot_count);
void RuleMatchQueueFree(RuleMatchQueue* queue);
// Empties every slot and takes the slot limit from the detection settings
// in force.
void RuleMatchQueueClear(RuleMatchQueue* queue);
// Queues a matched rule in the slot of its rule type: 0 queued or already
// queued, 1 when the slot is full or the rule type has no slot.
int fpQueueRuleMatch(RuleMatchQueue* queue, OptTreeNode* rule);
// Orders each slot and queues its rules as events (at most the event
// queue's log count): 1 when selection stopped early, else 0.
int fpSelectEvents(RuleMatchQueue* queue, Packet* packet);

// ---- Rule headers ----

// 1 when the header matches the packet (0 for no header; a dynamic header
// only while it and some dynamic rule are active).
int fpCheckRuleHeader(RuleHeaderNode* header, Packet* packet, int check_flag);
// The header tests: each answers 0 or calls the next test.
int CheckSrcAddress(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag);
int CheckDstAddress(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag);
int CheckSrcPort(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag);
int CheckSrcPortNegated(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node,
                        int check_flag);
int CheckDstPort(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag);
int CheckDstPortNegated(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node,
                        int check_flag);
// Answers itself: either direction of the rule matches the packet.
int CheckBidirectional(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node,
                       int check_flag);
int RuleHeaderListEnd(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag);

// Queues the events of `ip` rules whose only option is ip_proto (called by
// the IPv4 decoder); nothing without an IPv4 header.
void fpCheckIpProtoRules(PtrList** lists, Packet* packet);

// ---- Rule events, actions and outputs ----

// Logs one event of `rule` (whose header in the runtime policy is
// `header`): 0 when the action ran, 1 when nothing was logged (also for an
// absent header or rule).
int fpLogRuleEvent(RuleHeaderNode* header, OptTreeNode* rule, Packet* packet);

// The actions; each answers 1 (activate: 0 when it has no dynamic rule).
int RuleActionAlert(Packet* packet, OptTreeNode* rule, AlertEvent* event);
int RuleActionLog(Packet* packet, OptTreeNode* rule, AlertEvent* event);
int RuleActionPass(Packet* packet, OptTreeNode* rule, AlertEvent* event);
int RuleActionDrop(Packet* packet, OptTreeNode* rule, AlertEvent* event);
int RuleActionActivate(Packet* packet, OptTreeNode* rule, AlertEvent* event);
int RuleActionDynamic(Packet* packet, OptTreeNode* rule, AlertEvent* event);

void RunRuleResponses(Packet* packet, OptTreeNode* rule);
void RunRuleOutputs(Packet* packet, OptTreeNode* rule, AlertEvent* event);
// Stamp the event and call the rule type's alert (log) list, or the global
// list when `outputs` is absent or its list is empty.
void DispatchAlertEvent(Packet* packet, const char* message, RuleTypeOutputs* outputs,
                        AlertEvent* event);
void DispatchLogEvent(Packet* packet, const char* message, RuleTypeOutputs* outputs,
                      AlertEvent* event);
void RunGlobalAlertOutputs(Packet* packet, const char* message, RuleTypeOutputs* outputs,
                           AlertEvent* event);
void RunGlobalLogOutputs(Packet* packet, const char* message, RuleTypeOutputs* outputs,
                         AlertEvent* event);
// Hands the packet to every global log output (packet logging mode).
inline void RunGlobalLogOutputs(Packet* packet, const char* message, AlertEvent* event) {
    RunGlobalLogOutputs(packet, message, nullptr, event);
}
