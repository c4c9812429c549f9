// HTTP inspection events (see http_events.h).
#include "preprocessors/http_events.h"

#include <cstring>

#include "event_queue.h"

const HttpEventInfo http_client_events[HTTP_CLIENT_EVENT_COUNT] = {
    {.index = HTTP_EVENT_ASCII,
     .importance = HTTP_IMPORTANCE_LOW,
     .message = "(http_inspect) ASCII ENCODING"},
    {.index = HTTP_EVENT_DOUBLE_DECODE,
     .importance = HTTP_IMPORTANCE_HIGH,
     .message = "(http_inspect) DOUBLE DECODING ATTACK"},
    {.index = HTTP_EVENT_U_ENCODE,
     .importance = HTTP_IMPORTANCE_MEDIUM,
     .message = "(http_inspect) U ENCODING"},
    {.index = HTTP_EVENT_BARE_BYTE,
     .importance = HTTP_IMPORTANCE_HIGH,
     .message = "(http_inspect) BARE BYTE UNICODE ENCODING"},
    {.index = HTTP_EVENT_BASE36,
     .importance = HTTP_IMPORTANCE_HIGH,
     .message = "(http_inspect) BASE36 ENCODING"},
    {.index = HTTP_EVENT_UTF_8,
     .importance = HTTP_IMPORTANCE_LOW,
     .message = "(http_inspect) UTF-8 ENCODING"},
    {.index = HTTP_EVENT_IIS_UNICODE,
     .importance = HTTP_IMPORTANCE_LOW,
     .message = "(http_inspect) IIS UNICODE CODEPOINT ENCODING"},
    {.index = HTTP_EVENT_MULTI_SLASH,
     .importance = HTTP_IMPORTANCE_MEDIUM,
     .message = "(http_inspect) MULTI_SLASH ENCODING"},
    {.index = HTTP_EVENT_IIS_BACKSLASH,
     .importance = HTTP_IMPORTANCE_MEDIUM,
     .message = "(http_inspect) IIS BACKSLASH EVASION"},
    {.index = HTTP_EVENT_SELF_DIRECTORY_TRAVERSAL,
     .importance = HTTP_IMPORTANCE_HIGH,
     .message = "(http_inspect) SELF DIRECTORY TRAVERSAL"},
    {.index = HTTP_EVENT_DIRECTORY_TRAVERSAL,
     .importance = HTTP_IMPORTANCE_LOW,
     .message = "(http_inspect) DIRECTORY TRAVERSAL"},
    {.index = HTTP_EVENT_APACHE_WHITESPACE,
     .importance = HTTP_IMPORTANCE_MEDIUM,
     .message = "(http_inspect) APACHE WHITESPACE (TAB)"},
    {.index = HTTP_EVENT_IIS_DELIMITER,
     .importance = HTTP_IMPORTANCE_MEDIUM,
     .message = "(http_inspect) NON-RFC HTTP DELIMITER"},
    {.index = HTTP_EVENT_NON_RFC_CHAR,
     .importance = HTTP_IMPORTANCE_HIGH,
     .message = "(http_inspect) NON-RFC DEFINED CHAR"},
    {.index = HTTP_EVENT_OVERSIZE_DIRECTORY,
     .importance = HTTP_IMPORTANCE_HIGH,
     .message = "(http_inspect) OVERSIZE REQUEST-URI DIRECTORY"},
    {.index = HTTP_EVENT_OVERSIZE_CHUNK,
     .importance = HTTP_IMPORTANCE_HIGH,
     .message = "(http_inspect) OVERSIZE CHUNK ENCODING"},
    {.index = HTTP_EVENT_PROXY_USE,
     .importance = HTTP_IMPORTANCE_LOW,
     .message = "(http_inspect) UNAUTHORIZED PROXY USE DETECTED"},
    {.index = HTTP_EVENT_WEBROOT_TRAVERSAL,
     .importance = HTTP_IMPORTANCE_HIGH,
     .message = "(http_inspect) WEBROOT DIRECTORY TRAVERSAL"},
    {.index = HTTP_EVENT_LONG_HEADER,
     .importance = HTTP_IMPORTANCE_LOW,
     .message = "(http_inspect) LONG HEADER"},
    {.index = HTTP_EVENT_MAX_HEADERS,
     .importance = HTTP_IMPORTANCE_LOW,
     .message = "(http_inspect) MAX HEADER FIELDS"},
    {.index = HTTP_EVENT_MULTIPLE_CONTENT_LENGTH,
     .importance = HTTP_IMPORTANCE_HIGH,
     .message = "(http_inspect) MULTIPLE CONTENT LENGTH"},
    {.index = HTTP_EVENT_CHUNK_SIZE_MISMATCH,
     .importance = HTTP_IMPORTANCE_HIGH,
     .message = "(http_inspect) CHUNK SIZE MISMATCH DETECTED"},
};

const HttpEventInfo http_server_events[HTTP_SERVER_EVENT_COUNT] = {
    {.index = HTTP_EVENT_ANOMALOUS_SERVER,
     .importance = HTTP_IMPORTANCE_HIGH,
     .message = "(http_inspect) ANOMALOUS HTTP SERVER ON UNDEFINED HTTP PORT"},
};

namespace {

constexpr uint32_t kRevision = 1;
constexpr uint32_t kClassification = 0;
constexpr uint32_t kPriority = 3;
constexpr uint32_t kMaskBits = 31;
constexpr int kAnomalousServerMinimum = 5;  // bytes beyond which a payload is looked at
constexpr char kResponseStart[] = "HTTP/";

template <int kEvents>
void Record(HttpEventList<kEvents>* events, const HttpEventInfo* table, int index) {
    for (int i = 0; i < events->count; ++i) {
        if (events->list[i] == index) {
            events->records[index].count++;
            return;
        }
    }
    events->records[index] = {.info = &table[index], .count = 1};
    events->list[events->count++] = index;
}

// Queues the chosen event of the list (see HttpInspectLogEvents).
template <int kEvents>
void QueueMostImportant(HttpEventList<kEvents>* events, uint32_t generator, HttpAlertMask* mask) {
    if (events->count == 0) {
        return;
    }
    const HttpEventInfo* chosen = nullptr;
    for (int i = 0; i < events->count; ++i) {
        HttpEventRecord& record = events->records[events->list[i]];
        record.count = 0;
        if (chosen == nullptr || record.info->importance < chosen->importance) {
            chosen = record.info;
        }
    }
    uint32_t sid = static_cast<uint32_t>(chosen->index) + 1;
    if (mask != nullptr) {
        // Already queued for this stream session: nothing is queued and the
        // list is kept.  In a pipelined payload the same event can then be
        // chosen again for the next request and hide newer, less important
        // ones; that is the selection as specified.
        uint32_t bit = 1u << (sid & kMaskBits);
        if ((*mask & bit) != 0) {
            return;
        }
        *mask |= bit;
    }
    EventQueueAdd(generator, sid, kRevision, kClassification, kPriority, chosen->message, nullptr);
    events->count = 0;
}

}  // namespace

int HttpRecordClientEvent(HttpSession* session, int index) {
    if (session == nullptr || index < 0 || index >= HTTP_CLIENT_EVENT_COUNT) {
        return -2;
    }
    Record(&session->client_events, http_client_events, index);
    return 0;
}

int HttpRecordServerEvent(HttpSession* session, int index) {
    if (session == nullptr || index != HTTP_EVENT_ANOMALOUS_SERVER) {
        return -2;
    }
    Record(&session->server_events, http_server_events, index);
    return 0;
}

int HttpInspectLogEvents(HttpSession* session, Packet*, int mode, HttpAlertMask* mask) {
    if (mode == HTTP_MODE_CLIENT) {
        QueueMostImportant(&session->client_events, GENERATOR_SPP_HTTP_INSPECT_CLIENT, mask);
    } else if (mode != HTTP_MODE_SERVER) {
        QueueMostImportant(&session->server_events, GENERATOR_SPP_HTTP_INSPECT_SERVER, mask);
    }
    return 0;
}

int HttpCheckAnomalousServer(HttpSession* session, const uint8_t* payload, int size) {
    if (payload == nullptr || size < 1) {
        return -2;
    }
    constexpr size_t kStartLength = sizeof kResponseStart - 1;
    if (size > kAnomalousServerMinimum && session->global != nullptr &&
        session->global->detect_anomalous_servers != 0 &&
        memcmp(payload, kResponseStart, kStartLength) == 0) {
        HttpRecordServerEvent(session, HTTP_EVENT_ANOMALOUS_SERVER);
    }
    return 0;
}
