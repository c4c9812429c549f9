// The stream preprocessor's front end: the keywords stream5_global,
// stream5_tcp, stream5_udp and stream5_icmp, the check that registers the
// per-packet function, the per-packet dispatch to the protocol parts, the
// statistics block and the life-cycle callbacks.  The records it keeps are
// in Stream5/stream5_common.h; the services it offers to the rest of the
// engine are the stream interface (stream_api.h).
#pragma once

#include <cstdint>

struct Packet;
struct PolicyStore;
struct Stream5Config;
struct StreamInterface;

// Registers the four keywords (the engine's preprocessor set-up).
void Stream5Register();

// Keyword handlers; argument text or nullptr.  Every error is fatal and
// names the configuration file and line.
void Stream5ConfigureGlobal(char* args);
void Stream5ConfigureTcp(char* args);
void Stream5ConfigureUdp(char* args);
void Stream5ConfigureIcmp(char* args);

// After the whole configuration is read: verifies every policy (fatal when
// one is misconfigured), registers Stream5Process where stream tracking is
// enabled and prepares the flowbits pool.
void Stream5ConfigCheck();
int Stream5VerifyConfig(PolicyStore* store, uint32_t policy_id, void* config);

// The per-packet function (priority 256, preprocessor id 13).
void Stream5Process(Packet* packet, void* context);

// The "Stream5 statistics:" block through ReportInfo.
void Stream5PrintStats(int exiting);

// Life-cycle callbacks (priority 0, preprocessor id 13).
void Stream5Reset(int signal, void* data);
void Stream5ResetStats(int signal, void* data);
void Stream5CleanExit(int signal, void* data);
void Stream5Restart(int signal, void* data);

// Release of one policy's configuration with its parts, and of a whole
// store with every configuration in it.
void Stream5FreePolicyConfig(Stream5Config* config);
void Stream5FreeConfigs(PolicyStore* store);

// The one interface record (vpp_stream5_interface.cc); `stream_interface`
// points at it once stream5_global was read.
extern const StreamInterface stream5_interface;
