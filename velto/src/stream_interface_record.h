/* The stream interface record and the types its slots use, in plain C:
 * outside libraries receive the record (the preprocessor record's
 * streamInterface slot) and call its slots by position, so they compile
 * against this header.  The offsets are checked in stream_api.h, which
 * describes each operation. */
#ifndef VELTO_STREAM_INTERFACE_RECORD_H
#define VELTO_STREAM_INTERFACE_RECORD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct Packet;
struct pcap_pkthdr;

// A session's flowbits: bit i is bit (7 - i % 8) of byte i / 8.  The byte
// buffer follows the record in the same pool element; all bits are clear
// when the session is made, and the storage lives exactly as long as it.
typedef struct FlowbitsArray {
    uint8_t* bits;
    uint32_t byte_count;
    uint32_t bit_count;
} FlowbitsArray;

// Frees application data when its session goes or the data is replaced.
typedef void (*StreamAppDataFree)(void* data);
// One stored segment of a rebuilt packet: its own capture header and bytes.
typedef int (*StreamPacketCallback)(const struct pcap_pkthdr* header, const uint8_t* packet,
                                    void* user_data);
// The same with the segment's payload and sequence number; 0 goes on.
typedef int (*StreamSegmentCallback)(const struct pcap_pkthdr* header, const uint8_t* packet,
                                     const uint8_t* payload, uint32_t sequence, void* user_data);

typedef struct StreamInterface {
    int32_t version;
    int (*alertMidstreamDrops)(void);
    void (*setClientEndpoint)(void* session, int8_t side, uint32_t address, uint16_t port);
    int (*markPacketDirection)(struct Packet* packet);
    void (*haltInspection)(void* session, struct Packet* packet, int8_t side);
    int (*anticipateSession)(uint32_t address1, uint16_t port1, uint32_t address2, uint16_t port2,
                             uint8_t protocol, int8_t side, uint8_t flags);
    void (*continueInspection)(void* session, int8_t side);
    void (*blockDirections)(void* session, int8_t sides);
    void (*blockPacket)(struct Packet* packet);
    void (*attachAppData)(void* session, uint32_t id, void* data, StreamAppDataFree free_data);
    void* (*findAppData)(void* session, uint32_t id);
    uint32_t (*addFlagBits)(void* session, uint32_t bits);
    uint32_t (*readFlagBits)(void* session);
    int (*flushOnAlert)(struct Packet* packet);
    int (*flushOnResponse)(struct Packet* packet);
    int (*walkRebuiltPackets)(struct Packet* packet, StreamPacketCallback callback,
                              void* user_data);
    int (*walkRebuiltSegments)(struct Packet* packet, StreamSegmentCallback callback,
                               void* user_data);
    int (*rememberAlert)(void* session, struct Packet* packet, uint32_t gid, uint32_t sid);
    int (*alreadyAlerted)(void* session, struct Packet* packet, uint32_t gid, uint32_t sid);
    struct FlowbitsArray* (*sessionFlowbits)(struct Packet* packet);
    int (*changeReassembly)(void* session, uint8_t flush_policy, int8_t sides, int8_t mode);
    int (*reassemblingSides)(void* session);
    int (*sideFlushPolicy)(void* session, int8_t side);
    int (*sideInOrder)(void* session, int8_t side);
    int (*sideGapState)(void* session, int8_t side);
    int (*sideLossState)(void* session, int8_t side);
    void (*markPortFilter)(uint8_t protocol, uint16_t port, uint8_t status, uint32_t policy_id,
                           uint32_t parsing);
    uint32_t (*readFlushPoint)(void* session, int8_t side);
    void (*writeFlushPoint)(void* session, int8_t side, uint32_t flush_point);
} StreamInterface;

#ifdef __cplusplus
}
#endif

#endif /* VELTO_STREAM_INTERFACE_RECORD_H */
