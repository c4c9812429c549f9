// The stream_size rule option (see stream_size.h).
#include "preprocessors/Stream5/stream_size.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_preprocopt.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "preprocessors/Stream5/stream5_common.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"

namespace {

struct DirectionWord {
    const char* word;
    StreamSizeDirection direction;
};

constexpr DirectionWord kDirections[] = {
    {.word = "client", .direction = STREAM_SIZE_CLIENT},
    {.word = "server", .direction = STREAM_SIZE_SERVER},
    {.word = "both", .direction = STREAM_SIZE_BOTH},
    {.word = "either", .direction = STREAM_SIZE_EITHER},
};

struct OperatorWord {
    const char* word;
    StreamSizeOperation operation;
};

constexpr OperatorWord kOperators[] = {
    {.word = "=", .operation = STREAM_SIZE_EQ},  {.word = "<", .operation = STREAM_SIZE_LT},
    {.word = ">", .operation = STREAM_SIZE_GT},  {.word = "!=", .operation = STREAM_SIZE_NE},
    {.word = "<=", .operation = STREAM_SIZE_LE}, {.word = ">=", .operation = STREAM_SIZE_GE},
};

// Direction, operator and size; a fourth field makes the count wrong.
constexpr int kFields = 3;
constexpr int kMaxFields = 4;

uint8_t ParseDirection(const char* field, const char* keyword) {
    for (const DirectionWord& entry : kDirections) {
        if (strcasecmp(entry.word, field) == 0) {
            return entry.direction;
        }
    }
    ReportParseFatal(PositionLayout::kParenColon, "Invalid direction: %s for option %s\n", field,
                     keyword);
}

uint32_t ParseOperator(const char* field, const char* keyword) {
    for (const OperatorWord& entry : kOperators) {
        if (strcasecmp(entry.word, field) == 0) {
            return entry.operation;
        }
    }
    ReportParseFatal(PositionLayout::kParenColon, "Invalid operator: %s for option %s\n", field,
                     keyword);
}

// Decimal, hexadecimal (0x) or octal (leading 0); no digits, or more than
// the 32-bit size holds, is refused.
uint32_t ParseSize(const char* field, const char* keyword) {
    errno = 0;
    char* end = nullptr;
    unsigned long size = strtoul(field, &end, 0);
    if (end == field || errno == ERANGE || size > UINT32_MAX) {
        ReportParseFatal(PositionLayout::kParenColon, "Invalid size: %s for option %s\n", field,
                         keyword);
    }
    return static_cast<uint32_t>(size);
}

// Bytes a side has sent: its sequence numbers used, modulo 2^32.  A next
// sequence number before the initial one is a side not heard since its SYN
// (the client of a TCP part made from the SYN+ACK keeps next_seq 0 until
// its first packet): nothing counted yet, not about 4 billion bytes.
uint32_t SentBy(const StreamTracker& tracker) {
    uint32_t used = tracker.next_seq - tracker.isn;
    return static_cast<int32_t>(used) < 0 ? 0 : used;
}

}  // namespace

void StreamSizeSetup() {
    RegisterPreprocOption("stream_size", StreamSizeInit, StreamSizeEval, StreamSizeFree);
}

int StreamSizeInit(char* keyword, char* args, void** data) {
    int count = 0;
    char** fields = args != nullptr ? str_split(args, ",", kMaxFields, &count, 0) : nullptr;
    if (count != kFields) {
        ReportParseFatal(PositionLayout::kParenColon, "Invalid parameters for %s option\n",
                         keyword);
    }
    auto* size = static_cast<StreamSizeData*>(calloc(1, sizeof(StreamSizeData)));
    if (size == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Failed to allocate data for %s option\n",
                         keyword);
    }
    size->direction = ParseDirection(fields[0], keyword);
    size->operation = ParseOperator(fields[1], keyword);
    size->size = ParseSize(fields[2], keyword);
    str_split_free(&fields, count);
    *data = size;
    return 0;
}

int StreamSizeEval(Packet* packet, const uint8_t**, void* data) {
    const auto* size = static_cast<const StreamSizeData*>(data);
    if (packet == nullptr || size == nullptr || packet->session == nullptr ||
        packet->tcp_header == nullptr) {
        return 0;
    }
    const auto* session = static_cast<const StreamSession*>(packet->session);
    if (session->protocol != IP_PROTOCOL_TCP || session->protocol_data == nullptr) {
        return 0;
    }
    const auto* tcp = static_cast<const TcpSession*>(session->protocol_data->data);
    uint32_t client = SentBy(tcp->client);
    uint32_t server = SentBy(tcp->server);
    switch (size->direction) {
        case STREAM_SIZE_CLIENT:
            return StreamSizeCompare(client, size->size, size->operation);
        case STREAM_SIZE_SERVER:
            return StreamSizeCompare(server, size->size, size->operation);
        case STREAM_SIZE_BOTH:
            return StreamSizeCompare(client, size->size, size->operation) != 0 &&
                           StreamSizeCompare(server, size->size, size->operation) != 0
                       ? 1
                       : 0;
        case STREAM_SIZE_EITHER:
            return StreamSizeCompare(client, size->size, size->operation) != 0 ||
                           StreamSizeCompare(server, size->size, size->operation) != 0
                       ? 1
                       : 0;
        default:
            return 0;
    }
}

int StreamSizeCompare(uint32_t count, uint32_t size, uint32_t operation) {
    switch (operation) {
        case STREAM_SIZE_LT:
            return count < size ? 1 : 0;
        case STREAM_SIZE_GT:
            return count > size ? 1 : 0;
        case STREAM_SIZE_EQ:
            return count == size ? 1 : 0;
        case STREAM_SIZE_LE:
            return count <= size ? 1 : 0;
        case STREAM_SIZE_GE:
            return count >= size ? 1 : 0;
        case STREAM_SIZE_NE:
            return count != size ? 1 : 0;
        default:
            return 0;
    }
}

void StreamSizeFree(void* data) {
    free(data);
}
