// The unified2 outputs: events and packets as typed, length-prefixed
// records in network byte order in one rolling file, the format other
// programs read events from.  `alert_unified2` writes event records,
// `log_unified2` packet records, `unified2` both; a packet record names its
// event through the event's reference.
//
// Declaration: `output unified2: [item, ...]`, items `filename NAME`,
// `limit MIB` (128 MiB for 0 or none, at most 512), `nostamp` and
// `vlan_event_types` (events as type 104 records, with VLAN and policy
// ids); a bad item ends the engine.  The file is "<log directory>/<name>"
// (a name beginning with "/" is a path) followed by ".<seconds>", without
// the suffix under `nostamp`, and has no file header.  It is opened at
// post-configuration, after the chroot (so a name means the file inside the
// jail) and rolls to a new file before a record would pass the limit; a new
// file's second is the current one or, when that was used already, the
// next unused one, so no file is ever reopened and emptied.  Under
// `nostamp` a roll reopens and empties the one file.  In configuration-test
// mode the file is only tried and no file is left (nor one already there
// emptied).
//
// Each record is assembled in a static buffer and written with one write
// (a write loop on the descriptor, which resumes after the bytes a short or
// interrupted write took, so no byte is written twice): an interrupted
// write is retried up to three times, an I/O error replaces the file with a
// new one, any other error ends the engine.  A rebuilt stream packet gives
// one packet record per segment; payload bytes the obfuscation map marks
// are written masked.  Nothing is allocated per record.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "output-plugins/binary_log_file.h"

struct AlertEvent;
struct Packet;

extern "C" {

inline constexpr uint32_t UNIFIED2_PACKET = 2;
inline constexpr uint32_t UNIFIED2_IDS_EVENT = 7;
inline constexpr uint32_t UNIFIED2_IDS_EVENT_VLAN = 104;

// Every field in network byte order.
struct Unified2RecordHeader {
    uint32_t type;
    uint32_t length;  // of the record that follows
};
static_assert(sizeof(Unified2RecordHeader) == 8);

struct Unified2Event {
    uint32_t sensor_id;  // 0
    uint32_t event_id;
    uint32_t event_second;  // the event's reference time
    uint32_t event_microsecond;
    uint32_t signature_id;
    uint32_t generator_id;
    uint32_t signature_revision;
    uint32_t classification_id;
    uint32_t priority_id;
    uint32_t ip_source;  // as in the IPv4 header
    uint32_t ip_destination;
    uint16_t sport_itype;  // source port, or ICMP type
    uint16_t dport_icode;  // destination port, or ICMP code
    uint8_t protocol;
    uint8_t impact_flag;  // UNIFIED2_IMPACT_DROPPED for a packet dropped inline
    uint8_t impact;
    uint8_t blocked;
};
static_assert(sizeof(Unified2Event) == 52);
static_assert(offsetof(Unified2Event, ip_source) == 36);
static_assert(offsetof(Unified2Event, sport_itype) == 44);
static_assert(offsetof(Unified2Event, protocol) == 48);
static_assert(offsetof(Unified2Event, blocked) == 51);

struct Unified2VlanEvent {
    Unified2Event event;
    uint32_t mpls_label;  // 0
    uint16_t vlan_id;     // 12 bits of the 802.1Q tag, 0 without one
    uint16_t policy_id;
};
static_assert(sizeof(Unified2VlanEvent) == 60);
static_assert(offsetof(Unified2VlanEvent, vlan_id) == 56);

// Followed by the packet bytes.
struct Unified2Packet {
    uint32_t sensor_id;     // 0
    uint32_t event_id;      // the event's reference
    uint32_t event_second;  // the event's reference time
    uint32_t packet_second;
    uint32_t packet_microsecond;
    uint32_t linktype;
    uint32_t packet_length;  // captured bytes that follow
};
static_assert(sizeof(Unified2Packet) == 28);

}  // extern "C"

inline constexpr uint8_t UNIFIED2_IMPACT_DROPPED = 0x20;
// The record buffer: header, packet record and packet bytes.
inline constexpr size_t UNIFIED2_RECORD_BUFFER_SIZE = 65619;

struct Unified2Config {
    char* base_filename;                // owned
    char filepath[LOG_FILE_PATH_SIZE];  // without the time stamp
    uint32_t timestamp;                 // second of the current file's name
    int fd;                             // -1 while no file is open
    uint32_t limit;                     // bytes
    uint32_t current;                   // bytes written to the current file
    int nostamp;
    int vlan_event_types;
    int opened;  // 1 once a file was opened: the next takes a later second
};

// The write the unit makes (write(2) by default); a test may point it
// elsewhere.
extern ssize_t (*unified2_write)(int fd, const void* buffer, size_t length);

void Unified2Setup();
void LogUnified2Init(char* args);
void AlertUnified2Init(char* args);
void Unified2Init(char* args);
// Parses the argument text (nullptr: none) into a new context with
// `default_name` unless a `filename` item names another; a bad item is
// fatal with the declaration's file and line.
Unified2Config* Unified2ParseArgs(const char* args, const char* default_name);
void Unified2PostConfig(int signal, void* context);
// Opens the next file (see above); fatal when it cannot be opened.
void Unified2OpenFile(Unified2Config* config);
// Writes one record, retrying and replacing the file as described above;
// the byte count grows by `length` once it is written.
void Unified2Write(const uint8_t* buffer, size_t length, Unified2Config* config);
void Unified2Alert(Packet* packet, char* message, void* context, AlertEvent* event);
void Unified2Log(Packet* packet, char* message, void* context, AlertEvent* event);
void Unified2CleanExit(int signal, void* context);
void Unified2Restart(int signal, void* context);
