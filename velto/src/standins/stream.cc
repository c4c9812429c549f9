// Stand-in for TCP flushing (see stream.h).
#include "standins/stream.h"

TcpReassemblyCalls tcp_reassembly_calls = {};

void Stream5TcpFlushStoredData(StreamSession*) {}
void Stream5TcpCheckFlush(TcpSession*, StreamTracker*, Packet*) {
    tcp_reassembly_calls.flush_checks++;
}
int Stream5TcpFlushTracker(TcpSession*, StreamTracker* tracker, Packet*, uint32_t, uint32_t,
                           uint16_t, uint16_t, uint32_t) {
    if (tcp_reassembly_calls.tracker_flushes++ == 0) {
        tcp_reassembly_calls.first_flushed = tracker;
    }
    tcp_reassembly_calls.last_flushed = tracker;
    return 0;
}
void Stream5TcpFlushSide(StreamSession*, Packet*, int8_t) {
    tcp_reassembly_calls.side_flushes++;
}
int Stream5TcpWalkRebuiltPackets(StreamSession*, Packet*,
                                 int (*)(const pcap_pkthdr*, const uint8_t*, void*), void*) {
    return 0;
}
int Stream5TcpWalkRebuiltSegments(StreamSession*, Packet*,
                                  int (*)(const pcap_pkthdr*, const uint8_t*, const uint8_t*,
                                          uint32_t, void*),
                                  void*) {
    return -1;
}
void Stream5TcpRememberAlert(StreamSession*, Packet*, uint32_t, uint32_t) {}
int Stream5TcpAlreadyAlerted(StreamSession*, Packet*, uint32_t, uint32_t) {
    return 0;
}
void Stream5TcpChangeReassembly(StreamSession*, uint8_t, int8_t, int8_t) {}
int Stream5TcpReassemblingSides(StreamSession*) {
    return 0;
}
int Stream5TcpSideFlushPolicy(StreamSession*, int8_t) {
    return 0;
}
int Stream5TcpSideInOrder(StreamSession*, int8_t) {
    return 1;
}
int Stream5TcpSideGapState(StreamSession*, int8_t) {
    return 0;
}
int Stream5TcpSideLossState(StreamSession*, int8_t) {
    return 0;
}
uint32_t Stream5TcpReadFlushPoint(StreamSession*, int8_t) {
    return 0;
}
void Stream5TcpWriteFlushPoint(StreamSession*, int8_t, uint32_t) {}
