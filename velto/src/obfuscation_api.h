// The interface of the payload obfuscation map, as every layer and the
// loaded libraries reach it: the operations record, the results and limits,
// and the two process-wide pointers (defined with the engine's other
// process-wide state in velto_globals.cc).  The map itself belongs to the
// outputs (obfuscation.h, obfuscation.cc); the driver points
// `obfuscation_api` at its operations at start-up (InstallEngineHooks).
//
// Preprocessors (in practice loaded preprocessor libraries) add ranges while
// a packet is on its road; the detection engine resets the map before every
// captured packet is preprocessed, so no range outlives the packet road it
// was added on.
#pragma once

#include <cstddef>
#include <cstdint>

struct Packet;
struct pcap_pkthdr;

// Length of an entry that masks everything from its offset to the end of the
// payload.
inline constexpr uint16_t OBFUSCATE_TO_END = 0xFFFF;

// Results of addEntry.
inline constexpr int OBF_ADDED = 0;
inline constexpr int OBF_NO_PACKET = 1;
inline constexpr int OBF_MAP_FULL = 2;

// Capacity of the map.
inline constexpr int OBF_MAX_ENTRIES = 512;
inline constexpr int OBF_MAX_TO_END_ENTRIES = 8;
inline constexpr int OBF_MAX_RANGED_ENTRIES = OBF_MAX_ENTRIES - OBF_MAX_TO_END_ENTRIES;

extern "C" {

// A writer's chunk function: bytes to copy unchanged (`bytes` set), or
// `length` copies of `fill` (`bytes` nullptr).  `header` is set only for the
// chunk of a frame's headers.  0 goes on, anything else stops the walk.
typedef int (*ObfuscationCallback)(const pcap_pkthdr* header, const uint8_t* bytes, uint16_t length,
                                   uint8_t fill, void* user_data);

struct PayloadObfuscationApi {
    // Empties the map.
    void (*resetObfuscationEntries)(void);
    // Adds a range of the packet's payload (offset from the payload start;
    // OBFUSCATE_TO_END for the rest of the payload) and marks the packet:
    // OBF_ADDED, OBF_NO_PACKET, or OBF_MAP_FULL with nothing added.  A
    // second end-of-payload entry of a packet keeps the smaller offset.
    int (*addObfuscationEntry)(Packet* packet, uint16_t offset, uint16_t length, uint8_t fill);
    // 1 when the packet's payload must be masked, else 0.
    int (*payloadObfuscationRequired)(Packet* packet);
    // Hands the frame's headers, then the masked payload, to the callback:
    // 0 done, 1 not applicable or stopped by the callback.
    int (*obfuscatePacket)(Packet* packet, ObfuscationCallback callback, void* user_data);
    // The same over the segments of a rebuilt stream packet, each segment's
    // headers and then its masked payload: 0 done, 1 not applicable (also
    // while stream tracking is not configured) or stopped.
    int (*obfuscatePacketStreamSegments)(Packet* packet, ObfuscationCallback callback,
                                         void* user_data);
    // A new copy of the masked payload (release with free) and its length:
    // 0, or 1 with *payload nullptr and *length 0.  Copies longer than 65435
    // bytes cannot be made.
    int (*getObfuscatedPayload)(Packet* packet, uint8_t** payload, uint16_t* length);
    // Reports every entry through ReportInfo, sorted first when `sorted`.
    void (*printObfuscationMap)(int sorted);
};

}  // extern "C"

static_assert(offsetof(PayloadObfuscationApi, addObfuscationEntry) == 8);
static_assert(offsetof(PayloadObfuscationApi, getObfuscatedPayload) == 40);
static_assert(sizeof(PayloadObfuscationApi) == 56);

// The one table of map operations; set by the driver for the whole run.
extern PayloadObfuscationApi* obfuscation_api;

// The walk over the segments of a rebuilt stream packet (the stream
// interface's Stream5WalkRebuiltSegments): the callback gets each segment's
// capture header, frame, payload start and sequence number and returns 0 to
// go on; the walk returns -1 when a callback refused or there is nothing to
// walk.  nullptr while stream tracking offers none; stream reassembly sets
// it when it publishes its interface, tests set a fake.
typedef int (*ObfuscationSegmentFn)(const pcap_pkthdr* header, const uint8_t* frame,
                                    const uint8_t* payload, uint32_t sequence, void* user_data);
using ObfuscationSegmentWalk = int (*)(Packet* packet, ObfuscationSegmentFn callback,
                                       void* user_data);
extern ObfuscationSegmentWalk obfuscation_segment_walk;
