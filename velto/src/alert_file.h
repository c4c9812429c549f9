// The alert event record and the plain-text alert file.
//
// `AlertEvent` travels with every alert and log call from detection to the
// outputs.  `OpenAlertFile` and `RollAlertFile` open and move aside the text
// alert file that the text log (kvutil/kvtext_log.h) and the test output
// write; both end the program when the file system refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// One event: which rule or generator fired, the event's id and the event it
// belongs to, and the capture time of the packet that produced it.
struct AlertEvent {
    uint32_t sig_generator;  // 1 for rules, 116 and 123 for decoder events
    uint32_t sig_id;
    uint32_t sig_rev;
    uint32_t classification;
    uint32_t priority;
    uint32_t event_id;         // 16-bit event counter OR-ed with the configured base
    uint32_t event_reference;  // event id of the event this one belongs to
    uint32_t ref_time_sec;     // low 32 bits of the packet's capture time
    uint32_t ref_time_usec;
};
static_assert(sizeof(AlertEvent) == 36);
static_assert(offsetof(AlertEvent, event_id) == 20);
static_assert(offsetof(AlertEvent, ref_time_usec) == 32);

// The process-wide event counter (16 bits, wrapping): InitEvent and every
// logged rule event take the next value for their event id.
extern uint16_t event_counter;

// Fills an event made outside rule evaluation (a tagged packet, a port-scan
// event): the five identity values, the next event id (counter OR the event
// id base of the configuration in force), the event it refers to
// (`reference`, or itself for 0) and reference seconds 0; the microseconds
// are left as they are (the dispatch stamps both from the packet).
void InitEvent(AlertEvent* event, uint32_t generator, uint32_t signature, uint32_t revision,
               uint32_t classification, uint32_t priority, uint32_t reference);

// Default log directory, used until a configuration names one.
inline constexpr const char* DEFAULT_LOG_DIR = "/var/log/velto";

// What the alert file and the event ids read of the configuration in force,
// asked at every use: the configuration records answer it
// (AlertFileSettingsInForce, velto_config.h), installed by the driver at
// start-up (InstallEngineHooks); it must be installed before the first use.
struct AlertFileSettings {
    const char* log_dir;     // DEFAULT_LOG_DIR while none is set
    const char* alert_file;  // the configured `alertfile`, nullptr for none
    uint32_t file_mask;      // the umask alert files are made with
    uint32_t event_id_base;  // OR-ed into every event id
};
extern AlertFileSettings (*alert_file_settings)();
// Bytes of the buffer every alert file path is formatted into.
inline constexpr size_t ALERT_PATH_SIZE = 1024;

// Wall clock of the alert file roll; a test may point it elsewhere.
extern time_t (*alert_file_clock)(time_t*);

// The path OpenAlertFile opens for `name`: the name itself, else the
// `alertfile` of the configuration in force (inside its log directory unless
// the driver already resolved it to an absolute path), else
// "<log directory>/alert".  The log directory is that of current_config,
// DEFAULT_LOG_DIR while none is set.  Fatal when the path does not fit `size`.
void ResolveAlertFilePath(const char* name, char* path, size_t size);

// Opens the alert file for appending, line-buffered; the caller owns and
// closes the stream.  Fatal when the path is too long or fopen fails.
FILE* OpenAlertFile(const char* name);

// Moves `path` aside to "<path>.<seconds>" of `now`, or, when a roll of
// the same second took that name, to "<path>.<seconds>.<nnnnnn>" with the
// first free sequence number: nothing is overwritten, and the rolled names
// sort in roll order.  0 with the new name in `rolled`, or -1 with errno
// (`rolled` then holds the last name tried).  Fatal when a name does not fit.
// A path that is no regular file (a device such as /dev/null) is left where
// it is: 0, with `rolled` holding the path itself.
int RenameAside(const char* path, unsigned long now, char* rolled, size_t size);

// Renames `name` (or "<log directory>/alert" without one; the configured
// alert file name is not used here) aside with RenameAside at the seconds of
// now; 0.  Fatal when a path is too long or the rename fails.
int RollAlertFile(const char* name);
