// Stand-in for the parts of stream reassembly not built yet:
// - TCP flushing: nothing is flushed, and the TCP bodies of the stream
//   interface's reassembly operations answer as for a session without
//   flushed data.  What the state machine and the queue hand them is only
//   counted in `tcp_reassembly_calls`.  Replaced by flushing.
#pragma once

#include <cstdint>

struct Packet;
struct StreamSession;
struct StreamTracker;
struct TcpSession;
struct pcap_pkthdr;

// What the TCP state machine and the queue handed flushing.
struct TcpReassemblyCalls {
    uint32_t flush_checks;     // Stream5TcpCheckFlush calls
    uint32_t tracker_flushes;  // Stream5TcpFlushTracker calls
    const StreamTracker* first_flushed;
    const StreamTracker* last_flushed;
    uint32_t side_flushes;  // Stream5TcpFlushSide calls
};
extern TcpReassemblyCalls tcp_reassembly_calls;

// ---- TCP flushing ----

// The clean-up's flush of what both trackers still hold (the stored packets
// decoded again and their data rebuilt and inspected).
void Stream5TcpFlushStoredData(StreamSession* session);
// After a packet, flushes the talker's tracker when its flush policy says
// enough acknowledged data is queued.
void Stream5TcpCheckFlush(TcpSession* tcp, StreamTracker* talker, Packet* packet);
// Rebuilds the tracker's acknowledged data into packets from the given
// endpoints (as in headers) with the direction flag; the bytes flushed.
int Stream5TcpFlushTracker(TcpSession* tcp, StreamTracker* tracker, Packet* packet, uint32_t source,
                           uint32_t destination, uint16_t source_port, uint16_t destination_port,
                           uint32_t direction);
// Flushes the client (1) or server (2) tracker at once.
void Stream5TcpFlushSide(StreamSession* session, Packet* packet, int8_t tracker);
int Stream5TcpWalkRebuiltPackets(StreamSession* session, Packet* packet,
                                 int (*callback)(const pcap_pkthdr*, const uint8_t*, void*),
                                 void* user_data);
int Stream5TcpWalkRebuiltSegments(StreamSession* session, Packet* packet,
                                  int (*callback)(const pcap_pkthdr*, const uint8_t*,
                                                  const uint8_t*, uint32_t, void*),
                                  void* user_data);
void Stream5TcpRememberAlert(StreamSession* session, Packet* packet, uint32_t gid, uint32_t sid);
int Stream5TcpAlreadyAlerted(StreamSession* session, Packet* packet, uint32_t gid, uint32_t sid);
void Stream5TcpChangeReassembly(StreamSession* session, uint8_t flush_policy, int8_t sides,
                                int8_t mode);
int Stream5TcpReassemblingSides(StreamSession* session);
int Stream5TcpSideFlushPolicy(StreamSession* session, int8_t side);
int Stream5TcpSideInOrder(StreamSession* session, int8_t side);
int Stream5TcpSideGapState(StreamSession* session, int8_t side);
int Stream5TcpSideLossState(StreamSession* session, int8_t side);
uint32_t Stream5TcpReadFlushPoint(StreamSession* session, int8_t side);
void Stream5TcpWriteFlushPoint(StreamSession* session, int8_t side, uint32_t flush_point);
