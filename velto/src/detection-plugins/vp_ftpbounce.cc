// The ftpbounce rule option (see vp_ftpbounce.h).
#include "detection-plugins/vp_ftpbounce.h"

#include <arpa/inet.h>

#include <cctype>

#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_byte_extract.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"

// The kind is never merged (the option table hashes it to 0 and finds no
// equal), so it needs no operations.
constexpr RuleOptionDescriptor kFtpBounceOption = {
    .keyword = "ftpbounce",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = FtpBounceOptionInit,
};

namespace {

constexpr int kAddressNumbers = 4;
constexpr uint32_t kNumberMax = 255;
constexpr uint32_t kNumberBase = 256;

bool IsBlank(uint8_t c) {
    return c == ' ' || c == '\t';
}

// Reads "h1,h2,h3,h4" at `at`: true and the address (host byte order) when
// four numbers of 0 to 255 stand there, each starting with a digit and
// ended by a comma, a blank or the buffer end.  Anything else in a number,
// or fewer numbers, reads nothing.
bool ReadPortAddress(const uint8_t* at, const uint8_t* end, uint32_t* address) {
    uint32_t value = 0;
    for (int number = 0; number < kAddressNumbers; number++) {
        if (at >= end || !isdigit(*at)) {
            return false;
        }
        uint32_t part = 0;
        while (at < end && isdigit(*at)) {
            part = part * 10 + static_cast<uint32_t>(*at - '0');
            if (part > kNumberMax) {
                return false;
            }
            at++;
        }
        value = value * kNumberBase + part;
        const bool last = number == kAddressNumbers - 1;
        if (at >= end || IsBlank(*at)) {
            if (!last) {
                return false;  // the reading stopped before the fourth number
            }
        } else if (*at != ',') {
            return false;
        }
        at++;
    }
    *address = value;
    return true;
}

}  // namespace

void FtpBounceOptionSetup() {
    RegisterRuleOptionDescriptor(kFtpBounceOption);
}

void FtpBounceOptionInit(char* args, OptTreeNode* rule, int) {
    FtpBounceOptionParse(args);
    AddSharedOption(rule, -1, RULE_OPTION_TYPE_FTPBOUNCE, FtpBounceOptionEval, nullptr);
}

void FtpBounceOptionParse(const char* args) {
    if (args != nullptr) {
        ReportParseFatal(PositionLayout::kSpacedParenColon, "Bad arguments to ftpbounce: %s\n",
                         args);
    }
}

int FtpBounceOptionEval(void*, Packet* packet) {
    if (packet == nullptr || packet->ip_header == nullptr || detection_cursor == nullptr) {
        return 0;
    }
    const InspectedBuffer buffer = SelectInspectedBuffer(packet, false);
    if (buffer.start == nullptr || detection_cursor < buffer.start ||
        detection_cursor >= buffer.end) {
        return 0;
    }
    const uint8_t* at = detection_cursor;
    while (at < buffer.end && isspace(*at)) {
        at++;
    }
    uint32_t address = 0;
    if (!ReadPortAddress(at, buffer.end, &address)) {
        return 0;
    }
    return address != ntohl(PacketIpv4Address(packet, IPV4_SOURCE_OFFSET)) ? 1 : 0;
}
