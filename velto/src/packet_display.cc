// Packet display (see packet_display.h).
//
// Header fields are read from the frame with the byte-order helpers of the
// decoders; multi-byte fields are printed in host order unless a line below
// says it prints one as it lies in memory (a few fields are shown so, and
// users compare them with other tools' output).
//
// Bounds: the decoders guarantee the fixed part of every header they record
// (IPv4 20 bytes, TCP 20, UDP 8, the ICMP minimum of each type, the quoted
// TCP, UDP and ICMP headers 8, Ethernet 14, Linux cooked 16, the Token Ring
// addresses and its LLC and routing fields).  Three headers may be recorded
// shorter than the printers would read, and their printers check the
// captured bytes: 802.11 (recorded from 10 bytes, the size of acknowledgement
// and clear-to-send frames), ARP (recorded before its length check) and the
// 802.1X headers (whose captured sizes the decoder records).
#include "packet_display.h"

#include <pcap/pcap.h>

#include <cstdarg>
#include <cstring>

#include "capture.h"
#include "decode.h"
#include "engine_util.h"
#include "kvutil/util_net.h"
#include "messages_alloc.h"
#include "payload_dump.h"
#include "velto_config.h"
#include "wire.h"

namespace {

constexpr char kSeparator[] =
    "=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+\n\n";

constexpr int kDatalinkEthernet = 1;
constexpr int kDatalinkTokenRing = 6;
constexpr int kDatalinkIeee80211 = 105;
constexpr int kDatalinkLinuxCooked = 113;

constexpr size_t kMacSize = 6;
constexpr uint8_t kWifiToDs = 0x01;
constexpr uint8_t kWifiFromDs = 0x02;
constexpr size_t kWifiAddress1 = 4;
constexpr size_t kWifiAddress2 = 10;
constexpr size_t kWifiAddress3 = 16;
constexpr size_t kWifiAddress4 = 24;

constexpr uint16_t kArpProtocolIp = 0x0800;
constexpr size_t kArpFixedFields = 8;  // types, lengths and operation
constexpr size_t kArpSenderHardware = 8;
constexpr size_t kArpSenderProtocol = 14;
constexpr size_t kArpTargetHardware = 18;
constexpr size_t kArpTargetProtocol = 24;
constexpr size_t kIpv4AddressSize = 4;

// An option list wraps once its current line holds more than this many
// characters (counted as the printer writes them, so the result does not
// depend on whether the stream can tell its position).
constexpr int kOptionLineLimit = 60;

constexpr uint8_t kTcpUrg = 0x20;
constexpr uint32_t kEapolKeyIndexByte = 27;
constexpr uint8_t kEapolKeyUnicast = 0x80;
constexpr uint8_t kEapolKeyIndexMask = 0x7F;

// The longest field lines of IP and TCP headers (after the protocol name;
// with the flag characters), their NULs included.
constexpr size_t kIpFieldsLineSize =
    sizeof " TTL:255 TOS:0xFF ID:65535 IpLen:60 DgmLen:65535 RB DF MF\n";
constexpr size_t kTcpFieldsLineSize =
    sizeof "12UAPRSF Seq: 0xFFFFFFFF  Ack: 0xFFFFFFFF  Win: 0xFFFF  TcpLen: 60  UrgPtr: 0xFFFF\n";

// Copies a string literal without its NUL: the end of the copy.
template <size_t N>
char* AppendLiteral(char* out, const char (&text)[N]) {
    memcpy(out, text, N - 1);
    return out + N - 1;
}

bool HasOutputFlag(uint32_t flag) {
    return (current_config->output_flags & flag) != 0;
}

const char* AddressText(uint32_t network_order) {
    return HasOutputFlag(OUTPUT_FLAG_OBFUSCATE) ? ObfuscatedIpToText(network_order)
                                                : ipv4_to_str(network_order);
}

const char* AddressTextAt(const uint8_t* bytes) {
    return AddressText(ReadRaw32(bytes));
}

const char* ProtocolName(uint8_t protocol) {
    static char fallback[sizeof "PROTO:255"];
    if (protocol_names[protocol] != nullptr) {
        return protocol_names[protocol];
    }
    snprintf(fallback, sizeof fallback, "PROTO:%03d", protocol);
    return fallback;
}

void PrintMac(FILE* stream, const uint8_t* mac) {
    fprintf(stream, "%X:%X:%X:%X:%X:%X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void PrintTimestamp(FILE* stream, const Packet* packet) {
    char text[TIMESTAMP_BUFFER_SIZE];
    const pcap_pkthdr* header = packet->capture_header;
    FormatPacketTimestamp(&header->ts, text, sizeof text);
    fputs(text, stream);
}

// Bytes of the frame captured from `start` on (0 for a start outside it).
size_t CapturedFrom(const Packet* packet, const uint8_t* start) {
    if (start == nullptr || packet->capture_header == nullptr || start < packet->frame) {
        return 0;
    }
    size_t offset = static_cast<size_t>(start - packet->frame);
    size_t captured = packet->capture_header->caplen;
    return offset < captured ? captured - offset : 0;
}

// The 802.11 address at `offset`, or nullptr when it was not captured.
const uint8_t* WifiAddress(const Packet* packet, size_t offset) {
    if (CapturedFrom(packet, packet->wifi_header) < offset + kMacSize) {
        return nullptr;
    }
    return packet->wifi_header + offset;
}

// Writes text through fprintf and counts what it wrote toward the current
// line of an option list.
class OptionLine {
  public:
    OptionLine(FILE* stream, const char* continuation)
        : stream_(stream), continuation_(continuation) {}

    // Before each option: wraps when the line holds more than the limit.
    void BeginOption() {
        if (written_ > kOptionLineLimit) {
            fputc('\n', stream_);
            written_ = 0;
            Print("%s", continuation_);
        }
    }

    void Print(const char* format, ...) VELTO_PRINTF(2, 3) {
        va_list arguments;
        va_start(arguments, format);
        int count = vfprintf(stream_, format, arguments);
        va_end(arguments);
        if (count > 0) {
            written_ += count;
        }
    }

  private:
    FILE* stream_;
    const char* continuation_;
    int written_ = 0;
};

const char* IpOptionName(uint8_t code) {
    switch (code) {
        case 0:
            return "EOL ";
        case 1:
            return "NOP ";
        case 7:
            return "RR ";
        case 68:
            return "TS ";
        case 130:
            return "SEC ";
        case 131:
        case 132:
            return "LSRR ";
        case 133:
            return "ESEC ";
        case 136:
            return "SID ";
        case 137:
            return "SSRR ";
        case 148:
            return "RTRALT ";
        default:
            return nullptr;
    }
}

// The 16-bit or 32-bit value at data byte `index`; 0 when the option has no
// data there.
uint32_t OptionValue16(const PacketOption& option, size_t index) {
    if (option.data == nullptr || option.length < index + 2) {
        return 0;
    }
    return ReadBe16(option.data + index);
}

uint32_t OptionValue32(const PacketOption& option, size_t index) {
    if (option.data == nullptr || option.length < index + 4) {
        return 0;
    }
    return ReadBe32(option.data + index);
}

void PrintTcpOption(OptionLine& line, const PacketOption& option) {
    switch (option.code) {
        case 0:
            line.Print("EOL ");
            return;
        case 1:
            line.Print("NOP ");
            return;
        case 2:
            line.Print("MSS: ");
            line.Print("%u ", OptionValue16(option, 0));
            return;
        case 3:
            line.Print("WS: %u ",
                       option.data != nullptr && option.length >= 1 ? option.data[0] : 0);
            return;
        case 4:
            line.Print("SackOK ");
            return;
        case 5:
            // Left and right edges are shown by their first 16 bits.
            line.Print("Sack: %u@", OptionValue16(option, 0));
            line.Print("%u ", OptionValue16(option, 2));
            return;
        case 6:
            line.Print("Echo: %u ", OptionValue32(option, 0));
            return;
        case 7:
            line.Print("Echo Rep: %u ", OptionValue32(option, 0));
            return;
        case 8:
            line.Print("TS: %u ", OptionValue32(option, 0));
            line.Print("%u ", OptionValue32(option, 4));
            return;
        case 11:
            line.Print("CC %u ", OptionValue32(option, 0));
            return;
        case 12:
            line.Print("CCNEW: %u ", OptionValue32(option, 0));
            return;
        case 13:
            line.Print("CCECHO: %u ", OptionValue32(option, 0));
            return;
        default:
            break;
    }
    if (option.data == nullptr || option.length == 0) {
        line.Print("Opt %d ", option.code);
        return;
    }
    line.Print("Opt %d (%d): ", option.code, option.length);
    for (int i = 0; i < option.length; i++) {
        line.Print("%02X", option.data[i]);
        if (i % 2 == 1) {
            line.Print(" ");
        }
    }
    line.Print(" ");
}

const char* UnreachableText(uint8_t code) {
    static const char* const kTexts[] = {
        "NET UNREACHABLE",
        "HOST UNREACHABLE",
        "PROTOCOL UNREACHABLE",
        "PORT UNREACHABLE",
        nullptr,  // fragmentation needed: carries the next-hop MTU
        "SOURCE ROUTE FAILED",
        "NET UNKNOWN",
        "HOST UNKNOWN",
        "HOST ISOLATED",
        "ADMINISTRATIVELY PROHIBITED NETWORK FILTERED",
        "ADMINISTRATIVELY PROHIBITED HOST FILTERED",
        "NET UNREACHABLE FOR TOS",
        "HOST UNREACHABLE FOR TOS",
        "ADMINISTRATIVELY PROHIBITED,\nPACKET FILTERED",
        "PREC VIOLATION",
        "PREC CUTOFF",
    };
    return code < sizeof kTexts / sizeof kTexts[0] ? kTexts[code] : "UNKNOWN";
}

void PrintUnreachable(FILE* stream, const uint8_t* icmp) {
    constexpr uint8_t kFragmentationNeeded = 4;
    fputs("DESTINATION UNREACHABLE: ", stream);
    if (icmp[1] == kFragmentationNeeded) {
        fprintf(stream, "FRAGMENTATION NEEDED, DF SET\nNEXT LINK MTU: %u", ReadBe16(icmp + 6));
    } else {
        fputs(UnreachableText(icmp[1]), stream);
    }
}

void PrintRedirect(FILE* stream, const uint8_t* icmp) {
    static const char* const kCodes[] = {" NET", " HOST", " TOS NET", " TOS HOST"};
    fputs("REDIRECT", stream);
    if (icmp[1] < sizeof kCodes / sizeof kCodes[0]) {
        fputs(kCodes[icmp[1]], stream);
    }
    fprintf(stream, " NEW GW: %s", AddressTextAt(icmp + 4));
}

void PrintTimeExceeded(FILE* stream, const uint8_t* icmp) {
    fputs("TTL EXCEEDED", stream);
    if (icmp[1] == 0) {
        fputs(" IN TRANSIT", stream);
    } else if (icmp[1] == 1) {
        fputs(" TIME EXCEEDED IN FRAG REASSEMBLY", stream);
    }
}

void PrintParameterProblem(FILE* stream, const uint8_t* icmp) {
    fputs("PARAMETER PROBLEM", stream);
    if (icmp[1] == 0) {
        fprintf(stream, ": BAD IP HEADER BYTE %u", icmp[4]);
    } else if (icmp[1] == 1) {
        fputs(": OPTION MISSING", stream);
    } else if (icmp[1] == 2) {
        fputs(": BAD LENGTH", stream);
    }
}

// The query and reply types that carry an identifier and sequence number.
void PrintIcmpQuery(FILE* stream, const uint8_t* icmp) {
    unsigned id = ReadBe16(icmp + 4);
    unsigned sequence = ReadBe16(icmp + 6);
    switch (icmp[0]) {
        case 13:
            fprintf(stream, "ID: %u  Seq: %u  TIMESTAMP REQUEST", id, sequence);
            return;
        case 14:
            // The three time stamps are shown as they lie in memory.
            fprintf(stream, "ID: %u  Seq: %u  TIMESTAMP REPLY:\nOrig: %u Rtime: %u  Ttime: %u", id,
                    sequence, ReadRaw32(icmp + 8), ReadRaw32(icmp + 12), ReadRaw32(icmp + 16));
            return;
        case 15:
            fprintf(stream, "ID: %u  Seq: %u  INFO REQUEST", id, sequence);
            return;
        case 16:
            fprintf(stream, "ID: %u  Seq: %u  INFO REPLY", id, sequence);
            return;
        case 17:
            fprintf(stream, "ID: %u  Seq: %u  ADDRESS REQUEST", id, sequence);
            return;
        case 18:
            fprintf(stream, "ID: %u  Seq: %u  ADDRESS REPLY: 0x%08X", id, sequence,
                    ReadBe32(icmp + 8));
            return;
        default:
            fputs("UNKNOWN", stream);
            return;
    }
}

// The label of a management or control subtype (first frame-control
// byte); nullptr for the others, which print none.
const char* WifiSubtypeLabel(uint8_t frame_control) {
    struct Label {
        uint8_t frame_control;
        const char* text;
    };
    static const Label kLabels[] = {
        {0x00, "Assoc. Req. "},    {0x10, "Assoc. Resp. "}, {0x20, "Reassoc. Req. "},
        {0x30, "Reassoc. Resp. "}, {0x40, "Probe Req. "},   {0x50, "Probe Resp. "},
        {0x80, "Beacon "},         {0x90, "ATIM "},         {0xA0, "Dissassoc. "},
        {0xB0, "Authent. "},       {0xC0, "Deauthent. "},   {0xA4, "Control "},
        {0xB4, "Control "},        {0xC4, "Control "},      {0xD4, "Control "},
        {0xE4, "Control "},        {0xF4, "Control "},
    };
    for (const Label& label : kLabels) {
        if (label.frame_control == frame_control) {
            return label.text;
        }
    }
    return nullptr;
}

// ARP: the frame's own addresses, which the ARP line compares with the
// addresses the message carries.  Either may be nullptr.
struct FrameAddresses {
    const uint8_t* source = nullptr;
    const uint8_t* destination = nullptr;
};

bool FrameAddressesOf(const Packet* packet, FrameAddresses* frame) {
    if (packet->ethernet_header != nullptr) {
        frame->source = packet->ethernet_header + kMacSize;
        frame->destination = packet->ethernet_header;
        return true;
    }
    if (packet->wifi_header == nullptr) {
        return false;
    }
    uint8_t ds = packet->wifi_header[1];
    if (ds & kWifiFromDs) {
        frame->source = WifiAddress(packet, kWifiAddress3);
        frame->destination = WifiAddress(packet, kWifiAddress2);
    } else if (ds & kWifiToDs) {
        frame->source = WifiAddress(packet, kWifiAddress2);
        frame->destination = WifiAddress(packet, kWifiAddress3);
    } else {
        frame->source = WifiAddress(packet, kWifiAddress2);
        frame->destination = WifiAddress(packet, kWifiAddress1);
    }
    return true;
}

bool SameMac(const uint8_t* a, const uint8_t* b) {
    return a != nullptr && b != nullptr && memcmp(a, b, kMacSize) == 0;
}

bool AllZeroMac(const uint8_t* mac) {
    static const uint8_t kZero[kMacSize] = {};
    return memcmp(mac, kZero, kMacSize) == 0;
}

// Prints the pieces of one ARP line in order, stopping at the first piece
// whose field lies beyond the captured bytes of a truncated header.
class ArpLine {
  public:
    ArpLine(FILE* stream, const uint8_t* arp, size_t captured)
        : stream_(stream), arp_(arp), captured_(captured) {}

    // True when the `size` bytes at `offset` were captured (and the line has
    // not stopped yet).
    bool Has(size_t offset, size_t size) {
        stopped_ = stopped_ || offset + size > captured_;
        return !stopped_;
    }
    const uint8_t* Field(size_t offset) const { return arp_ + offset; }
    const char* Address(size_t offset) const { return AddressTextAt(arp_ + offset); }
    // " (mac)" with the given address.
    void Parenthesized(const uint8_t* mac) {
        fputs(" (", stream_);
        PrintMac(stream_, mac);
        fputs(")", stream_);
    }
    FILE* stream() const { return stream_; }

  private:
    FILE* stream_;
    const uint8_t* arp_;
    size_t captured_;
    bool stopped_ = false;
};

void PrintArpRequest(ArpLine& line, const FrameAddresses& frame) {
    if (!line.Has(kArpTargetProtocol, kIpv4AddressSize)) {
        return;
    }
    fprintf(line.stream(), "ARP who-has %s", line.Address(kArpTargetProtocol));
    const uint8_t* target_hardware = line.Field(kArpTargetHardware);
    if (!AllZeroMac(target_hardware)) {
        line.Parenthesized(target_hardware);
    }
    fprintf(line.stream(), " tell %s", line.Address(kArpSenderProtocol));
    const uint8_t* sender_hardware = line.Field(kArpSenderHardware);
    if (!SameMac(sender_hardware, frame.source)) {
        line.Parenthesized(sender_hardware);
    }
}

void PrintArpReply(ArpLine& line, const FrameAddresses& frame) {
    if (!line.Has(kArpSenderProtocol, kIpv4AddressSize)) {
        return;
    }
    fprintf(line.stream(), "ARP reply %s", line.Address(kArpSenderProtocol));
    const uint8_t* sender_hardware = line.Field(kArpSenderHardware);
    if (!SameMac(sender_hardware, frame.source) && frame.source != nullptr) {
        line.Parenthesized(frame.source);
    }
    fputs(" is-at ", line.stream());
    PrintMac(line.stream(), sender_hardware);
    if (!line.Has(kArpTargetHardware, kMacSize)) {
        return;
    }
    const uint8_t* target_hardware = line.Field(kArpTargetHardware);
    if (!SameMac(target_hardware, frame.destination)) {
        line.Parenthesized(target_hardware);
    }
}

void PrintRarpRequest(ArpLine& line) {
    if (!line.Has(kArpTargetHardware, kMacSize)) {
        return;
    }
    fputs("RARP who-is ", line.stream());
    PrintMac(line.stream(), line.Field(kArpTargetHardware));
    fputs(" tell ", line.stream());
    PrintMac(line.stream(), line.Field(kArpSenderHardware));
}

void PrintRarpReply(ArpLine& line) {
    if (!line.Has(kArpTargetProtocol, kIpv4AddressSize)) {
        return;
    }
    fputs("RARP reply ", line.stream());
    PrintMac(line.stream(), line.Field(kArpTargetHardware));
    fprintf(line.stream(), " at %s", line.Address(kArpTargetProtocol));
}

}  // namespace

void PrintSeparatorLine(FILE* stream) {
    fputs(kSeparator, stream);
}

void PrintIpPacket(FILE* stream, int, Packet* packet) {
    if (packet->flags & PKT_LOGGED) {
        return;
    }
    PrintTimestamp(stream, packet);
    if (HasOutputFlag(OUTPUT_FLAG_SHOW_DATA_LINK)) {
        PrintLinkHeader(stream, packet);
    }
    PrintIpHeaderLine(stream, packet);
    if (!packet->is_fragment) {
        bool decoded = true;
        switch (packet->ip_header[9]) {
            case IP_PROTOCOL_TCP:
                decoded = packet->tcp_header != nullptr;
                if (decoded) {
                    PrintTcpHeaderLine(stream, packet);
                }
                break;
            case IP_PROTOCOL_UDP:
                decoded = packet->udp_header != nullptr;
                if (decoded) {
                    PrintUdpHeader(stream, packet);
                }
                break;
            case IP_PROTOCOL_ICMP:
                decoded = packet->icmp_header != nullptr;
                if (decoded) {
                    PrintIcmpHeader(stream, packet);
                }
                break;
            default:
                break;
        }
        if (!decoded) {
            // The transport header was rejected: show what the datagram holds.
            PrintNetData(stream, packet->ip_payload, packet->ip_payload_size);
        }
    }
    if (packet->payload_size != 0 && payload_obfuscation_required(packet)) {
        // A payload that must be masked is never shown unmasked: when no
        // masked copy can be had, no payload is dumped at all.
        if (PrintObfuscatedPayload(stream, packet) == 0) {
            return;
        }
    } else {
        PrintPayloadDump(stream, packet, true);
    }
    PrintSeparatorLine(stream);
    packet->flags |= PKT_LOGGED;
}

void PrintArpPacket(FILE* stream, Packet* packet) {
    FrameAddresses frame;
    if (!FrameAddressesOf(packet, &frame)) {
        return;
    }
    PrintTimestamp(stream, packet);
    const uint8_t* arp = packet->arp_header;
    ArpLine line(stream, arp, CapturedFrom(packet, arp));
    if (line.Has(0, kArpFixedFields)) {
        uint16_t hardware_type = ReadBe16(arp);
        uint16_t protocol_type = ReadBe16(arp + 2);
        uint16_t operation = ReadBe16(arp + 6);
        if (protocol_type != kArpProtocolIp) {
            fprintf(stream, "ARP #%d for protocol #%.4X (%d) hardware #%d (%d)\n", operation,
                    protocol_type, arp[5], hardware_type, arp[4]);
            return;
        }
        switch (operation) {
            case 1:
                PrintArpRequest(line, frame);
                break;
            case 2:
                PrintArpReply(line, frame);
                break;
            case 3:
                PrintRarpRequest(line);
                break;
            case 4:
                PrintRarpReply(line);
                break;
            default:
                fprintf(stream, "Unknown operation: %d", operation);
                break;
        }
    }
    fputs("\n\n", stream);
}

void PrintEapolPacket(FILE* stream, Packet* packet) {
    constexpr uint8_t kEapolTypeEap = 0;
    constexpr uint8_t kEapolTypeKey = 3;
    PrintTimestamp(stream, packet);
    if (HasOutputFlag(OUTPUT_FLAG_SHOW_DATA_LINK)) {
        PrintLinkHeader(stream, packet);
    }
    PrintEapolHeader(stream, packet);
    if (packet->eapol_header_size >= 2) {
        uint8_t type = packet->eapol_header[1];
        if (type == kEapolTypeEap) {
            PrintEapHeader(stream, packet);
        } else if (type == kEapolTypeKey) {
            PrintEapolKey(stream, packet);
        }
    }
    PrintPayloadDump(stream, packet, false);
    PrintSeparatorLine(stream);
}

void Print80211Packet(FILE* stream, Packet* packet) {
    PrintTimestamp(stream, packet);
    PrintLinkHeader(stream, packet);
    PrintPayloadDump(stream, packet, false);
    PrintSeparatorLine(stream);
}

void PrintLinkHeader(FILE* stream, const Packet* packet) {
    switch (capture_datalink) {
        case kDatalinkEthernet:
            if (packet->ethernet_header != nullptr) {
                PrintEthernetHeader(stream, packet);
            }
            return;
        case kDatalinkTokenRing:
            if (packet->token_ring_header != nullptr) {
                PrintTokenRingHeader(stream, packet);
            }
            return;
        case kDatalinkIeee80211:
            if (packet->wifi_header != nullptr) {
                Print80211Header(stream, packet);
            }
            return;
        case kDatalinkLinuxCooked:
            if (packet->linux_cooked_header != nullptr) {
                PrintLinuxCookedHeader(stream, packet);
            }
            return;
        default:
            if (current_config->logging_flags & LOGGING_FLAG_VERBOSE) {
                ReportError("Datalink %i type 2nd layer display is not supported\n",
                            capture_datalink);
            }
            return;
    }
}

void PrintEthernetHeader(FILE* stream, const Packet* packet) {
    const uint8_t* ethernet = packet->ethernet_header;
    PrintMac(stream, ethernet + kMacSize);
    fputs(" -> ", stream);
    PrintMac(stream, ethernet);
    fprintf(stream, " type:0x%X len:0x%X\n", ReadBe16(ethernet + 12), packet->capture_header->len);
}

void PrintTokenRingHeader(FILE* stream, const Packet* packet) {
    const uint8_t* ring = packet->token_ring_header;
    PrintMac(stream, ring + 8);
    fputs(" -> ", stream);
    PrintMac(stream, ring + 2);
    fprintf(stream, "\naccess control:0x%X frame control:0x%X\n", ring[0], ring[1]);
    if (const uint8_t* llc = packet->token_ring_llc) {
        // The EtherType is shown as it lies in memory.
        fprintf(stream, "DSAP: 0x%X SSAP 0x%X protoID: %X%X%X Ethertype: %X\n", llc[0], llc[1],
                llc[2], llc[3], llc[4], ReadRaw16(llc + 6));
    }
    if (const uint8_t* route = packet->token_ring_route) {
        constexpr int kBroadcastShift = 13;
        constexpr int kLengthShift = 8;
        constexpr unsigned kLengthMask = 0x1F;
        constexpr unsigned kReservedMask = 0xF;
        unsigned control = ReadBe16(route);
        fputs("RIF structure is present:\n", stream);
        fprintf(stream,
                "bcast: 0x%X length: 0x%X direction: 0x%X largestfr. size: 0x%X res: 0x%X\n",
                control >> kBroadcastShift, (control >> kLengthShift) & kLengthMask, 0u, 0u,
                control & kReservedMask);
        // The route segments are shown as they lie in memory.
        fprintf(stream, "rseg -> %X:%X:%X:%X:%X:%X:%X:%X\n", ReadRaw16(route + 2),
                ReadRaw16(route + 4), ReadRaw16(route + 6), ReadRaw16(route + 8),
                ReadRaw16(route + 10), ReadRaw16(route + 12), ReadRaw16(route + 14),
                ReadRaw16(route + 16));
    }
}

void Print80211Header(FILE* stream, const Packet* packet) {
    const uint8_t* wifi = packet->wifi_header;
    if (const char* label = WifiSubtypeLabel(wifi[0])) {
        fputs(label, stream);
    }
    // Addresses by the distribution-system bits; a short control frame
    // (acknowledgement, clear-to-send) carries only the first of them, and
    // addresses that were not captured are left out.
    uint8_t flags = wifi[1];
    const uint8_t* source;
    const uint8_t* destination;
    const uint8_t* bssid = nullptr;
    const uint8_t* receiver = nullptr;
    if ((flags & kWifiToDs) && (flags & kWifiFromDs)) {
        source = WifiAddress(packet, kWifiAddress4);
        destination = WifiAddress(packet, kWifiAddress3);
        receiver = WifiAddress(packet, kWifiAddress1);
    } else if (flags & kWifiToDs) {
        source = WifiAddress(packet, kWifiAddress2);
        destination = WifiAddress(packet, kWifiAddress3);
        bssid = WifiAddress(packet, kWifiAddress1);
    } else if (flags & kWifiFromDs) {
        source = WifiAddress(packet, kWifiAddress3);
        destination = WifiAddress(packet, kWifiAddress1);
        bssid = WifiAddress(packet, kWifiAddress2);
    } else {
        source = WifiAddress(packet, kWifiAddress2);
        destination = WifiAddress(packet, kWifiAddress1);
        bssid = WifiAddress(packet, kWifiAddress3);
    }
    if (source != nullptr) {
        PrintMac(stream, source);
        fputs(" -> ", stream);
    }
    if (destination != nullptr) {
        PrintMac(stream, destination);
    }
    fputs("\n", stream);
    if (bssid != nullptr) {
        fputs("bssid: ", stream);
        PrintMac(stream, bssid);
    }
    if (receiver != nullptr) {
        fputs(" ra: ", stream);
        PrintMac(stream, receiver);
    }
    static const char* const kFlagNames[] = {" ToDs", " FrDs", " Frag", " Re",
                                             " Pwr",  " MD",   " Wep",  " Ord"};
    fputs(" Flags:", stream);
    for (int bit = 0; bit < 8; bit++) {
        if (flags & (1u << bit)) {
            fputs(kFlagNames[bit], stream);
        }
    }
    fputs("\n", stream);
}

void PrintLinuxCookedHeader(FILE* stream, const Packet* packet) {
    const uint8_t* cooked = packet->linux_cooked_header;
    static const char* const kPacketTypes[] = {"< ", "B ", "M ", "P ", "> "};
    uint16_t packet_type = ReadBe16(cooked);
    fputs(packet_type < 5 ? kPacketTypes[packet_type] : "? ", stream);
    fprintf(stream, "l/l len: %i l/l type: 0x%X ", ReadBe16(cooked + 4), ReadBe16(cooked + 2));
    PrintMac(stream, cooked + 6);
    fprintf(stream, "\npkt type:0x%X proto: 0x%X len:0x%X\n", packet_type, ReadBe16(cooked + 14),
            packet->capture_header->len);
}

namespace {

// The address as AddressText gives it, without a NUL: the end of the text.
char* WriteAddressText(char* out, const uint8_t* bytes) {
    uint32_t address = ReadRaw32(bytes);
    if (!HasOutputFlag(OUTPUT_FLAG_OBFUSCATE)) {
        return WriteIpv4Text(out, address);
    }
    const char* text = ObfuscatedIpToText(address);
    size_t length = strnlen(text, IPV4_TEXT_LENGTH);
    memcpy(out, text, length);
    return out + length;
}

}  // namespace

size_t FormatAddressLine(const Packet* packet, char* line) {
    const uint8_t* ip = packet->ip_header;
    if (ip == nullptr) {
        line[0] = '\0';
        return 0;
    }
    bool with_ports =
        !packet->is_fragment && (packet->tcp_header != nullptr || packet->udp_header != nullptr);
    char* at = WriteAddressText(line, ip + 12);
    if (with_ports) {
        *at++ = ':';
        at = WriteDecimal(at, packet->source_port);
    }
    at = AppendLiteral(at, " -> ");
    at = WriteAddressText(at, ip + 16);
    if (with_ports) {
        *at++ = ':';
        at = WriteDecimal(at, packet->destination_port);
    }
    *at = '\0';
    return static_cast<size_t>(at - line);
}

void PrintAddressLine(FILE* stream, const Packet* packet) {
    char line[ADDRESS_LINE_SIZE];
    size_t length = FormatAddressLine(packet, line);
    fwrite(line, 1, length, stream);
}

void PrintIpHeaderLine(FILE* stream, const Packet* packet) {
    constexpr uint16_t kReservedBit = 0x8000;
    constexpr uint16_t kDontFragment = 0x4000;
    constexpr uint16_t kMoreFragments = 0x2000;
    const uint8_t* ip = packet->ip_header;
    if (ip == nullptr) {
        fputs("IP header truncated\n", stream);
        return;
    }
    PrintAddressLine(stream, packet);
    fputs(HasOutputFlag(OUTPUT_FLAG_SHOW_DATA_LINK) ? " " : "\n", stream);
    unsigned header_length = (ip[0] & 0x0F) * 4u;
    unsigned total_length = ReadBe16(ip + 2);
    fputs(ProtocolName(ip[9]), stream);
    // " TTL:%u TOS:0x%X ID:%u IpLen:%u DgmLen:%u" and the flags, built
    // digit by digit: the line of every full alert.
    char line[kIpFieldsLineSize];
    char* at = AppendLiteral(line, " TTL:");
    at = WriteDecimal(at, ip[8]);
    at = AppendLiteral(at, " TOS:0x");
    at = WriteHex(at, ip[1]);
    at = AppendLiteral(at, " ID:");
    at = WriteDecimal(at, ReadBe16(ip + 4));
    at = AppendLiteral(at, " IpLen:");
    at = WriteDecimal(at, header_length);
    at = AppendLiteral(at, " DgmLen:");
    at = WriteDecimal(at, total_length);
    uint16_t fragment_field = ReadBe16(ip + 6);
    if (fragment_field & kReservedBit) {
        at = AppendLiteral(at, " RB");
    }
    if (fragment_field & kDontFragment) {
        at = AppendLiteral(at, " DF");
    }
    if (fragment_field & kMoreFragments) {
        at = AppendLiteral(at, " MF");
    }
    *at++ = '\n';
    fwrite(line, 1, static_cast<size_t>(at - line), stream);
    if (packet->ip_option_count != 0) {
        PrintIpOptionList(stream, packet);
    }
    if (packet->is_fragment) {
        fprintf(stream, "Frag Offset: 0x%04X   Frag Size: 0x%04X\n", packet->fragment_offset,
                total_length - header_length);
    }
}

void PrintIpOptionList(FILE* stream, const Packet* packet) {
    int count = packet->ip_option_count;
    if (count == 0 || count > PACKET_OPTION_MAX) {
        return;
    }
    OptionLine line(stream, "IP Options => ");
    line.Print("IP Options (%d) => ", count);
    for (int i = 0; i < count; i++) {
        const PacketOption& option = packet->ip_options[i];
        line.BeginOption();
        if (const char* name = IpOptionName(option.code)) {
            line.Print("%s", name);
            continue;
        }
        line.Print("Opt %d: ", option.code);
        for (int j = 0; j < option.length; j++) {
            line.Print("%02X", option.data != nullptr ? option.data[j] : 0);
            if (j % 2 == 0) {
                line.Print(" ");
            }
        }
    }
    fputs("\n", stream);
}

void TcpFlagString(const Packet* packet, char* buffer) {
    static const char kLetters[] = "12UAPRSF";
    uint8_t flags = packet->tcp_header[13];
    for (int i = 0; i < 8; i++) {
        buffer[i] = (flags & (0x80u >> i)) ? kLetters[i] : '*';
    }
    buffer[8] = '\0';
}

void PrintTcpHeaderLine(FILE* stream, const Packet* packet) {
    const uint8_t* tcp = packet->tcp_header;
    if (tcp == nullptr) {
        fputs("TCP header truncated\n", stream);
        return;
    }
    // "%s Seq: 0x%lX  Ack: 0x%lX  Win: 0x%X  TcpLen: %d" and the urgent
    // pointer, built digit by digit: the line of every full TCP alert.
    char line[kTcpFieldsLineSize];
    TcpFlagString(packet, line);
    char* at = AppendLiteral(line + TCP_FLAG_STRING_SIZE - 1, " Seq: 0x");
    at = WriteHex(at, ReadBe32(tcp + 4));
    at = AppendLiteral(at, "  Ack: 0x");
    at = WriteHex(at, ReadBe32(tcp + 8));
    at = AppendLiteral(at, "  Win: 0x");
    at = WriteHex(at, ReadBe16(tcp + 14));
    at = AppendLiteral(at, "  TcpLen: ");
    at = WriteDecimal(at, (tcp[12] >> 4) * 4u);
    if (tcp[13] & kTcpUrg) {
        at = AppendLiteral(at, "  UrgPtr: 0x");
        at = WriteHex(at, ReadBe16(tcp + 18));
    }
    *at++ = '\n';
    fwrite(line, 1, static_cast<size_t>(at - line), stream);
    if (packet->tcp_option_count != 0) {
        PrintTcpOptionList(stream, packet);
    }
}

void PrintTcpOptionList(FILE* stream, const Packet* packet) {
    int count = packet->tcp_option_count;
    OptionLine line(stream, "TCP Options => ");
    line.Print("TCP Options (%d) => ", count);
    if (count == 0 || count > PACKET_OPTION_MAX) {
        return;
    }
    for (int i = 0; i < count; i++) {
        line.BeginOption();
        PrintTcpOption(line, packet->tcp_options[i]);
    }
    fputs("\n", stream);
}

void PrintUdpHeader(FILE* stream, const Packet* packet) {
    constexpr int kUdpHeaderSize = 8;
    if (packet->udp_header == nullptr) {
        fputs("UDP header truncated\n", stream);
        return;
    }
    fprintf(stream, "Len: %d\n", ReadBe16(packet->udp_header + 4) - kUdpHeaderSize);
}

void PrintIcmpHeader(FILE* stream, const Packet* packet) {
    const uint8_t* icmp = packet->icmp_header;
    if (icmp == nullptr) {
        fputs("ICMP header truncated\n", stream);
        return;
    }
    fprintf(stream, "Type:%d  Code:%d  ", icmp[0], icmp[1]);
    switch (icmp[0]) {
        case 0:
            fprintf(stream, "ID:%d  Seq:%d  ECHO REPLY", ReadBe16(icmp + 4), ReadBe16(icmp + 6));
            break;
        case 3:
            PrintUnreachable(stream, icmp);
            PrintOriginalDatagram(stream, packet);
            break;
        case 4:
            fputs("SOURCE QUENCH", stream);
            PrintOriginalDatagram(stream, packet);
            break;
        case 5:
            PrintRedirect(stream, icmp);
            PrintOriginalDatagram(stream, packet);
            break;
        case 8:
            fprintf(stream, "ID:%d   Seq:%d  ECHO", ReadBe16(icmp + 4), ReadBe16(icmp + 6));
            break;
        case 9:
            fprintf(stream, "ROUTER ADVERTISMENT: Num addrs: %d Addr entry size: %d Lifetime: %u",
                    icmp[4], icmp[5], ReadBe16(icmp + 6));
            break;
        case 10:
            fputs("ROUTER SOLICITATION", stream);
            break;
        case 11:
            PrintTimeExceeded(stream, icmp);
            PrintOriginalDatagram(stream, packet);
            break;
        case 12:
            PrintParameterProblem(stream, icmp);
            PrintOriginalDatagram(stream, packet);
            break;
        default:
            PrintIcmpQuery(stream, icmp);
            break;
    }
    fputs("\n", stream);
}

void PrintOriginalDatagram(FILE* stream, const Packet* packet) {
    constexpr int kQuotedPayload = 8;  // the 64 bits of the original an error must quote
    const uint8_t* ip = packet->orig_ip_header;
    if (ip == nullptr) {
        fputs("\nORIGINAL DATAGRAM TRUNCATED", stream);
        return;
    }
    fputs("\n** ORIGINAL DATAGRAM DUMP:\n", stream);
    // A record of only the quoted headers: not a fragment, no options.
    Packet quoted{};
    quoted.ip_header = const_cast<uint8_t*>(ip);
    quoted.tcp_header = packet->orig_tcp_header;
    quoted.udp_header = packet->orig_udp_header;
    quoted.icmp_header = packet->orig_icmp_header;
    quoted.source_port = packet->orig_source_port;
    quoted.destination_port = packet->orig_destination_port;
    PrintIpHeaderLine(stream, &quoted);
    uint8_t protocol = ip[9];
    if (protocol == IP_PROTOCOL_TCP) {
        if (packet->orig_tcp_header != nullptr) {
            fprintf(stream, "Seq: 0x%lX\n",
                    static_cast<unsigned long>(ReadBe32(packet->orig_tcp_header + 4)));
        }
    } else if (protocol == IP_PROTOCOL_UDP) {
        if (const uint8_t* udp = packet->orig_udp_header) {
            fprintf(stream, "Len: %d  Csum: %d\n", ReadBe16(udp + 4) - 8, ReadBe16(udp + 6));
        }
    } else if (protocol == IP_PROTOCOL_ICMP) {
        if (packet->orig_icmp_header != nullptr) {
            PrintOriginalIcmp(stream, packet->orig_icmp_header);
        }
    } else {
        fprintf(stream, "Protocol: 0x%X (unknown or header truncated)", protocol);
    }
    int quoted_header_length = (ip[0] & 0x0F) * 4;
    int beyond = packet->payload_size - quoted_header_length;
    if (beyond > kQuotedPayload) {
        fprintf(stream, "(%d more bytes of original packet)\n", beyond - kQuotedPayload);
    }
    fputs("** END OF DUMP", stream);
}

void PrintOriginalIcmp(FILE* stream, const uint8_t* icmp) {
    uint8_t type = icmp[0];
    fprintf(stream, "Type: %d  Code: %d  Csum: %u", type, icmp[1], ReadBe16(icmp + 2));
    if (type == 0 || type == 8 || (type >= 13 && type <= 18)) {
        fprintf(stream, "  Id: %u  SeqNo: %u", ReadBe16(icmp + 4), ReadBe16(icmp + 6));
    } else if (type == 5) {
        fprintf(stream, "  New Gwy: %s", AddressTextAt(icmp + 4));
    } else if (type == 9) {
        fprintf(stream, "  Addrs: %u  Size: %u  Lifetime: %u", icmp[4], icmp[5],
                ReadBe16(icmp + 6));
    } else if (type == 12 && icmp[1] == 0) {
        fprintf(stream, "  Ptr: %u", icmp[4]);
    }
    fputs("\n", stream);
}

void PrintEapolHeader(FILE* stream, const Packet* packet) {
    static const char* const kTypes[] = {"EAP", "Start", "Logoff", "Key", "ASF Alert"};
    const uint8_t* eapol = packet->eapol_header;
    fputs("EAPOL type: ", stream);
    // A short header shows the fields that were captured.
    if (packet->eapol_header_size >= 2) {
        fputs(eapol[1] < 5 ? kTypes[eapol[1]] : "Unknown", stream);
    }
    if (packet->eapol_header_size >= EAPOL_HEADER_SIZE) {
        fprintf(stream, " Len: %d", ReadBe16(eapol + 2));
    }
    fputs("\n", stream);
}

void PrintEapHeader(FILE* stream, const Packet* packet) {
    const uint8_t* eap = packet->eap_header;
    if (eap == nullptr || packet->eap_header_size == 0) {
        fputs("EAP header truncated\n", stream);
        return;
    }
    static const char* const kCodes[] = {"", "Req ", "Resp", "Succ", "Fail"};
    fputs("code: ", stream);
    fputs(eap[0] < 5 ? kCodes[eap[0]] : "", stream);
    if (packet->eap_header_size >= 2) {
        fprintf(stream, " id: 0x%x", eap[1]);
    }
    if (packet->eap_header_size >= EAP_HEADER_SIZE) {
        fprintf(stream, " len: %d", ReadBe16(eap + 2));
    }
    if (const uint8_t* type = packet->eap_type) {
        const char* name;
        switch (*type) {
            case 1:
                name = "id";
                break;
            case 2:
                name = "notify";
                break;
            case 3:
                name = "nak";
                break;
            case 4:
                name = "md5";
                break;
            case 5:
                name = "otp";
                break;
            case 6:
                name = "token";
                break;
            case 13:
                name = "tls";
                break;
            default:
                name = "undef";
                break;
        }
        fprintf(stream, " type: %s", name);
    }
    fputs("\n", stream);
}

void PrintEapolKey(FILE* stream, const Packet* packet) {
    constexpr uint8_t kKeyTypeRc4 = 1;
    const uint8_t* key = packet->eapol_key;
    size_t captured = packet->eapol_key_size;
    if (key == nullptr || captured == 0) {
        fputs("Eapol Key truncated\n", stream);
        return;
    }
    fputs("KEY type: ", stream);
    if (key[0] == kKeyTypeRc4) {
        fputs("RC4", stream);
    }
    // A short descriptor shows the fields that were captured.
    if (captured < 3) {
        fputs("\n", stream);
        return;
    }
    fprintf(stream, " len: %d", ReadBe16(key + 1));
    if (captured <= kEapolKeyIndexByte) {
        fputs("\n", stream);
        return;
    }
    uint8_t index = key[kEapolKeyIndexByte];
    fprintf(stream, " index: %d ", index & kEapolKeyIndexMask);
    fputs((index & kEapolKeyUnicast) ? " unicast\n" : " broadcast\n", stream);
}
