// Inline payload replacement (see vp_replace.h): the replacement text, the
// pending queue and its application with the checksum updates.
#include "detection-plugins/vp_replace.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_option_parse.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "signature.h"
#include "wire.h"

namespace {

// Outside a hex block, characters from here to kLastLiteral stand for
// themselves.
constexpr int kFirstLiteral = 31;
constexpr int kLastLiteral = 126;
constexpr char kQuote = '"';
constexpr char kEscape = '\\';
constexpr char kHexBlock = '|';

constexpr size_t kTcpChecksumOffset = 16;
constexpr size_t kIcmpChecksumOffset = 2;
constexpr size_t kIpv4ChecksumOffset = 10;
constexpr uint8_t kIpv4LengthMask = 0x0F;
constexpr uint16_t kUdpNoChecksum = 0;
constexpr uint16_t kUdpChecksumForZero = 0xFFFF;

struct PendingReplacement {
    const uint8_t* bytes;  // the content record's
    uint32_t length;
    int32_t offset;
    const uint8_t* buffer;  // the start of the buffer `offset` counts in
};

PendingReplacement pending[REPLACE_QUEUE_MAX];
int pending_count = 0;

[[noreturn]] void ReplaceFatal(const char* message) {
    ReportParseFatal(PositionLayout::kParenArrow, "%s\n", message);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return toupper(static_cast<unsigned char>(c)) - 'A' + 10;
}

// Turns the text between the quotes into bytes (at most REPLACE_BYTES_MAX).
// A backslash makes the next character literal; `|` opens and closes a
// block of hex digit pairs, blanks skipped, a lone digit at its end dropped.
uint32_t DecodeReplacement(const char* text, size_t length, uint8_t* out) {
    uint32_t count = 0;
    bool hex = false;
    bool escaped = false;
    int high_digit = -1;
    for (size_t i = 0; i < length; i++) {
        const char c = text[i];
        int byte = -1;
        if (escaped) {
            escaped = false;
            byte = static_cast<unsigned char>(c);
        } else if (c == kEscape) {
            escaped = true;
        } else if (c == kHexBlock) {
            hex = !hex;
            high_digit = -1;
        } else if (hex) {
            if (isxdigit(static_cast<unsigned char>(c))) {
                if (high_digit < 0) {
                    high_digit = HexValue(c);
                } else {
                    byte = high_digit * 16 + HexValue(c);
                    high_digit = -1;
                }
            } else if (c != ' ') {
                ReportParseFatal(
                    PositionLayout::kParenArrow,
                    "Replace found \"%c\"(0x%X) in your binary buffer.  Valid hex values only please! (0x0 -0xF) Position: %d\n",
                    c, static_cast<unsigned char>(c), static_cast<int>(i));
            }
        } else if (c >= kFirstLiteral && c <= kLastLiteral) {
            byte = static_cast<unsigned char>(c);
        } else {
            ReplaceFatal(
                "Replace found character value out of range, only hex characters allowed in binary content buffers");
        }
        if (byte >= 0) {
            if (count == REPLACE_BYTES_MAX) {
                ReportParseFatal(
                    PositionLayout::kParenArrow,
                    "Replace buffer overflow, make a smaller pattern please! (Max size = %d)\n",
                    static_cast<int>(REPLACE_BYTES_MAX));
            }
            out[count++] = static_cast<uint8_t>(byte);
        }
    }
    if (escaped) {
        ReplaceFatal("Replace backslash escape is not completed");
    }
    if (hex) {
        ReplaceFatal("Replace hexmode is not completed");
    }
    return count;
}

ContentOptionData* LastPlainContent(OptTreeNode* rule) {
    auto* content = static_cast<ContentOptionData*>(rule->ds_list[PLUGIN_PATTERN_MATCH]);
    while (content != nullptr && content->next != nullptr) {
        content = content->next;
    }
    return content;
}

uint16_t Fold(uint64_t sum) {
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(sum);
}

// The one's-complement sum of `length` bytes that stand `parity` (0 or 1)
// bytes past a 16-bit word boundary of the checksummed message: a byte at
// an odd place is the low half of its word, so the sum is byte-swapped.
uint16_t SumAt(const uint8_t* bytes, size_t length, size_t parity) {
    const uint16_t sum = Fold(ChecksumAdd(0, bytes, length));
    return parity != 0 ? static_cast<uint16_t>((sum << 8) | (sum >> 8)) : sum;
}

// The checksummed header the packet's payload belongs to (TCP, UDP or
// ICMP) and where its checksum lies; nullptr when there is none.
uint8_t* TransportChecksum(const Packet* packet, const uint8_t** header) {
    if (packet->tcp_header != nullptr) {
        *header = packet->tcp_header;
        return packet->tcp_header + kTcpChecksumOffset;
    }
    if (packet->udp_header != nullptr) {
        *header = packet->udp_header;
        return packet->udp_header + UDP_CHECKSUM_OFFSET;
    }
    if (packet->icmp_header != nullptr) {
        *header = packet->icmp_header;
        return packet->icmp_header + kIcmpChecksumOffset;
    }
    return nullptr;
}

// RFC 1624: HC' = ~(~HC + ~m + m'), with the sums of the old and the new
// bytes for m and m'.  A UDP checksum of 0 (none sent) stays 0, and a UDP
// result of 0 is sent as 0xFFFF, its other form.
void UpdateChecksum(uint8_t* field, uint16_t old_sum, uint16_t new_sum, bool udp) {
    const uint16_t old_checksum = ReadRaw16(field);
    if (udp && old_checksum == kUdpNoChecksum) {
        return;
    }
    uint16_t checksum =
        static_cast<uint16_t>(~Fold(static_cast<uint64_t>(static_cast<uint16_t>(~old_checksum)) +
                                    static_cast<uint16_t>(~old_sum) + new_sum));
    if (udp && checksum == kUdpNoChecksum) {
        checksum = kUdpChecksumForZero;
    }
    memcpy(field, &checksum, sizeof checksum);
}

void RecomputeIpv4Checksum(uint8_t* ip_header) {
    const size_t length = static_cast<size_t>(ip_header[0] & kIpv4LengthMask) * 4;
    memset(ip_header + kIpv4ChecksumOffset, 0, sizeof(uint16_t));
    const uint16_t checksum = static_cast<uint16_t>(~Fold(ChecksumAdd(0, ip_header, length)));
    memcpy(ip_header + kIpv4ChecksumOffset, &checksum, sizeof checksum);
}

// The entry's place in the payload, or -1: a match measured in another
// buffer (the decoded buffer, a rebuilt packet's) has none.
int64_t PayloadOffset(const PendingReplacement& entry, const Packet* packet) {
    const auto payload = reinterpret_cast<uintptr_t>(packet->payload);
    const auto buffer = reinterpret_cast<uintptr_t>(entry.buffer);
    if (packet->payload == nullptr || buffer < payload || buffer > payload + packet->payload_size) {
        return -1;
    }
    return static_cast<int64_t>(buffer - payload) + entry.offset;
}

// Writes one entry, cut at the payload end: true when bytes were written.
bool WriteEntry(const PendingReplacement& entry, Packet* packet) {
    const int64_t offset = PayloadOffset(entry, packet);
    if (offset < 0 || offset >= packet->payload_size) {
        return false;
    }
    const size_t length =
        static_cast<size_t>(std::min<int64_t>(entry.length, packet->payload_size - offset));
    if (length == 0) {
        return false;
    }
    uint8_t* target = packet->payload + offset;
    const uint8_t* header = nullptr;
    uint8_t* checksum = TransportChecksum(packet, &header);
    const size_t parity = header != nullptr ? static_cast<size_t>(target - header) & 1 : 0;
    const uint16_t old_sum = checksum != nullptr ? SumAt(target, length, parity) : 0;
    memcpy(target, entry.bytes, length);
    if (checksum != nullptr) {
        UpdateChecksum(checksum, old_sum, SumAt(target, length, parity),
                       packet->tcp_header == nullptr && packet->udp_header != nullptr);
    }
    return true;
}

}  // namespace

void ReplaceOptionParse(const char* args, OptTreeNode* rule) {
    if (args == nullptr) {
        ReplaceFatal("missing argument to 'replace' option");
    }
    const char* text = SkipSpace(args);
    const char* first = strchr(text, kQuote);
    const char* last = strrchr(text, kQuote);
    if (first == nullptr || last == first) {
        ReplaceFatal("Replace data needs to be enclosed in quotation marks (\")!");
    }
    const size_t length = static_cast<size_t>(last - first - 1);
    if (length == 0) {
        ReplaceFatal("Replace data has bad pattern length!");
    }
    uint8_t bytes[REPLACE_BYTES_MAX];
    const uint32_t count = DecodeReplacement(first + 1, length, bytes);
    if (count == 0) {
        ReplaceFatal("Replace SafeMemcpy failed");
    }
    ContentOptionData* content = LastPlainContent(rule);
    auto* copy = static_cast<uint8_t*>(ZeroAlloc(count + 1));
    memcpy(copy, bytes, count);
    free(content->replace_buf);
    content->replace_buf = copy;
    content->replace_size = count;
}

void ReplaceQueueReset() {
    pending_count = 0;
}

void ReplaceQueueAdd(const ContentOptionData* content) {
    if (content != nullptr) {
        ReplaceQueueAddAt(content, content->last_match_offset, content->last_match_buffer);
    }
}

void ReplaceQueueAddAt(const ContentOptionData* content, int32_t match_offset,
                       const uint8_t* match_buffer) {
    if (content == nullptr || pending_count == REPLACE_QUEUE_MAX) {
        return;
    }
    pending[pending_count++] = {content->replace_buf, content->replace_size, match_offset,
                                match_buffer};
}

void ReplaceQueueApply(Packet* packet) {
    if (pending_count == 0) {
        return;
    }
    bool written = false;
    for (int i = 0; i < pending_count; i++) {
        written = WriteEntry(pending[i], packet) || written;
    }
    pending_count = 0;
    if (written && packet->ip_header != nullptr) {
        RecomputeIpv4Checksum(packet->ip_header);
    }
}
