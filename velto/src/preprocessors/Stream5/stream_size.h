// The stream_size rule option: compares how many bytes the client, the
// server, either or both sides of a TCP session have sent so far with a
// number.  Defined by stream tracking through the registry of preprocessor
// rule options (detection-plugins/vp_preprocopt.h), once for every policy
// that configures TCP, and read live from the session's two trackers.
//
// A side's count is (next_seq - isn) modulo 2^32: a side that sent only its
// SYN counts 2, a SYN and N bytes in order N + 1, and a side whose sequence
// numbers wrap past 2^32 keeps counting from where it was.  A count of 2^31
// or more (next_seq before isn: a side not heard since its SYN) reads 0.
#pragma once

#include <cstdint>

struct Packet;

// StreamSizeData::operation (a u8 value held in a 32-bit field).
enum StreamSizeOperation : uint32_t {
    STREAM_SIZE_LT = 1,
    STREAM_SIZE_GT = 2,
    STREAM_SIZE_EQ = 3,
    STREAM_SIZE_LE = 4,
    STREAM_SIZE_GE = 5,
    STREAM_SIZE_NE = 6,
};

// StreamSizeData::direction.
enum StreamSizeDirection : uint8_t {
    STREAM_SIZE_EITHER = 0,
    STREAM_SIZE_CLIENT = 1,
    STREAM_SIZE_SERVER = 2,
    STREAM_SIZE_BOTH = 3,
};

struct StreamSizeData {
    uint32_t operation;  // StreamSizeOperation
    uint32_t size;
    uint8_t direction;  // StreamSizeDirection
};

// Registers the option in the policy being parsed.
void StreamSizeSetup();
// "DIRECTION,OPERATOR,SIZE" into *data; 0.  Every error ends the program
// with the configuration file and line.
int StreamSizeInit(char* keyword, char* args, void** data);
// 1 when the packet's TCP session has sent as the data asks, else 0 (also
// for packets without a TCP session).
int StreamSizeEval(Packet* packet, const uint8_t** cursor, void* data);
// count OPERATOR size, unsigned; 0 for an unknown operator.
int StreamSizeCompare(uint32_t count, uint32_t size, uint32_t operation);
void StreamSizeFree(void* data);
