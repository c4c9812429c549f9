// The per-packet event queues and the logging of queued events.
//
// Every event a packet raises (rule matches chosen by detection, decoder
// events, preprocessor events) is queued as a QueuedEvent on the queue of the
// current nesting level; after detection `Preprocess` logs that queue through
// fpLogRuleEvent and empties it.  A rebuilt packet (defragmented datagram,
// reassembled stream) goes through the road one level deeper, so its events
// are queued and logged apart from those of the packet that triggered it.
// An event whose {gid, sid} has no rule gets a rule record made on the fly,
// kept in the configuration's rule map for the life of the configuration.
//
// The queues keep arrival order: detection has already ordered its matches.
// Everything here runs on the engine's one thread; the nesting level and the
// log context are process-wide.  Nothing allocates per packet except the
// first event of a {gid, sid} that has no rule yet.
#pragma once

#include <cstdint>

struct EventQueue;
struct OptTreeNode;
struct Packet;
struct VeltoConfig;

// Queue levels: the packet itself, a rebuilt packet, a packet rebuilt from a
// rebuilt one.  Deeper rebuilds share the last level.
inline constexpr int NUM_EVENT_QUEUES = 3;

// order_events values.
inline constexpr int EVENT_ORDER_PRIORITY = 1;
inline constexpr int EVENT_ORDER_CONTENT_LENGTH = 2;

struct EventQueueSettings {
    int max_queue;           // capacity of each queue (never below log)
    int log;                 // events logged per packet and level
    int order_events;        // EVENT_ORDER_*
    int process_all_events;  // nonzero: select from every rule type
};

struct QueuedEvent {
    uint32_t gid;
    uint32_t sid;
    uint32_t rev;
    uint32_t class_id;
    uint32_t priority;
    const char* message;     // not copied: must outlive the packet
    OptTreeNode** rule_ref;  // cell holding the rule, or nullptr
    OptTreeNode* rule;       // the cell of an event queued with EventQueueAddRule
};

// New settings with the defaults (max_queue 8, log 3, content_length order,
// not all events).  Allocation failure ends the program.  Free with
// EventQueueSettingsFree, which accepts nullptr.
EventQueueSettings* EventQueueSettingsNew();
void EventQueueSettingsFree(EventQueueSettings* settings);

// The `config event_queue` directive: fills the settings of `config` (made
// when absent) from the value; every error is a parse fatal.
void ApplyConfigEventQueue(VeltoConfig* config, const char* value);

// Fills `queues` (NUM_EVENT_QUEUES entries) with new queues sized by
// `settings`; fatal "Failed to initialize Velto event queue.\n" when one
// cannot be made.  Release with EventQueuesFree (accepts nullptr entries).
void EventQueuesNew(const EventQueueSettings* settings, EventQueue** queues);
void EventQueuesFree(EventQueue** queues);
// Gives `config` its settings (when absent) and its three queues (when
// absent); can't fail short of the fatal above.  VeltoConfigFree releases
// both.
void EventQueueConfigSetup(VeltoConfig* config);
void EventQueueConfigFree(VeltoConfig* config);

// Enter or leave a nesting level (bounded at 2 and 0); the level in force.
int EventQueuePushLevel();
int EventQueuePopLevel();
int EventQueueLevel();

// Queues an event on the current level of `current_config`: 0 queued (also
// when a full queue silently drops it into its reserve slot), -1 when no
// slot is left or there is no queue.  `message` is not copied.
int EventQueueAdd(uint32_t gid, uint32_t sid, uint32_t rev, uint32_t class_id, uint32_t priority,
                  const char* message, OptTreeNode** rule_ref);
// EventQueueAdd of an event of `rule`, with its fields, and referring to the
// rule through a cell of the event's own, which lives as long as the event:
// its log then needs no lookup by gid and sid.
int EventQueueAddRule(OptTreeNode* rule);
// EventQueueAdd in the form of the decoders' event sink (decode_events.h).
int EventQueueAddDecoderEvent(uint32_t generator, uint32_t signature, uint32_t revision,
                              uint32_t classification, uint32_t priority, const char* message,
                              void* rule_reference);

// Logs the current level's first `log` events for `packet` in order: 1 when
// events were logged and the last one handled belongs to a flushing rule,
// else 0.  The queue is left as it is (EventQueueReset empties it).
int EventQueueLog(EventQueue** queues, Packet* packet);
// Empties the current level's queue of `current_config` (nothing without).
void EventQueueReset();

// A rule record for a generated event: rule class preproc, an alert header
// for the runtime policy, its own copy of `message`.  nullptr when the
// header cannot be attached.  The rule is owned by whoever enters it into a
// rule map.
OptTreeNode* GeneratedOtnNew(uint32_t gid, uint32_t sid, uint32_t rev, uint32_t class_id,
                             uint32_t priority, const char* message);
// Logs one event at once, without queuing: its event id, or 0 without a
// message, when no rule record can be had or when a filter held it back.
uint32_t GenerateAndLogEvent(Packet* packet, uint32_t gid, uint32_t sid, uint32_t rev,
                             uint32_t class_id, uint32_t priority, const char* message);
