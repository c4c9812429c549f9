// HTTP normalization: the forms of a request's or response's parts that
// rules search.
//
// URIs (and, on request, headers and cookies) are decoded by the server
// configuration's decodings (%hh, double encodings, %uXXXX, base 36, bare
// high bytes, UTF-8, the IIS unicode map), "+" becomes a space and a
// backslash a slash, extra slashes, "/./" and "/../" are removed with a stack
// of the directory slashes written, and the encodings met are marked
// (HTTP_ENCODE_TYPE_*).  Cookie and Set-Cookie lines are separated from
// their header blocks.  Results go into ten static buffers of
// HTTP_NORM_BUFFER_SIZE bytes, valid until the next normalization; the
// session's pointers are moved from the payload to them.  One pass per
// field, no allocation; anomalies are recorded as client events.
#pragma once

#include <cstdint>

#include "preprocessors/http_inspect.h"

inline constexpr int HTTP_NORM_BUFFER_SIZE = 4096;
// Directory slashes one normalization can stack: each takes at least two
// output bytes, so a full output never holds more.
inline constexpr int HTTP_NORM_DIRECTORY_STACK = 2048;

// The normalization buffers.
enum HttpNormBuffer : int {
    HTTP_NORM_URI = 0,
    HTTP_NORM_REQUEST_HEADER_COPY = 1,
    HTTP_NORM_REQUEST_COOKIE_COPY = 2,
    HTTP_NORM_REQUEST_HEADER = 3,
    HTTP_NORM_REQUEST_COOKIE = 4,
    HTTP_NORM_BODY = 5,
    HTTP_NORM_RESPONSE_HEADER_COPY = 6,
    HTTP_NORM_RESPONSE_SET_COOKIE_COPY = 7,
    HTTP_NORM_RESPONSE_HEADER = 8,
    HTTP_NORM_RESPONSE_SET_COOKIE = 9,
    HTTP_NORM_BUFFER_COUNT = 10,
};

// The start of one buffer (for tests and for callers that compare).
const uint8_t* HttpNormBufferStart(HttpNormBuffer buffer);

// The digit tables: 0..9 and A..F (any case) are hexadecimal digits, G..Z
// (any case) base-36 digits only; every other byte is neither.
inline constexpr int8_t HTTP_DIGIT_HEXADECIMAL = 1;
inline constexpr int8_t HTTP_DIGIT_BASE36 = -2;
inline constexpr int8_t HTTP_DIGIT_NONE = -1;
int8_t HttpDigitClass(uint8_t byte);
int8_t HttpDigitValue(uint8_t byte);  // 0..35, or -1

// The digit tables are built in; 0.
int HttpNormInit(HttpGlobalConfig* global);

// Normalizes what parsing found: mode 1 the request, mode 2 the response,
// 0 for other modes; -2 without session.
int HttpNormalize(HttpSession* session, int mode);
// 0, or -2 without session or server configuration.
int HttpNormalizeClient(HttpSession* session);
int HttpNormalizeServer(HttpSession* session);

// Normalizes `source_length` source bytes into `output` (*length holds its
// capacity, at most HTTP_NORM_BUFFER_SIZE, and gets the bytes written); the
// encodings met are ORed into *encodings.  0, or 1 when the result is empty
// or longer than the source.  Events follow session->server_conf and are
// recorded only before the first "?" of the output.
int HttpNormalizeUri(HttpSession* session, uint8_t* output, int* length, const uint8_t* source,
                     int source_length, uint16_t* encodings);

// Joins the cookie lines of a header block: the header without them into
// `header_out`, the lines themselves (names and line ends included) into
// `cookie_out`, each cut at HTTP_NORM_BUFFER_SIZE bytes.  Every node after
// the list head is freed and the head is cleared.  0; 2 when the header
// block ends before its first cookie line ends (the header copy is then the
// block as it stands, the cookie copy empty); -2 for missing arguments.
int HttpNormCookies(HttpSession* session, uint8_t* header_out, int* header_length,
                    uint8_t* cookie_out, int* cookie_length, const uint8_t* header_start,
                    int header_size, HttpCookieNode* cookies);

// Copies `length` bytes to `destination` when [destination, destination +
// length) lies inside [buffer_start, buffer_end): 1, else 0 (also for
// length 0 or a missing argument).
int HttpNormBoundedCopy(uint8_t* destination, const uint8_t* source, int length,
                        const uint8_t* buffer_start, const uint8_t* buffer_end);

// Frees every node after the list head and clears the head.
void HttpCookieListRelease(HttpCookieNode* head);
