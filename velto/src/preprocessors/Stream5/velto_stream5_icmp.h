// ICMP and stream tracking: the `stream5_icmp` keyword, the ICMP session
// cache and pool, and the reaction to ICMP destination-unreachable
// messages.  No ICMP session is ever made: an unreachable marks the TCP or
// UDP session of the flow it quotes, whose traffic both ways is then
// dropped in inline mode (the UDP and TCP parts act on the marks only
// there).  Anyone can send an unreachable, so in inline mode one for a TCP
// session counts only when the quoted sequence number lies in the quoted
// sender's window; in tap mode the marks change nothing that is inspected.
// The front end reaches this part through `stream5_icmp_part`.
#pragma once

#include <cstdint>

#include "mempool.h"
#include "preprocessors/Stream5/stream5_common.h"

struct Packet;
struct SessionCache;

inline constexpr uint32_t STREAM5_ICMP_DEFAULT_TIMEOUT = 30;

// The ICMP part of a policy's Stream5Config.
struct Stream5IcmpConfig {
    uint32_t timeout;  // seconds; each line starts from the default
    uint32_t lines;    // stream5_icmp lines parsed for the policy
};

extern const Stream5ProtocolPart stream5_icmp_part;
// Made for the run by the first policy that configures ICMP; the pool is
// never drawn from.
extern SessionCache* icmp_session_cache;
extern MemPool icmp_session_pool;

void Stream5IcmpInit(Stream5GlobalConfig* global);
void Stream5IcmpParseConfig(Stream5IcmpConfig* config, char* args);
// 0 when the configuration and the cache exist and a line was parsed.
int Stream5IcmpVerifyConfig(Stream5IcmpConfig* config, uint32_t policy_id);
// Marks the session a destination-unreachable quotes; 0.
int Stream5IcmpProcess(Packet* packet);
void Stream5IcmpReset();
void Stream5IcmpCleanExit();
void Stream5IcmpFreeConfig(Stream5IcmpConfig* config);
