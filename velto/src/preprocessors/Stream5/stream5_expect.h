// Expected channels: flows announced before they come (a data channel a
// control protocol negotiated), with the side of the future session that
// skips inspection.
//
// A component that understands the control protocol announces the flow
// through the stream interface (Stream5AnticipateSession); the UDP part,
// and the TCP part for a new session, ask Stream5ExpectCheck once the
// packet's direction is marked, and store the side it answers as the
// session's ignored sides.  Entries are used up by their use count and
// expire on the wall clock (the system clock, not packet time); nothing
// removes them on a timer: a check removes what it finds used up or
// expired, and then up to five expired entries from the front of the table.
#pragma once

#include <cstdint>
#include <ctime>

struct GHashTable;
struct Packet;

// Stream5ExpectAdd flags: the entry never expires.
inline constexpr uint8_t STREAM5_EXPECT_PERMANENT = 0x1;
// Seconds an announcement through the stream interface lasts.
inline constexpr uint32_t STREAM5_EXPECT_TIMEOUT = 300;

// One announced flow.  Addresses as in the IPv4 header, ports in host order
// as the packet record holds them (0 = any port).
struct ExpectedChannel {
    uint32_t address1;
    uint16_t port1;
    uint32_t address2;
    uint16_t port2;
    uint8_t protocol;
    int64_t expires;     // wall-clock seconds; 0 = never
    int32_t side;        // SSN_DIR_* to ignore (other values are answered too)
    int32_t use_count;   // sessions that may still match
    uint32_t policy_id;  // the runtime policy it was announced in
    uint16_t app_id;     // 0 = none
};

// The table (nullptr before the first announcement and after the clean
// exit); 16-byte keys {lower address, higher address, policy id, one port,
// protocol, 0}.
extern GHashTable* expected_channels;

// Adds the flow, or refreshes an announcement of the same key (an expired
// one is overwritten, a live one gains a use); 0, or -1 when both ports are
// 0, an address is 0.0.0.0 or 255.255.255.255, or the table refuses it.
int Stream5ExpectAdd(uint32_t address1, uint16_t port1, uint32_t address2, uint16_t port2,
                     uint8_t protocol, int8_t side, uint8_t flags, uint32_t timeout,
                     uint16_t app_id);
// The side the packet's session is to ignore (0: none), using up one match
// of the entry found; an entry with an application id writes it to
// `app_id` and answers 0.  The packet's direction must be marked.
uint8_t Stream5ExpectCheck(const Packet* packet, uint16_t* app_id);
// Frees the table with every entry.
void Stream5ExpectFreeTable();

// The wall clock the entries live by (seconds); tests put their own in.
// Returns the clock it replaced; nullptr restores time(2).
using Stream5ExpectClock = time_t (*)();
Stream5ExpectClock Stream5ExpectSetClock(Stream5ExpectClock clock);
