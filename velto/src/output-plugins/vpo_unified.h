// The legacy unified outputs: binary files of fixed-layout records in host
// byte order for later processing by other programs.  `log_unified` writes
// logged packets into a unified log file, `alert_unified` alerts into a
// unified alert file, `unified` both into one combined file whose records
// carry a type header.
//
// Declaration: `output log_unified: [item, ...]` (likewise the other two),
// items `filename NAME`, `limit MIB` (128 MiB for 0 or none, at most 512)
// and `nostamp`; a bad item is reported and passed over.  The file is
// "<log directory>/<name>.<seconds>" (a name beginning with "/" is a path),
// without the suffix under `nostamp`.  It is opened at init, while the
// configuration is read (the log file's header waits for post-configuration,
// when the capture's snapshot length and data-link type are known), and
// rolls to a new time-stamped file before a record would pass the limit, at
// most once a wall-clock second, so that no name is used twice in a run;
// under `nostamp` a roll reopens and empties the one file.
//
// With `-t`, relative names follow the log directory into the jail, and a
// name beginning with "/" is taken as seen before the chroot: rolls open it
// under its name inside the jail, and a name outside the jail is refused at
// start.  A rebuilt stream packet is logged as one record per segment;
// payload bytes the obfuscation map marks are written masked (a record that
// cannot be masked is not written, and that is reported).  Every failed
// write or flush ends the engine.  The contexts are owned by the outputs
// from init to clean exit or restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "alert_file.h"

struct Packet;

extern "C" {

inline constexpr uint32_t UNIFIED_LOG_MAGIC = 0xdead1080;
inline constexpr uint32_t UNIFIED_ALERT_MAGIC = 0xdead4137;
inline constexpr uint32_t UNIFIED_MAGIC = 0x2dac5ceb;
inline constexpr uint32_t UNIFIED_TYPE_ALERT = 1;
inline constexpr uint32_t UNIFIED_TYPE_LOG = 2;

// Start of a unified log file.
struct UnifiedLogFileHeader {
    uint32_t magic;
    uint16_t version_major;  // 1
    uint16_t version_minor;  // 2
    int32_t timezone;        // seconds
    uint32_t sigfigs;        // 0
    uint32_t snaplen;
    uint32_t linktype;
};
static_assert(sizeof(UnifiedLogFileHeader) == 24);
static_assert(offsetof(UnifiedLogFileHeader, timezone) == 8);
static_assert(offsetof(UnifiedLogFileHeader, linktype) == 20);

// One logged packet; its captured bytes follow.
struct UnifiedLogRecord {
    AlertEvent event;  // zero without one
    uint32_t flags;    // the packet's flags, 0 without a packet
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t caplen;  // packet bytes that follow
    uint32_t len;
};
static_assert(sizeof(UnifiedLogRecord) == 56);
static_assert(offsetof(UnifiedLogRecord, flags) == 36);
static_assert(offsetof(UnifiedLogRecord, caplen) == 48);

// Start of a unified alert file.
struct UnifiedAlertFileHeader {
    uint32_t magic;
    uint32_t version_major;  // 1
    uint32_t version_minor;  // 81
    int32_t timezone;
};
static_assert(sizeof(UnifiedAlertFileHeader) == 16);

// One alert; fields from source_address on only for an IPv4 packet.
struct UnifiedAlertRecord {
    AlertEvent event;  // zero without one
    uint32_t seconds;  // of the first segment for a rebuilt stream packet
    uint32_t microseconds;
    uint32_t source_address;  // host order
    uint32_t destination_address;
    uint16_t source_port;       // or ICMP type
    uint16_t destination_port;  // or ICMP code
    uint32_t protocol;
    uint32_t flags;
};
static_assert(sizeof(UnifiedAlertRecord) == 64);
static_assert(offsetof(UnifiedAlertRecord, seconds) == 36);
static_assert(offsetof(UnifiedAlertRecord, source_port) == 52);
static_assert(offsetof(UnifiedAlertRecord, protocol) == 56);

// Start of a combined file, and the header of each of its records.
struct UnifiedFileHeader {
    uint32_t magic;
    uint32_t flags;  // 0
};
struct UnifiedRecordHeader {
    uint32_t type;    // UNIFIED_TYPE_ALERT or UNIFIED_TYPE_LOG
    uint32_t length;  // of the fixed record that follows (not the packet bytes)
};
static_assert(sizeof(UnifiedFileHeader) == 8);
static_assert(sizeof(UnifiedRecordHeader) == 8);

}  // extern "C"

// Which of the three files a context writes.
enum UnifiedFileKind : int {
    UNIFIED_LOG_FILE = 0,
    UNIFIED_ALERT_FILE = 1,
    UNIFIED_COMBINED_FILE = 2
};

struct UnifiedData {
    char* filename;  // owned
    FILE* stream;
    uint32_t limit;    // bytes
    uint32_t current;  // bytes written to the current file, its header not counted
    int nostamp;
    int kind;          // UnifiedFileKind
    time_t open_time;  // wall-clock second the current file was opened
    char* jail_name;   // the "/" name as seen inside the chroot, until the engine is there
};

void UnifiedSetup();
void LogUnifiedInit(char* args);
void AlertUnifiedInit(char* args);
void UnifiedInit(char* args);
// Parses the argument text (nullptr: none) into a new context with
// `default_name` unless a `filename` item names another; reports bad items.
UnifiedData* UnifiedParseArgs(const char* args, const char* default_name);

void LogUnified(Packet* packet, char* message, void* context, AlertEvent* event);
void AlertUnified(Packet* packet, char* message, void* context, AlertEvent* event);
void UnifiedAlert(Packet* packet, char* message, void* context, AlertEvent* event);
void UnifiedLog(Packet* packet, char* message, void* context, AlertEvent* event);
void UnifiedCleanExit(int signal, void* context);
void UnifiedRestart(int signal, void* context);
