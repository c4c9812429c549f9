// HTTP response inspection (see http_server.h).
//
// One forward pass over status line and header block; the body is bounded
// by the server flow depth, or found by the chunk scanner of request
// inspection.  Responses are never pipelined: one per packet.
#include "preprocessors/http_server.h"

#include <strings.h>

#include <cstring>

#include "decode.h"
#include "preprocessors/http_client.h"
#include "preprocessors/http_normalize.h"
#include "preprocessors/vpp_httpinspect.h"
#include "wire.h"

namespace {

constexpr uint8_t kLineFeed = '\n';
constexpr uint8_t kCarriageReturn = '\r';
constexpr char kResponseStart[] = "HTTP";
constexpr long kResponseStartLength = sizeof kResponseStart - 1;
constexpr char kContentLength[] = "Content-length";
constexpr char kSetCookie[] = "Set-Cookie";

long Left(const uint8_t* position, const uint8_t* end) {
    return end - position;
}

bool IsSpace(uint8_t byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

bool IsBlank(uint8_t byte) {
    return byte == ' ' || byte == '\t';
}

void ClearResponse(HttpSession* session) {
    HttpCookieListRelease(&session->response.set_cookies);
    session->response = HttpResponse{};
}

void ClearHeaderFields(HttpResponse& response) {
    HttpCookieListRelease(&response.set_cookies);
    response.raw_header = nullptr;
    response.raw_header_length = 0;
    response.resp_header = nullptr;
    response.resp_header_length = 0;
    response.set_cookie = nullptr;
    response.set_cookie_length = 0;
}

bool LineStartsWith(const uint8_t* line, const uint8_t* end, const char* name) {
    size_t length = strlen(name);
    return Left(line, end) >= static_cast<long>(length) &&
           strncasecmp(reinterpret_cast<const char*>(line), name, length) == 0;
}

const uint8_t* ParseServerHeaderField(const HttpServerConfig& conf, const uint8_t* line,
                                      const uint8_t* end, HttpHeaderState* header) {
    if (LineStartsWith(line, end, kContentLength)) {
        header->content_length = 1;
        return line;
    }
    if (conf.enable_cookie != 0 && LineStartsWith(line, end, kSetCookie)) {
        return HttpAddCookie(line, end, header, &header->cookie_tail);
    }
    return line;
}

// The header block from `start`: its end, left in header->header_end
// (nullptr when a field parser ran to the end without setting it).
void WalkResponseHeader(const HttpServerConfig& conf, const uint8_t* start, const uint8_t* end,
                        HttpHeaderState* header) {
    const uint8_t* q = start;
    if (q < end) {
        q = ParseServerHeaderField(conf, q, end, header);
    }
    while (q < end) {
        if (*q != kLineFeed) {
            ++q;
            continue;
        }
        long after = Left(q, end) - 1;
        if (after > 0 && q[1] == kLineFeed) {
            header->header_end = q + 1;
            return;
        }
        if (after > 1 && q[1] == kCarriageReturn && q[2] == kLineFeed) {
            header->header_end = q + 2;
            return;
        }
        if (after > 0 && q[1] > kCarriageReturn) {
            q = ParseServerHeaderField(conf, q + 1, end, header);
            continue;
        }
        ++q;
    }
    if (q >= end && header->header_end == nullptr) {
        header->header_end = end;
    }
}

// The status line from `p`: the position after the reason phrase, or
// nullptr when nothing was found.
const uint8_t* ParseStatusLine(HttpResponse& response, const uint8_t* p, const uint8_t* end) {
    while (p < end && IsBlank(*p)) {
        ++p;
    }
    const uint8_t* code = p;
    while (p < end && *p >= '0' && *p <= '9') {
        ++p;
    }
    if (p == code || p >= end || !IsSpace(*p)) {
        return nullptr;
    }
    const uint8_t* code_end = p;
    while (p < end && IsBlank(*p)) {
        ++p;
    }
    if (p >= end) {
        return nullptr;
    }
    response.status_code = code;
    response.status_code_length = static_cast<int32_t>(code_end - code);
    const void* lf = memchr(p, kLineFeed, static_cast<size_t>(Left(p, end)));
    const uint8_t* message_end = lf != nullptr ? static_cast<const uint8_t*>(lf) + 1 : end;
    response.status_msg = p;
    response.status_msg_length = static_cast<int32_t>(message_end - p);
    return message_end;
}

void ParseResponseBody(HttpSession* session, Packet* packet, const uint8_t* start,
                       const uint8_t* end, const HttpHeaderState& header) {
    const HttpServerConfig& conf = *session->server_conf;
    const uint8_t* limit = end;
    int32_t depth = conf.server_flow_depth;
    if (depth > 0 && depth < Left(start, end)) {
        limit = start + depth;
    }
    const uint8_t* body_end = end;
    if (header.content_length != 0) {
        body_end = limit;
    } else if (conf.chunk_length != 0) {
        const uint8_t* stop = nullptr;
        if (HttpDechunkBody(session, start, limit, &stop) == 1) {
            body_end = stop;
        }
    }
    session->response.resp_body = start;
    session->response.body_length = static_cast<int32_t>(body_end - start);
    if (body_end != start) {
        packet->flags |= PKT_RESPONSE_BODY;
    }
}

}  // namespace

int HttpParseResponse(HttpSession* session, Packet* packet, const uint8_t* payload, int size,
                      HttpAlertMask*) {
    if (session == nullptr || packet == nullptr || payload == nullptr ||
        session->server_conf == nullptr) {
        return -2;
    }
    const HttpServerConfig& conf = *session->server_conf;
    HttpResponse& response = session->response;
    ClearResponse(session);
    const uint8_t* end = payload + size;
    const uint8_t* p = payload;
    while (p < end && IsSpace(*p)) {
        ++p;
    }
    if (size > static_cast<int>(kResponseStartLength)) {
        if (HttpCheckVersion(&p, end) != 1) {
            ClearHeaderFields(response);
            if (conf.server_flow_depth == 0) {
                response.raw_header = payload;
                response.raw_header_length = size;
            }
            return 0;
        }
        while (p < end && !IsSpace(*p)) {
            ++p;
        }
    }
    if (p >= end) {
        return 0;
    }
    const uint8_t* header_start = ParseStatusLine(response, p, end);
    if (header_start == nullptr) {
        response.status_code = response.status_msg = nullptr;
        response.status_code_length = response.status_msg_length = 0;
        return 0;
    }
    HttpHeaderState header = {};
    WalkResponseHeader(conf, header_start, end, &header);
    long length = header.header_end != nullptr ? header.header_end - header_start : 0;
    if (length <= 0) {
        HttpCookieListRelease(&header.cookies);
        ClearHeaderFields(response);
        return 0;
    }
    response.raw_header = response.resp_header = header_start;
    response.raw_header_length = static_cast<int32_t>(length);
    response.resp_header_length = static_cast<uint32_t>(length);
    http_inspect_stats.counters[HTTP_STAT_RESPONSE_HEADERS]++;
    if (header.cookies.start != nullptr) {
        response.set_cookies = header.cookies;
        http_inspect_stats.counters[HTTP_STAT_RESPONSE_COOKIES]++;
    }
    if (Left(header.header_end, end) > 1) {
        ParseResponseBody(session, packet, header.header_end + 1, end, header);
    }
    return 0;
}

int HttpServerInspectPayload(HttpSession* session, Packet* packet, HttpAlertMask* mask) {
    if (packet->payload == nullptr || packet->payload_size == 0) {
        return -2;
    }
    const HttpServerConfig& conf = *session->server_conf;
    if (conf.extended_response_inspection != 0) {
        return HttpParseResponse(session, packet, packet->payload, packet->payload_size, mask);
    }
    ClearResponse(session);
    HttpResponse& response = session->response;
    response.raw_header = packet->payload;
    response.raw_header_length = packet->payload_size;
    if (conf.server_flow_depth == 0 || packet->payload_size <= kResponseStartLength) {
        return 0;
    }
    if (memcmp(packet->payload, kResponseStart, kResponseStartLength) == 0) {
        if (conf.server_flow_depth < response.raw_header_length) {
            response.raw_header_length = conf.server_flow_depth;
        }
        return 0;
    }
    response.raw_header = nullptr;
    response.raw_header_length = 0;
    return 0;
}

int HttpInspectServer(HttpSession* session, Packet* packet, HttpAlertMask* mask) {
    if (session == nullptr) {
        return -2;
    }
    return HttpServerInspectPayload(session, packet, mask);
}
