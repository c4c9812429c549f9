// The asn1 rule option: decodes the payload as BER from a fixed or
// cursor-relative offset and looks for encodings built to break parsers (a
// BIT STRING with more unused bits than content, an over-long decimal REAL,
// declared lengths at or above a limit), or prints the decoded tree.
// Asn1OptionDetect also serves outside detection libraries, which pass their
// own record (the same layout) and cursor.
#pragma once

#include <cstddef>
#include <cstdint>

struct ASN1_TYPE;
struct OptTreeNode;
struct Packet;

// Asn1OptionData::offset_type.
inline constexpr uint32_t ASN1_OFFSET_NONE = 0;
inline constexpr uint32_t ASN1_OFFSET_ABSOLUTE = 1;
inline constexpr uint32_t ASN1_OFFSET_RELATIVE = 2;

extern "C" {
// Seven 32-bit words, shared with outside detection libraries.
struct Asn1OptionData {
    uint32_t bitstring_overflow;  // 1: check
    uint32_t double_overflow;     // 1: check
    uint32_t print;               // 1: print the tree
    uint32_t oversize_set;        // 1: check lengths against oversize_length
    uint32_t oversize_length;
    int32_t offset;
    uint32_t offset_type;  // ASN1_OFFSET_*
};
}
static_assert(offsetof(Asn1OptionData, bitstring_overflow) == 0);
static_assert(offsetof(Asn1OptionData, double_overflow) == 4);
static_assert(offsetof(Asn1OptionData, print) == 8);
static_assert(offsetof(Asn1OptionData, oversize_set) == 12);
static_assert(offsetof(Asn1OptionData, oversize_length) == 16);
static_assert(offsetof(Asn1OptionData, offset) == 20);
static_assert(offsetof(Asn1OptionData, offset_type) == 24);
static_assert(sizeof(Asn1OptionData) == 28);

void Asn1OptionSetup();
// Any number per rule; relative when the offset is.
void Asn1OptionInit(char* args, OptTreeNode* rule, int protocol);
void Asn1OptionParse(const char* args, Asn1OptionData* data);
// 1 when Asn1OptionDetect finds something in the payload (never the
// decoded buffer), else 0.
int Asn1OptionEval(void* option_data, Packet* packet);
// 1 when the selected checks find something in [data, data + size) from the
// record's offset (relative: from `cursor`, which must lie inside), else 0.
int Asn1OptionDetect(const uint8_t* data, uint16_t size, const Asn1OptionData* option,
                     const uint8_t* cursor);

// Node checks for asn1_traverse: 1 when the node is a finding.  `user` of
// the oversize check points at the uint32_t limit.
int Asn1CheckBitstringOverflow(ASN1_TYPE* node, void* user);
int Asn1CheckDoubleOverflow(ASN1_TYPE* node, void* user);
int Asn1CheckOversizeLength(ASN1_TYPE* node, void* user);

uint32_t Asn1OptionHash(const void* data);
int Asn1OptionCompare(const void* a, const void* b);
