// HTTP request inspection (see http_client.h).
//
// The request line is scanned once with one table dispatch per byte; the
// header block, the body and the search for the next request are single
// forward passes.  Positions are compared by offset from the data's end, so
// no pointer outside the payload is ever formed, whatever its size.
#include "preprocessors/http_client.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine_util.h"
#include "preprocessors/http_events.h"
#include "preprocessors/http_normalize.h"
#include "preprocessors/vpp_httpinspect.h"

namespace {

constexpr uint8_t kLineFeed = '\n';
constexpr uint8_t kCarriageReturn = '\r';
constexpr uint8_t kFirstHighByte = 0x80;
constexpr char kPost[] = "POST";
constexpr char kGet[] = "GET";
constexpr char kVersion[] = "HTTP/";
constexpr char kCookie[] = "Cookie";
constexpr char kContentLength[] = "Content-length";
// Bytes that may not appear in a method token other than GET and POST.
constexpr char kSeparators[] = "()<>@,;:\\\"/[]?={} \t";
// Without Content-length, a space this close to the body start means the
// bytes are the next request, not a body.
constexpr long kNextRequestSpaceReach = 8;
constexpr int kMaxChunkDigits = 8;

// What every byte handler sees.
struct UriScan {
    HttpSession* session;
    const uint8_t* start;  // the request's first byte
    const uint8_t* end;
    const uint8_t** cursor;
    HttpUriState* state;
};

using UriHandler = int (*)(UriScan& scan);

long Left(const uint8_t* position, const uint8_t* end) {
    return end - position;
}

const HttpServerConfig& Conf(const UriScan& scan) {
    return *scan.session->server_conf;
}

void Record(HttpSession* session, int event) {
    HttpRecordClientEvent(session, event);
}

void RecordIfAllowed(HttpSession* session, int event) {
    if (HttpEventsAllowed(session)) {
        Record(session, event);
    }
}

bool Alerting(const HttpDecodeOption& option) {
    return option.on != 0 && option.alert != 0;
}

void MarkNorm(UriScan& scan, bool wanted) {
    HttpUriState& s = *scan.state;
    if (wanted && s.norm == nullptr && s.ident == nullptr) {
        s.norm = *scan.cursor;
    }
}

int OnPercent(UriScan& scan) {
    MarkNorm(scan, Conf(scan).ascii.on != 0);
    ++*scan.cursor;
    return HTTP_URI_CONTINUE;
}

int OnBackslash(UriScan& scan) {
    MarkNorm(scan, Conf(scan).iis_backslash.on != 0);
    ++*scan.cursor;
    return HTTP_URI_CONTINUE;
}

// "+" and bytes 0x00 and 0x80..0xFF.
int OnPlusOrBinary(UriScan& scan) {
    MarkNorm(scan, true);
    ++*scan.cursor;
    return HTTP_URI_CONTINUE;
}

int OnQuery(UriScan& scan) {
    if (scan.state->ident == nullptr) {
        scan.state->param = *scan.cursor;
    }
    ++*scan.cursor;
    return HTTP_URI_CONTINUE;
}

int OnColon(UriScan& scan) {
    HttpUriState& s = *scan.state;
    const uint8_t* c = *scan.cursor;
    if (s.ident == nullptr && s.last_dir == nullptr && scan.session->global->proxy_alert != 0 &&
        Conf(scan).allow_proxy_use == 0 && Left(c, scan.end) > 2 && c[1] == '/' && c[2] == '/') {
        s.proxy = c;
    }
    ++*scan.cursor;
    return HTTP_URI_CONTINUE;
}

void CheckOversizeDirectory(UriScan& scan) {
    const HttpUriState& s = *scan.state;
    uint32_t limit = Conf(scan).oversize_dir_length;
    if (limit != 0 && s.last_dir != nullptr && s.param == nullptr &&
        *scan.cursor - s.last_dir > static_cast<long>(limit)) {
        RecordIfAllowed(scan.session, HTTP_EVENT_OVERSIZE_DIRECTORY);
    }
}

// A slash marks the URI for normalization only when "/./", "/../" or "//"
// follows and the server removes them.
int OnSlash(UriScan& scan) {
    HttpUriState& s = *scan.state;
    const uint8_t*& c = *scan.cursor;
    CheckOversizeDirectory(scan);
    s.last_dir = c;
    if (s.norm != nullptr || s.ident != nullptr) {
        ++c;
        return HTTP_URI_CONTINUE;
    }
    s.norm = c;
    if (++c >= scan.end) {
        s.norm = nullptr;
        return HTTP_URI_DATA_END;
    }
    if (Conf(scan).directory.on != 0 && *c == '.') {
        if (++c >= scan.end) {
            s.norm = nullptr;
            return HTTP_URI_DATA_END;
        }
        if (*c == '.' || *c == '/') {
            return HTTP_URI_CONTINUE;
        }
    }
    if (Conf(scan).multi_slash.on != 0 && *c == '/') {
        return HTTP_URI_CONTINUE;
    }
    s.norm = nullptr;
    return HTTP_URI_CONTINUE;
}

int OnLineFeed(UriScan& scan) {
    HttpUriState& s = *scan.state;
    const uint8_t* c = *scan.cursor;
    if (c == scan.start || s.uri == nullptr) {
        return HTTP_URI_STOP;
    }
    if (Alerting(Conf(scan).iis_delimiter)) {
        RecordIfAllowed(scan.session, HTTP_EVENT_IIS_DELIMITER);
    }
    s.delimiter = c;
    if (s.ident == nullptr) {
        s.uri_end = c;
    }
    return HTTP_URI_LINE_END;
}

void EndRun(HttpUriState& s, bool first, const uint8_t* run_end) {
    (first ? s.first_space_end : s.second_space_end) = run_end;
}

// A white-space run: between method and URI (the first), between URI and
// version (the second).
int OnSpace(UriScan& scan) {
    HttpUriState& s = *scan.state;
    const HttpServerConfig& conf = Conf(scan);
    const uint8_t*& c = *scan.cursor;
    if (*c == '\t' && conf.tab_uri_delimiter == 0) {
        ++c;
        return HTTP_URI_CONTINUE;
    }
    if (s.ident != nullptr) {
        if (conf.non_strict == 0) {
            return HTTP_URI_STOP;
        }
        ++c;
        return HTTP_URI_CONTINUE;
    }
    bool first = s.first_space_end == nullptr;
    if (first) {
        if (c == scan.start) {
            s.uri = nullptr;
        }
        s.first_space_start = c;
    } else {
        if (s.second_space_end != nullptr) {
            return HTTP_URI_STOP;
        }
        uint8_t ws = conf.whitespace[*c];
        if (ws != 0 && (ws & HTTP_WHITESPACE_ENDS_URI) == 0) {
            ++c;  // white space that belongs to the URI
            return HTTP_URI_CONTINUE;
        }
        s.uri = s.first_space_end;
        s.second_space_start = c;
    }
    const uint8_t* run_start = c;
    while (c < scan.end) {
        if (*c == ' ') {
            ++c;
            continue;
        }
        if (conf.whitespace[*c] != 0) {
            if (Alerting(conf.apache_whitespace)) {
                RecordIfAllowed(scan.session, HTTP_EVENT_APACHE_WHITESPACE);
            }
            ++c;
            continue;
        }
        const uint8_t* run_end = c;
        EndRun(s, first, run_end);
        if (HttpCheckVersion(&c, scan.end) == 1) {
            s.ident = run_end;
            s.uri_end = run_start;
        } else if (first) {
            s.uri = s.first_space_end;
            s.uri_end = scan.end;
            s.norm = s.param = s.last_dir = s.proxy = nullptr;
        } else if (conf.non_strict != 0) {
            s.ident = run_end;
            s.uri_end = run_start;
        } else {
            return HTTP_URI_STOP;
        }
        return HTTP_URI_CONTINUE;
    }
    s.uri_end = run_start;
    return HTTP_URI_DATA_END;
}

int OnCarriageReturn(UriScan& scan) {
    HttpUriState& s = *scan.state;
    const uint8_t*& c = *scan.cursor;
    if (c == scan.start || s.uri == nullptr) {
        return HTTP_URI_STOP;
    }
    const uint8_t* cr = c;
    if (++c >= scan.end) {
        return HTTP_URI_DATA_END;
    }
    if (*c != kLineFeed) {
        return OnSpace(scan);
    }
    s.delimiter = cr;
    if (s.ident == nullptr) {
        s.uri_end = cr;
    }
    return HTTP_URI_LINE_END;
}

struct UriCharTable {
    UriHandler handlers[256];
};

constexpr UriCharTable BuildUriCharTable() {
    UriCharTable table{};
    table.handlers[0] = OnPlusOrBinary;
    for (int byte = kFirstHighByte; byte < 256; ++byte) {
        table.handlers[byte] = OnPlusOrBinary;
    }
    table.handlers[kLineFeed] = OnLineFeed;
    table.handlers[kCarriageReturn] = OnCarriageReturn;
    table.handlers[' '] = OnSpace;
    table.handlers['%'] = OnPercent;
    table.handlers['+'] = OnPlusOrBinary;
    table.handlers['/'] = OnSlash;
    table.handlers[':'] = OnColon;
    table.handlers['?'] = OnQuery;
    table.handlers['\\'] = OnBackslash;
    return table;
}

constexpr UriCharTable kUriChars = BuildUriCharTable();

// The handler of a byte: its own, else the white-space handler for bytes of
// the server's white-space table.
UriHandler HandlerOf(const HttpServerConfig& conf, uint8_t byte) {
    UriHandler handler = kUriChars.handlers[byte];
    if (handler == nullptr && conf.whitespace[byte] != 0) {
        return OnSpace;
    }
    return handler;
}

bool IsRequestLineSpace(uint8_t byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

bool TokenIs(const uint8_t* token, long length, const char* word) {
    return length == static_cast<long>(strlen(word)) &&
           strncasecmp(reinterpret_cast<const char*>(token), word, length) == 0;
}

bool HasSeparator(const uint8_t* token, long length) {
    for (long i = 0; i < length; ++i) {
        if (strchr(kSeparators, token[i]) != nullptr && token[i] != '\0') {
            return true;
        }
    }
    return false;
}

struct Method {
    const uint8_t* start;
    long length;
    uint8_t kind;
    bool refused;
};

// The method token from `p`: up to white space, a white-space handler byte
// or a high byte.
Method ReadMethod(HttpSession* session, const uint8_t* p, const uint8_t* end) {
    const HttpServerConfig& conf = *session->server_conf;
    const uint8_t* q = p;
    bool non_ascii = false;
    while (q < end && conf.whitespace[*q] == 0 && kUriChars.handlers[*q] != OnSpace) {
        if (*q >= kFirstHighByte) {
            non_ascii = true;
            break;
        }
        ++q;
    }
    Method method = {.start = p, .length = q - p, .kind = HTTP_METHOD_OTHER, .refused = false};
    if (TokenIs(p, method.length, kPost)) {
        method.kind = HTTP_METHOD_POST;
        http_inspect_stats.counters[HTTP_STAT_POST_METHODS]++;
    } else if (TokenIs(p, method.length, kGet)) {
        method.kind = HTTP_METHOD_GET;
        http_inspect_stats.counters[HTTP_STAT_GET_METHODS]++;
    } else {
        const uint8_t* version = p;
        method.refused = HttpCheckVersion(&version, end) == 1 || q == end ||
                         HasSeparator(p, method.length) || non_ascii;
    }
    return method;
}

void DechunkForEvents(HttpSession* session, const uint8_t* start, const uint8_t* end) {
    if (session->server_conf->chunk_length != 0) {
        const uint8_t* stop = nullptr;
        HttpDechunkBody(session, start, end, &stop);
    }
}

void CheckLongHeader(HttpSession* session, long length) {
    int32_t limit = session->server_conf->max_header_length;
    if (limit != 0 && length >= limit) {
        RecordIfAllowed(session, HTTP_EVENT_LONG_HEADER);
    }
}

// "Content-length" followed by optional blanks, ":", white space (folded
// lines included), digits, white space and a line feed.  The iis profiles
// take only spaces and tabs as white space there.
bool ValueSpace(const HttpServerConfig& conf, uint8_t byte) {
    if (conf.profile == HTTP_PROFILE_ALL || conf.profile == HTTP_PROFILE_APACHE) {
        return byte != kLineFeed && IsRequestLineSpace(byte);
    }
    return byte == ' ' || byte == '\t';
}

bool Blank(uint8_t byte) {
    return byte == ' ' || byte == '\t';
}

// Skips value white space; a line feed followed by a blank continues the
// value on the next line.
void SkipValueSpace(const HttpServerConfig& conf, const uint8_t** cursor, const uint8_t* end) {
    const uint8_t*& c = *cursor;
    while (c < end) {
        if (ValueSpace(conf, *c)) {
            ++c;
        } else if (*c == kLineFeed && Left(c, end) > 1 && Blank(c[1])) {
            c += 2;
        } else {
            return;
        }
    }
}

const uint8_t* LineFeedFrom(const uint8_t* p, const uint8_t* end) {
    const void* found = memchr(p, kLineFeed, static_cast<size_t>(Left(p, end)));
    return static_cast<const uint8_t*>(found);
}

// Digits as base-10 strtol reads them into an i32: 0 when out of range.
int32_t ReadLength(const uint8_t* digits, const uint8_t* digits_end) {
    int64_t value = 0;
    for (const uint8_t* d = digits; d < digits_end; ++d) {
        value = value * 10 + (*d - '0');
        if (value > INT32_MAX) {
            return 0;
        }
    }
    return static_cast<int32_t>(value);
}

// The line's line feed, or the end of the data (which then ends the block).
const uint8_t* SkipLine(const uint8_t* line, const uint8_t* end, HttpHeaderState* header) {
    const uint8_t* lf = LineFeedFrom(line, end);
    if (lf == nullptr) {
        header->header_end = end;
        return end;
    }
    return lf;
}

const uint8_t* ParseContentLength(HttpSession* session, const uint8_t* line, const uint8_t* end,
                                  HttpHeaderState* header) {
    if (header->content_length_text != nullptr) {
        Record(session, HTTP_EVENT_MULTIPLE_CONTENT_LENGTH);
        header->content_length = 0;
        header->header_end = line;
        return line;
    }
    const HttpServerConfig& conf = *session->server_conf;
    const uint8_t* c = line + strlen(kContentLength);
    while (c < end && Blank(*c)) {
        ++c;
    }
    if (c >= end || *c != ':') {
        return SkipLine(line, end, header);
    }
    ++c;
    SkipValueSpace(conf, &c, end);
    const uint8_t* digits = c;
    while (c < end && *c >= '0' && *c <= '9') {
        ++c;
    }
    const uint8_t* digits_end = c;
    if (digits_end == digits) {
        return SkipLine(line, end, header);
    }
    SkipValueSpace(conf, &c, end);
    if (c < end && *c != kLineFeed) {
        return SkipLine(line, end, header);
    }
    header->content_length_text = digits;
    header->content_length = ReadLength(digits, digits_end);
    return c;
}

bool LineStartsWith(const uint8_t* line, const uint8_t* end, const char* name) {
    size_t length = strlen(name);
    return Left(line, end) >= static_cast<long>(length) &&
           strncasecmp(reinterpret_cast<const char*>(line), name, length) == 0;
}

const uint8_t* ParseHeaderFields(HttpSession* session, const uint8_t* line, const uint8_t* expected,
                                 const uint8_t* end, HttpHeaderState* header) {
    if (line != expected) {
        return line;
    }
    if (session->server_conf->enable_cookie != 0 && LineStartsWith(line, end, kCookie)) {
        return HttpAddCookie(line, end, header, &header->cookie_tail);
    }
    if (LineStartsWith(line, end, kContentLength)) {
        return ParseContentLength(session, line, end, header);
    }
    return line;
}

// Where the header block begins after the URI: past the rest of the
// request line when a version (or a line end) follows, else right there.
const uint8_t* HeaderBlockStart(HttpSession* session, const uint8_t* request,
                                const uint8_t* uri_end, const uint8_t* end) {
    if (uri_end >= end || Left(uri_end, end) - 1 < 6) {
        return nullptr;
    }
    const uint8_t* p = uri_end + 1;
    if (HttpCheckVersion(&p, end) != 1) {
        return p;
    }
    HttpUriState rest = {};
    rest.uri = p;
    rest.uri_end = end;
    const uint8_t* c = p;
    UriScan scan = {.session = session, .start = request, .end = end, .cursor = &c, .state = &rest};
    while (c < end) {
        UriHandler handler = kUriChars.handlers[*c];
        if (handler == nullptr) {
            ++c;
            continue;
        }
        int result = handler(scan);
        if (result == HTTP_URI_LINE_END) {
            return c + 1;
        }
        if (result == HTTP_URI_DATA_END) {
            return nullptr;
        }
        if (result != HTTP_URI_CONTINUE) {
            ++c;
        }
    }
    return nullptr;
}

// Walks the header block from `block`; the block's end is left in
// header->header_end (nullptr: no block).
void WalkHeaderBlock(HttpSession* session, const uint8_t* block, const uint8_t* end,
                     HttpHeaderState* header) {
    const HttpServerConfig& conf = *session->server_conf;
    header->header_start = block;
    const uint8_t* line_start = block;
    const uint8_t* q = block;
    int lines = 0;
    if (q < end) {
        q = ParseHeaderFields(session, q, q, end, header);
        if (q >= end) {
            return;
        }
    }
    while (q < end) {
        if (*q != kLineFeed) {
            ++q;
            continue;
        }
        ++lines;
        CheckLongHeader(session, q - line_start);
        if (conf.max_headers != 0 && lines > conf.max_headers) {
            Record(session, HTTP_EVENT_MAX_HEADERS);
        }
        long after = Left(q, end) - 1;  // bytes after the line feed
        if (after <= 0) {
            header->header_end = q + 1;
            return;
        }
        uint8_t next = q[1];
        if (next == kCarriageReturn) {
            if (after > 1 && q[2] == kLineFeed) {
                header->header_end = q + 2;
                return;
            }
            q += after > 1 ? 2 : 1;
        } else if (next == kLineFeed) {
            header->header_end = q + 1;
            return;
        } else if (next > kCarriageReturn) {
            line_start = q + 1;
            q = ParseHeaderFields(session, line_start, line_start, end, header);
            if (q >= end) {
                return;
            }
        } else {
            ++q;
        }
    }
    CheckLongHeader(session, Left(block, end));
    header->header_end = end;
}

void ClearHeader(HttpRequest& request) {
    HttpCookieListRelease(&request.cookies);
    request.header = nullptr;
    request.header_length = 0;
    request.cookie = nullptr;
    request.cookie_length = 0;
}

// The header block after the request line, stored in the session.
void ParseHeaderBlock(HttpSession* session, const uint8_t* request, const HttpUriState& line,
                      const uint8_t* end, HttpHeaderState* header) {
    HttpRequest& request_fields = session->request;
    const uint8_t* block = HeaderBlockStart(session, request, line.uri_end, end);
    if (block != nullptr) {
        WalkHeaderBlock(session, block, end, header);
    }
    if (block == nullptr || header->header_end == nullptr || header->header_end <= block) {
        HttpCookieListRelease(&header->cookies);
        ClearHeader(request_fields);
        return;
    }
    request_fields.header = block;
    request_fields.header_length = static_cast<int32_t>(header->header_end - block);
    http_inspect_stats.counters[HTTP_STAT_REQUEST_HEADERS]++;
    if (header->cookies.start != nullptr) {
        request_fields.cookies = header->cookies;
        request_fields.cookie = header->cookies.start;
        request_fields.cookie_length =
            static_cast<uint32_t>(header->cookies.end - header->cookies.start);
        header->cookies = {};
        http_inspect_stats.counters[HTTP_STAT_REQUEST_COOKIES]++;
    }
}

int ParseClientBody(HttpSession* session, const uint8_t* start, const uint8_t* end,
                    const uint8_t** body_end, int32_t length) {
    const HttpServerConfig& conf = *session->server_conf;
    long available = Left(start, end);
    if (length != 0) {
        *body_end = end;
        if (length > 0 && length < available) {
            *body_end = start + length;
        }
        if (conf.post_depth != 0 && length > 0 && conf.post_depth < static_cast<uint32_t>(length) &&
            conf.post_depth < static_cast<uint64_t>(available)) {
            *body_end = start + conf.post_depth;
        }
        return HTTP_BODY_FOUND;
    }
    if (conf.chunk_length == 0) {
        return HTTP_BODY_NONE;
    }
    return HttpDechunkBody(session, start, end, body_end) == 1 ? HTTP_BODY_FOUND : HTTP_BODY_NONE;
}

void StoreBody(HttpSession* session, const uint8_t* body, const uint8_t* body_end) {
    session->request.body = body;
    session->request.body_length = static_cast<int32_t>(body_end - body);
    http_inspect_stats.counters[HTTP_STAT_POST_PARAMETERS]++;
}

bool SpaceNear(const uint8_t* start, const uint8_t* end) {
    long reach =
        Left(start, end) < kNextRequestSpaceReach ? Left(start, end) : kNextRequestSpaceReach;
    return memchr(start, ' ', static_cast<size_t>(reach)) != nullptr;
}

// The body and the next request after the header block; the position where
// the search for the next request resumes.
const uint8_t* ParseBodyAndNext(HttpSession* session, const HttpUriState& line, const uint8_t* end,
                                const HttpHeaderState& header) {
    HttpRequest& request = session->request;
    const uint8_t* body = HttpFindHeaderEnd(session, line.delimiter, end);
    if (body == nullptr) {
        return line.delimiter;
    }
    const uint8_t* body_end = nullptr;
    if (header.content_length_text != nullptr) {
        if (ParseClientBody(session, body, end, &body_end, header.content_length) ==
            HTTP_BODY_FOUND) {
            StoreBody(session, body, body_end);
            if (body_end < end) {
                request.next_request = body_end;
            }
            return body_end;
        }
        if (body < end) {
            request.next_request = body;
        }
        return line.delimiter;
    }
    if (SpaceNear(body, end)) {
        request.next_request = body;
        return line.delimiter;
    }
    ParseClientBody(session, body, end, &body_end, -1);
    StoreBody(session, body, body_end);
    return body_end;
}

void StoreMethod(HttpRequest& request, const Method& method) {
    request.method = method.start;
    request.method_length = static_cast<int32_t>(method.length);
    request.method_kind = method.kind;
}

// Clears what an earlier request of the same payload left, keeping the
// position of this one.
void ResetRequest(HttpSession* session) {
    const uint8_t* next = session->request.next_request;
    HttpCookieListRelease(&session->request.cookies);
    session->request = HttpRequest{};
    session->request.next_request = next;
}

// How the request-line scan ended: at the line end, at the end of the data,
// or stopped where the line cannot be parsed further.
enum class LineEnd { kLine, kNoHeaders, kStopped };

LineEnd ScanRequestLine(HttpSession* session, const uint8_t* request, const uint8_t* method,
                        const uint8_t* end, HttpUriState* line) {
    const HttpServerConfig& conf = *session->server_conf;
    const uint8_t* c = method;
    UriScan scan = {.session = session, .start = request, .end = end, .cursor = &c, .state = line};
    while (c < end) {
        if (conf.extended_ascii_uri == 0 && *c >= kFirstHighByte) {
            return LineEnd::kLine;
        }
        UriHandler handler = HandlerOf(conf, *c);
        if (handler == nullptr) {
            ++c;
            continue;
        }
        int result = handler(scan);
        if (result == HTTP_URI_CONTINUE) {
            continue;
        }
        if (result == HTTP_URI_LINE_END) {
            return LineEnd::kLine;
        }
        if (result != HTTP_URI_DATA_END) {
            DechunkForEvents(session, request, end);
            if (session->request.next_request == nullptr && conf.no_pipeline_req == 0) {
                session->request.next_request = HttpFindHeaderEnd(session, c, end);
            }
            return LineEnd::kStopped;
        }
        return LineEnd::kNoHeaders;
    }
    return LineEnd::kNoHeaders;
}

// The URI of the request and the search for the next one: 0, or 1 when
// there is no usable URI.  A line whose scan stopped has no known URI end:
// without a next request it is not used (with one, the URI that began
// right after the method is kept, up to the end of the data).
int StoreUri(HttpSession* session, const HttpUriState& line, const uint8_t* request,
             const uint8_t* end, const uint8_t* resume, bool body_found, bool stopped, int size) {
    const HttpServerConfig& conf = *session->server_conf;
    HttpRequest& r = session->request;
    if (r.next_request != nullptr) {
        if (line.uri != line.first_space_end) {
            DechunkForEvents(session, request, end);
            return 1;
        }
    } else if (conf.no_pipeline_req == 0 && !body_found) {
        if (line.uri == nullptr) {
            return 1;
        }
        r.next_request = HttpFindHeaderEnd(session, resume, end);
    }
    if (line.uri == nullptr || (stopped && r.next_request == nullptr)) {
        return 1;
    }
    r.uri = line.uri;
    r.uri_norm = line.norm;
    long length = line.uri_end - line.uri;
    if (length <= 0 || length > size) {
        return 1;
    }
    r.uri_length = static_cast<uint32_t>(length);
    if (conf.oversize_dir_length != 0 && line.last_dir != nullptr && line.param == nullptr &&
        line.uri_end - line.last_dir > static_cast<long>(conf.oversize_dir_length)) {
        RecordIfAllowed(session, HTTP_EVENT_OVERSIZE_DIRECTORY);
    }
    if (line.proxy != nullptr && session->global->proxy_alert != 0 && conf.allow_proxy_use == 0 &&
        (session->client_conf == nullptr || session->client_conf->allow_proxy_use == 0)) {
        RecordIfAllowed(session, HTTP_EVENT_PROXY_USE);
    }
    return 0;
}

}  // namespace

bool HttpEventsAllowed(const HttpSession* session) {
    return (session->flags & HTTP_SESSION_NO_EVENTS) == 0 && session->server_conf != nullptr &&
           session->server_conf->no_alerts == 0;
}

int HttpCheckVersion(const uint8_t** cursor, const uint8_t* end) {
    const uint8_t*& c = *cursor;
    if (c >= end) {
        return 0;
    }
    if (*c == kCarriageReturn || *c == kLineFeed) {
        return 1;
    }
    long compared = Left(c, end) < 5 ? Left(c, end) : 5;
    for (long i = 0; i < compared; ++i, ++c) {
        if (toupper(*c) != kVersion[i]) {
            return 0;
        }
    }
    return 1;
}

const uint8_t* HttpFindHeaderEnd(HttpSession* session, const uint8_t* from, const uint8_t* end) {
    if (from == nullptr || end == nullptr) {
        return nullptr;
    }
    const uint8_t* line_start = from;
    const uint8_t* q = from;
    while (Left(q, end) > 6) {
        if (*q != kLineFeed) {
            ++q;
            continue;
        }
        CheckLongHeader(session, q - line_start);
        line_start = q + 1;
        if (q[1] == kLineFeed) {
            return q + 2;
        }
        if (q[1] == kCarriageReturn && q[2] == kLineFeed) {
            return q + 3;
        }
        q += q[1] == kCarriageReturn ? 3 : 2;
    }
    CheckLongHeader(session, q - from);
    return nullptr;
}

int HttpDechunkBody(HttpSession* session, const uint8_t* start, const uint8_t* end,
                    const uint8_t** stop) {
    if (start == nullptr || end == nullptr) {
        return -2;
    }
    const HttpServerConfig& conf = *session->server_conf;
    bool expecting = true;
    int digits = 0;
    uint32_t size = 0;
    bool found = false;
    const uint8_t* c = start;
    while (c < end) {
        uint8_t byte = *c;
        if (byte == ' ' || byte == '\t' || byte == kLineFeed) {
            if (size == 0 || !expecting) {
                if (expecting) {
                    digits = 0;
                } else if (byte == kLineFeed) {
                    expecting = true;
                    digits = 0;
                }
                ++c;
                continue;
            }
            if (size > conf.chunk_length) {
                RecordIfAllowed(session, HTTP_EVENT_OVERSIZE_CHUNK);
            }
            while (c < end && Blank(*c)) {
                ++c;
            }
            if (c < end && *c == kLineFeed) {
                ++c;
            }
            long left = Left(c, end);
            long length = size > static_cast<uint64_t>(left) ? left : static_cast<long>(size);
            if (length + 1 < left && c[length + 1] != kLineFeed) {
                RecordIfAllowed(session, HTTP_EVENT_CHUNK_SIZE_MISMATCH);
            }
            found = true;
            digits = 0;
            size = 0;
            c += length;
            continue;
        }
        if (!expecting) {
            ++c;
            continue;
        }
        int8_t value = HttpDigitClass(byte) == HTTP_DIGIT_HEXADECIMAL ? HttpDigitValue(byte) : -1;
        if (value >= 0) {
            if (digits == kMaxChunkDigits) {
                expecting = false;
                size = 0;
            } else {
                size = size * 16 + static_cast<uint32_t>(value);
                ++digits;
            }
            ++c;
        } else if (byte == kCarriageReturn) {
            if (Left(c, end) == 1) {
                break;
            }
            if (c[1] == kLineFeed) {
                ++c;
            } else {
                expecting = false;
                size = 0;
                c += 2;
            }
        } else if (byte == ';') {
            const uint8_t* lf = LineFeedFrom(c, end);
            c = lf != nullptr ? lf : end;
        } else {
            expecting = false;
            size = 0;
            ++c;
        }
    }
    *stop = c;
    return found ? 1 : 0;
}

const uint8_t* HttpAddCookie(const uint8_t* line_start, const uint8_t* end, HttpHeaderState* header,
                             HttpCookieNode** tail) {
    HttpCookieNode* node = &header->cookies;
    if (header->cookies.start != nullptr) {
        node = static_cast<HttpCookieNode*>(calloc(1, sizeof(HttpCookieNode)));
        if (node == nullptr) {
            header->header_end = line_start;
            return line_start;
        }
        (*tail != nullptr ? *tail : &header->cookies)->next = node;
    }
    *tail = node;
    node->start = line_start;
    // A NUL byte before the line feed hides it, as in a C string search.
    const char* text = reinterpret_cast<const char*>(line_start);
    const char* lf = FindSubstringBounded(text, static_cast<size_t>(Left(line_start, end)), "\n");
    if (lf == nullptr) {
        node->end = end;
        header->header_end = end;
        return end;
    }
    node->end = reinterpret_cast<const uint8_t*>(lf) + 1;
    return reinterpret_cast<const uint8_t*>(lf);
}

int HttpParseRequest(HttpSession* session, const uint8_t* payload, int size) {
    if (payload == nullptr || size < 1 || session->server_conf == nullptr ||
        session->client_conf == nullptr) {
        return -2;
    }
    const uint8_t* request =
        session->request.next_request != nullptr ? session->request.next_request : payload;
    ResetRequest(session);
    session->request.next_request = nullptr;
    const uint8_t* end = payload + size;
    const uint8_t* p = request;
    while (p < end && IsRequestLineSpace(*p)) {
        ++p;
    }
    Method method = ReadMethod(session, p, end);
    HttpUriState line = {};
    LineEnd how = LineEnd::kNoHeaders;
    if (!method.refused) {
        session->flags &= ~HTTP_SESSION_NO_EVENTS;
        line.uri = p;
        line.uri_end = end;
        how = ScanRequestLine(session, request, p, end, &line);
    }
    const uint8_t* resume = line.delimiter;
    bool body_found = false;
    if (how == LineEnd::kLine) {
        if (line.uri != nullptr) {
            CheckLongHeader(session, line.uri_end - line.uri);
        }
        if (method.kind == HTTP_METHOD_OTHER) {
            how = LineEnd::kNoHeaders;
        } else {
            StoreMethod(session->request, method);
            HttpHeaderState header = {};
            ParseHeaderBlock(session, request, line, end, &header);
            resume = ParseBodyAndNext(session, line, end, header);
            body_found = session->request.body != nullptr;
        }
    }
    if (how != LineEnd::kLine) {
        ClearHeader(session->request);
        session->request.body = nullptr;
        session->request.body_length = 0;
        if (!method.refused) {
            StoreMethod(session->request, method);
        }
        resume = line.delimiter;
    }
    return StoreUri(session, line, request, end, resume, body_found, how == LineEnd::kStopped,
                    size);
}

int HttpInspectClient(HttpSession* session, const uint8_t* payload, int size) {
    if (session == nullptr || payload == nullptr || session->global == nullptr || size < 1) {
        return -2;
    }
    if (session->global->inspection_type == HTTP_INSPECTION_STATEFUL) {
        return 1;
    }
    return HttpParseRequest(session, payload, size);
}
