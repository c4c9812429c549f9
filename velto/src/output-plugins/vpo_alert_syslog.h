// The `alert_syslog` output: one line per alert to the system log.
//
// Declaration: `output alert_syslog: [word[|word...]]` with syslog option,
// facility and priority names (LOG_PID, LOG_LOCAL3, LOG_ALERT ...), any
// case, separated by blanks or bars; a word beginning with "$" is replaced
// by that variable's value.  Init opens the system log once for the whole
// process (its options, a LOG_PERROR say, then apply to the engine's own
// messages too, which keep their daemon facility); nothing closes it.  The
// context holds three ints, owned from init to clean exit or restart.
#pragma once

struct AlertEvent;
struct Packet;

// Defaults: facility LOG_AUTH, priority LOG_INFO, no openlog options.
struct AlertSyslogContext {
    int facility;
    int level;    // the priority, with the facility OR-ed in after parsing
    int options;  // openlog options
};

// The two calls of the platform's syslog interface the output makes; a
// test puts its own in between.
struct AlertSyslogCalls {
    void (*open)(const char* identity, int options, int facility);
    void (*write)(int priority, const char* text);
};
// Returns the calls in force before; nullptr restores openlog and syslog.
const AlertSyslogCalls* SetAlertSyslogCalls(const AlertSyslogCalls* calls);

void AlertSyslogSetup();
void AlertSyslogInit(char* args);
// Parses the argument text (nullptr: none) into a new context the caller
// owns.  An undefined variable is fatal; an unknown word is only reported.
AlertSyslogContext* AlertSyslogParseArgs(const char* args);
void AlertSyslog(Packet* packet, char* message, void* context, AlertEvent* event);
void AlertSyslogCleanExit(int signal, void* context);
void AlertSyslogRestart(int signal, void* context);
