// The `alert_unixsock` output: every alert, with the first bytes of its
// packet, as one fixed-size datagram to a local listener on the UNIX-domain
// datagram socket "velto_alert" of the log directory.
//
// Declaration: `output alert_unixsock` (no arguments).  The listener binds
// the path before alerts arrive; the engine only sends.  Each send blocks
// until the listener's queue has room, so a listener that reads gets every
// alert even in a burst, and one that stops reading holds up the packet
// loop.  Before the first send and after a failed one the path is checked:
// it must be a socket (not a symbolic link) in a log directory that not
// every user can write; otherwise that alert is not sent (reported once
// until a check passes again).  Packet bytes are masked as the payload
// obfuscation map says; when no masked copy can be made they stay zero.
//
// The socket and its address are process-wide, from init to clean exit or
// restart.  With a chroot the path's writability is checked outside the
// jail at init, and datagrams go to the same path seen from inside.
#pragma once

#include <cstddef>
#include <cstdint>

#include "alert_file.h"

struct Packet;

inline constexpr size_t ALERT_UNIXSOCK_MESSAGE_SIZE = 256;
inline constexpr size_t ALERT_UNIXSOCK_PACKET_SIZE = 1514;
inline constexpr char ALERT_UNIXSOCK_NAME[] = "velto_alert";

// Flags of the datagram.
inline constexpr uint32_t ALERT_UNIXSOCK_NO_PACKET = 0x1;
inline constexpr uint32_t ALERT_UNIXSOCK_OTHER_PROTOCOL = 0x2;  // IPv4, not TCP, UDP or ICMP

extern "C" {

// The capture header as the datagram carries it.
struct AlertUnixSockCaptureHeader {
    uint64_t seconds;
    uint64_t microseconds;
    uint32_t captured_length;
    uint32_t wire_length;
};

// The datagram: host byte order and host layout, zeroed before each alert.
// Offsets count from the frame start; 0 means the header is absent.
struct AlertUnixSockMessage {
    char alert_message[ALERT_UNIXSOCK_MESSAGE_SIZE];  // at most 255 bytes and a NUL
    AlertUnixSockCaptureHeader capture_header;
    uint32_t ethernet_offset;
    uint32_t ip_offset;
    uint32_t transport_offset;  // TCP, UDP or ICMP header
    uint32_t payload_offset;
    uint32_t flags;
    uint8_t packet[ALERT_UNIXSOCK_PACKET_SIZE];  // the first captured bytes of the frame
    uint8_t reserved[2];
    AlertEvent event;  // zero without an event
    uint8_t reserved_tail[4];
};

}  // extern "C"

static_assert(sizeof(AlertUnixSockCaptureHeader) == 24);
static_assert(offsetof(AlertUnixSockMessage, capture_header) == 256);
static_assert(offsetof(AlertUnixSockMessage, ethernet_offset) == 280);
static_assert(offsetof(AlertUnixSockMessage, ip_offset) == 284);
static_assert(offsetof(AlertUnixSockMessage, transport_offset) == 288);
static_assert(offsetof(AlertUnixSockMessage, payload_offset) == 292);
static_assert(offsetof(AlertUnixSockMessage, flags) == 296);
static_assert(offsetof(AlertUnixSockMessage, packet) == 300);
static_assert(offsetof(AlertUnixSockMessage, event) == 1816);
static_assert(sizeof(AlertUnixSockMessage) == 1856);

void AlertUnixSockSetup();
// Builds the path and opens the socket: a path too long for a socket
// address and a socket that cannot be made are fatal; a missing or
// unwritable path is only reported.
void AlertUnixSockInit(char* args);
void AlertUnixSock(Packet* packet, char* message, void* context, AlertEvent* event);
void AlertUnixSockCleanExit(int signal, void* context);
void AlertUnixSockRestart(int signal, void* context);

// Fills the datagram of one alert (the message the output sends).
void AlertUnixSockFill(AlertUnixSockMessage* datagram, Packet* packet, const char* message,
                       const AlertEvent* event);
// The path datagrams go to ("" before init).
const char* AlertUnixSockPath();
