// UDP sessions: the `stream5_udp` keyword and its per-policy settings, the
// UDP session cache and record pool, and the per-packet work for UDP (the
// policy, the port filter, finding or making the session, expiry, direction
// and state flags, ignored sides, expected channels, drops).
//
// A UDP flow becomes a session with its first tracked packet, whose sender
// is the client; the session restarts (from the next packet's sender) once
// it has expired, and leaves the cache only when pruned or purged.  The
// front end reaches this part through `stream5_udp_part`.
#pragma once

#include <cstdint>

#include "preprocessors/Stream5/stream5_common.h"

struct IpAddrList;
struct MemPool;
struct Packet;
struct SessionCache;
struct SessionKey;
struct StreamSession;

// Stream5UdpPolicy::flags.
inline constexpr uint16_t STREAM5_CONFIG_IGNORE_ANY = 0x0400;
// Seconds of a UDP session without traffic, and their limits.
inline constexpr uint32_t STREAM5_UDP_DEFAULT_TIMEOUT = 30;
inline constexpr uint32_t STREAM5_MIN_TIMEOUT = 1;
inline constexpr uint32_t STREAM5_MAX_TIMEOUT = 86400;

// One `stream5_udp` line.
struct Stream5UdpPolicy {
    uint32_t timeout;
    uint16_t flags;
    IpAddrList* bind_to;  // filled by no keyword: every policy is the default one
};

// The UDP part of a policy's Stream5Config.
struct Stream5UdpConfig {
    Stream5UdpPolicy* default_policy;
    Stream5UdpPolicy** policy_list;
    uint8_t num_policies;
    uint8_t port_filter[STREAM5_PORT_FILTER_SIZE];
};

// The UDP record of a session (one element of the UDP session pool).
struct UdpSession {
    StreamSession* session;
    uint64_t start_seconds;  // capture time of the packet that started it
    uint64_t start_microseconds;
};

extern const Stream5ProtocolPart stream5_udp_part;
// The UDP cache and record pool, made for the run by the first policy that
// configures UDP (nullptr / empty before).
extern SessionCache* udp_session_cache;
extern MemPool udp_session_pool;

void Stream5UdpInit(Stream5GlobalConfig* global);
void Stream5UdpParsePolicy(Stream5UdpConfig* config, char* args);
// 0, or -1 without configuration, cache or policy; computes the port filter.
int Stream5UdpVerifyConfig(Stream5UdpConfig* config, uint32_t policy_id);
// 0, or -1 when no session could be made.
int Stream5UdpProcess(Packet* packet, StreamSession* session, Stream5UdpPolicy* policy,
                      SessionKey* key);
void Stream5UdpProcessSession(StreamSession* session, Packet* packet, Stream5UdpPolicy* policy);
// The cache's cleanup callback: the UDP record goes back to the pool and
// the session's state starts afresh (addresses and ports stay).
void Stream5UdpSessionCleanup(StreamSession* session);
StreamSession* Stream5UdpFindSession(const SessionKey* key);
// The port filter of a policy's UDP configuration.
void Stream5UdpMarkPortFilter(uint16_t port, uint8_t status, uint32_t policy_id);
uint8_t Stream5UdpPortFilterOf(uint16_t port, uint32_t policy_id);
void Stream5UdpReset();
void Stream5UdpCleanExit();
void Stream5UdpFreeConfig(Stream5UdpConfig* config);
