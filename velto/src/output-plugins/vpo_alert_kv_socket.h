// The per-signature action socket: `alert_kv_socket` connects a UNIX-domain
// datagram socket to a listener in the abstract namespace, and each
// `alert_kv_socket_sid` attaches it to one rule, so that every event of
// that rule sends one fixed 32-byte request.  The output sits on the rule's
// own output list, not on the global alert list.
//
// Declarations: `output alert_kv_socket: NAME` (at most 107 characters),
// then `output alert_kv_socket_sid: [GID:]SID` (generator 1 by default;
// each part a decimal number of at most 19 digits that fits 32 bits).  The
// listener binds "\0NAME" zero-padded to the full 108-byte path with the
// full address length.  It may start later: every send first connects when
// not connected.  A send never blocks; a listener that is absent or does
// not keep up costs the event, reported with ReportInfo.
//
// The name has no permissions: any local user could bind it first.  The
// requests carry no payload bytes, only the event's identity and addresses.
// The socket and the attachments are process-wide and live for the life of
// the process.
#pragma once

#include <cstddef>
#include <cstdint>

struct AlertEvent;
struct Packet;

extern "C" {

// The request: host byte order; addresses in host order; ports 0 unless
// TCP or UDP.
struct AlertKVSocketRequest {
    uint32_t event_id;
    uint32_t seconds;  // capture time, low 32 bits
    uint32_t generator_id;
    uint32_t signature_id;
    uint32_t source;
    uint32_t destination;
    uint16_t source_port;
    uint16_t destination_port;
    uint8_t protocol;
    uint8_t reserved[3];
};

}  // extern "C"

static_assert(offsetof(AlertKVSocketRequest, signature_id) == 12);
static_assert(offsetof(AlertKVSocketRequest, source_port) == 24);
static_assert(offsetof(AlertKVSocketRequest, protocol) == 28);
static_assert(sizeof(AlertKVSocketRequest) == 32);

inline constexpr size_t ALERT_KV_SOCKET_NAME_MAX = 107;

void AlertKVSocketSetup();
// Configuration errors (no name, a name too long, no socket) are fatal; an
// absent listener is only reported.
void AlertKVSocketInit(char* args);
void AlertKVSocketSidInit(char* args);
// After configuration: puts the output on each chosen rule (reported when
// no rule has the ids).
void AlertKVSocketAttach(int signal, void* data);
void AlertKVSocket(Packet* packet, char* message, void* data, AlertEvent* event);
// 0 connected, 1 listener absent; other failures are fatal.
int AlertKVSocketConnect();

// "[GID:]SID": 0 with the ids set, 1 for anything else (an empty part, a
// part that is not a whole decimal number, longer than 19 digits or above
// 4294967295, more than one colon).
int AlertKVSocketParseSid(const char* text, uint32_t* signature_id, uint32_t* generator_id);
// 0 when the whole text is decimal digits (an empty text gives 0), else -1.
int AlertKVSocketParseNumber(const char* text, uint64_t* value);

// Fills the request of one event (the bytes the output sends).
void AlertKVSocketFill(AlertKVSocketRequest* request, const Packet* packet,
                       const AlertEvent* event);
