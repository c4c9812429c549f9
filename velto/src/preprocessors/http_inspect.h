// HTTP inspection: the records its units share.
//
// Configuration (http_config.cc): one HttpGlobalConfig per policy, made by
// the policy's `http_inspect: global` line, owning its IIS unicode map, its
// default server and the lookup of servers by address; each
// `http_inspect_server` line makes one HttpServerConfig, shared by the
// lookup entries of its addresses (reference counted).
//
// Per packet (vpp_httpinspect.cc): inspection is stateless.  One static
// HttpSession holds the request or response being inspected and the events
// recorded for it; it is reset at the start of every packet.  Every pointer
// of the session points into the packet payload or into the normalization
// buffers (http_normalize.cc), so nothing outlives the packet except the
// Cookie and Set-Cookie list nodes, which the session releases when it is
// reset.
#pragma once

#include <cstdint>

struct RouteTable;

// Preprocessor id, priority and stream application-data id of HTTP
// inspection.
inline constexpr uint32_t PP_HTTPINSPECT = 5;
inline constexpr uint16_t PRIORITY_APPLICATION = 512;

// Entries of an IIS unicode map: one per code point 0x0000..0xFFFF, each the
// ASCII value 0x00..0x7F the map gives or HTTP_UNICODE_UNMAPPED.
inline constexpr int HTTP_UNICODE_MAP_ENTRIES = 65536;
inline constexpr int32_t HTTP_UNICODE_UNMAPPED = -1;

// Ports of a server: one bit per TCP port.
inline constexpr int HTTP_PORT_COUNT = 65536;
inline constexpr int HTTP_PORT_MAP_BYTES = HTTP_PORT_COUNT / 8;

// Encodings normalization met in a field (HttpBuffer::encode_type, the
// session's encoding fields and the http_encode option).
inline constexpr uint32_t HTTP_ENCODE_TYPE_UTF8 = 0x01;
inline constexpr uint32_t HTTP_ENCODE_TYPE_DOUBLE = 0x02;
inline constexpr uint32_t HTTP_ENCODE_TYPE_NONASCII = 0x04;
inline constexpr uint32_t HTTP_ENCODE_TYPE_BASE36 = 0x08;
inline constexpr uint32_t HTTP_ENCODE_TYPE_UENCODE = 0x10;
inline constexpr uint32_t HTTP_ENCODE_TYPE_BARE_BYTE = 0x20;
inline constexpr uint32_t HTTP_ENCODE_TYPE_IIS_UNICODE = 0x40;

// Values of the white-space table: white space inside a request line, and
// white space that also ends the URI.
inline constexpr uint8_t HTTP_WHITESPACE = 0x1;
inline constexpr uint8_t HTTP_WHITESPACE_ENDS_URI = 0x2;

// HttpServerConfig::profile.
enum HttpProfile : uint32_t {
    HTTP_PROFILE_ALL = 0,
    HTTP_PROFILE_APACHE = 1,
    HTTP_PROFILE_IIS = 2,
    HTTP_PROFILE_IIS4 = 3,
    HTTP_PROFILE_IIS5 = 4,
};

// HttpGlobalConfig::inspection_type.
inline constexpr int32_t HTTP_INSPECTION_STATELESS = 0;
inline constexpr int32_t HTTP_INSPECTION_STATEFUL = 1;

// A decoding or normalization: `on` makes it happen, `alert` also records
// its event.
struct HttpDecodeOption {
    int32_t on;
    int32_t alert;
};

// One http_inspect_server line.  A configuration given by address starts
// from all zero; the default server from HttpServerConfigSetDefault.
struct HttpServerConfig {
    uint8_t ports[HTTP_PORT_MAP_BYTES];  // bit n: TCP port n is an HTTP port
    int32_t server_flow_depth;           // -1 nothing, 0 the whole payload, else bytes
    int32_t client_flow_depth;
    uint32_t post_depth;  // 0: the whole body
    // The server's own map (with its file name), or the global map (without).
    int32_t* iis_unicode_map;
    char* iis_unicode_map_filename;
    int32_t iis_unicode_codepage;
    uint32_t oversize_dir_length;  // 0: off
    uint32_t chunk_length;         // 0: no chunk processing
    uint8_t inspect_uri_only;      // parsed and printed only
    uint8_t no_alerts;
    uint8_t enable_cookie;
    uint8_t extended_response_inspection;
    uint8_t extended_ascii_uri;
    uint8_t no_pipeline_req;
    uint8_t non_strict;
    uint8_t allow_proxy_use;
    uint8_t tab_uri_delimiter;
    uint8_t normalize_headers;
    uint8_t normalize_cookies;
    uint8_t whitespace[256];  // HTTP_WHITESPACE bits per byte
    HttpDecodeOption ascii;
    HttpDecodeOption double_decode;
    HttpDecodeOption u_encode;
    HttpDecodeOption bare_byte;
    HttpDecodeOption base36;
    HttpDecodeOption utf_8;
    HttpDecodeOption iis_unicode;
    uint8_t non_rfc_chars[256];  // 1 for each byte listed by non_rfc_char
    HttpDecodeOption multi_slash;
    HttpDecodeOption iis_backslash;
    HttpDecodeOption directory;
    HttpDecodeOption webroot;
    HttpDecodeOption apache_whitespace;
    HttpDecodeOption iis_delimiter;
    int32_t max_header_length;  // 0: off
    int32_t max_headers;        // 0: off
    uint32_t profile;           // HttpProfile
    int32_t ref_count;          // lookup entries that point here
};

inline bool HttpServerHasPort(const HttpServerConfig* config, uint16_t port) {
    return (config->ports[port / 8] & (1u << (port % 8))) != 0;
}
inline void HttpServerAddPort(HttpServerConfig* config, uint16_t port) {
    config->ports[port / 8] |= static_cast<uint8_t>(1u << (port % 8));
}

// One policy's `http_inspect: global` line and what hangs on it.
struct HttpGlobalConfig {
    int32_t max_pipeline;  // parsed and printed only
    int32_t inspection_type;
    int32_t detect_anomalous_servers;
    int32_t proxy_alert;
    int32_t* iis_unicode_map;  // owned, with its file name
    char* iis_unicode_map_filename;
    int32_t iis_unicode_codepage;
    HttpServerConfig* default_server;  // owned; not in the lookup
    RouteTable* server_lookup;         // entries: HttpServerConfig*, one reference each
};

// ---- Events ----

inline constexpr uint32_t GENERATOR_SPP_HTTP_INSPECT_CLIENT = 119;
inline constexpr uint32_t GENERATOR_SPP_HTTP_INSPECT_SERVER = 120;
inline constexpr int HTTP_CLIENT_EVENT_COUNT = 22;
inline constexpr int HTTP_SERVER_EVENT_COUNT = 1;

// Client event indexes (the sid is index + 1).
enum HttpClientEvent : int {
    HTTP_EVENT_ASCII = 0,
    HTTP_EVENT_DOUBLE_DECODE = 1,
    HTTP_EVENT_U_ENCODE = 2,
    HTTP_EVENT_BARE_BYTE = 3,
    HTTP_EVENT_BASE36 = 4,
    HTTP_EVENT_UTF_8 = 5,
    HTTP_EVENT_IIS_UNICODE = 6,
    HTTP_EVENT_MULTI_SLASH = 7,
    HTTP_EVENT_IIS_BACKSLASH = 8,
    HTTP_EVENT_SELF_DIRECTORY_TRAVERSAL = 9,
    HTTP_EVENT_DIRECTORY_TRAVERSAL = 10,
    HTTP_EVENT_APACHE_WHITESPACE = 11,
    HTTP_EVENT_IIS_DELIMITER = 12,
    HTTP_EVENT_NON_RFC_CHAR = 13,
    HTTP_EVENT_OVERSIZE_DIRECTORY = 14,
    HTTP_EVENT_OVERSIZE_CHUNK = 15,
    HTTP_EVENT_PROXY_USE = 16,
    HTTP_EVENT_WEBROOT_TRAVERSAL = 17,
    HTTP_EVENT_LONG_HEADER = 18,
    HTTP_EVENT_MAX_HEADERS = 19,
    HTTP_EVENT_MULTIPLE_CONTENT_LENGTH = 20,
    HTTP_EVENT_CHUNK_SIZE_MISMATCH = 21,
};
// The server event's index.
inline constexpr int HTTP_EVENT_ANOMALOUS_SERVER = 0;

// One row of the event tables; importance 0 is the highest.
struct HttpEventInfo {
    int32_t index;
    int32_t importance;
    const char* message;
};

struct HttpEventRecord {
    const HttpEventInfo* info;
    int32_t count;  // recordings since the event was last considered
};

// The events recorded for one request or response: the indexes in
// recording order, and one record per index.
template <int kEvents>
struct HttpEventList {
    int list[kEvents];
    int count;
    HttpEventRecord records[kEvents];
};

// ---- The session ----

// One Cookie or Set-Cookie line of a header block, from its first byte
// through its line feed.  The first node of a list is embedded in its
// owner; later nodes are allocated and released by the session.
struct HttpCookieNode {
    const uint8_t* start;
    const uint8_t* end;
    HttpCookieNode* next;
};

// HttpRequest::method_kind.
inline constexpr uint8_t HTTP_METHOD_OTHER = 1;
inline constexpr uint8_t HTTP_METHOD_POST = 2;
inline constexpr uint8_t HTTP_METHOD_GET = 4;

struct HttpRequest {
    const uint8_t* uri;
    // After parsing the first URI byte that needs normalization (nullptr:
    // none); after normalization the normalized URI (nullptr: failed).
    const uint8_t* uri_norm;
    const uint8_t* body;
    const uint8_t* body_norm;  // never requested: stays nullptr
    const uint8_t* header;
    const uint8_t* header_norm;  // the header to inspect
    HttpCookieNode cookies;      // the Cookie lines
    const uint8_t* cookie;       // the cookie text to inspect
    const uint8_t* method;
    uint32_t uri_length;
    uint32_t uri_norm_length;
    int32_t body_length;
    uint32_t body_norm_length;
    int32_t header_length;
    uint32_t header_norm_length;
    uint32_t cookie_length;
    int32_t method_length;
    const uint8_t* next_request;  // the next pipelined request of the payload
    uint8_t method_kind;          // HTTP_METHOD_*
    uint16_t uri_encodings;
    uint16_t header_encodings;
    uint16_t cookie_encodings;
    uint16_t body_encodings;
};

struct HttpResponse {
    const uint8_t* status_code;
    const uint8_t* status_msg;
    const uint8_t* raw_header;   // or the whole payload inspected as one block
    const uint8_t* resp_header;  // the header to inspect
    HttpCookieNode set_cookies;  // the Set-Cookie lines
    const uint8_t* set_cookie;   // the Set-Cookie text to inspect
    const uint8_t* resp_body;
    int32_t body_length;
    int32_t status_code_length;
    int32_t status_msg_length;
    int32_t raw_header_length;
    uint32_t resp_header_length;
    uint32_t set_cookie_length;
    uint16_t header_encodings;
    uint16_t set_cookie_encodings;
};

// HttpSession::flags: raise no events (while a client body is normalized).
inline constexpr uint32_t HTTP_SESSION_NO_EVENTS = 0x1;

struct HttpSession {
    HttpRequest request;
    HttpEventList<HTTP_CLIENT_EVENT_COUNT> client_events;
    HttpResponse response;
    HttpEventList<HTTP_SERVER_EVENT_COUNT> server_events;
    HttpServerConfig* server_conf;  // the HTTP server side of the connection
    HttpServerConfig* client_conf;  // found for the client side's address
    HttpGlobalConfig* global;
    uint32_t flags;  // HTTP_SESSION_*
};

// How a packet is inspected (HttpSessionSelect).
enum HttpInspectMode : int {
    HTTP_MODE_NONE = 0,    // neither request nor response
    HTTP_MODE_CLIENT = 1,  // a request to an HTTP server
    HTTP_MODE_SERVER = 2,  // a response from one
};

// ---- Statistics ----

enum HttpStatIndex : int {
    HTTP_STAT_UNICODE = 0,
    HTTP_STAT_DOUBLE_UNICODE = 1,
    HTTP_STAT_NON_ASCII = 2,
    HTTP_STAT_BASE36 = 3,
    HTTP_STAT_DIR_TRAVERSALS = 4,
    HTTP_STAT_EXTRA_SLASHES = 5,
    HTTP_STAT_SELF_REFERENCES = 6,
    HTTP_STAT_POST_METHODS = 7,
    HTTP_STAT_GET_METHODS = 8,
    HTTP_STAT_POST_PARAMETERS = 9,
    HTTP_STAT_REQUEST_HEADERS = 10,
    HTTP_STAT_RESPONSE_HEADERS = 11,
    HTTP_STAT_REQUEST_COOKIES = 12,
    HTTP_STAT_RESPONSE_COOKIES = 13,
    HTTP_STAT_PACKETS = 14,
    HTTP_STAT_COUNT = 15,
};

struct HttpInspectStats {
    uint64_t counters[HTTP_STAT_COUNT];
};

// Zeroed by the first configuration line and by HttpInspectResetStats.
extern HttpInspectStats http_inspect_stats;
