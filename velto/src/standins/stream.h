// Stand-in for the parts of stream reassembly not built yet:
// - The stream_size rule option: its set-up registers nothing.  Replaced by
//   the session-aware rule options.
// - The TCP segment queue and TCP flushing: nothing is ever queued, so a
//   tracker's queue is always empty, nothing is flushed, and the TCP bodies
//   of the stream interface's reassembly operations answer as for a session
//   without queued data.  Replaced by the segment queue and by flushing.
#pragma once

#include <cstdint>

struct Packet;
struct StreamSession;
struct StreamTracker;
struct pcap_pkthdr;

void StreamSizeSetup();

// ---- TCP segment queue ----

// Frees every segment queued on the tracker.
void Stream5TcpFreeSegments(StreamTracker* tracker);
// Marks the queued segment that holds the packet as blocked.
void Stream5TcpBlockSegment(StreamSession* session, Packet* packet);

// ---- TCP flushing ----

// The clean-up's flush of what both trackers still hold (the stored packets
// decoded again and their data rebuilt and inspected).
void Stream5TcpFlushStoredData(StreamSession* session);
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
