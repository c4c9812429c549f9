// HTTP request inspection: one client request out of a TCP payload sent to
// an HTTP server port.
//
// The method token, the request line (a scan driven by a 256-entry table of
// byte handlers), the header block with its Cookie and Content-length
// lines, the client body (Content-length, chunked, or the rest of the data)
// and the start of the next pipelined request are found and recorded in the
// HttpSession as pointers into the payload: nothing is copied.  Anomalies are
// recorded as client events.  Only the Cookie lines after the first allocate
// (one list node each, released by normalization or the session reset).
#pragma once

#include <cstdint>

#include "preprocessors/http_inspect.h"

// Results of the request-line byte handlers.
inline constexpr int HTTP_URI_CONTINUE = 0;
inline constexpr int HTTP_URI_DATA_END = 2;
inline constexpr int HTTP_URI_LINE_END = 99;
inline constexpr int HTTP_URI_STOP = 101;

// Results of HttpParseClientBody.
inline constexpr int HTTP_BODY_FOUND = 100;
inline constexpr int HTTP_BODY_NONE = 1;

// One request-line scan; every field points into the payload, nullptr when
// not found.
struct HttpUriState {
    const uint8_t* uri;
    const uint8_t* uri_end;  // exclusive
    const uint8_t* norm;     // the first URI byte that calls for normalization
    const uint8_t* ident;    // the protocol version ("HTTP/")
    const uint8_t* first_space_start;
    const uint8_t* first_space_end;
    const uint8_t* second_space_start;
    const uint8_t* second_space_end;
    const uint8_t* param;      // the first "?"
    const uint8_t* delimiter;  // the line end: the CR of a CR LF, or a lone LF
    const uint8_t* last_dir;   // the last "/"
    const uint8_t* proxy;      // the ":" of a scheme followed by "//"
};

// One header block being walked.
struct HttpHeaderState {
    const uint8_t* header_start;
    const uint8_t* header_end;
    HttpCookieNode cookies;  // the list head; later nodes are allocated
    HttpCookieNode* cookie_tail;
    const uint8_t* content_length_text;  // set once a Content-length was taken
    int32_t content_length;
};

// -2 for a missing session, payload or global or a size below 1; 1 for a
// stateful global; else HttpParseRequest.
int HttpInspectClient(HttpSession* session, const uint8_t* payload, int size);
// Parses the request at the session's next_request (cleared), else at the
// payload start: 0 when a URI was found and stored, 1 when there is no
// usable URI, -2 for a missing payload or configuration or a size below 1.
int HttpParseRequest(HttpSession* session, const uint8_t* payload, int size);

// 1 when the bytes at *cursor are "HTTP/" in any case (or a shorter start of
// it at the end of the data), or a line end; 0 otherwise or at the end.  The
// cursor moves over every byte that matched.
int HttpCheckVersion(const uint8_t** cursor, const uint8_t* end);
// The position after the empty line that ends a header block, or nullptr.
// The last 6 bytes of the data are never examined.
const uint8_t* HttpFindHeaderEnd(HttpSession* session, const uint8_t* from, const uint8_t* end);
// Scans chunk sizes and skips chunk data from `start`: 1 when at least one
// chunk was found (*stop is where scanning ended), 0 when none, -2 for a
// missing bound.  Records 119:16 and 119:22.
int HttpDechunkBody(HttpSession* session, const uint8_t* start, const uint8_t* end,
                    const uint8_t** stop);
// A Cookie (or Set-Cookie) line from `line_start` through its line feed
// into the header state's list: the position where scanning resumes.
const uint8_t* HttpAddCookie(const uint8_t* line_start, const uint8_t* end, HttpHeaderState* header,
                             HttpCookieNode** tail);

// 1 while events may be recorded for the session: its raise-no-events flag
// is clear and its server does not have no_alerts.
bool HttpEventsAllowed(const HttpSession* session);
