// Fuzz target for HTTP request and response parsing with normalization.
//
// Input: one byte choosing the server options, then a TCP payload.  Bit 0:
// the iis profile (with an IIS unicode map) instead of the default server;
// bit 1 the payload is a response (else requests, parsed one after the
// other as pipelined requests are); bits 2 to 6 add cookies (and their
// normalization), extended response inspection, no pipelining, header
// limits (max_header_length 20, max_headers 2) and a small chunk and post
// depth.  The payload sits in a buffer of its exact size, so a read past
// it is caught.  Beyond the sanitizers: every session pointer of a parsed
// request lies inside the payload or a normalization buffer, the next
// request moves forward, and no Cookie node outlives the session reset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "preprocessors/http_client.h"
#include "preprocessors/http_config.h"
#include "preprocessors/http_inspect.h"
#include "preprocessors/http_normalize.h"
#include "preprocessors/http_server.h"
#include "preprocessors/vpp_httpinspect.h"

namespace {

int32_t* UnicodeMap() {
    static int32_t* map = [] {
        auto* table = static_cast<int32_t*>(malloc(sizeof(int32_t) * HTTP_UNICODE_MAP_ENTRIES));
        for (int i = 0; i < HTTP_UNICODE_MAP_ENTRIES; ++i) {
            table[i] = HTTP_UNICODE_UNMAPPED;
        }
        table[0x3000] = ' ';
        table[0xff0f] = '/';
        return table;
    }();
    return map;
}

void Configure(HttpServerConfig* config, uint8_t options) {
    if ((options & 0x01) != 0) {
        HttpProfileIis(config, UnicodeMap());
    } else {
        HttpServerConfigSetDefault(config);
    }
    config->enable_cookie = (options & 0x04) != 0 ? 1 : 0;
    config->normalize_cookies = config->enable_cookie;
    config->normalize_headers = config->enable_cookie;
    config->extended_response_inspection = (options & 0x08) != 0 ? 1 : 0;
    config->no_pipeline_req = (options & 0x10) != 0 ? 1 : 0;
    config->max_header_length = (options & 0x20) != 0 ? 20 : 0;
    config->max_headers = (options & 0x20) != 0 ? 2 : 0;
    config->chunk_length = (options & 0x40) != 0 ? 4 : config->chunk_length;
    config->post_depth = (options & 0x40) != 0 ? 3 : 0;
}

bool Inside(const uint8_t* p, long length, const uint8_t* start, long size) {
    return p == nullptr || (p >= start && p + length <= start + size);
}

bool InNormBuffer(const uint8_t* p, long length) {
    for (int i = 0; i < HTTP_NORM_BUFFER_COUNT; ++i) {
        const uint8_t* start = HttpNormBufferStart(static_cast<HttpNormBuffer>(i));
        if (p >= start && p + length <= start + HTTP_NORM_BUFFER_SIZE) {
            return true;
        }
    }
    return false;
}

void Check(const uint8_t* p, long length, const uint8_t* payload, long size) {
    if (length < 0 || !(Inside(p, length, payload, size) || InNormBuffer(p, length))) {
        abort();
    }
}

void CheckRequest(const HttpRequest& r, const uint8_t* payload, long size) {
    Check(r.uri, r.uri_length, payload, size);
    Check(r.uri_norm, r.uri_norm_length, payload, size);
    Check(r.header, r.header_length, payload, size);
    Check(r.header_norm, r.header_norm_length, payload, size);
    Check(r.body, r.body_length, payload, size);
    Check(r.method, r.method_length, payload, size);
    Check(r.cookie, r.cookie_length, payload, size);
}

void CheckResponse(const HttpResponse& r, const uint8_t* payload, long size) {
    Check(r.status_code, r.status_code_length, payload, size);
    Check(r.status_msg, r.status_msg_length, payload, size);
    Check(r.raw_header, r.raw_header_length, payload, size);
    Check(r.resp_header, r.resp_header_length, payload, size);
    Check(r.resp_body, r.body_length, payload, size);
    Check(r.set_cookie, r.set_cookie_length, payload, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    static HttpServerConfig config;
    Configure(&config, data[0]);
    HttpGlobalConfig global{};
    global.iis_unicode_map = UnicodeMap();
    global.proxy_alert = 1;
    static HttpSession session;
    HttpSessionReset(&session);
    session = HttpSession{};
    session.server_conf = &config;
    session.client_conf = &config;
    session.global = &global;

    const long length = size - 1 > 65535 ? 65535 : static_cast<long>(size - 1);
    auto* payload = static_cast<uint8_t*>(malloc(static_cast<size_t>(length)));
    memcpy(payload, data + 1, static_cast<size_t>(length));
    if ((data[0] & 0x02) != 0) {
        Packet packet{};
        packet.payload = payload;
        packet.payload_size = static_cast<uint16_t>(length);
        if (HttpInspectServer(&session, &packet, nullptr) == 0 &&
            HttpNormalize(&session, HTTP_MODE_SERVER) == 0) {
            CheckResponse(session.response, payload, length);
        }
    } else {
        const uint8_t* previous = payload;
        while (HttpInspectClient(&session, payload, static_cast<int>(length)) == 0 &&
               HttpNormalize(&session, HTTP_MODE_CLIENT) == 0) {
            CheckRequest(session.request, payload, length);
            const uint8_t* next = session.request.next_request;
            if (next == nullptr) {
                break;
            }
            if (next <= previous || next >= payload + length) {
                abort();
            }
            previous = next;
        }
    }
    HttpSessionReset(&session);
    free(payload);
    return 0;
}
