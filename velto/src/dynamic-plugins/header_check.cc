// The header-check option of converted library rules (see header_check.h).
//
// Each field code names where its value lives in the decoded packet and
// which test applies; the codes' high nibbles say which headers the field
// needs.  Multi-byte fields are read in network byte order.
#include "dynamic-plugins/header_check.h"

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "signature.h"

namespace {

// The record belongs to the library that registered the rule.
void KeepLibraryRecord(void*) {}

}  // namespace

constexpr RuleOptionDescriptor kHeaderCheckKind = {
    .keyword = nullptr,
    .kind = RULE_OPTION_TYPE_HEADER_CHECK,
    .kind_ops = {.hash = HeaderCheckOptionHash,
                 .compare = HeaderCheckOptionCompare,
                 .free_data = KeepLibraryRecord},
};

namespace {

constexpr uint16_t kNeedsIpv4 = 0x000F;
constexpr uint16_t kNeedsTcp = 0x00F0;
constexpr uint16_t kNeedsIcmp = 0xF000;

constexpr size_t kIpv4TosOffset = 1;
constexpr size_t kTcpAckOffset = 8;
constexpr size_t kTcpWindowOffset = 14;
constexpr size_t kIcmpTypeOffset = 0;
constexpr size_t kIcmpCodeOffset = 1;
constexpr size_t kIcmpIdOffset = 4;
constexpr size_t kIcmpSequenceOffset = 6;
constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmpEchoRequest = 8;
constexpr uint16_t kFragmentBits = 0xE000;
constexpr uint16_t kFragmentOffsetBits = 0x1FFF;

enum class Test { kValue, kBits, kOptions };

struct Field {
    Test test;
    uint32_t value;  // the value or bits read; unused for option tests
};

bool IsEcho(const Packet* packet) {
    uint8_t type = packet->icmp_header[kIcmpTypeOffset];
    return type == kIcmpEchoReply || type == kIcmpEchoRequest;
}

// The field of `code` in the packet; false for an unknown code or an ICMP
// id or sequence number of a message that is not an echo.
bool ReadField(const Packet* packet, const HeaderCheckOptionData* check, Field* field) {
    const uint8_t* ip = packet->ip_header;
    const uint8_t* tcp = packet->tcp_header;
    const uint8_t* icmp = packet->icmp_header;
    switch (check->field) {
        case HEADER_CHECK_IP_ID:
            *field = {Test::kValue, ReadBe16(ip + IPV4_ID_OFFSET)};
            return true;
        case HEADER_CHECK_IP_PROTO:
            *field = {Test::kValue, ip[IPV4_PROTOCOL_OFFSET]};
            return true;
        case HEADER_CHECK_IP_FRAGBITS:
            *field = {Test::kBits,
                      (ReadBe16(ip + IPV4_FRAGMENT_OFFSET) & kFragmentBits) & ~check->mask};
            return true;
        case HEADER_CHECK_IP_FRAG_OFFSET:
            *field = {Test::kValue, static_cast<uint32_t>(ReadBe16(ip + IPV4_FRAGMENT_OFFSET) &
                                                          kFragmentOffsetBits)};
            return true;
        case HEADER_CHECK_IP_OPTIONS:
        case HEADER_CHECK_TCP_OPTIONS:
            *field = {Test::kOptions, 0};
            return true;
        case HEADER_CHECK_IP_TTL:
            *field = {Test::kValue, ip[IPV4_TTL_OFFSET]};
            return true;
        case HEADER_CHECK_IP_TOS:
            *field = {Test::kValue, ip[kIpv4TosOffset]};
            return true;
        case HEADER_CHECK_TCP_ACK:
            *field = {Test::kValue, ReadBe32(tcp + kTcpAckOffset)};
            return true;
        case HEADER_CHECK_TCP_SEQ:
            *field = {Test::kValue, ReadBe32(tcp + TCP_SEQUENCE_OFFSET)};
            return true;
        case HEADER_CHECK_TCP_FLAGS:
            *field = {Test::kBits, tcp[TCP_FLAGS_OFFSET] & ~check->mask};
            return true;
        case HEADER_CHECK_TCP_WINDOW:
            *field = {Test::kValue, ReadBe16(tcp + kTcpWindowOffset)};
            return true;
        case HEADER_CHECK_ICMP_CODE:
            *field = {Test::kValue, icmp[kIcmpCodeOffset]};
            return true;
        case HEADER_CHECK_ICMP_TYPE:
            *field = {Test::kValue, icmp[kIcmpTypeOffset]};
            return true;
        case HEADER_CHECK_ICMP_ID:
            *field = {Test::kValue, ReadBe16(icmp + kIcmpIdOffset)};
            return IsEcho(packet);
        case HEADER_CHECK_ICMP_SEQ:
            *field = {Test::kValue, ReadBe16(icmp + kIcmpSequenceOffset)};
            return IsEcho(packet);
        default:
            return false;
    }
}

bool HasHeaders(const Packet* packet, uint16_t code) {
    if ((code & (kNeedsIpv4 | kNeedsTcp | kNeedsIcmp)) != 0 && packet->ip_header == nullptr) {
        return false;
    }
    if ((code & kNeedsTcp) != 0 && packet->tcp_header == nullptr) {
        return false;
    }
    return (code & kNeedsIcmp) == 0 || packet->icmp_header != nullptr;
}

}  // namespace

void HeaderCheckOptionSetup() {
    RegisterRuleOptionDescriptor(kHeaderCheckKind);
}

int HeaderCheckOptionEval(void* option_data, Packet* packet) {
    return HeaderCheckMatch(packet, static_cast<const HeaderCheckOptionData*>(option_data));
}

int HeaderCheckMatch(const Packet* packet, const HeaderCheckOptionData* check) {
    if (packet == nullptr || check == nullptr || !HasHeaders(packet, check->field)) {
        return 0;
    }
    Field field;
    if (!ReadField(packet, check, &field)) {
        return 0;
    }
    switch (field.test) {
        case Test::kValue:
            return HeaderCheckValueMatch(check->op, field.value, check->value);
        case Test::kBits:
            return HeaderCheckBitsMatch(check->value, check->op, field.value);
        case Test::kOptions:
            if (check->field == HEADER_CHECK_IP_OPTIONS) {
                return HeaderCheckOptionsMatch(check->value, check->op, packet->ip_options,
                                               packet->ip_option_count);
            }
            return HeaderCheckOptionsMatch(check->value, check->op, packet->tcp_options,
                                           packet->tcp_option_count);
    }
    return 0;
}

int HeaderCheckValueMatch(uint32_t op, uint32_t value, uint32_t check) {
    switch (op) {
        case HEADER_CHECK_EQ:
            return value == check;
        case HEADER_CHECK_NE:
            return value != check;
        case HEADER_CHECK_LT:
            return value < check;
        case HEADER_CHECK_GT:
            return value > check;
        case HEADER_CHECK_LE:
            return value <= check;
        case HEADER_CHECK_GE:
            return value >= check;
        case HEADER_CHECK_AND:
            return (value & check) != 0;
        case HEADER_CHECK_XOR:
            return (value ^ check) != 0;
        default:
            return 0;
    }
}

int HeaderCheckBitsMatch(uint32_t check, uint32_t op, uint32_t bits) {
    switch (op) {
        case HEADER_CHECK_EQ:
            return bits == check;
        case HEADER_CHECK_ALL_BITS:
            return (bits & check) == check;
        case HEADER_CHECK_ANY_BITS:
            return (bits & check) != 0;
        case HEADER_CHECK_NO_BITS:
            return (bits & check) == 0;
        default:
            return 0;
    }
}

int HeaderCheckOptionsMatch(uint32_t code, uint32_t op, const PacketOption* options, int count) {
    bool present = false;
    for (int i = 0; i < count && !present; i++) {
        present = options[i].code == code;
    }
    switch (op) {
        case HEADER_CHECK_OPTION_PRESENT:
            return present;
        case HEADER_CHECK_OPTION_ABSENT:
            return !present;
        default:
            return 0;
    }
}

uint32_t HeaderCheckOptionHash(const void* data) {
    const auto* check = static_cast<const HeaderCheckOptionData*>(data);
    const uint32_t words[] = {check->field, check->op, check->value, check->mask, check->flags};
    return OptionDataHash(words, 5);
}

int HeaderCheckOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const HeaderCheckOptionData*>(a);
    const auto* right = static_cast<const HeaderCheckOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    bool equal = left->field == right->field && left->op == right->op &&
                 left->value == right->value && left->mask == right->mask &&
                 left->flags == right->flags;
    return equal ? 0 : 1;
}
