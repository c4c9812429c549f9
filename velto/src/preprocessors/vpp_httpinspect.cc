// HTTP inspection front end (see vpp_httpinspect.h).
//
// The first http_inspect or http_inspect_server line of the run makes the
// PolicyStore of globals, zeroes the statistics and registers the
// life-cycle callbacks, the configuration check and the statistics printer;
// each policy's global line adds HttpInspectProcess to that policy.  Per
// packet: one policy-store read, two longest-prefix lookups and two
// port-bit tests choose the mode; no allocation.
#include "preprocessors/vpp_httpinspect.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detect.h"
#include "detection-plugins/vp_preprocopt.h"
#include "http_buffers.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "plugbase.h"
#include "policy.h"
#include "preprocessors/http_client.h"
#include "preprocessors/http_config.h"
#include "preprocessors/http_encode.h"
#include "preprocessors/http_events.h"
#include "preprocessors/http_normalize.h"
#include "preprocessors/http_server.h"
#include "stream_api.h"
#include "velto_config.h"
#include "wire.h"

HttpInspectStats http_inspect_stats;

namespace {

PolicyStore* http_store = nullptr;
HttpSession http_session;
// The policy whose configuration HttpInspectVerifyConfig is checking.
uint32_t verified_policy_id = 0;

constexpr char kStatsName[] = "http_inspect";
constexpr char kEncodeKeyword[] = "http_encode";
// A payload longer than this may be the response of an undefined server.
constexpr uint16_t kAnomalousServerMinimum = 5;

const char* FileName() {
    return parse_file_name != nullptr ? parse_file_name : "";
}

// The keyword handler's treatment of a step's result (see http_config.h).
void ReportStepResult(int result, const char* error) {
    if (result > 0 && error[0] != '\0') {
        ReportError("%s(%d) => %s\n", FileName(), parse_file_line, error);
    } else if (result < 0) {
        if (error[0] != '\0') {
            ReportFatal("%s(%d) => %s\n", FileName(), parse_file_line, error);
        }
        if (result == -2) {
            ReportFatal("%s(%d) => ErrorString is undefined.\n", FileName(), parse_file_line);
        }
        ReportFatal("%s(%d) => Undefined Error.\n", FileName(), parse_file_line);
    }
}

// The first configuration line of the run.
void StartConfiguration() {
    http_store = PolicyStoreNew();
    if (http_store == nullptr) {
        ReportParseFatal("HTTP INSPECT preprocessor: memory allocate failed.\n");
    }
    http_inspect_stats = {};
    AddPreprocCleanExitFunc(HttpInspectCleanExit, nullptr, PRIORITY_APPLICATION, PP_HTTPINSPECT);
    AddPreprocRestartFunc(HttpInspectCleanExit, nullptr, PRIORITY_APPLICATION, PP_HTTPINSPECT);
    AddPreprocResetFunc(HttpInspectReset, nullptr, PRIORITY_APPLICATION, PP_HTTPINSPECT);
    AddPreprocResetStatsFunc(HttpInspectResetStats, nullptr, PRIORITY_APPLICATION, PP_HTTPINSPECT);
    AddConfigCheckFunc(HttpInspectConfigCheck);
    RegisterPreprocStats(kStatsName, HttpInspectPrintStats);
}

// A policy's global line.
int ConfigureGlobal(HttpConfigParser* parser) {
    auto* global = static_cast<HttpGlobalConfig*>(calloc(1, sizeof(HttpGlobalConfig)));
    if (global == nullptr) {
        ReportParseFatal("HTTP INSPECT preprocessor: memory allocate failed.\n");
    }
    PolicyStoreSet(http_store, parse_policy_id, global);
    int result = HttpInspectInitGlobal(global, parser);
    if (result == 0) {
        result = HttpInspectParseGlobal(global, parser);
    }
    if (result != 0) {
        return result;
    }
    HttpInspectPrintGlobalConfig(global);
    RegisterPreprocOption(kEncodeKeyword, HttpEncodeInit, HttpEncodeEval, HttpEncodeFree);
    AddPreprocEvalFunc(HttpInspectProcess, PRIORITY_APPLICATION, PP_HTTPINSPECT, PROTO_BIT_TCP);
    return 0;
}

}  // namespace

void HttpInspectRegister() {
    RegisterPreprocKeyword("http_inspect", HttpInspectConfigure);
    RegisterPreprocKeyword("http_inspect_server", HttpInspectConfigure);
}

void HttpInspectConfigure(char* args) {
    if (args == nullptr || args[0] == '\0') {
        ReportParseFatal("No arguments to HttpInspect configuration.");
    }
    char* line = DupStringOrDie(args);
    char error[HTTP_CONFIG_ERROR_SIZE];
    HttpConfigParser parser(line, error, sizeof error);
    const char* token = parser.Next();
    if (token == nullptr) {
        ReportFatal("%s(%d)strtok returned NULL when it should not.", __FILE__, __LINE__);
    }
    if (http_store == nullptr) {
        StartConfiguration();
    }
    http_store->current_policy_id = parse_policy_id;
    auto* global = static_cast<HttpGlobalConfig*>(PolicyStoreSlot(http_store, parse_policy_id));
    int result = 0;
    if (global == nullptr) {
        if (strcasecmp(token, "global") != 0) {
            ReportParseFatal("Must configure the http inspect global configuration first.");
        }
        result = ConfigureGlobal(&parser);
    } else if (strcasecmp(token, "server") == 0) {
        result = HttpInspectParseServer(global, &parser);
    } else if (strcasecmp(token, "global") == 0) {
        ReportParseFatal("Invalid http inspect token: %s.", token);
    } else {
        ReportParseFatal("Must configure the http inspect global configuration first.");
    }
    ReportStepResult(result, error);
    free(line);
}

// ---- Configuration check ----

void HttpInspectTrackServerPorts(const HttpServerConfig* config) {
    // Without stream tracking the check ends with its own message; nothing
    // can be marked before.
    if (stream_interface == nullptr || config == nullptr) {
        return;
    }
    for (int port = 0; port < HTTP_PORT_COUNT; ++port) {
        if (HttpServerHasPort(config, static_cast<uint16_t>(port))) {
            stream_interface->markPortFilter(IP_PROTOCOL_TCP, static_cast<uint16_t>(port),
                                             PORT_MONITOR_SESSION, verified_policy_id, 1);
        }
    }
}

namespace {

void TrackLookupEntry(void* config) {
    HttpInspectTrackServerPorts(static_cast<const HttpServerConfig*>(config));
}

}  // namespace

int HttpInspectVerifyConfig(PolicyStore*, uint32_t policy_id, void* data) {
    auto* global = static_cast<HttpGlobalConfig*>(data);
    if (global->default_server == nullptr) {
        ReportFatal("HttpInspectConfigCheck() default server configuration not specified\n");
    }
    verified_policy_id = policy_id;
    HttpInspectTrackServerPorts(global->default_server);
    HttpServerLookupForEach(global->server_lookup, TrackLookupEntry);
    return 0;
}

void HttpInspectConfigCheck() {
    if (http_store != nullptr) {
        PolicyStoreIterate(http_store, HttpInspectVerifyConfig);
    }
    if (stream_interface == nullptr || stream_interface->version < STREAM_API_VERSION) {
        ReportFatal("HttpInspectConfigCheck() Streaming & reassembly must be enabled\n");
    }
}

// ---- Per packet ----

void HttpSessionReset(HttpSession* session) {
    HttpCookieListRelease(&session->request.cookies);
    HttpCookieListRelease(&session->response.set_cookies);
    session->request = HttpRequest{};
    session->response = HttpResponse{};
    session->client_events.count = 0;
    session->server_events.count = 0;
}

namespace {

// The configuration of an address (host byte order), else the default
// server.
HttpServerConfig* ServerConfigOf(const HttpGlobalConfig* global, uint32_t address) {
    int status = 0;
    HttpServerConfig* config = HttpServerLookupFind(global->server_lookup, address, &status);
    return config != nullptr ? config : global->default_server;
}

bool ServesPort(const HttpServerConfig* config, uint16_t port) {
    return config != nullptr && HttpServerHasPort(config, port);
}

HttpFlow FlowOf(const Packet* packet) {
    HttpFlow flow = {
        .source = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET),
        .destination = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET),
        .source_port = packet->source_port,
        .destination_port = packet->destination_port,
        .direction = HTTP_DIRECTION_UNKNOWN,
    };
    bool midstream = packet->session != nullptr && stream_interface != nullptr &&
                     (stream_interface->readFlagBits(packet->session) & SSNFLAG_MIDSTREAM) != 0;
    if (!midstream) {
        if ((packet->flags & PKT_FROM_SERVER) != 0) {
            flow.direction = HTTP_DIRECTION_FROM_SERVER;
        } else if ((packet->flags & PKT_FROM_CLIENT) != 0) {
            flow.direction = HTTP_DIRECTION_FROM_CLIENT;
        }
    }
    return flow;
}

// Preprocessors left enabled when detection is switched off: a response
// not inspected (server flow depth -1), a response without header to
// inspect, and a packet whose detection already ran inside inspection.
constexpr uint32_t kNotInspectedResponseMask = 0x32240;
constexpr uint32_t kEmptyResponseMask = 0x22240;
constexpr uint32_t kInspectedMask = 0x30000;

// Content detection off (and with `all` rule detection too); only the
// preprocessors of `mask` run on.
void SwitchDetectionOff(Packet* packet, uint32_t mask, bool all) {
    packet->preprocessor_mask = 0;
    if (all) {
        DisableDetectionForPacket();
    } else {
        DisableContentDetectionForPacket();
    }
    packet->preprocessor_mask = mask;
}

void ClearHttpBuffers(Packet* packet) {
    packet->http_buffer_count = 0;
    for (HttpBuffer& buffer : http_buffers) {
        buffer = {};
    }
}

void SetBuffer(Packet* packet, int id, const uint8_t* data, long length, uint32_t encodings = 0) {
    http_buffers[id] = {
        .buf = data, .length = static_cast<uint16_t>(length), .encode_type = encodings};
    packet->flags |= PKT_HTTP_BUFFERS;
}

void SetCount(Packet* packet, int count) {
    packet->http_buffer_count = static_cast<uint8_t>(count);
}

// -1: none; 0: the whole payload; else at most the depth.
uint16_t AlternateSize(int32_t depth, uint16_t payload_size) {
    if (depth == -1) {
        return 0;
    }
    if (depth == 0 || depth > payload_size) {
        return payload_size;
    }
    return static_cast<uint16_t>(depth);
}

long CookieHeadLength(const HttpCookieNode& head) {
    return head.end - head.start;
}

void FillClientBuffers(const HttpSession* session, Packet* packet) {
    const HttpRequest& r = session->request;
    if (r.uri_norm != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_URI, r.uri_norm, r.uri_norm_length, r.uri_encodings);
    } else if (r.uri != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_URI, r.uri, r.uri_length, r.uri_encodings);
    }
    SetBuffer(packet, HTTP_BUFFER_ID_RAW_URI, r.uri, r.uri_length);
    SetCount(packet, HTTP_BUFFER_ID_RAW_URI + 1);
    if (r.header_norm != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_HEADER, r.header_norm, r.header_norm_length,
                  r.header_encodings);
    } else if (r.header != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_HEADER, r.header, r.header_length, r.header_encodings);
    }
    SetBuffer(packet, HTTP_BUFFER_ID_RAW_HEADER, r.header, r.header_length);
    SetCount(packet, HTTP_BUFFER_ID_RAW_HEADER + 1);
    bool body_method = r.method_kind == HTTP_METHOD_POST || r.method_kind == HTTP_METHOD_GET;
    if (body_method && r.body != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_CLIENT_BODY, r.body, r.body_length, r.body_encodings);
        SetCount(packet, HTTP_BUFFER_ID_CLIENT_BODY + 1);
    }
    if (r.method != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_METHOD, r.method, r.method_length);
        SetCount(packet, HTTP_BUFFER_ID_METHOD + 1);
    }
    if (r.cookie != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_COOKIE, r.cookie, r.cookie_length, r.cookie_encodings);
    } else if (r.cookies.start != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_COOKIE, r.cookies.start, CookieHeadLength(r.cookies),
                  r.cookie_encodings);
    }
    SetBuffer(packet, HTTP_BUFFER_ID_RAW_COOKIE, r.cookies.start, CookieHeadLength(r.cookies));
    SetCount(packet, HTTP_BUFFER_ID_RAW_COOKIE + 1);
    packet->alternate_size =
        AlternateSize(session->server_conf->client_flow_depth, packet->payload_size);
}

// false when the response has no header to inspect: detection is then
// switched off for the packet.
bool FillServerBuffers(const HttpSession* session, Packet* packet) {
    const HttpResponse& r = session->response;
    if (r.raw_header_length == 0) {
        SwitchDetectionOff(packet, kEmptyResponseMask, false);
        return false;
    }
    if (r.resp_header != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_HEADER, r.resp_header, r.resp_header_length,
                  r.header_encodings);
    } else if (r.raw_header != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_HEADER, r.raw_header, r.raw_header_length);
    }
    SetBuffer(packet, HTTP_BUFFER_ID_RAW_HEADER, r.raw_header, r.raw_header_length);
    SetCount(packet, HTTP_BUFFER_ID_RAW_HEADER + 1);
    if (r.set_cookie != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_COOKIE, r.set_cookie, r.set_cookie_length,
                  r.set_cookie_encodings);
    } else if (r.set_cookies.start != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_COOKIE, r.set_cookies.start,
                  CookieHeadLength(r.set_cookies));
    }
    if (r.set_cookie != nullptr || r.set_cookies.start != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_RAW_COOKIE, r.set_cookies.start,
                  CookieHeadLength(r.set_cookies));
        SetCount(packet, HTTP_BUFFER_ID_RAW_COOKIE + 1);
    }
    if (r.status_code != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_STAT_CODE, r.status_code, r.status_code_length);
        SetCount(packet, HTTP_BUFFER_ID_STAT_CODE + 1);
    }
    if (r.status_msg != nullptr) {
        SetBuffer(packet, HTTP_BUFFER_ID_STAT_MSG, r.status_msg, r.status_msg_length);
        SetCount(packet, HTTP_BUFFER_ID_STAT_MSG + 1);
    }
    if (r.body_length != 0) {
        packet->flags |= PKT_HTTP_BUFFERS;
        if ((packet->flags & PKT_RESPONSE_BODY) != 0) {
            file_data_ptr = r.resp_body;
        }
    }
    // Decompressed data keeps the size its decompressor set.
    int32_t depth = session->server_conf->server_flow_depth;
    bool decompressed = (packet->alternate_data & PKT_ALTERNATE_DECOMPRESSED) != 0;
    if (depth == 0 || depth < packet->payload_size || !decompressed) {
        packet->alternate_size = AlternateSize(depth, packet->payload_size);
    }
    return true;
}

HttpAlertMask* AlertMaskOf(Packet* packet) {
    if (packet->session == nullptr || stream_interface == nullptr) {
        return nullptr;
    }
    auto* mask = static_cast<HttpAlertMask*>(
        stream_interface->findAppData(packet->session, STREAM_APP_DATA_HTTP_INSPECT));
    return mask != nullptr ? mask : HttpStreamDataNew(packet, &http_session);
}

}  // namespace

int HttpSessionSelect(HttpGlobalConfig* global, HttpSession* session, const HttpFlow* flow,
                      int* mode, Packet*) {
    if (global->inspection_type == HTTP_INSPECTION_STATEFUL) {
        return 1;
    }
    HttpSessionReset(session);
    HttpServerConfig* destination = ServerConfigOf(global, ntohl(flow->destination));
    HttpServerConfig* source = ServerConfigOf(global, ntohl(flow->source));
    bool to_server = ServesPort(destination, flow->destination_port);
    bool from_server = ServesPort(source, flow->source_port);
    *mode = HTTP_MODE_NONE;
    HttpServerConfig* server_conf = nullptr;
    HttpServerConfig* client_conf = nullptr;
    bool client_mode = to_server && flow->direction != HTTP_DIRECTION_FROM_SERVER;
    bool server_mode = from_server && (flow->direction == HTTP_DIRECTION_FROM_SERVER ||
                                       (flow->direction == HTTP_DIRECTION_UNKNOWN && !to_server));
    if (client_mode) {
        *mode = HTTP_MODE_CLIENT;
        server_conf = destination;
        client_conf = source;
    } else if (server_mode) {
        *mode = HTTP_MODE_SERVER;
        server_conf = source;
        client_conf = destination;
    }
    session->server_conf = server_conf;
    session->client_conf = client_conf;
    session->global = global;
    return 0;
}

int HttpInspectRunPacket(HttpGlobalConfig* global, Packet* packet) {
    http_inspect_stats.counters[HTTP_STAT_PACKETS]++;
    HttpFlow flow = FlowOf(packet);
    int mode = HTTP_MODE_NONE;
    int result = HttpSessionSelect(global, &http_session, &flow, &mode, packet);
    if (result != 0) {
        return result;
    }
    if (mode == HTTP_MODE_NONE) {
        if (global->detect_anomalous_servers != 0 &&
            packet->payload_size > kAnomalousServerMinimum) {
            result = HttpCheckAnomalousServer(&http_session, packet->payload, packet->payload_size);
            if (result != 0) {
                return result;
            }
            HttpInspectLogEvents(&http_session, packet, HTTP_MODE_NONE, nullptr);
        }
        return 0;
    }
    HttpAlertMask* mask = AlertMaskOf(packet);
    // Once per request of the payload (pipelined requests); a response is
    // inspected once.
    for (;;) {
        ClearHttpBuffers(packet);
        if (mode == HTTP_MODE_SERVER && http_session.server_conf->server_flow_depth == -1) {
            SwitchDetectionOff(packet, kNotInspectedResponseMask, false);
            return 0;
        }
        result = HttpDispatchMode(&http_session, mode, packet, mask);
        if (result == 0) {
            result = HttpNormalize(&http_session, mode);
        }
        if (result != 0) {
            HttpInspectLogEvents(&http_session, packet, mode, mask);
            return result;
        }
        if (mode == HTTP_MODE_CLIENT) {
            FillClientBuffers(&http_session, packet);
        } else if (!FillServerBuffers(&http_session, packet)) {
            return 0;
        }
        packet->http_request_number++;
        DetectPacket(packet);
        if (mode == HTTP_MODE_CLIENT) {
            HttpInspectLogEvents(&http_session, packet, mode, mask);
        }
        if (http_session.request.next_request == nullptr) {
            break;
        }
    }
    // Detection ran inside the loop: not again for this packet.
    SwitchDetectionOff(packet, kInspectedMask, true);
    return 0;
}

int HttpDispatchMode(HttpSession* session, int mode, Packet* packet, HttpAlertMask* mask) {
    if (session == nullptr || packet->payload == nullptr || packet->payload_size == 0) {
        return -2;
    }
    if (mode == HTTP_MODE_CLIENT) {
        return HttpInspectClient(session, packet->payload, packet->payload_size);
    }
    if (mode == HTTP_MODE_SERVER) {
        return HttpInspectServer(session, packet, mask);
    }
    return 1;
}

HttpAlertMask* HttpStreamDataNew(Packet* packet, HttpSession*) {
    if (packet->session == nullptr || stream_interface == nullptr) {
        return nullptr;
    }
    auto* mask = static_cast<HttpAlertMask*>(ZeroAlloc(sizeof(HttpAlertMask)));
    stream_interface->attachAppData(packet->session, STREAM_APP_DATA_HTTP_INSPECT, mask,
                                    HttpStreamDataFree);
    return mask;
}

void HttpStreamDataFree(void* mask) {
    free(mask);
}

void HttpInspectProcess(Packet* packet, void*) {
    if (http_store == nullptr) {
        return;
    }
    http_store->current_policy_id = runtime_policy_id;
    auto* global = static_cast<HttpGlobalConfig*>(PolicyStoreSlot(http_store, runtime_policy_id));
    if (global == nullptr || packet->payload_size == 0 || packet->ip_header == nullptr ||
        packet->ip_header[IPV4_PROTOCOL_OFFSET] != IP_PROTOCOL_TCP || packet->payload == nullptr) {
        return;
    }
    HttpInspectRunPacket(global, packet);
    packet->http_buffer_count = 0;
}

// ---- Life cycle and statistics ----

int HttpInspectFreePolicyConfig(PolicyStore* store, uint32_t policy_id, void* data) {
    auto* global = static_cast<HttpGlobalConfig*>(data);
    HttpServerLookupFree(global->server_lookup);
    free(global->iis_unicode_map_filename);
    free(global->iis_unicode_map);
    HttpServerConfigFree(global->default_server);
    free(global);
    PolicyStoreClear(store, policy_id);
    return 0;
}

void HttpInspectCleanExit(int, void*) {
    if (http_store == nullptr) {
        return;
    }
    PolicyStoreIterate(http_store, HttpInspectFreePolicyConfig);
    PolicyStoreFree(http_store);
    http_store = nullptr;
    HttpSessionReset(&http_session);
    http_session = HttpSession{};
}

void HttpInspectReset(int, void*) {}

void HttpInspectResetStats(int, void*) {
    http_inspect_stats = {};
}

namespace {

struct StatLine {
    int counter;
    const char* format;
};

// In their printed order.
constexpr StatLine kStatLines[] = {
    {.counter = HTTP_STAT_POST_METHODS,
     .format = "    POST methods:                         %-10lu\n"},
    {.counter = HTTP_STAT_GET_METHODS,
     .format = "    GET methods:                          %-10lu\n"},
    {.counter = HTTP_STAT_REQUEST_HEADERS,
     .format = "    HTTP Request Headers extracted:       %-10lu\n"},
    {.counter = HTTP_STAT_REQUEST_COOKIES,
     .format = "    HTTP Request Cookies extracted:       %-10lu\n"},
    {.counter = HTTP_STAT_POST_PARAMETERS,
     .format = "    Post parameters extracted:            %-10lu\n"},
    {.counter = HTTP_STAT_RESPONSE_HEADERS,
     .format = "    HTTP response Headers extracted:      %-10lu\n"},
    {.counter = HTTP_STAT_RESPONSE_COOKIES,
     .format = "    HTTP Response Cookies extracted:      %-10lu\n"},
    {.counter = HTTP_STAT_UNICODE, .format = "    Unicode:                              %-10lu\n"},
    {.counter = HTTP_STAT_DOUBLE_UNICODE,
     .format = "    Double unicode:                       %-10lu\n"},
    {.counter = HTTP_STAT_NON_ASCII,
     .format = "    Non-ASCII representable:              %-10lu\n"},
    {.counter = HTTP_STAT_BASE36, .format = "    Base 36:                              %-10lu\n"},
    {.counter = HTTP_STAT_DIR_TRAVERSALS,
     .format = "    Directory traversals:                 %-10lu\n"},
    {.counter = HTTP_STAT_EXTRA_SLASHES,
     .format = "    Extra slashes (\"//\"):                 %-10lu\n"},
    {.counter = HTTP_STAT_SELF_REFERENCES,
     .format = "    Self-referencing paths (\"./\"):        %-10lu\n"},
    {.counter = HTTP_STAT_PACKETS, .format = "    Total packets processed:              %-10lu\n"},
};

}  // namespace

void HttpInspectPrintStats(int) {
    if (http_inspect_stats.counters[HTTP_STAT_PACKETS] == 0) {
        return;
    }
    ReportInfo("HTTP Inspect - encodings (Note: stream-reassembled packets included):\n");
    for (const StatLine& line : kStatLines) {
        ReportInfo(line.format,
                   static_cast<unsigned long>(http_inspect_stats.counters[line.counter]));
    }
}

HttpGlobalConfig* HttpInspectPolicyConfig(uint32_t policy_id) {
    return static_cast<HttpGlobalConfig*>(PolicyStoreSlot(http_store, policy_id));
}

HttpSession* HttpInspectSession() {
    return &http_session;
}
