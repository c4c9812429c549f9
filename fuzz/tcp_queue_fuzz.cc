// Fuzz target of the TCP segment queue: random segment sequences queued on
// one tracker under the reassembly policy the input's first byte chooses,
// with sequence numbers around the 2^32 wrap and purges in between.
//
// Record (4 bytes): bytes 0-1 the segment's start as an offset from the
// base (bit 15 set: purge up to that offset instead), byte 2 its length,
// byte 3 its data byte and, through the checksum, whether it repeats one.
//
// Beyond the sanitizers, after every record the queue must be ordered and
// free of overlaps, its counters must match its segments and the stream
// memory must equal what the segments hold; after the input the queue is
// freed and no memory may be left.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pcap/pcap.h>

#include "decode.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"

namespace {

constexpr size_t kRecord = 4;
constexpr size_t kHeaders = 54;  // Ethernet, IPv4, TCP without options
constexpr size_t kTcpAt = 34;
constexpr uint32_t kBase = 0xFFFFF800u;  // offsets up to 32767 cross the wrap
constexpr uint16_t kPurge = 0x8000;

void CheckQueue(const StreamTracker& tracker) {
    uint32_t count = 0, logical = 0, total = 0;
    const StreamSegment* previous = nullptr;
    for (const StreamSegment* s = tracker.seg_head; s != nullptr; s = s->next) {
        if (s->prev != previous || s->size == 0 ||
            (previous != nullptr &&
             static_cast<int32_t>(previous->seq + previous->size - s->seq) > 0) ||
            s->data < s->packet_copy || s->data + s->size > s->packet_copy + s->copy_length) {
            abort();
        }
        count++;
        logical += s->size;
        total += s->copy_length;
        previous = s;
    }
    if (tracker.seg_tail != previous || tracker.seg_count != count ||
        tracker.seg_bytes_logical != logical || tracker.seg_bytes_total != total ||
        stream5_mem_in_use != total + count * sizeof(StreamSegment)) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static Stream5TcpPolicy* policy =
        static_cast<Stream5TcpPolicy*>(calloc(1, sizeof(Stream5TcpPolicy)));
    StreamSession session{};
    session.protocol = IP_PROTOCOL_TCP;
    session.session_flags = SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER;
    TcpSession tcp{};
    tcp.session = &session;
    session.protocol_data = nullptr;
    StreamTracker& tracker = tcp.server;
    tracker.tcp_policy = policy;
    tracker.flush_policy = STREAM_FLPOLICY_FOOTPRINT;
    tracker.reassembly_policy = static_cast<uint16_t>(data[0] % STREAM_POLICY_COUNT + 1);
    tracker.os_policy = tracker.reassembly_policy;
    tracker.base_seq = kBase;
    tcp.client.tcp_policy = policy;

    std::vector<uint8_t> frame(kHeaders + 255);
    pcap_pkthdr header{};
    for (size_t at = 1; at + kRecord <= size; at += kRecord) {
        const uint8_t* record = data + at;
        const uint16_t offset = static_cast<uint16_t>(record[0] << 8 | record[1]);
        if ((offset & kPurge) != 0) {
            Stream5TcpPurgeAcked(&tcp, &tracker, kBase + (offset & ~kPurge));
            CheckQueue(tracker);
            continue;
        }
        const uint8_t length = record[2];
        memset(frame.data(), 0, kHeaders);
        memset(frame.data() + kHeaders, record[3], length);
        // Equal records carry equal checksums; the bytes decide the rest.
        frame[kTcpAt + 16] = record[2];
        frame[kTcpAt + 17] = static_cast<uint8_t>(record[3] & 0xF0);
        header.caplen = header.len = static_cast<uint32_t>(kHeaders + length);
        Packet packet{};
        packet.capture_header = &header;
        packet.frame = frame.data();
        packet.tcp_header = frame.data() + kTcpAt;
        packet.payload = frame.data() + kHeaders;
        packet.payload_size = length;
        packet.flags = PKT_FROM_CLIENT;
        TcpPacketInfo info{};
        info.seq = kBase + offset;
        info.end_seq = info.seq + length;
        if (length > 0) {
            Stream5TcpQueueSegment(&tracker, &tcp, &packet, &info, policy);
        }
        CheckQueue(tracker);
    }
    Stream5TcpFreeSegments(&tracker);
    if (stream5_mem_in_use != 0) {
        abort();
    }
    return 0;
}
