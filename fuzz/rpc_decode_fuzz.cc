// Fuzz target of RPC record joining, with every event switched on.
//
// Byte 0 bit 0 clear: the rest is one TCP payload checked alone (bit 1: as
// a rebuilt stream packet), copied into a buffer of exactly its size so
// that any read past it is caught.  Bit 0 set: the rest is a sequence of
// segments of one session joined across packets, each segment a length
// byte, a signed byte moving its sequence number off the expected one (0
// mostly: in order) and the data; afterwards the session is freed and the
// memory budget must be back at 0.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decode.h"
#include "detect.h"
#include "event_queue.h"
#include "preprocessors/vpp_rpc_decode.h"
#include "stream_api.h"
#include "velto_config.h"
#include "wire.h"

namespace {

constexpr size_t kIpv4 = 20;
constexpr size_t kTcp = 20;
constexpr size_t kSegmentHeader = 2;

const RpcDecodeConfig* Configure() {
    static const RpcDecodeConfig* config = nullptr;
    if (config != nullptr) {
        return config;
    }
    VeltoConfig* engine = VeltoConfigNew();
    engine->logging_flags |= LOGGING_FLAG_QUIET;
    VeltoConfigAddPolicy(engine, PolicyConfigNew());
    PrepareDetectionQueues(engine);
    current_config = engine;
    parse_config = engine;
    char args[] = "alert_fragments";
    RpcDecodeConfigure(args);
    parse_config = nullptr;
    config = RpcDecodePolicyConfig(0);
    return config;
}

// Only giving up touches the stream: the flush point is written back.
void WriteFlushPoint(void*, int8_t, uint32_t) {}
const StreamInterface kStream = {.version = STREAM_API_VERSION, .writeFlushPoint = WriteFlushPoint};

struct Segment {
    uint8_t ip[kIpv4] = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, IP_PROTOCOL_TCP};
    uint8_t tcp[kTcp] = {};
    std::unique_ptr<uint8_t[]> payload;
    Packet packet{};

    Segment(const uint8_t* data, size_t size, uint32_t sequence, uint32_t flags)
        : payload(new uint8_t[size > 0 ? size : 1]) {
        memcpy(payload.get(), data, size);
        WriteBe32(tcp + TCP_SEQUENCE_OFFSET, sequence);
        packet.ip_header = ip;
        packet.tcp_header = tcp;
        packet.payload = payload.get();
        packet.payload_size = static_cast<uint16_t>(size);
        packet.destination_port = 111;
        packet.flags = flags;
    }
};

void JoinSegments(const RpcDecodeConfig* config, const uint8_t* data, size_t size) {
    auto* session = static_cast<RpcDecodeSession*>(calloc(1, sizeof(RpcDecodeSession)));
    session->reassembling = 1;
    rpc_decode_memory += RPC_SESSION_COST;
    uint32_t expected = 1000;
    size_t at = 0;
    while (at + kSegmentHeader <= size) {
        size_t length = data[at];
        auto shift = static_cast<int8_t>(data[at + 1]);
        at += kSegmentHeader;
        length = length < size - at ? length : size - at;
        uint32_t sequence = expected + static_cast<uint32_t>(static_cast<int32_t>(shift));
        Segment segment(data + at, length, sequence, PKT_REBUILT_STREAM);
        at += length;
        if (session->reassembling != 0) {
            RpcDecodeReassemble(config, session, &segment.packet, session);
        } else {
            RpcDecodeCheckAlone(config, session, &segment.packet);
        }
        expected = sequence + static_cast<uint32_t>(length);
        EventQueueReset();
    }
    RpcDecodeFreeSession(session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const RpcDecodeConfig* config = Configure();
    if (size == 0 || size > 1 + 65535) {
        return 0;
    }
    rpc_decode_memory = 0;
    if ((data[0] & 1) == 0) {
        Segment alone(data + 1, size - 1, 1, (data[0] & 2) != 0 ? PKT_REBUILT_STREAM : 0);
        RpcDecodeCheckAlone(config, nullptr, &alone.packet);
        if ((alone.packet.flags & PKT_ALT_DECODE) != 0 &&
            alone.packet.alternate_size > alone.packet.payload_size) {
            abort();  // a joined record is never longer than its packet
        }
        EventQueueReset();
        return 0;
    }
    stream_interface = &kStream;
    JoinSegments(config, data + 1, size - 1);
    stream_interface = nullptr;
    if (rpc_decode_memory != 0) {
        abort();
    }
    return 0;
}
