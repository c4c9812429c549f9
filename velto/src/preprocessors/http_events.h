// HTTP inspection events: generator 119 for the 22 client (request)
// events, 120 for the one server event.
//
// Parsing and normalization only record events in the HttpSession; after
// each detection run (and when inspection of a packet ends early) the
// recorded event of the highest importance is queued, at most once per
// stream session and signature (the session's HttpAlertMask), and the other
// events recorded with it are dropped.  No allocation; the lists are fixed
// arrays of the session.
#pragma once

#include <cstdint>

#include "preprocessors/http_inspect.h"

struct Packet;

// The event tables, by index.
extern const HttpEventInfo http_client_events[HTTP_CLIENT_EVENT_COUNT];
extern const HttpEventInfo http_server_events[HTTP_SERVER_EVENT_COUNT];

// Importance of the event tables (0 is the highest).
inline constexpr int32_t HTTP_IMPORTANCE_HIGH = 0;
inline constexpr int32_t HTTP_IMPORTANCE_MEDIUM = 1;
inline constexpr int32_t HTTP_IMPORTANCE_LOW = 2;

// Per stream session: bit (sid & 31) set once an event of that sid was
// queued for the session.
using HttpAlertMask = uint32_t;

// Records a client event: an index already recorded only counts once more.
// 0, or -2 for an index above 21 or no session.
int HttpRecordClientEvent(HttpSession* session, int index);
// The same for the server event (index 0 only).
int HttpRecordServerEvent(HttpSession* session, int index);

// Queues the most important recorded event: mode 1 the client list
// (generator 119), mode 2 nothing, any other mode the server list
// (generator 120).  With a mask an event whose sid was queued for the
// stream session before is not queued again (and the list keeps its
// entries); without one it is queued every time.  Answers 0.
int HttpInspectLogEvents(HttpSession* session, Packet* packet, int mode, HttpAlertMask* mask);

// Records the server event when the global's detect_anomalous_servers is
// on and a payload of more than 5 bytes begins with "HTTP/": 0, or -2 for
// no payload or a size below 1.
int HttpCheckAnomalousServer(HttpSession* session, const uint8_t* payload, int size);
