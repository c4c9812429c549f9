// TCP flushing: acknowledged data queued on a tracker is copied in sequence
// order into the one rebuilt-packet template, which goes through the
// preprocessors and detection like a captured packet, and the segments it
// consumed are released.  Here are the flush decision taken after each
// packet (by the tracker's flush policy), the forced flushes (on an alert,
// on a response, when inspection of a side stops, at the session's end),
// the walks over the segments of a rebuilt packet, the memory of alerts
// raised on queued data, and the reassembly operations of the stream
// interface.
//
// A flush writes only the template's header fields that differ per flush
// (addresses, ports, numbers, lengths, the link header) and copies each
// acknowledged byte once; the segments keep their packet copies, so the
// walks hand those to outputs without copying again.  A flush runs the
// template through Preprocess from inside another packet's processing, one
// event-queue level down, with the detection switches saved around it.
#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "capture.h"
#include "decode.h"
#include "decode_events.h"
#include "detect.h"
#include "event_queue.h"
#include "packet_display.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "preprocessors/perf_base.h"
#include "stats.h"
#include "velto_config.h"

namespace {

constexpr uint16_t kEthernetTypeVlan = 0x8100;
constexpr uint16_t kEthernetTypeIpv4 = 0x0800;
constexpr size_t kMacBytes = 6;
constexpr uint32_t kVlanTagBytes = 4;
constexpr size_t kIpv4HeaderBytes = 20;
constexpr size_t kTcpHeaderBytes = 20;
constexpr size_t kPortBytes = 2;
// Ethernet, IPv4 and TCP headers: the captured length is this plus the
// payload (and a VLAN tag's 4).
constexpr uint32_t kRebuiltHeaderBytes = 54;

const char* const kRebuiltBanner = "+++++++++++++++++++Stream Packet+++++++++++++++++++++\n";
const char* const kRebuiltBannerEnd = "+++++++++++++++++++++++++++++++++++++++++++++++++++++\n";

uint8_t* BufferEnd() {
    return tcp_rebuilt_buffer + STREAM5_REBUILT_BUFFER_SIZE;
}

// The link header of the template: Ethernet addresses (the packet's, in
// the rebuilt packet's direction, or zeros) and, for a packet with a VLAN
// header, a real 802.1Q tag with the packet's tag control word.  The frame
// then starts 4 bytes earlier.  Returns the tag's bytes (0 without).
uint32_t PrepareLinkHeader(Packet* rebuilt, const Packet* packet, uint16_t source_port) {
    uint8_t* ip = tcp_rebuilt_buffer + STREAM5_REBUILT_IP_OFFSET;
    const bool vlan = packet->vlan_tag != nullptr;
    uint8_t* ethernet =
        tcp_rebuilt_buffer + STREAM5_REBUILT_ETHERNET_OFFSET - (vlan ? kVlanTagBytes : 0);
    rebuilt->frame = ethernet;
    rebuilt->ethernet_header = ethernet;
    if (packet->ethernet_header == nullptr) {
        memset(ethernet, 0, 2 * kMacBytes);
    } else if (packet->source_port == ntohs(source_port)) {
        memcpy(ethernet, packet->ethernet_header, 2 * kMacBytes);
    } else {
        memcpy(ethernet, packet->ethernet_header + kMacBytes, kMacBytes);
        memcpy(ethernet + kMacBytes, packet->ethernet_header, kMacBytes);
    }
    uint8_t* type = ip - sizeof(uint16_t);
    type[0] = kEthernetTypeIpv4 >> 8;
    type[1] = kEthernetTypeIpv4 & 0xFF;
    rebuilt->vlan_tag = nullptr;
    if (vlan) {
        uint8_t* tag = ethernet + 2 * kMacBytes;
        tag[0] = kEthernetTypeVlan >> 8;
        tag[1] = kEthernetTypeVlan & 0xFF;
        memcpy(tag + 2, packet->vlan_tag, sizeof(uint16_t));
        rebuilt->vlan_tag = tag + 2;
    }
    return vlan ? kVlanTagBytes : 0;
}

// The template's headers for a flush from `source` to `destination`
// (addresses and ports as in headers).  Returns the link header's extra
// bytes beyond plain Ethernet (4 with a VLAN tag, else 0).
uint32_t PrepareTemplate(const StreamTracker* tracker, const Packet* packet, uint32_t source,
                         uint32_t destination, uint16_t source_port, uint16_t destination_port) {
    Packet* rebuilt = tcp_rebuilt_packet;
    uint8_t* ip = rebuilt->ip_header;
    uint8_t* tcp = rebuilt->tcp_header;
    memcpy(ip + IPV4_SOURCE_OFFSET, &source, sizeof source);
    memcpy(ip + IPV4_DESTINATION_OFFSET, &destination, sizeof destination);
    memcpy(tcp, &source_port, kPortBytes);
    memcpy(tcp + PORTS_DESTINATION_OFFSET, &destination_port, kPortBytes);
    rebuilt->source_port = ntohs(source_port);
    rebuilt->destination_port = ntohs(destination_port);
    rebuilt->protocols = packet->protocols;
    rebuilt->policy_id = packet->policy_id;
    const uint32_t extra = PrepareLinkHeader(rebuilt, packet, source_port);
    WriteBe32(tcp + TCP_ACK_OFFSET, tracker->unacked_seq);
    WriteBe16(tcp + TCP_WINDOW_OFFSET, static_cast<uint16_t>(tracker->window));
    return extra;
}

// The segment's first `length` data bytes to `to`, without the byte just
// before its urgent offset when that lies among them (the byte is not part
// of the stream the receiver reads).  The bytes placed.
uint32_t CopySegmentData(const StreamSegment* segment, uint32_t length, uint8_t* to,
                         const uint8_t* start, const uint8_t* end) {
    const int64_t urgent = segment->urgent_offset == 0 ? -1
                                                       : int64_t{segment->urgent_offset} - 1 -
                                                             (segment->data - segment->payload);
    if (urgent < 0 || urgent >= length) {
        Stream5TcpBoundedCopy(to, segment->data, length, start, end);
        return length;
    }
    const auto before = static_cast<uint32_t>(urgent);
    Stream5TcpBoundedCopy(to, segment->data, before, start, end);
    Stream5TcpBoundedCopy(to + before, segment->data + before + 1, length - before - 1, start, end);
    return length - 1;
}

// The rebuilt packet through the engine, its detection switches and event
// level kept apart from the packet being processed.
void InspectRebuilt(Packet* rebuilt) {
    const Stream5GlobalConfig* global = stream5_running_config.global_config;
    if (global != nullptr && (global->flags & STREAM5_CONFIG_SHOW_PACKETS) != 0) {
        fputs(kRebuiltBanner, stdout);
        PrintIpPacket(stdout, IP_PROTOCOL_TCP, rebuilt);
        fputs(kRebuiltBannerEnd, stdout);
    }
    const int saved_detect = do_detect;
    const int saved_detect_content = do_detect_content;
    stream5_stats.tcp_rebuilt_packets++;
    packet_counters.rebuilt_stream_packets++;
    EventQueuePushLevel();
    Preprocess(rebuilt);
    EventQueuePopLevel();
    do_detect = saved_detect;
    do_detect_content = saved_detect_content;
}

bool Forced(const StreamTracker* tracker) {
    return (tracker->flags & TF_FORCE_FLUSH) != 0;
}

// Rebuilt packets from what `tracker` holds up to its ack_base, one per
// buffer-full, until a gap or the end; the bytes flushed.
int FlushQueued(TcpSession* tcp, StreamTracker* tracker, const Packet* packet, uint32_t source,
                uint32_t destination, uint16_t source_port, uint16_t destination_port,
                uint32_t direction) {
    Packet* rebuilt = tcp_rebuilt_packet;
    pcap_pkthdr* header = const_cast<pcap_pkthdr*>(rebuilt->capture_header);
    const uint32_t extra =
        PrepareTemplate(tracker, packet, source, destination, source_port, destination_port);
    int total = 0;
    while (tracker->base_seq != tracker->ack_base) {
        WriteBe32(rebuilt->tcp_header + TCP_SEQUENCE_OFFSET,
                  tracker->seg_head != nullptr ? tracker->seg_head->seq : tracker->base_seq);
        const timeval first_time =
            tracker->seg_head != nullptr ? tracker->seg_head->header.ts : header->ts;
        uint32_t copied_to = 0;
        const int bytes =
            Stream5TcpCopyToRebuilt(tracker, rebuilt->payload, BufferEnd(), &copied_to);
        if (bytes < 0) {
            Stream5TcpFreeSegments(tracker);
            tracker->base_seq = tracker->ack_base;
            return total;
        }
        if (bytes == 0) {
            // Nothing acknowledged, or only a left-out urgent byte.
            if (copied_to != tracker->base_seq) {
                Stream5TcpPurgeAcked(tcp, tracker, copied_to);
            }
            return total;
        }
        const auto size = static_cast<uint32_t>(bytes);
        rebuilt->payload_size = static_cast<uint16_t>(size);
        rebuilt->ip_payload_size = static_cast<uint16_t>(size + kTcpHeaderBytes);
        rebuilt->ip_total_length = static_cast<uint16_t>(size + kIpv4HeaderBytes + kTcpHeaderBytes);
        WriteBe16(rebuilt->ip_header + IPV4_TOTAL_LENGTH_OFFSET, rebuilt->ip_total_length);
        header->caplen = header->len = extra + size + kRebuiltHeaderBytes;
        header->ts = first_time;
        perf_base_stats.stream_flushes++;
        rebuilt->flags = PKT_REBUILT_STREAM | PKT_SESSION_ESTABLISHED | direction;
        rebuilt->session = tcp->session;
        rebuilt->bytes_to_inspect = 0;
        rebuilt->checksum_failures = 0;
        tracker->base_seq = (tracker->flags & TF_MISSING_PKT) != 0 ? tracker->gap_seq : copied_to;
        InspectRebuilt(rebuilt);
        Stream5TcpPurgeAcked(tcp, tracker, tracker->base_seq);
        total += bytes;
        if ((tracker->flags & TF_MISSING_PKT) != 0 ||
            (tracker->seg_count < 2 && !Forced(tracker))) {
            break;
        }
    }
    return total;
}

bool HasQueuedData(const StreamTracker* tracker) {
    return tracker->seg_bytes_logical != 0 && tracker->seg_head != nullptr &&
           tracker->seg_tail != nullptr;
}

// A forced flush of `tracker`: the mark set, what it holds flushed and
// purged, the mark cleared.
int ForceFlush(TcpSession* tcp, StreamTracker* tracker, const Packet* packet, uint32_t source,
               uint32_t destination, uint16_t source_port, uint16_t destination_port,
               uint32_t direction) {
    tracker->flags |= TF_FORCE_FLUSH;
    int flushed = 0;
    if (HasQueuedData(tracker)) {
        flushed = FlushQueued(tcp, tracker, packet, source, destination, source_port,
                              destination_port, direction);
        if (flushed > 0) {
            Stream5TcpPurgeAcked(tcp, tracker, tracker->ack_base);
        }
    }
    tracker->flags &= static_cast<uint8_t>(~TF_FORCE_FLUSH);
    return flushed;
}

// The tracker that holds the data of the packet's direction: the server
// tracker for a packet from the session's client address.
StreamTracker* TrackerOfPacketData(TcpSession* tcp, const Packet* packet) {
    return PacketIpv4Address(packet, IPV4_SOURCE_OFFSET) == tcp->session->client_ip ? &tcp->server
                                                                                    : &tcp->client;
}

StreamTracker* TrackerOfSide(TcpSession* tcp, int8_t side, bool first_names_client) {
    if ((side & SSN_DIR_CLIENT) != 0) {
        return first_names_client ? &tcp->client : &tcp->server;
    }
    if ((side & SSN_DIR_SERVER) != 0) {
        return first_names_client ? &tcp->server : &tcp->client;
    }
    return nullptr;
}

bool Reassembles(const StreamTracker* tracker) {
    return tracker->flush_policy != STREAM_FLPOLICY_NONE &&
           tracker->flush_policy != STREAM_FLPOLICY_IGNORE;
}

bool HasGap(const StreamTracker* tracker) {
    return (tracker->flags & TF_MISSING_PKT) != 0;
}

// The clean-up's flush of one tracker: its first stored packet decoded
// again stands for the packet that caused the flush.
void FlushStoredTracker(TcpSession* tcp, StreamTracker* tracker, uint32_t direction) {
    StreamSegment* first = tracker->seg_head;
    Packet decoded{};  // on the stack: a clean-up may run inside another's flush
    const pcap_pkthdr header = first->header;
    EventQueuePushLevel();
    link_decoder(&decoded, &header, first->packet_copy);
    EventQueuePopLevel();
    const uint32_t saved_policy = runtime_policy_id;
    ChooseRuntimePolicy(&decoded);
    RunDecoderActions();
    decoded.session = tcp->session;
    tracker->flags |= TF_FORCE_FLUSH;
    int flushed = 0;
    if (decoded.ip_header != nullptr && decoded.tcp_header != nullptr) {
        flushed =
            FlushQueued(tcp, tracker, &decoded, PacketIpv4Address(&decoded, IPV4_SOURCE_OFFSET),
                        PacketIpv4Address(&decoded, IPV4_DESTINATION_OFFSET),
                        htons(decoded.source_port), htons(decoded.destination_port), direction);
    }
    if (flushed > 0) {
        Stream5TcpPurgeAcked(tcp, tracker, tracker->ack_base);
    } else {
        EventQueuePushLevel();
        EventQueueLog(current_config->event_queues, &decoded);
        EventQueueReset();
        EventQueuePopLevel();
    }
    tracker->flags &= static_cast<uint8_t>(~TF_FORCE_FLUSH);
    runtime_policy_id = saved_policy;
}

}  // namespace

int Stream5TcpBoundedCopy(uint8_t* destination, const uint8_t* source, size_t length,
                          const uint8_t* start, const uint8_t* end) {
    if (length == 0 || destination == nullptr || source == nullptr || start == nullptr ||
        end == nullptr || destination < start || destination > end ||
        length > static_cast<size_t>(end - destination)) {
        return 0;
    }
    memcpy(destination, source, length);
    return 1;
}

int Stream5TcpCopyToRebuilt(StreamTracker* tracker, uint8_t* payload, const uint8_t* end,
                            uint32_t* copied_to) {
    StreamSegment* segment = tracker->seg_head;
    if (tracker->seg_count == 0 || tracker->seg_tail == nullptr || segment == nullptr) {
        return -1;
    }
    tracker->gap_seq = 0;
    tracker->flags &= static_cast<uint8_t>(~(TF_MISSING_PKT | TF_MISSING_PREV_PKT));
    if (SeqLt(tracker->base_seq, segment->seq)) {
        tracker->flags |= TF_MISSING_PREV_PKT;
    }
    *copied_to = tracker->base_seq;
    if (!SeqLt(segment->seq, tracker->ack_base)) {
        return 0;
    }
    const auto space = static_cast<uint32_t>(end - payload);
    uint32_t placed = 0;
    for (;;) {
        uint32_t length = segment->size;
        if (SeqGt(segment->seq + segment->size, tracker->ack_base)) {
            length = tracker->ack_base - segment->seq;
        }
        if (length > space - placed) {
            length = space - placed;
        }
        StreamSegment* next = segment->next;
        const uint32_t segment_end = segment->seq + segment->size;
        if ((next != nullptr && next->seq != segment_end) ||
            (next == nullptr && SeqLt(segment_end, tracker->ack_base))) {
            tracker->flags |= TF_MISSING_PKT | TF_PKT_MISSED;
            tracker->gap_seq = next != nullptr ? next->seq : tracker->ack_base;
        }
        placed += CopySegmentData(segment, length, payload + placed, payload, end);
        *copied_to = segment->seq + length;
        const bool whole = length == segment->size;
        if (whole) {
            segment->used = 1;
        } else {
            // The rest stays in its place for its acknowledgement or the
            // next rebuilt packet.
            segment->seq += length;
            segment->data += length;
            segment->size -= length;
            tracker->seg_bytes_logical -= length;
        }
        if (!whole || HasGap(tracker) || placed >= space || next == nullptr ||
            !SeqLt(next->seq, tracker->ack_base)) {
            return static_cast<int>(placed);
        }
        segment = next;
    }
}

int Stream5TcpFlushTracker(TcpSession* tcp, StreamTracker* tracker, Packet* packet, uint32_t source,
                           uint32_t destination, uint16_t source_port, uint16_t destination_port,
                           uint32_t direction) {
    if (tcp_rebuilt_packet == nullptr || !HasQueuedData(tracker) ||
        (tracker->seg_count == 1 && !Forced(tracker))) {
        return 0;
    }
    return FlushQueued(tcp, tracker, packet, source, destination, source_port, destination_port,
                       direction);
}

void Stream5TcpCheckFlush(TcpSession* tcp, StreamTracker* tracker, Packet* packet) {
    const uint32_t acknowledged = tracker->ack_base - tracker->base_seq;
    bool flush = false;
    switch (tracker->flush_policy) {
        case STREAM_FLPOLICY_FOOTPRINT:
        case STREAM_FLPOLICY_SLIDING_WINDOW:
            flush = acknowledged >= tracker->flush_point;
            break;
        case STREAM_FLPOLICY_LOGICAL:
            flush = tracker->seg_bytes_logical > tracker->flush_point;
            break;
        case STREAM_FLPOLICY_RESPONSE:
            flush = static_cast<int32_t>(acknowledged) > 0 && packet->ip_header != nullptr &&
                    packet->ip_header[IPV4_TTL_OFFSET] == tracker->ttl &&
                    packet->payload_size <= tracker->mss;
            break;
        default:  // None, Consumed, Ignore
            return;
    }
    if (!flush) {
        return;
    }
    // The data the packet's sender acknowledges goes the other way.
    const uint32_t direction = (packet->flags & PKT_FROM_SERVER) != 0   ? PKT_FROM_CLIENT
                               : (packet->flags & PKT_FROM_CLIENT) != 0 ? PKT_FROM_SERVER
                                                                        : 0;
    Stream5TcpFlushTracker(tcp, tracker, packet, PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET),
                           PacketIpv4Address(packet, IPV4_SOURCE_OFFSET),
                           htons(packet->destination_port), htons(packet->source_port), direction);
    if (tracker->flush_policy == STREAM_FLPOLICY_SLIDING_WINDOW && tracker->seg_head != nullptr) {
        tracker->base_seq = tracker->seg_head->seq + tracker->seg_head->size;
        Stream5TcpSegmentUnlink(tracker, tracker->seg_head);
    }
}

void Stream5TcpFlushSide(StreamSession* session, Packet* packet, int8_t side) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr) {
        return;
    }
    StreamTracker* tracker = side == SSN_DIR_CLIENT ? &tcp->client : &tcp->server;
    if (packet != nullptr && (packet->flags & PKT_REBUILT_STREAM) != 0) {
        // Not from inside a flush: the mark is carried out with a later
        // packet.
        tracker->flags |= TF_FORCE_FLUSH;
        return;
    }
    // Asked for outside a packet: the rebuilt packet is IPv4 TCP all the same.
    static const Packet kNoPacket = [] {
        Packet none{};
        none.protocols = PROTO_BIT_IP | PROTO_BIT_TCP;
        return none;
    }();
    const Packet* cause = packet != nullptr ? packet : &kNoPacket;
    // The client tracker holds what the server sent.
    if (tracker == &tcp->client) {
        ForceFlush(tcp, tracker, cause, session->server_ip, session->client_ip,
                   session->server_port, session->client_port, PKT_FROM_SERVER);
    } else {
        ForceFlush(tcp, tracker, cause, session->client_ip, session->server_ip,
                   session->client_port, session->server_port, PKT_FROM_CLIENT);
    }
}

void Stream5TcpFlushStoredData(StreamSession* session) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    // Without a decoder (no capture was opened) the stored packets cannot
    // be read again.
    if (tcp == nullptr || tcp_rebuilt_packet == nullptr || link_decoder == nullptr) {
        return;
    }
    if (tcp->client.seg_head != nullptr) {
        packet_counters.rebuilt_first_side++;
        FlushStoredTracker(tcp, &tcp->client, PKT_FROM_SERVER);
    }
    if (tcp->server.seg_head != nullptr) {
        packet_counters.rebuilt_second_side++;
        FlushStoredTracker(tcp, &tcp->server, PKT_FROM_CLIENT);
    }
}

// ---- Walks and the memory of alerts ----

int Stream5TcpWalkRebuiltPackets(StreamSession* session, Packet* packet,
                                 StreamPacketCallback callback, void* user_data) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr) {
        return 0;
    }
    int visited = 0;
    for (const StreamSegment* segment = TrackerOfPacketData(tcp, packet)->seg_head;
         segment != nullptr && segment->used != 0; segment = segment->next) {
        callback(&segment->header, segment->frame, user_data);
        visited++;
    }
    return visited;
}

int Stream5TcpWalkRebuiltSegments(StreamSession* session, Packet* packet,
                                  StreamSegmentCallback callback, void* user_data) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr) {
        return -1;
    }
    int visited = 0;
    for (const StreamSegment* segment = TrackerOfPacketData(tcp, packet)->seg_head;
         segment != nullptr && segment->used != 0; segment = segment->next) {
        // The sequence number of the payload's first byte.
        const auto payload_seq =
            segment->seq - static_cast<uint32_t>(segment->data - segment->payload);
        if (callback(&segment->header, segment->frame, segment->payload, payload_seq, user_data) !=
            0) {
            return -1;
        }
        visited++;
    }
    return visited;
}

void Stream5TcpRememberAlert(StreamSession* session, Packet* packet, uint32_t gid, uint32_t sid) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr) {
        return;
    }
    StreamTracker* tracker = TrackerOfPacketData(tcp, packet);
    if (tracker->alert_count >= STREAM5_MAX_ALERTS) {
        return;
    }
    Stream5AlertInfo& alert = tracker->alerts[tracker->alert_count++];
    alert.sid = sid;
    alert.gid = gid;
    alert.seq = ReadRaw32(packet->tcp_header + TCP_SEQUENCE_OFFSET);
}

int Stream5TcpAlreadyAlerted(StreamSession* session, Packet* packet, uint32_t gid, uint32_t sid) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr || (packet->flags & PKT_REBUILT_STREAM) == 0) {
        return 0;
    }
    const StreamTracker* tracker = TrackerOfPacketData(tcp, packet);
    for (uint32_t i = 0; i < tracker->alert_count; i++) {
        if (tracker->alerts[i].gid == gid && tracker->alerts[i].sid == sid) {
            return -1;
        }
    }
    return 0;
}

// ---- Reassembly operations ----

void Stream5TcpChangeReassembly(StreamSession* session, uint8_t flush_policy, int8_t sides,
                                int8_t mode) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr) {
        return;
    }
    const std::pair<int8_t, StreamTracker*> named[] = {{SSN_DIR_CLIENT, &tcp->client},
                                                       {SSN_DIR_SERVER, &tcp->server}};
    for (auto [side, tracker] : named) {
        if ((sides & side) == 0) {
            continue;
        }
        if ((mode & STREAM_CHANGE_REASSEMBLY_IF_NONE) != 0) {
            if (tracker->flush_policy == STREAM_FLPOLICY_NONE) {
                Stream5TcpAssignTrackerFlushPolicy(tracker, flush_policy);
            }
        } else if ((mode & STREAM_CHANGE_REASSEMBLY_SET) != 0) {
            Stream5TcpAssignTrackerFlushPolicy(tracker, flush_policy);
        }
    }
}

int Stream5TcpReassemblingSides(StreamSession* session) {
    const TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr) {
        return 0;
    }
    return (Reassembles(&tcp->server) ? SSN_DIR_SERVER : 0) |
           (Reassembles(&tcp->client) ? SSN_DIR_CLIENT : 0);
}

int Stream5TcpSideFlushPolicy(StreamSession* session, int8_t side) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    const StreamTracker* tracker = tcp != nullptr ? TrackerOfSide(tcp, side, true) : nullptr;
    return tracker != nullptr ? tracker->flush_policy : 0;
}

int Stream5TcpSideInOrder(StreamSession* session, int8_t side) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr) {
        return 1;
    }
    if ((side & SSN_DIR_CLIENT) != 0 && HasGap(&tcp->server)) {
        return 0;
    }
    if ((side & SSN_DIR_SERVER) != 0 && HasGap(&tcp->client)) {
        return 0;
    }
    return 1;
}

int Stream5TcpSideGapState(StreamSession* session, int8_t side) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    const StreamTracker* tracker = tcp != nullptr ? TrackerOfSide(tcp, side, false) : nullptr;
    if (tracker == nullptr) {
        return 0;
    }
    return ((tracker->flags & TF_MISSING_PREV_PKT) != 0 ? 1 : 0) | (HasGap(tracker) ? 2 : 0);
}

int Stream5TcpSideLossState(StreamSession* session, int8_t side) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr) {
        return 0;
    }
    if ((side & SSN_DIR_CLIENT) != 0 && (tcp->server.flags & TF_PKT_MISSED) != 0) {
        return 1;
    }
    return (side & SSN_DIR_SERVER) != 0 && (tcp->client.flags & TF_PKT_MISSED) != 0 ? 1 : 0;
}

uint32_t Stream5TcpReadFlushPoint(StreamSession* session, int8_t side) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    const StreamTracker* tracker = tcp != nullptr ? TrackerOfSide(tcp, side, true) : nullptr;
    return tracker != nullptr ? tracker->flush_point : 0;
}

void Stream5TcpWriteFlushPoint(StreamSession* session, int8_t side, uint32_t flush_point) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    StreamTracker* tracker = tcp != nullptr ? TrackerOfSide(tcp, side, true) : nullptr;
    if (tracker != nullptr && flush_point != 0) {
        tracker->flush_point = flush_point;
    }
}
