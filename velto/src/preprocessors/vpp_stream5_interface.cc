// The stream interface record (stream_api.h) and the helpers the protocol
// parts share with it: direction marking and turning inspection off.
//
// Every operation accepts an empty session (or a packet without one) and
// then answers what it answers without a session.  Operations that read
// the running configuration first select the session's own (the policy
// check); when the policy has no stream configuration for the session's
// protocol they behave as without a session.  The TCP operations do those
// tests here and hand the rest to the TCP part (stream5_tcp_interface);
// while it is not built they answer as without a session.
#include <arpa/inet.h>

#include <cstdlib>

#include "decode.h"
#include "detect.h"
#include "messages_alloc.h"
#include "preprocessors/Stream5/stream5_common.h"
#include "preprocessors/Stream5/stream5_expect.h"
#include "preprocessors/vpp_stream5.h"
#include "stream_api.h"
#include "velto_config.h"

namespace {

StreamSession* AsSession(void* session) {
    return static_cast<StreamSession*>(session);
}

StreamSession* SessionOfPacket(const Packet* packet) {
    return packet != nullptr ? static_cast<StreamSession*>(packet->session) : nullptr;
}

bool PolicyCheck(const StreamSession* session) {
    return Stream5SelectPolicyConfig(session, session->protocol) == 0;
}

// The TCP part for a TCP session that passes the policy check, else nullptr.
const Stream5TcpInterface* TcpPartFor(const StreamSession* session) {
    if (session == nullptr || session->protocol != IP_PROTOCOL_TCP ||
        stream5_tcp_interface == nullptr || !PolicyCheck(session)) {
        return nullptr;
    }
    return stream5_tcp_interface;
}

// The TCP part for a rebuilt stream packet of a TCP session that passes
// the policy check, else nullptr.
const Stream5TcpInterface* TcpPartForRebuilt(const Packet* packet) {
    if (packet == nullptr || (packet->flags & PKT_REBUILT_STREAM) == 0) {
        return nullptr;
    }
    return TcpPartFor(SessionOfPacket(packet));
}

// The tracker holding the packet's own direction of data: a packet from the
// server is queued on the client tracker and the other way round; 0 for a
// packet without a direction.
int8_t TrackerOfPacketData(const Packet* packet) {
    if ((packet->flags & PKT_FROM_SERVER) != 0) {
        return SSN_DIR_CLIENT;
    }
    if ((packet->flags & PKT_FROM_CLIENT) != 0) {
        return SSN_DIR_SERVER;
    }
    return 0;
}

// The TCP part of a live (not rebuilt) packet's TCP session, for flushing.
const Stream5TcpInterface* TcpPartForFlush(const Packet* packet) {
    if (packet == nullptr || (packet->flags & PKT_REBUILT_STREAM) != 0) {
        return nullptr;
    }
    return TcpPartFor(SessionOfPacket(packet));
}

// ---- The operations, in slot order ----

int Stream5AlertMidstreamDrops() {
    const Stream5Config* config = Stream5ConfigOf(stream5_configs, runtime_policy_id);
    if (config == nullptr || config->global_config == nullptr) {
        return 1;
    }
    return (config->global_config->flags & STREAM5_CONFIG_MIDSTREAM_DROP_NOALERT) != 0 ? 0 : 1;
}

// The named endpoint keeps its role only when it already holds it and the
// session was started from that side; every other call swaps, also for an
// endpoint that is neither side and always for the server side, since no
// session records a start from its server.  Only outside libraries call
// this.
void Stream5SetClientEndpoint(void* opaque, int8_t side, uint32_t address, uint16_t port) {
    StreamSession* session = AsSession(opaque);
    if (session == nullptr ||
        (session->protocol != IP_PROTOCOL_TCP && session->protocol != IP_PROTOCOL_UDP) ||
        !PolicyCheck(session)) {
        return;
    }
    bool holds = false;
    if (side == SSN_DIR_CLIENT) {
        holds = session->client_ip == address && session->client_port == port;
    } else if (side == SSN_DIR_SERVER) {
        holds = session->server_ip == address && session->server_port == port;
    }
    if (holds && session->direction == side) {
        return;
    }
    uint32_t ip = session->client_ip;
    session->client_ip = session->server_ip;
    session->server_ip = ip;
    uint16_t client_port = session->client_port;
    session->client_port = session->server_port;
    session->server_port = client_port;
    if (session->protocol == IP_PROTOCOL_TCP && stream5_tcp_interface != nullptr) {
        stream5_tcp_interface->swap_trackers(session);
    }
}

int Stream5MarkPacketDirection(Packet* packet) {
    StreamSession* session = SessionOfPacket(packet);
    if (session == nullptr || !PolicyCheck(session)) {
        return 0;
    }
    SessionSetPacketDirection(packet, session);
    return static_cast<int>(packet->flags & (PKT_FROM_SERVER | PKT_FROM_CLIENT));
}

// The new bits replace the old ones (side 1 then side 2 leaves 2), also
// when the policy check then fails.
void Stream5HaltInspection(void* opaque, Packet* packet, int8_t side) {
    StreamSession* session = AsSession(opaque);
    if (session == nullptr) {
        return;
    }
    if (side >= SSN_DIR_CLIENT && side <= SSN_DIR_BOTH) {
        session->ignore_direction = static_cast<uint8_t>(side);
    }
    if (!PolicyCheck(session)) {
        return;
    }
    if (const Stream5TcpInterface* tcp = TcpPartFor(session)) {
        if ((session->ignore_direction & SSN_DIR_CLIENT) != 0) {
            tcp->flush_tracker(session, packet, SSN_DIR_CLIENT);
        }
        if ((session->ignore_direction & SSN_DIR_SERVER) != 0) {
            tcp->flush_tracker(session, packet, SSN_DIR_SERVER);
        }
    }
    if (packet != nullptr) {
        Stream5DisableDetection(packet);
    }
}

int Stream5AnticipateSession(uint32_t address1, uint16_t port1, uint32_t address2, uint16_t port2,
                             uint8_t protocol, int8_t side, uint8_t flags) {
    return Stream5ExpectAdd(address1, port1, address2, port2, protocol, side, flags,
                            STREAM5_EXPECT_TIMEOUT, 0);
}

void Stream5ContinueInspection(void* opaque, int8_t side) {
    StreamSession* session = AsSession(opaque);
    if (session == nullptr || side < SSN_DIR_CLIENT || side > SSN_DIR_BOTH) {
        return;
    }
    session->ignore_direction &= static_cast<uint8_t>(~side);
}

void Stream5BlockDirections(void* opaque, int8_t sides) {
    StreamSession* session = AsSession(opaque);
    if (session == nullptr) {
        return;
    }
    if ((sides & SSN_DIR_CLIENT) != 0) {
        session->session_flags |= SSNFLAG_DROP_CLIENT | SSNFLAG_ECN_CLIENT_QUERY;
    }
    if ((sides & SSN_DIR_SERVER) != 0) {
        session->session_flags |= SSNFLAG_DROP_SERVER | SSNFLAG_ECN_SERVER_REPLY;
    }
}

// Blocks both directions of the packet's session, whichever side sent it.
void Stream5BlockPacket(Packet* packet) {
    StreamSession* session = SessionOfPacket(packet);
    if (session == nullptr) {
        return;
    }
    if (session->protocol == IP_PROTOCOL_TCP && stream5_tcp_interface != nullptr) {
        stream5_tcp_interface->block_segment(session, packet);
    }
    Stream5BlockDirections(session, SSN_DIR_BOTH);
}

// New nodes go to the front; data replaced under the same id is freed
// once, and attaching the same data again only replaces the free function.
void Stream5AttachAppData(void* opaque, uint32_t id, void* data, StreamAppDataFree free_data) {
    StreamSession* session = AsSession(opaque);
    if (session == nullptr) {
        return;
    }
    StreamAppData* node = session->app_data;
    while (node != nullptr && node->id != id) {
        node = node->next;
    }
    if (node != nullptr) {
        if (node->free_data != nullptr && node->data != data) {
            node->free_data(node->data);
        }
    } else {
        node = static_cast<StreamAppData*>(ZeroAlloc(sizeof(StreamAppData)));
        node->next = session->app_data;
        if (node->next != nullptr) {
            node->next->prev = node;
        }
        session->app_data = node;
    }
    node->id = id;
    node->free_data = free_data;
    node->data = data;
}

void* Stream5FindAppData(void* opaque, uint32_t id) {
    StreamSession* session = AsSession(opaque);
    if (session == nullptr) {
        return nullptr;
    }
    for (StreamAppData* node = session->app_data; node != nullptr; node = node->next) {
        if (node->id == id) {
            return node->data;
        }
    }
    return nullptr;
}

uint32_t Stream5AddFlagBits(void* opaque, uint32_t bits) {
    StreamSession* session = AsSession(opaque);
    if (session == nullptr) {
        return 0;
    }
    session->session_flags |= bits;
    return session->session_flags;
}

uint32_t Stream5ReadFlagBits(void* opaque) {
    StreamSession* session = AsSession(opaque);
    return session != nullptr ? session->session_flags : 0;
}

int Stream5FlushOnAlert(Packet* packet) {
    const Stream5TcpInterface* tcp = TcpPartForFlush(packet);
    if (tcp == nullptr ||
        (stream5_running_config.global_config->flags & STREAM5_CONFIG_FLUSH_ON_ALERT) == 0) {
        return 0;
    }
    if (int8_t tracker = TrackerOfPacketData(packet)) {
        tcp->flush_tracker(SessionOfPacket(packet), packet, tracker);
    }
    return 0;
}

int Stream5FlushOnResponse(Packet* packet) {
    const Stream5TcpInterface* tcp = TcpPartForFlush(packet);
    if (tcp == nullptr) {
        return 0;
    }
    if (int8_t tracker = TrackerOfPacketData(packet)) {
        int8_t other = tracker == SSN_DIR_CLIENT ? SSN_DIR_SERVER : SSN_DIR_CLIENT;
        tcp->flush_tracker(SessionOfPacket(packet), packet, other);
    }
    return 0;
}

int Stream5WalkRebuiltPackets(Packet* packet, StreamPacketCallback callback, void* user_data) {
    const Stream5TcpInterface* tcp = TcpPartForRebuilt(packet);
    if (tcp == nullptr) {
        return 0;
    }
    return tcp->walk_rebuilt_packets(SessionOfPacket(packet), packet, callback, user_data);
}

int Stream5WalkRebuiltSegments(Packet* packet, StreamSegmentCallback callback, void* user_data) {
    const Stream5TcpInterface* tcp = TcpPartForRebuilt(packet);
    if (tcp == nullptr) {
        return -1;
    }
    return tcp->walk_rebuilt_segments(SessionOfPacket(packet), packet, callback, user_data);
}

// These two test the packet for TCP after the policy check with the
// session's own protocol.
int Stream5RememberAlert(void* opaque, Packet* packet, uint32_t gid, uint32_t sid) {
    StreamSession* session = AsSession(opaque);
    if (session == nullptr || packet == nullptr || !PolicyCheck(session) ||
        packet->tcp_header == nullptr || stream5_tcp_interface == nullptr) {
        return 0;
    }
    stream5_tcp_interface->remember_alert(session, packet, gid, sid);
    return 0;
}

int Stream5AlreadyAlerted(void* opaque, Packet* packet, uint32_t gid, uint32_t sid) {
    StreamSession* session = AsSession(opaque);
    if (session == nullptr || packet == nullptr || !PolicyCheck(session) ||
        packet->tcp_header == nullptr || (packet->flags & PKT_REBUILT_STREAM) == 0 ||
        stream5_tcp_interface == nullptr) {
        return 0;
    }
    return stream5_tcp_interface->already_alerted(session, packet, gid, sid);
}

FlowbitsArray* Stream5SessionFlowbits(Packet* packet) {
    StreamSession* session = SessionOfPacket(packet);
    if (session == nullptr || session->flowbits == nullptr) {
        return nullptr;
    }
    return static_cast<FlowbitsArray*>(session->flowbits->data);
}

int Stream5ChangeReassembly(void* opaque, uint8_t flush_policy, int8_t sides, int8_t mode) {
    StreamSession* session = AsSession(opaque);
    const Stream5TcpInterface* tcp = TcpPartFor(session);
    if (tcp == nullptr) {
        return 0;
    }
    tcp->change_reassembly(session, flush_policy, sides, mode);
    return tcp->reassembling_sides(session);
}

int Stream5ReassemblingSides(void* opaque) {
    StreamSession* session = AsSession(opaque);
    const Stream5TcpInterface* tcp = TcpPartFor(session);
    return tcp != nullptr ? tcp->reassembling_sides(session) : 0;
}

int Stream5SideFlushPolicy(void* opaque, int8_t side) {
    StreamSession* session = AsSession(opaque);
    const Stream5TcpInterface* tcp = TcpPartFor(session);
    return tcp != nullptr ? tcp->side_flush_policy(session, side) : 0;
}

int Stream5SideInOrder(void* opaque, int8_t side) {
    StreamSession* session = AsSession(opaque);
    const Stream5TcpInterface* tcp = TcpPartFor(session);
    return tcp != nullptr ? tcp->side_in_order(session, side) : 1;
}

int Stream5SideGapState(void* opaque, int8_t side) {
    StreamSession* session = AsSession(opaque);
    const Stream5TcpInterface* tcp = TcpPartFor(session);
    return tcp != nullptr ? tcp->side_gap_state(session, side) : 0;
}

int Stream5SideLossState(void* opaque, int8_t side) {
    StreamSession* session = AsSession(opaque);
    const Stream5TcpInterface* tcp = TcpPartFor(session);
    return tcp != nullptr ? tcp->side_loss_state(session, side) : 1;
}

void Stream5MarkPortFilter(uint8_t protocol, uint16_t port, uint8_t status, uint32_t policy_id,
                           uint32_t) {
    if (uint8_t* table = Stream5PortFilterTable(protocol, policy_id)) {
        table[port] |= status;
    }
}

uint32_t Stream5ReadFlushPoint(void* opaque, int8_t side) {
    StreamSession* session = AsSession(opaque);
    const Stream5TcpInterface* tcp = TcpPartFor(session);
    return tcp != nullptr ? tcp->read_flush_point(session, side) : 0;
}

void Stream5WriteFlushPoint(void* opaque, int8_t side, uint32_t flush_point) {
    StreamSession* session = AsSession(opaque);
    const Stream5TcpInterface* tcp = TcpPartFor(session);
    if (tcp != nullptr && flush_point != 0) {
        tcp->write_flush_point(session, side, flush_point);
    }
}

}  // namespace

const StreamInterface stream5_interface = {
    .version = STREAM_API_VERSION,
    .alertMidstreamDrops = Stream5AlertMidstreamDrops,
    .setClientEndpoint = Stream5SetClientEndpoint,
    .markPacketDirection = Stream5MarkPacketDirection,
    .haltInspection = Stream5HaltInspection,
    .anticipateSession = Stream5AnticipateSession,
    .continueInspection = Stream5ContinueInspection,
    .blockDirections = Stream5BlockDirections,
    .blockPacket = Stream5BlockPacket,
    .attachAppData = Stream5AttachAppData,
    .findAppData = Stream5FindAppData,
    .addFlagBits = Stream5AddFlagBits,
    .readFlagBits = Stream5ReadFlagBits,
    .flushOnAlert = Stream5FlushOnAlert,
    .flushOnResponse = Stream5FlushOnResponse,
    .walkRebuiltPackets = Stream5WalkRebuiltPackets,
    .walkRebuiltSegments = Stream5WalkRebuiltSegments,
    .rememberAlert = Stream5RememberAlert,
    .alreadyAlerted = Stream5AlreadyAlerted,
    .sessionFlowbits = Stream5SessionFlowbits,
    .changeReassembly = Stream5ChangeReassembly,
    .reassemblingSides = Stream5ReassemblingSides,
    .sideFlushPolicy = Stream5SideFlushPolicy,
    .sideInOrder = Stream5SideInOrder,
    .sideGapState = Stream5SideGapState,
    .sideLossState = Stream5SideLossState,
    .markPortFilter = Stream5MarkPortFilter,
    .readFlushPoint = Stream5ReadFlushPoint,
    .writeFlushPoint = Stream5WriteFlushPoint,
};

void SessionSetPacketDirection(Packet* packet, const StreamSession* session) {
    if (packet->ip_header == nullptr) {
        return;
    }
    const uint8_t protocol = packet->ip_header[IPV4_PROTOCOL_OFFSET];
    const bool has_ports = protocol == IP_PROTOCOL_TCP || protocol == IP_PROTOCOL_UDP;
    const uint32_t source = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
    const uint32_t destination = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    if (source == session->client_ip) {
        if (has_ports) {
            packet->flags |= htons(packet->source_port) == session->client_port ? PKT_FROM_CLIENT
                                                                                : PKT_FROM_SERVER;
        } else if (protocol == IP_PROTOCOL_ICMP) {
            packet->flags |= PKT_FROM_CLIENT;
        }
    } else if (destination == session->client_ip) {
        if (has_ports) {
            packet->flags |= htons(packet->destination_port) == session->client_port
                                 ? PKT_FROM_SERVER
                                 : PKT_FROM_CLIENT;
        } else if (protocol == IP_PROTOCOL_ICMP) {
            packet->flags |= PKT_FROM_CLIENT;
        }
    }
}

void Stream5DisableDetection(Packet* packet) {
    packet->preprocessor_mask = PREPROC_MASK_INSPECTION_OFF;
    do_detect_content = 0;
    current_rule = nullptr;
}
