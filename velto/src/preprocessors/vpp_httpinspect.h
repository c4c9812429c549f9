// HTTP inspection: the preprocessor that reads the TCP payloads of HTTP
// conversations.
//
// Configuration: `preprocessor http_inspect: global iis_unicode_map FILE
// CODEPAGE [...]` once per policy, then `preprocessor http_inspect_server:
// server default|ADDRESS|{ ADDRESS ... } OPTIONS` lines (http_config.h).  The
// configuration check requires stream tracking and a default server per
// policy, and marks every server port for session tracking.
//
// Per TCP packet with payload (priority 512, preprocessor id 5) the
// addresses, ports and direction decide whether the payload is a request to
// an HTTP server (client mode), a response from one (server mode) or
// neither; the last may raise the anomalous-server event.  Inspection is
// stateless: the one static HttpSession is reset for every packet.
#pragma once

#include <cstdint>

#include "preprocessors/http_events.h"
#include "preprocessors/http_inspect.h"

struct Packet;
struct PolicyStore;

// The flow of a packet as inspection sees it: addresses as in the IPv4
// header (network order), ports in host order, and the direction.
inline constexpr int HTTP_DIRECTION_UNKNOWN = 0;
inline constexpr int HTTP_DIRECTION_FROM_CLIENT = 1;
inline constexpr int HTTP_DIRECTION_FROM_SERVER = 2;

struct HttpFlow {
    uint32_t source;
    uint32_t destination;
    uint16_t source_port;
    uint16_t destination_port;
    int direction;
};

// Registers `http_inspect` and `http_inspect_server` (the engine's
// preprocessor set-up).
void HttpInspectRegister();
// The handler of both keywords; every error is fatal and names the
// configuration file and line, except a server line without options.
void HttpInspectConfigure(char* args);

// After the whole configuration is read: every policy needs a default
// server, and stream tracking (interface version 5 or later) must be there.
void HttpInspectConfigCheck();
int HttpInspectVerifyConfig(PolicyStore* store, uint32_t policy_id, void* global);
// Marks every port of the configuration for session tracking in the policy
// being checked (nothing while stream tracking is not configured).
void HttpInspectTrackServerPorts(const HttpServerConfig* config);

void HttpInspectProcess(Packet* packet, void* context);
int HttpInspectRunPacket(HttpGlobalConfig* global, Packet* packet);
// 1 for a stateful global; else resets the session, stores the server and
// client configurations and the mode for the packet, and answers 0.
int HttpSessionSelect(HttpGlobalConfig* global, HttpSession* session, const HttpFlow* flow,
                      int* mode, Packet* packet);
// -2 without session, payload or payload size; mode 1 parses the request,
// mode 2 the response; 1 for other modes.
int HttpDispatchMode(HttpSession* session, int mode, Packet* packet, HttpAlertMask* mask);
// A zeroed alert mask attached to the packet's stream session (the session
// owns it), or nullptr without a stream session.
HttpAlertMask* HttpStreamDataNew(Packet* packet, HttpSession* session);
void HttpStreamDataFree(void* mask);
// Clears every request and response field and both event lists, releasing
// the Cookie and Set-Cookie nodes.
void HttpSessionReset(HttpSession* session);

// Life cycle (priority 512, preprocessor id 5) and statistics.
void HttpInspectCleanExit(int signal, void* data);
void HttpInspectReset(int signal, void* data);
void HttpInspectResetStats(int signal, void* data);
int HttpInspectFreePolicyConfig(PolicyStore* store, uint32_t policy_id, void* global);
// The "HTTP Inspect - encodings" block (nothing when no packet was seen).
void HttpInspectPrintStats(int exiting);

// The global of a policy, or nullptr.
HttpGlobalConfig* HttpInspectPolicyConfig(uint32_t policy_id);
// The one session inspection fills.
HttpSession* HttpInspectSession();
