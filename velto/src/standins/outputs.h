// Stand-in for the output plug-ins that are not built yet: their set-up
// entry points and the services the core calls.  Of those outputs only
// "log_tcpdump", which start-up declares by default, registers its keyword;
// its init adds an output function that writes nothing yet, so that a
// configuration without outputs can be instantiated.  Every other set-up
// registers nothing, and its keyword is an unknown output.  The text alerts
// (alert_fast, alert_full, alert_test), alert_syslog, alert_unixsock,
// alert_CSV and the action socket are real: output-plugins/.
//
// Also stands in for two services of other subsystems that the text outputs
// read: the path rule of the declarations reader (ResolveLogFilePath) and
// the annotations of the rule being output (current_rule of detection).
#pragma once

#include <cstdint>

struct VeltoConfig;

void LogTcpdumpSetup();
void DatabaseSetup();
void AlertFastSetup();
void AlertFullSetup();
void LogNullSetup();
void UnifiedSetup();
void Unified2Setup();
void LogAsciiSetup();
void AlertTestSetup();

// Closes the tcpdump-format log and starts a new one; nothing without one.
void LogTcpdumpRollGlobal();

// The path of a plug-in's file `name`: absolute names as given, others in
// the log directory of `config` (the one in force when nullptr).  A missing
// name or one holding ".." is fatal.  A new string the caller frees.
// Defined weak here, so that the declarations reader's own definition takes
// its place when it lands.
char* ResolveLogFilePath(VeltoConfig* config, const char* name);

// What the text printers show of the rule being output: its classification
// description (nullptr for none), priority and references in list order.
struct RuleAnnotationReference {
    const char* id;
    const char* system_name;  // nullptr: the reference has no system
    const char* url_prefix;   // nullptr: the system has no URL
};
struct RuleAnnotation {
    const char* classification;
    uint32_t priority;
    const RuleAnnotationReference* references;
    int reference_count;
};
// The annotation of the rule being output, or nullptr when there is none.
// Until detection sets current_rule this answers nullptr; tests point it at
// their own rule.
extern const RuleAnnotation* (*current_rule_annotation)();
