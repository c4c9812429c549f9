// The RPC record tests' fixture (see rpc_fixture.h).
#include "rpc/rpc_fixture.h"

#include "event_queue.h"
#include "fpcreate.h"
#include "kvutil/rule_index_map.h"
#include "parser.h"
#include "parser_declarations.h"
#include "plugbase.h"
#include "stats.h"
#include "velto_config.h"
#include "wire.h"

namespace rpc_test {

std::vector<std::string>* marked_ports = nullptr;

Bytes Mark(uint32_t length, bool last) {
    uint32_t word = length | (last ? RPC_LAST_FRAGMENT : 0);
    return {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
            static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

Bytes Fragment(const std::string& data, bool last) {
    Bytes bytes = Mark(static_cast<uint32_t>(data.size()), last);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TestSession::~TestSession() {
    if (free_data != nullptr) {
        free_data(app_data);
    }
}

namespace {

TestSession* Of(void* session) {
    return static_cast<TestSession*>(session);
}

std::string Text(const char* what, int a, int b = -1, int c = -1) {
    std::string text = std::string(what) + " " + std::to_string(a);
    for (int value : {b, c}) {
        if (value >= 0) {
            text += " " + std::to_string(value);
        }
    }
    return text;
}

}  // namespace

const StreamInterface kTestStream = {
    .version = STREAM_API_VERSION,
    .alertMidstreamDrops = [] { return 1; },
    .setClientEndpoint = [](void*, int8_t, uint32_t, uint16_t) {},
    .markPacketDirection = [](Packet*) { return 0; },
    .haltInspection = [](void*, Packet*, int8_t) {},
    .anticipateSession = [](uint32_t, uint16_t, uint32_t, uint16_t, uint8_t, int8_t,
                            uint8_t) { return 0; },
    .continueInspection = [](void*, int8_t) {},
    .blockDirections = [](void*, int8_t) {},
    .blockPacket = [](Packet*) {},
    .attachAppData =
        [](void* session, uint32_t id, void* data, StreamAppDataFree free_data) {
            Of(session)->calls.push_back(Text("attach", static_cast<int>(id)));
            Of(session)->app_data = data;
            Of(session)->free_data = free_data;
        },
    .findAppData = [](void* session, uint32_t id) -> void* {
        return id == STREAM_APP_DATA_RPC_DECODE ? Of(session)->app_data : nullptr;
    },
    .addFlagBits = [](void* session, uint32_t bits) { return Of(session)->flags |= bits; },
    .readFlagBits = [](void* session) { return Of(session)->flags; },
    .flushOnAlert = [](Packet*) { return 0; },
    .flushOnResponse = [](Packet*) { return 0; },
    .walkRebuiltPackets = [](Packet*, StreamPacketCallback, void*) { return 0; },
    .walkRebuiltSegments = [](Packet*, StreamSegmentCallback, void*) { return -1; },
    .rememberAlert = [](void*, Packet*, uint32_t, uint32_t) { return 0; },
    .alreadyAlerted = [](void*, Packet*, uint32_t, uint32_t) { return 0; },
    .sessionFlowbits = [](Packet*) -> FlowbitsArray* { return nullptr; },
    .changeReassembly =
        [](void* session, uint8_t policy, int8_t sides, int8_t mode) {
            Of(session)->calls.push_back(Text("change", policy, sides, mode));
            Of(session)->reassembling = sides;
            return static_cast<int>(sides);
        },
    .reassemblingSides = [](void* session) { return Of(session)->reassembling; },
    .sideFlushPolicy = [](void*, int8_t) { return 0; },
    .sideInOrder = [](void*, int8_t) { return 1; },
    .sideGapState = [](void*, int8_t) { return 0; },
    .sideLossState = [](void*, int8_t) { return 0; },
    .markPortFilter =
        [](uint8_t protocol, uint16_t port, uint8_t status, uint32_t policy, uint32_t) {
            if (marked_ports != nullptr && protocol == IP_PROTOCOL_TCP) {
                marked_ports->push_back(std::to_string(port) + "/" + std::to_string(status) + "/" +
                                        std::to_string(policy));
            }
        },
    .readFlushPoint =
        [](void* session, int8_t side) {
            Of(session)->calls.push_back(Text("read", side));
            return Of(session)->flush_point;
        },
    .writeFlushPoint =
        [](void* session, int8_t side, uint32_t point) {
            Of(session)->calls.push_back(Text("write", side, static_cast<int>(point)));
            if (point != 0) {
                Of(session)->flush_point = point;
            }
        },
};

void RpcRoadTest::SetUp() {
    DetectionTest::SetUp();
    registries_ = std::make_unique<velto_test::ScopedRegistries>();
    saved_stream_ = stream_interface;
    rpc_decode_memory = 0;
}

void RpcRoadTest::TearDown() {
    RpcDecodeCleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
    stream_interface = saved_stream_;
    DetectionTest::TearDown();
    RuleIndexMapFree(&rule_index_map);
    registries_.reset();
}

void RpcRoadTest::Start(const std::string& text, bool with_stream) {
    if (with_stream) {
        stream_interface = &kTestStream;
    }
    Load(text);
    InstantiatePreprocessors(parsed, 1);
    fpCreatePortGroupsAndRuleMaps(parsed);
    if (with_stream) {
        parsed->run_flags |= RUN_FLAG_STREAM_CONFIGURED;
    }
}

std::unique_ptr<RoadPacket> RpcRoadTest::Segment(const Bytes& payload, uint32_t sequence,
                                                 uint16_t port) {
    auto road = std::make_unique<RoadPacket>();
    road->frame = velto_test::PacketBuilder()
                      .Ethernet()
                      .Ipv4()
                      .Tcp({.source_port = 40000,
                            .destination_port = port,
                            .sequence = sequence,
                            .acknowledgement = 1,
                            .flags = velto_test::TCP_ACK | velto_test::TCP_PSH})
                      .Payload(payload)
                      .Build();
    road->header.caplen = road->header.len = static_cast<bpf_u_int32>(road->frame.size());
    road->header.ts.tv_sec = 1000;
    DecodeEthernetFrame(&road->packet, &road->header, road->frame.data());
    return road;
}

std::vector<std::string> RpcRoadTest::Send(RoadPacket& road, TestSession* session, uint32_t flags) {
    road.packet.session = session;
    road.packet.flags |= flags;
    size_t before = calls.size();
    Preprocess(&road.packet);
    std::vector<std::string> alerts;
    for (size_t i = before; i < calls.size(); i++) {
        if (calls[i].alert) {
            alerts.push_back(std::to_string(calls[i].gid) + ":" + std::to_string(calls[i].sid));
        }
    }
    return alerts;
}

std::vector<std::string> RpcRoadTest::Send(const Bytes& payload, TestSession* session,
                                           uint32_t flags, uint32_t sequence) {
    std::unique_ptr<RoadPacket> road = Segment(payload, sequence);
    return Send(*road, session, flags);
}

}  // namespace rpc_test
