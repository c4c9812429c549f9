// Back Orifice detection: recognises the UDP datagrams of the Back Orifice
// remote-control trojan without knowing their 16-bit key, and raises events
// of generator 105 for client traffic, server traffic and datagrams whose
// enciphered length would overrun a buffer; on an inline policy it can drop
// them.
//
// Configuration: `preprocessor bo: [noalert { CLASS ... }] [drop { CLASS
// ... }]` with the classes `general`, `client`, `server` and
// `velto_attack`, once per policy.  At the first `bo` line the magic of
// every datagram is enciphered once under each of the 65536 keys into two
// process-wide tables (512 KiB, kept to process exit); per UDP datagram at
// most three keys are tried, each usually rejected by one 16-bit
// comparison.  Nothing is kept between packets.
#pragma once

#include <cstdint>

struct Packet;

// Generator and signatures of the events.
inline constexpr uint32_t GENERATOR_SPP_BO = 105;
inline constexpr uint32_t BO_TRAFFIC_DETECT = 1;
inline constexpr uint32_t BO_CLIENT_TRAFFIC_DETECT = 2;
inline constexpr uint32_t BO_SERVER_TRAFFIC_DETECT = 3;
inline constexpr uint32_t BO_VELTO_BUFFER_ATTACK = 4;

// Class bits of the noalert and drop masks.
inline constexpr uint32_t BO_CLASS_GENERAL = 0x1;
inline constexpr uint32_t BO_CLASS_CLIENT = 0x2;
inline constexpr uint32_t BO_CLASS_SERVER = 0x4;
inline constexpr uint32_t BO_CLASS_VELTO_ATTACK = 0x8;

struct BackOrificeConfig {
    uint32_t noalert;  // classes whose event is not raised
    uint32_t drop;     // classes whose packet is dropped on an inline policy
};

// The keys whose enciphered magic begins with one pair of bytes: at most
// three, in increasing order, `count` of the slots filled.
inline constexpr int BO_CANDIDATE_SLOTS = 3;
struct BackOrificeCandidates {
    uint16_t seeds[BO_CANDIDATE_SLOTS];
    uint8_t count;
};

void BackOrificeRegister();
void BackOrificeConfigure(char* args);
void BackOrificeProcess(Packet* packet, void* context);
void BackOrificeCleanExit(int signal, void* data);

// The key tables, built on the first configuration (or by this call, which
// rebuilds them): the candidates of the first two enciphered bytes, and the
// enciphered bytes 6 and 7 of each key.
void BackOrificeBuildKeyTables();
const BackOrificeCandidates& BackOrificeCandidateRow(uint16_t first_two_bytes);
uint16_t BackOrificeCheckWord(uint16_t seed);
// The configuration of a policy, or nullptr.
const BackOrificeConfig* BackOrificePolicyConfig(uint32_t policy_id);
