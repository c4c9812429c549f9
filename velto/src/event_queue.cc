// Event queues, the `config event_queue` directive and event logging (see
// event_queue.h).
#include "event_queue.h"

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "detect.h"
#include "event_filter.h"
#include "kveventq.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "rules.h"
#include "signature.h"
#include "str_search.h"
#include "velto_config.h"

namespace {

constexpr int kDefaultMaxQueue = 8;
constexpr int kDefaultLog = 3;
constexpr int kTopLevel = NUM_EVENT_QUEUES - 1;

int event_queue_level = 0;

// What the logging walk carries from event to event.
struct EventLogContext {
    uint32_t rule_flushing;  // of the rule of the last event handled
    Packet* packet;
};

EventLogContext log_context;

// ---- The directive ----

// A positive decimal count for `name`, else a parse fatal with the message
// the directive's users know.
int ParsePositiveCount(const char* text, const char* missing, const char* invalid) {
    if (text == nullptr) {
        ReportParseFatal("%s", missing);
    }
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 0 || value > INT32_MAX) {
        ReportParseFatal(invalid, text);
    }
    return static_cast<int>(value);
}

// The rule of an event without a rule reference: found in the rule map or
// made and entered into it; nullptr when none can be had.
OptTreeNode* FindOrMakeEventRule(VeltoConfig* config, uint32_t gid, uint32_t sid, uint32_t rev,
                                 uint32_t class_id, uint32_t priority, const char* message) {
    OptTreeNode* rule = OtnLookup(config->otn_map, gid, sid);
    if (rule == nullptr) {
        rule = GeneratedOtnNew(gid, sid, rev, class_id, priority, message);
        if (rule != nullptr) {
            OtnLookupAdd(config->otn_map, rule);
        }
        return rule;
    }
    // A generated rule made under another policy has no header here yet;
    // without one its events in this policy would never be logged.
    if (rule->generated != 0 && GetRuleHeader(rule, runtime_policy_id) == nullptr) {
        auto* header = static_cast<RuleHeaderNode*>(ZeroAlloc(sizeof(RuleHeaderNode)));
        header->type = RULE_TYPE_ALERT;
        if (OtnSetRuleHeader(rule, runtime_policy_id, header) != 0) {
            free(header);
        }
    }
    return rule;
}

// One event of the logging walk (eventq_action callback): always 0, so the
// walk visits every event up to the log count.
int LogQueuedEvent(void* event_slot, void*) {
    auto* event = static_cast<QueuedEvent*>(event_slot);
    Packet* packet = log_context.packet;
    if (event->rule_ref != nullptr) {
        OptTreeNode* rule = *event->rule_ref;
        RuleHeaderNode* header = rule != nullptr ? GetRuleHeader(rule, runtime_policy_id) : nullptr;
        if (header == nullptr) {
            return 0;
        }
        log_context.rule_flushing = rule->rule_flushing;
        fpLogRuleEvent(header, rule, packet);
        EventFilterClearMemo();
        return 0;
    }
    OptTreeNode* rule = FindOrMakeEventRule(current_config, event->gid, event->sid, event->rev,
                                            event->class_id, event->priority, event->message);
    if (rule != nullptr) {
        log_context.rule_flushing = rule->rule_flushing;
        // Each event of a shared rule (a preprocessor event raised with
        // varying text) is logged with its own message.
        char* rule_message = rule->message;
        rule->message = const_cast<char*>(event->message);
        fpLogRuleEvent(GetRuleHeader(rule, runtime_policy_id), rule, packet);
        rule->message = rule_message;
    }
    EventFilterClearMemo();
    return 0;
}

EventQueue* CurrentQueue() {
    if (current_config == nullptr || current_config->event_queues == nullptr) {
        return nullptr;
    }
    return current_config->event_queues[event_queue_level];
}

// Queues an event on the current level: 0, or -1 without a queue or a
// slot.  An event that carries its rule refers to it through its own cell.
// A full queue keeps the slot as its reserve and drops the event; the caller
// is told 0 all the same.  The fields come one by one and are stored in the
// slot: a record built by the caller and copied whole would be read back
// before its piecewise stores reach it.
int QueueEvent(uint32_t gid, uint32_t sid, uint32_t rev, uint32_t class_id, uint32_t priority,
               const char* message, OptTreeNode** rule_ref, OptTreeNode* rule) {
    EventQueue* queue = CurrentQueue();
    if (queue == nullptr) {
        return -1;
    }
    auto* event = static_cast<QueuedEvent*>(eventq_alloc_event(queue));
    if (event == nullptr) {
        return -1;
    }
    OptTreeNode** reference = rule != nullptr ? &event->rule : rule_ref;
    *event = QueuedEvent{gid, sid, rev, class_id, priority, message, reference, rule};
    eventq_add(queue, event);
    return 0;
}

}  // namespace

EventQueueSettings* EventQueueSettingsNew() {
    auto* settings = static_cast<EventQueueSettings*>(ZeroAlloc(sizeof(EventQueueSettings)));
    settings->max_queue = kDefaultMaxQueue;
    settings->log = kDefaultLog;
    settings->order_events = EVENT_ORDER_CONTENT_LENGTH;
    return settings;
}

void EventQueueSettingsFree(EventQueueSettings* settings) {
    free(settings);
}

void ApplyConfigEventQueue(VeltoConfig* config, const char* value) {
    if (config->event_queue_settings == nullptr) {
        config->event_queue_settings = EventQueueSettingsNew();
    }
    EventQueueSettings* settings = config->event_queue_settings;
    int count = 0;
    char** words = str_split(value, ", \t", 0, &count, 0);
    for (int i = 0; i < count; ++i) {
        const char* word = words[i];
        const char* argument = i + 1 < count ? words[i + 1] : nullptr;
        if (strcasecmp(word, "max_queue") == 0) {
            settings->max_queue = ParsePositiveCount(
                argument, "No argument to 'max_queue'.  Argument must be a positive integer.",
                "Invalid argument for max_queue: %s.  Must be a positive integer.");
            ++i;
        } else if (strcasecmp(word, "log") == 0) {
            settings->log = ParsePositiveCount(
                argument, "No argument to 'log'.  Argument must be a positive integer.",
                "Invalid argument for 'log': %s.  Must be a positive integer.");
            ++i;
        } else if (strcasecmp(word, "order_events") == 0) {
            if (argument == nullptr) {
                ReportParseFatal(
                    "No argument to 'order_events'.  Arguments may be either 'priority' or content_length.");
            }
            if (strcasecmp(argument, "priority") == 0) {
                settings->order_events = EVENT_ORDER_PRIORITY;
            } else if (strcasecmp(argument, "content_length") == 0) {
                settings->order_events = EVENT_ORDER_CONTENT_LENGTH;
            } else {
                ReportParseFatal(
                    "Invalid argument to 'order_events': %s.  Arguments may be either 'priority' or content_length.",
                    argument);
            }
            ++i;
        } else if (strcasecmp(word, "process_all_events") == 0) {
            settings->process_all_events = 1;
        } else {
            ReportParseFatal(
                "Invalid argument to 'event_queue'.  To configure event_queue, the options 'max_queue', 'log', and 'order_events' must be configured.");
        }
    }
    str_split_free(&words, count);
    if (settings->max_queue < settings->log) {
        settings->max_queue = settings->log;
    }
}

void EventQueuesNew(const EventQueueSettings* settings, EventQueue** queues) {
    for (int i = 0; i < NUM_EVENT_QUEUES; ++i) {
        queues[i] = eventq_new(settings->max_queue, settings->log, sizeof(QueuedEvent), nullptr);
        if (queues[i] == nullptr) {
            ReportFatal("Failed to initialize Velto event queue.\n");
        }
    }
}

void EventQueuesFree(EventQueue** queues) {
    if (queues == nullptr) {
        return;
    }
    for (int i = 0; i < NUM_EVENT_QUEUES; ++i) {
        eventq_free(queues[i]);
        queues[i] = nullptr;
    }
}

void EventQueueConfigSetup(VeltoConfig* config) {
    if (config->event_queue_settings == nullptr) {
        config->event_queue_settings = EventQueueSettingsNew();
    }
    // --process-all-events sets the run flag on the command line, and the
    // merge carries it into this configuration; here it reaches the settings.
    if ((config->run_flags & RUN_FLAG_PROCESS_ALL_EVENTS) != 0) {
        config->event_queue_settings->process_all_events = 1;
    }
    if (config->event_queues == nullptr) {
        config->event_queues =
            static_cast<EventQueue**>(ZeroAlloc(NUM_EVENT_QUEUES * sizeof(EventQueue*)));
        EventQueuesNew(config->event_queue_settings, config->event_queues);
    }
}

void EventQueueConfigFree(VeltoConfig* config) {
    EventQueuesFree(config->event_queues);
    free(config->event_queues);
    config->event_queues = nullptr;
    EventQueueSettingsFree(config->event_queue_settings);
    config->event_queue_settings = nullptr;
}

int EventQueuePushLevel() {
    if (event_queue_level < kTopLevel) {
        ++event_queue_level;
    }
    return event_queue_level;
}

int EventQueuePopLevel() {
    if (event_queue_level > 0) {
        --event_queue_level;
    }
    return event_queue_level;
}

int EventQueueLevel() {
    return event_queue_level;
}

int EventQueueAddDecoderEvent(uint32_t generator, uint32_t signature, uint32_t revision,
                              uint32_t classification, uint32_t priority, const char* message,
                              void* rule_reference) {
    return EventQueueAdd(generator, signature, revision, classification, priority, message,
                         static_cast<OptTreeNode**>(rule_reference));
}

int EventQueueAdd(uint32_t gid, uint32_t sid, uint32_t rev, uint32_t class_id, uint32_t priority,
                  const char* message, OptTreeNode** rule_ref) {
    return QueueEvent(gid, sid, rev, class_id, priority, message, rule_ref, nullptr);
}

int EventQueueAddRule(OptTreeNode* rule) {
    return QueueEvent(rule->gid, rule->sid, rule->rev, rule->class_id, rule->priority,
                      rule->message, nullptr, rule);
}

int EventQueueLog(EventQueue** queues, Packet* packet) {
    // Most packets queue nothing.
    if (queues == nullptr || queues[event_queue_level] == nullptr ||
        queues[event_queue_level]->head == nullptr) {
        return 0;
    }
    log_context = EventLogContext{0, packet};
    int visited = eventq_action(queues[event_queue_level], LogQueuedEvent, nullptr);
    return visited > 0 && log_context.rule_flushing != 0 ? 1 : 0;
}

void EventQueueReset() {
    EventQueue* queue = CurrentQueue();
    if (queue != nullptr) {
        eventq_reset(queue);
    }
}

OptTreeNode* GeneratedOtnNew(uint32_t gid, uint32_t sid, uint32_t rev, uint32_t class_id,
                             uint32_t priority, const char* message) {
    // The caller's text is promised for one packet only and the rule
    // outlives it: the copy sits in the rule's own block, so freeing the
    // rule (which leaves a generated rule's message alone) frees it too.
    const char* text = message != nullptr ? message : "";
    size_t text_size = strlen(text) + 1;
    auto* rule = static_cast<OptTreeNode*>(ZeroAlloc(sizeof(OptTreeNode) + text_size));
    rule->message = reinterpret_cast<char*>(rule + 1);
    memcpy(rule->message, text, text_size);
    rule->gid = gid;
    rule->sid = sid;
    rule->rev = rev;
    rule->class_id = class_id;
    rule->priority = priority;
    rule->event_data.sig_generator = gid;
    rule->event_data.sig_id = sid;
    rule->event_data.sig_rev = rev;
    rule->event_data.classification = class_id;
    rule->event_data.priority = priority;
    rule->rule_class = RULE_CLASS_PREPROC;
    rule->rule_flushing = 0;
    rule->generated = 1;
    auto* header = static_cast<RuleHeaderNode*>(ZeroAlloc(sizeof(RuleHeaderNode)));
    header->type = RULE_TYPE_ALERT;
    if (OtnSetRuleHeader(rule, runtime_policy_id, header) != 0) {
        free(header);
        OtnFree(rule);
        return nullptr;
    }
    return rule;
}

uint32_t GenerateAndLogEvent(Packet* packet, uint32_t gid, uint32_t sid, uint32_t rev,
                             uint32_t class_id, uint32_t priority, const char* message) {
    if (message == nullptr || current_config == nullptr) {
        return 0;
    }
    OptTreeNode* rule =
        FindOrMakeEventRule(current_config, gid, sid, rev, class_id, priority, message);
    if (rule == nullptr) {
        return 0;
    }
    int held_back = fpLogRuleEvent(GetRuleHeader(rule, runtime_policy_id), rule, packet);
    // The filter's answer belongs to this event; the packet's next event is
    // filtered on its own.
    EventFilterClearMemo();
    // A held-back event keeps the id of the rule's previous event: 0 says
    // that nothing was written.
    return held_back == 0 ? rule->event_data.event_id : 0;
}
