// The fragbits rule option: tests the reserved, don't-fragment and
// more-fragments bits of the IPv4 header, exactly or as all, any or none of
// the given bits.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

enum BitsMode : uint8_t {
    BITS_MODE_EXACT = 0,
    BITS_MODE_ALL = 1,
    BITS_MODE_ANY = 2,
    BITS_MODE_NONE = 3
};

inline constexpr uint16_t FRAGBIT_RESERVED = 0x8000;
inline constexpr uint16_t FRAGBIT_DONT_FRAGMENT = 0x4000;
inline constexpr uint16_t FRAGBIT_MORE_FRAGMENTS = 0x2000;
inline constexpr uint16_t FRAGBITS_MASK = 0xE000;

struct FragBitsOptionData {
    uint8_t mode;   // BitsMode
    uint16_t bits;  // network byte order
};

void FragBitsOptionSetup();
// Refuses a second fragbits in a rule; parse errors are fatal.
void FragBitsOptionInit(char* args, OptTreeNode* rule, int protocol);
void FragBitsOptionParse(const char* args, FragBitsOptionData* data);
int FragBitsOptionEval(void* option_data, Packet* packet);
uint32_t FragBitsOptionHash(const void* data);
int FragBitsOptionCompare(const void* a, const void* b);
// The bit test shared with the TCP flags option: `field` holds the packet's
// bits of interest only.
bool BitsModeMatch(uint8_t mode, uint32_t field, uint32_t bits);
