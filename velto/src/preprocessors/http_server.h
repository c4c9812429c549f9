// HTTP response inspection: which bytes of a payload from an HTTP server
// port the server-side HTTP buffers cover.
//
// By default the payload is one block of response header, cut to the
// server flow depth, and only when it begins "HTTP" (a 4-byte comparison).
// With `extended_response_inspection` the response is parsed: status code,
// reason phrase, the header block with its Content-length and Set-Cookie
// lines, and the body, published as file data.  Results are pointers into
// the payload; only Set-Cookie lines after the first allocate a list node.
#pragma once

#include <cstdint>

#include "preprocessors/http_events.h"
#include "preprocessors/http_inspect.h"

struct Packet;

// HttpServerInspectPayload, or -2 without session.
int HttpInspectServer(HttpSession* session, Packet* packet, HttpAlertMask* mask);
// 0, or -2 without payload or with payload size 0.
int HttpServerInspectPayload(HttpSession* session, Packet* packet, HttpAlertMask* mask);
// Parses the response into the session (and sets PKT_RESPONSE_BODY on the
// packet when a body was found): 0, or -2 for a missing argument or server
// configuration.
int HttpParseResponse(HttpSession* session, Packet* packet, const uint8_t* payload, int size,
                      HttpAlertMask* mask);
