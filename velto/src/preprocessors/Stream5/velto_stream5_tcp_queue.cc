// The TCP segment queue: every payload the state machine accepts is kept,
// with a copy of its whole captured packet, on the tracker of the endpoint
// that receives it, in sequence order and free of overlaps, until it is
// acknowledged and rebuilt into a stream packet.  Data that overlaps data
// already queued is resolved as the receiving host's operating system
// resolves it (the tracker's reassembly policy), so that the stream the
// engine inspects is the one the host sees.
//
// Costs: data that continues the tail is appended without a search; any
// other insertion point is searched from the nearer end of the queue, so
// nearly in-order data costs a comparison or two and the worst case is the
// queue's length (at most max_queued_segs).  One allocation per segment,
// its record and packet copy together, charged to stream5_mem_in_use
// (copy length + the record) and pruning other sessions when the memory
// cap is passed.
#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "decode_events.h"
#include "detect.h"
#include "messages_alloc.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "preprocessors/perf_base.h"
#include "stats.h"
#include "util_net.h"

namespace {

constexpr uint32_t kBitsPerByte = 8;

uint32_t Distance(uint32_t a, uint32_t b) {
    const int32_t difference = static_cast<int32_t>(a - b);
    return difference < 0 ? 0u - static_cast<uint32_t>(difference)
                          : static_cast<uint32_t>(difference);
}
uint32_t EndOf(const StreamSegment* segment) {
    return segment->seq + segment->size;
}

StreamTracker* OtherTracker(TcpSession* tcp, const StreamTracker* tracker) {
    return tracker == &tcp->client ? &tcp->server : &tcp->client;
}

// The packet being queued, with what the resolution of its overlaps has
// decided so far.
struct Insertion {
    StreamTracker* tracker;
    TcpSession* tcp;
    Packet* packet;
    const TcpPacketInfo* info;
    uint32_t seq;         // first byte of the payload
    uint32_t end;         // past its last byte
    uint32_t size;        // payload bytes
    uint32_t start;       // first byte not yet placed or given up
    uint32_t end_cut;     // bytes at the end the queue keeps instead
    StreamSegment* left;  // the segment new pieces are linked after
    bool placed;          // a piece was queued
    bool kept;            // a queued segment inside the new data was kept
};

void BadSegment(const Insertion& in) {
    Stream5TcpBadSegmentEvent(in.tracker->tcp_policy);
    stream5_stats.tcp_discards++;
}

// Queues the new data from `from` to `to` after the insertion's left
// segment, which it then becomes.
void QueuePiece(Insertion& in, uint32_t from, uint32_t to) {
    StreamSegment* added = nullptr;
    if (Stream5TcpAddSegment(in.tracker, in.packet, in.info->ts, in.tcp, in.size, from - in.seq,
                             in.end - to, from, in.left, &added) == 0) {
        in.left = added;
        in.placed = true;
    }
}

void CutBack(StreamTracker* tracker, StreamSegment* segment, uint32_t bytes) {
    segment->size -= bytes;
    tracker->seg_bytes_logical -= bytes;
}

void CutFront(StreamTracker* tracker, StreamSegment* segment, uint32_t bytes) {
    segment->seq += bytes;
    segment->data += bytes;
    segment->size -= bytes;
    tracker->seg_bytes_logical -= bytes;
    tracker->bytes_queued -= bytes;
}

void CountOverlap(StreamTracker* tracker) {
    stream5_stats.tcp_overlaps++;
    tracker->overlap_count++;
}

// The LAST policy's split of a queued segment that reaches past both ends
// of the new data: the part after it becomes a segment of its own, with
// its own copy of the packet.
void SplitAfter(Insertion& in, StreamSegment* left) {
    StreamTracker* tracker = in.tracker;
    const uint32_t bytes = EndOf(left) - in.end;
    auto* right = static_cast<StreamSegment*>(
        Stream5TcpAllocUnderMemcap(sizeof(StreamSegment) + left->copy_length, in.packet));
    *right = *left;
    right->packet_copy = reinterpret_cast<uint8_t*>(right + 1);
    memcpy(right->packet_copy, left->packet_copy, left->copy_length);
    right->frame = right->packet_copy;
    right->payload = right->packet_copy + (left->payload - left->packet_copy);
    right->data = right->packet_copy + (left->data - left->packet_copy) + (in.end - left->seq);
    right->seq = in.end;
    right->size = bytes;
    right->prev = left;
    right->next = left->next;
    if (left->next != nullptr) {
        left->next->prev = right;
    } else {
        tracker->seg_tail = right;
    }
    left->next = right;
    stream5_stats.tcp_streamsegs_created++;
    tracker->seg_count++;
    tracker->segs_queued++;
    tracker->seg_bytes_total += right->copy_length;
    tracker->seg_bytes_logical += bytes;
}

// The queued segment before the new data overlaps its front.  False when
// the new data is given up (a bad segment).
bool ResolveLeft(Insertion& in) {
    StreamSegment* left = in.left;
    if (left == nullptr || !SeqGt(EndOf(left), in.seq)) {
        return true;
    }
    StreamTracker* tracker = in.tracker;
    const uint32_t overlap = EndOf(left) - in.seq;
    CountOverlap(tracker);
    switch (tracker->reassembly_policy) {
        case STREAM_POLICY_SOLARIS:
        case STREAM_POLICY_HPUX11:
            if (SeqLt(EndOf(left), in.end)) {
                CutBack(tracker, left, overlap);
                break;
            }
            BadSegment(in);  // wholly covered: the queued data stays
            return false;
        case STREAM_POLICY_LAST:
            if (SeqGt(EndOf(left), in.end)) {
                SplitAfter(in, left);
            }
            CutBack(tracker, left, overlap);
            break;
        default:  // the queued data wins
            in.start = in.seq + overlap;
            if (!SeqGt(in.end, in.start)) {
                BadSegment(in);
                return false;
            }
            return true;
    }
    if (left->size == 0) {
        in.left = left->prev;
        Stream5TcpSegmentUnlink(tracker, left);
    }
    return true;
}

// A queued segment that reaches past the end of the new data.
void ResolveRightEdge(Insertion& in, StreamSegment* segment) {
    StreamTracker* tracker = in.tracker;
    const uint32_t overlap = in.end - segment->seq;
    CountOverlap(tracker);
    switch (tracker->reassembly_policy) {
        case STREAM_POLICY_FIRST:
        case STREAM_POLICY_SOLARIS:
        case STREAM_POLICY_HPUX11:
        case STREAM_POLICY_VISTA:
            in.end_cut = overlap;  // the queued data wins
            return;
        default:
            if (segment->seq == in.start && tracker->reassembly_policy != STREAM_POLICY_LAST) {
                in.start = EndOf(segment);  // the new data is wholly covered
                return;
            }
            CutFront(tracker, segment, overlap);
            return;
    }
}

// A queued segment with the new data's extent, its checksum and its bytes
// is the same data sent again: inspected once already, not queued again.
// The checksum alone is not trusted, as a sender can match it with other
// bytes.
bool IsRetransmission(const Insertion& in, const StreamSegment* segment) {
    const uint16_t checksum = ReadRaw16(in.packet->tcp_header + TCP_CHECKSUM_OFFSET);
    return segment->checksum == checksum && segment->seq == in.seq && segment->size == in.size &&
           memcmp(segment->data, in.packet->payload, in.size) == 0;
}

void TakeRetransmission(const Insertion& in, const StreamSegment* segment) {
    in.packet->preprocessor_mask = PREPROC_MASK_DROPPED;
    do_detect_content = 0;
    if (segment->blocked != 0 && RuntimePolicyIsInline()) {
        InlineDrop(in.packet);
    }
}

// What the policy does with a queued segment lying within the new data.
enum class Covered { kRemove, kKeep, kBad };

Covered ResolveCovered(const Insertion& in, const StreamSegment* segment) {
    const bool at_start = segment->seq == in.start;
    switch (in.tracker->reassembly_policy) {
        case STREAM_POLICY_OLD_LINUX:
        case STREAM_POLICY_LAST:
            return Covered::kRemove;
        case STREAM_POLICY_BSD:
        case STREAM_POLICY_WINDOWS:
        case STREAM_POLICY_MACOS:
        case STREAM_POLICY_WINDOWS2K3:
            return at_start ? Covered::kKeep : Covered::kRemove;
        case STREAM_POLICY_LINUX:
        case STREAM_POLICY_IRIX:
        case STREAM_POLICY_HPUX10:
            return at_start && EndOf(segment) == in.end ? Covered::kKeep : Covered::kRemove;
        case STREAM_POLICY_SOLARIS:
        case STREAM_POLICY_HPUX11:
            if (at_start && segment->size == in.size && in.left != nullptr &&
                in.start != EndOf(in.left)) {
                return Covered::kBad;
            }
            return Covered::kRemove;
        default:  // FIRST, WINDOWS VISTA
            return Covered::kKeep;
    }
}

// The queued segments from `segment` on that start inside the new data.
// False when the new data is given up (a retransmission or bad segment).
bool ResolveRight(Insertion& in, StreamSegment* segment) {
    StreamTracker* tracker = in.tracker;
    while (segment != nullptr && SeqLt(segment->seq, in.end)) {
        if (in.end - segment->seq < segment->size) {
            ResolveRightEdge(in, segment);
            return true;
        }
        CountOverlap(tracker);
        if (segment->seq == in.start && IsRetransmission(in, segment)) {
            TakeRetransmission(in, segment);
            return false;
        }
        StreamSegment* next = segment->next;
        switch (ResolveCovered(in, segment)) {
            case Covered::kBad:
                BadSegment(in);
                return false;
            case Covered::kRemove:
                Stream5TcpSegmentUnlink(tracker, segment);
                break;
            case Covered::kKeep:
                // The new data in the gap before the kept segment is
                // queued; the walk goes on after it.
                if (SeqLt(in.start, segment->seq)) {
                    QueuePiece(in, in.start, segment->seq);
                }
                if (SeqLt(in.start, EndOf(segment))) {
                    in.start = EndOf(segment);
                }
                in.left = segment;
                in.kept = true;
                break;
        }
        segment = next;
    }
    return true;
}

// The last queued segment before the new data, searched from the nearer
// end of the queue.
void FindLeft(Insertion& in) {
    StreamTracker* tracker = in.tracker;
    if (Distance(in.seq, tracker->seg_tail->seq) < Distance(in.seq, tracker->seg_head->seq)) {
        StreamSegment* left = tracker->seg_tail;
        while (left != nullptr && !SeqLt(left->seq, in.seq)) {
            left = left->prev;
        }
        in.left = left;
        return;
    }
    for (StreamSegment* segment = tracker->seg_head;
         segment != nullptr && SeqLt(segment->seq, in.seq); segment = segment->next) {
        in.left = segment;
    }
}

// New data that overlaps or precedes what is queued.
void InsertWithOverlaps(Insertion& in) {
    FindLeft(in);
    if (!ResolveLeft(in)) {
        return;
    }
    if (!ResolveRight(in, in.left != nullptr ? in.left->next : in.tracker->seg_head)) {
        return;
    }
    const uint32_t last = in.end - in.end_cut;
    if (SeqLt(in.start, last)) {
        QueuePiece(in, in.start, last);
    } else if (in.kept && !in.placed) {
        BadSegment(in);  // every byte is already queued
    } else if (!in.placed) {
        // Nothing is left: the add counts the discard (and checks the list).
        Stream5TcpAddSegment(in.tracker, in.packet, in.info->ts, in.tcp, in.size, in.size, 0,
                             in.start, in.left, nullptr);
    }
}

// Passing the overlap limit flushes both directions and raises 129:7.
void CheckOverlapLimit(const Insertion& in) {
    const Stream5TcpPolicy* policy = in.tracker->tcp_policy;
    if (policy->overlap_limit == 0 || in.tracker->overlap_count <= policy->overlap_limit) {
        return;
    }
    Packet* packet = in.packet;
    const uint32_t source = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
    const uint32_t destination = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    const uint16_t source_port = htons(packet->source_port);
    const uint16_t destination_port = htons(packet->destination_port);
    const uint32_t direction = packet->flags & (PKT_FROM_CLIENT | PKT_FROM_SERVER);
    const uint32_t other_direction = direction == PKT_FROM_CLIENT
                                         ? PKT_FROM_SERVER
                                         : (direction == PKT_FROM_SERVER ? PKT_FROM_CLIENT : 0);
    Stream5TcpFlushTracker(in.tcp, in.tracker, packet, source, destination, source_port,
                           destination_port, direction);
    Stream5TcpFlushTracker(in.tcp, OtherTracker(in.tcp, in.tracker), packet, destination, source,
                           destination_port, source_port, other_direction);
    Stream5TcpQueueEvents(policy, STREAM5_EVENT_EXCESSIVE_OVERLAP);
}

bool SmallSegmentIgnored(const Stream5TcpPolicy* policy, uint16_t port) {
    return (policy->small_seg_ignore[port / kBitsPerByte] & (1u << (port % kBitsPerByte))) != 0;
}

void CountSmallSegment(StreamTracker* tracker, const Packet* packet,
                       const Stream5TcpPolicy* policy) {
    if (policy->small_seg_count == 0 || packet->payload_size >= policy->small_seg_bytes ||
        SmallSegmentIgnored(policy, packet->destination_port)) {
        return;
    }
    if (++tracker->small_seg_count > policy->small_seg_count) {
        Stream5TcpQueueEvents(policy, STREAM5_EVENT_SMALL_SEGMENTS);
        tracker->small_seg_count = 0;
    }
}

void ReportQueueLimit(const char* format, uint32_t limit, uint32_t used, const TcpSession* tcp,
                      const StreamTracker* tracker) {
    const StreamSession* session = tcp->session;
    ReportInfo(format, static_cast<int>(limit), static_cast<int>(used),
               tracker == &tcp->client ? "client queue" : "server queue",
               ipv4_to_str(session->client_ip), ntohs(session->client_port),
               ipv4_to_str(session->server_ip), ntohs(session->server_port), session->session_state,
               session->session_flags);
}

// The policy's limits on what one tracker may hold; the first refusal of a
// session is reported.
bool OverQueueLimit(const StreamTracker* tracker, const TcpSession* tcp,
                    const Stream5TcpPolicy* policy) {
    const bool over_bytes =
        policy->max_queued_bytes != 0 && policy->max_queued_bytes < tracker->seg_bytes_total;
    const bool over_segs =
        policy->max_queued_segs != 0 && policy->max_queued_segs < tracker->seg_count + 1;
    if (!over_bytes && !over_segs) {
        return false;
    }
    StreamSession* session = tcp->session;
    if ((session->session_flags & SSNFLAG_LOGGED_QUEUE_FULL) == 0) {
        if (over_bytes) {
            ReportQueueLimit(
                "S5: Session exceeded configured max bytes to queue %d using %d bytes (%s). %s %d --> %s %d : LWstate 0x%x LWFlags 0x%x\n",
                policy->max_queued_bytes, tracker->seg_bytes_total, tcp, tracker);
        } else {
            ReportQueueLimit(
                "S5: Session exceeded configured max segs to queue %d using %d segs (%s). %s %d --> %s %d : LWstate 0x%x LWFlags 0x%x\n",
                policy->max_queued_segs, tracker->seg_count, tcp, tracker);
        }
        session->session_flags |= SSNFLAG_LOGGED_QUEUE_FULL;
    }
    return true;
}

// A corrupted list (a cycle) ends the program rather than a walk.
void CheckQueueLength(const StreamTracker* tracker) {
    uint32_t seen = 0;
    for (const StreamSegment* segment = tracker->seg_head; segment != nullptr;
         segment = segment->next) {
        if (++seen > tracker->seg_count) {
            ReportFatal("Circular list, WTF?\n");
        }
    }
}

// Urgent data of the segment: its offset from the payload, or 0.
uint16_t UrgentOffset(const StreamTracker* tracker, const Packet* packet) {
    const uint8_t* tcp = packet->tcp_header;
    if ((tcp[TCP_FLAGS_OFFSET] & TCP_FLAG_URG) == 0) {
        return 0;
    }
    const uint16_t pointer = ReadBe16(tcp + TCP_URGENT_OFFSET);
    if (pointer >= packet->payload_size || tracker->os_policy < STREAM_POLICY_FIRST ||
        tracker->os_policy > STREAM_POLICY_COUNT) {
        return 0;
    }
    if (tracker->os_policy == STREAM_POLICY_LINUX ||
        tracker->os_policy == STREAM_POLICY_OLD_LINUX) {
        return pointer == 0 ? 1 : pointer;
    }
    return pointer;
}

void Link(StreamTracker* tracker, StreamSegment* segment, StreamSegment* after) {
    segment->prev = after;
    segment->next = after != nullptr ? after->next : tracker->seg_head;
    if (segment->next != nullptr) {
        segment->next->prev = segment;
    } else {
        tracker->seg_tail = segment;
    }
    if (after != nullptr) {
        after->next = segment;
    } else {
        tracker->seg_head = segment;
    }
}

}  // namespace

void Stream5TcpQueueSegment(StreamTracker* tracker, TcpSession* tcp, Packet* packet,
                            const TcpPacketInfo* info, const Stream5TcpPolicy* policy) {
    constexpr uint32_t kBothSides = SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER;
    if ((policy->flags & STREAM5_TCP_NO_ASYNC_REASSEMBLY) != 0 &&
        (tcp->session->session_flags & kBothSides) != kBothSides) {
        return;
    }
    CountSmallSegment(tracker, packet, policy);
    if (OverQueueLimit(tracker, tcp, policy) || tracker->flush_policy == STREAM_FLPOLICY_IGNORE) {
        return;
    }
    Insertion in = {};
    in.tracker = tracker;
    in.tcp = tcp;
    in.packet = packet;
    in.info = info;
    in.seq = info->seq;
    in.size = packet->payload_size;
    in.end = in.seq + in.size;  // the data's end (a FIN's place is not data)
    in.start = in.seq;
    if (tracker->seg_head == nullptr) {
        if (tracker->flush_policy == STREAM_FLPOLICY_FOOTPRINT &&
            (tracker->tcp_policy->flags & STREAM5_TCP_NO_LARGE_PACKETS) != 0 &&
            in.size > 2 * tracker->flush_point) {
            return;
        }
        const int32_t before_base = static_cast<int32_t>(tracker->base_seq - in.seq);
        if (before_base > 0 && static_cast<uint32_t>(before_base) >= in.size) {
            return;  // every byte was flushed already
        }
        QueuePiece(in, in.seq, in.end);
        return;
    }
    if (in.seq == EndOf(tracker->seg_tail)) {
        in.left = tracker->seg_tail;
        QueuePiece(in, in.seq, in.end);
    } else {
        InsertWithOverlaps(in);
    }
    CheckOverlapLimit(in);
}

int Stream5TcpAddSegment(StreamTracker* tracker, Packet* packet, uint32_t timestamp,
                         TcpSession* tcp, uint32_t payload_size, uint32_t front_cut,
                         uint32_t end_cut, uint32_t seq, StreamSegment* after,
                         StreamSegment** added) {
    (void)tcp;
    const int64_t size = int64_t{payload_size} - front_cut - end_cut;
    const pcap_pkthdr* header = packet->capture_header;
    const size_t payload_offset = static_cast<size_t>(packet->payload - packet->frame);
    if (size <= 0 || payload_offset + payload_size > header->caplen) {
        stream5_stats.tcp_discards++;
        CheckQueueLength(tracker);
        return 1;
    }
    auto* segment = static_cast<StreamSegment*>(
        Stream5TcpAllocUnderMemcap(sizeof(StreamSegment) + header->caplen, packet));
    segment->header = *header;
    segment->packet_copy = reinterpret_cast<uint8_t*>(segment + 1);
    memcpy(segment->packet_copy, packet->frame, header->caplen);
    segment->frame = segment->packet_copy;
    segment->copy_length = header->caplen;
    segment->checksum = ReadRaw16(packet->tcp_header + TCP_CHECKSUM_OFFSET);
    segment->ts = timestamp;
    segment->payload = segment->packet_copy + payload_offset;
    segment->data = segment->payload + front_cut;
    segment->size = static_cast<uint32_t>(size);
    segment->seq = seq;
    segment->urgent_offset = UrgentOffset(tracker, packet);
    Link(tracker, segment, after);

    stream5_stats.tcp_streamsegs_created++;
    tracker->seg_count++;
    tracker->seg_bytes_logical += segment->size;
    tracker->segs_queued++;
    tracker->seg_bytes_total += segment->copy_length;
    tracker->bytes_queued += segment->size;
    packet->flags |= PKT_STREAM_INSERT;
    if (added != nullptr) {
        *added = segment;
    }
    return 0;
}

void* Stream5TcpAllocUnderMemcap(uint32_t size, Packet* packet) {
    stream5_mem_in_use += size;
    const Stream5GlobalConfig* global = stream5_running_config.global_config;
    if (global != nullptr && stream5_mem_in_use > global->memcap && tcp_session_cache != nullptr) {
        perf_base_stats.stream_faults++;
        auto* own = static_cast<StreamSession*>(packet->session);
        const auto now = static_cast<uint32_t>(packet->capture_header->ts.tv_sec);
        int pruned = SessionCachePrune(tcp_session_cache, now, own, 0);
        if (pruned == 0) {
            pruned = SessionCachePrune(tcp_session_cache, 0, own, 1);
        }
        packet_counters.tcp_memcap_prunes += static_cast<uint64_t>(pruned);
    }
    return ZeroAlloc(size);
}

void Stream5TcpSegmentFree(StreamSegment* segment) {
    stream5_mem_in_use -= segment->copy_length + static_cast<uint32_t>(sizeof(StreamSegment));
    free(segment);
    stream5_stats.tcp_streamsegs_released++;
}

uint32_t Stream5TcpSegmentUnlink(StreamTracker* tracker, StreamSegment* segment) {
    if (segment->prev != nullptr) {
        segment->prev->next = segment->next;
    } else {
        tracker->seg_head = segment->next;
    }
    if (segment->next != nullptr) {
        segment->next->prev = segment->prev;
    } else {
        tracker->seg_tail = segment->prev;
    }
    tracker->seg_bytes_logical -= segment->size;
    tracker->seg_bytes_total -= segment->copy_length;
    if (segment->used != 0) {
        stream5_stats.tcp_rebuilt_seqs_used++;
    }
    const uint32_t length = segment->copy_length;
    Stream5TcpSegmentFree(segment);
    tracker->seg_count--;
    return length;
}

void Stream5TcpPurgeAcked(TcpSession* tcp, StreamTracker* tracker, uint32_t seq) {
    if (tracker->seg_head == nullptr) {
        tracker->base_seq = seq;
        return;
    }
    uint32_t newest_ts = 0;
    while (tracker->seg_head != nullptr && SeqLt(tracker->seg_head->seq, seq)) {
        if (tracker->seg_head->ts > newest_ts) {
            newest_ts = tracker->seg_head->ts;
        }
        Stream5TcpSegmentUnlink(tracker, tracker->seg_head);
    }
    tracker->base_seq = seq;
    // Never back: data acknowledged mid-flight may have moved it on.
    if (SeqGt(seq, tracker->expected_seq)) {
        tracker->expected_seq = seq;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < tracker->alert_count; i++) {
        if (!SeqLt(ntohl(tracker->alerts[i].seq), seq)) {
            tracker->alerts[kept++] = tracker->alerts[i];
        }
    }
    tracker->alert_count = kept;
    StreamTracker* other = OtherTracker(tcp, tracker);
    if (SeqGt(newest_ts, other->ts_last)) {
        other->ts_last = newest_ts;
    }
}

void Stream5TcpBlockPacket(StreamSession* session, Packet* packet) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr || (packet->flags & PKT_REBUILT_STREAM) != 0 ||
        (packet->flags & PKT_STREAM_INSERT) == 0) {
        return;
    }
    StreamTracker* tracker = (packet->flags & PKT_FROM_SERVER) != 0 ? &tcp->client : &tcp->server;
    if (tracker->seg_head == nullptr) {
        return;
    }
    const uint32_t seq = ReadBe32(packet->tcp_header + TCP_SEQUENCE_OFFSET);
    StreamSegment* segment = nullptr;
    if (Distance(seq, tracker->seg_tail->seq) < Distance(seq, tracker->seg_head->seq)) {
        segment = tracker->seg_tail;
        while (segment != nullptr && SeqGt(segment->seq, seq)) {
            segment = segment->prev;
        }
    } else {
        segment = tracker->seg_head;
        while (segment != nullptr && SeqLt(segment->seq, seq)) {
            segment = segment->next;
        }
    }
    if (segment != nullptr && segment->seq == seq) {
        segment->blocked = 1;
    }
}

void Stream5TcpFreeSegments(StreamTracker* tracker) {
    while (tracker->seg_head != nullptr) {
        Stream5TcpSegmentUnlink(tracker, tracker->seg_head);
    }
}
