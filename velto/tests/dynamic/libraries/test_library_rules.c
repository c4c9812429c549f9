/* Sample outside detection library with rules: "TestLibraryRules" 1.0.0, its
 * own engine (type 3).  While the engine initialises it, it registers two
 * rules through addRule: 3:7101, a content the engine converts, and 3:7102,
 * which it evaluates itself (a payload holding "lib-check").  Each rule's
 * free function reports the rule at shutdown. */
#define _GNU_SOURCE /* memmem */
#include <stdio.h>
#include <string.h>

#include "dynamic-plugins/dynamic_interface.h"
#include "dynamic-plugins/velto_dynamic.h"
#include "packet_record.h"

#define LIBRARY_NAME "TestLibraryRules"
#define CONVERTED_SID 7101
#define EVALUATED_SID 7102
#define LIBRARY_GID 3

static DynamicEngineInterface engine;

static DynamicContent converted_content = {.pattern = "evil-library"};
static DynamicRuleOption converted_option = {.kind = DYNAMIC_OPTION_CONTENT,
                                             .record = &converted_content};
static DynamicRuleOption* converted_options[] = {&converted_option};
static DynamicRule converted_rule;

static DynamicRule evaluated_rule;

static int Evaluate(void* packet, DynamicRule* rule) {
    (void)packet;
    (void)rule;
    return 0;
}

static int Check(void* packet, DynamicRule* rule) {
    const Packet* p = (const Packet*)packet;
    (void)rule;
    return p->payload != NULL && memmem(p->payload, p->payload_size, "lib-check", 9) != NULL;
}

static int HasOption(DynamicRule* rule, uint32_t kind, int unused) {
    (void)unused;
    for (uint32_t i = 0; i < rule->num_options; i++) {
        if (rule->options[i]->kind == kind) {
            return 1;
        }
    }
    return 0;
}

static void FreeRule(DynamicRule* rule) {
    fprintf(stderr, "%s: rule %d freed\n", LIBRARY_NAME,
            rule == &converted_rule ? CONVERTED_SID : EVALUATED_SID);
}

void LibVersion(DynamicLibMeta* meta) {
    meta->type = DYNAMIC_TYPE_DETECTION_WITH_ENGINE;
    meta->major = 1;
    meta->minor = 0;
    meta->build = 0;
    strcpy(meta->unique_name, LIBRARY_NAME);
}

int InitializeEngine(DynamicEngineInterface* given) {
    engine = *given;
    return 0;
}

int InitializeDetection(void) {
    converted_rule.options = converted_options;
    converted_rule.num_options = 1;
    evaluated_rule.evaluate = Evaluate;
    int converted = engine.addRule(CONVERTED_SID, LIBRARY_GID, &converted_rule, Check, HasOption,
                                   DYNAMIC_FAST_PATTERN_CONTENT, NULL, FreeRule, NULL);
    int evaluated = engine.addRule(EVALUATED_SID, LIBRARY_GID, &evaluated_rule, Check, HasOption, 0,
                                   NULL, FreeRule, NULL);
    engine.logMessage("%s: rules registered (%d, %d)\n", LIBRARY_NAME, converted, evaluated);
    return 0;
}

int DumpSkeletonRules(void) {
    return 0;
}
