// Messages, failure reporting, allocation and bounded string helpers.
//
// Every part of the engine reports through ReportInfo (progress), ReportError
// (errors it survives) and ReportFatal (errors that end it), allocates through
// ZeroAlloc and duplicates strings through DupStringOrDie; the last two end
// the process when memory runs out, so callers never test their result.
// Messages go to standard error, or to the system log when the engine runs as
// a daemon or with syslog logging (see messages_alloc.cc for the exact routing).
#pragma once

#include <cstddef>
#include <cstdint>

#define VELTO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// What the routing of messages reads of the configuration in force, asked
// at every message: the configuration records answer it
// (MessageRoutingInForce, velto_config.h), installed by the driver at
// start-up (InstallEngineHooks).  0 (also while nothing is installed) means
// no configuration: ReportInfo and ReportError print nothing, fatal errors
// go to standard error.
inline constexpr uint32_t MESSAGE_ROUTING_CONFIGURED = 0x1;
inline constexpr uint32_t MESSAGE_ROUTING_SYSLOG = 0x2;  // daemon or syslog logging
inline constexpr uint32_t MESSAGE_ROUTING_QUIET = 0x4;
extern uint32_t (*message_routing)();

// Formatting buffers of the system-log and fatal paths hold this many bytes.
inline constexpr size_t REPORT_BUFFER_SIZE = 1024;

void ReportInfo(const char* format, ...) VELTO_PRINTF(1, 2);
void ReportError(const char* format, ...) VELTO_PRINTF(1, 2);
[[noreturn]] void ReportFatal(const char* format, ...) VELTO_PRINTF(1, 2);

// Replaces how ReportFatal ends for the fuzz targets, which must go on after a
// refused input: with a handler set, ReportFatal hands it the formatted
// message instead of reporting it and exiting.  The handler must not return
// (it throws).  nullptr restores the report and exit.
using FatalHandler = void (*)(const char* message);
void SetFatalHandler(FatalHandler handler);

// Where syslog-routed messages go: syslog(3), unless a test puts its own
// sink in between.  The sink gets the priority (facility included) and the
// finished text.  Returns the sink it replaced.
using SyslogSink = void (*)(int priority, const char* text);
SyslogSink SetSyslogSink(SyslogSink sink);

// Zero-filled block; fatal when it cannot be had.  Release with free().
void* ZeroAlloc(size_t size);
// ZeroAlloc of whole cache lines starting on one, for records read on the
// detection road (rules, tree nodes, shared option records), so that what
// they keep together is read in as few lines as it fills.
void* ZeroAllocLines(size_t size);
// New copy of `text`; fatal for an absent text or a failed copy.
char* DupStringOrDie(const char* text);
// New string of the first n characters; nullptr when the copy fails.
char* BoundedStrdup(const char* text, size_t n);

// 0 when the whole source fit, 1 when cut, -1 for absent pointers or size 0.
int BoundedStrcpy(char* destination, const char* source, size_t size);
// 0 when it fit, 1 when cut, -1 for a bad argument; always terminated.
int BoundedPrintf(char* buffer, size_t size, const char* format, ...) VELTO_PRINTF(3, 4);
// Appends after the text already in the buffer; same results as BoundedPrintf.
int BoundedAppendf(char* buffer, size_t size, const char* format, ...) VELTO_PRINTF(3, 4);
// Length when the terminator lies within the first n bytes, else -1.
int BoundedStrlen(const char* text, int n);

// Strict number parsing; every error is fatal and names `name`.
unsigned long xatou(const char* text, const char* name);
unsigned long xatou_nonzero(const char* text, const char* name);
long xatol(const char* text, const char* name);
