// Writes the seed corpus of the fuzz targets, made in code, so that a short
// run starts from inputs that reach past the first header: for each
// link-layer decoder, valid TCP, UDP and ICMP datagrams behind that link's
// header (as the tests build them), for the BER decoder a few encodings, for
// the matcher the patterns and texts of the detection tests.
//
// Usage: fuzz_seeds DIRECTORY; writes DIRECTORY/<target>/<n> for every
// target in the table below (a target without a row starts empty).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/display_frames.h"
#include "support/packet_builder.h"

namespace {

using velto_test::Bytes;
using velto_test::PacketBuilder;

// First byte of every decoder input (decode_fuzz.h): 0 decodes as an
// intrusion-detection run with equal captured and wire lengths; 0x04 in
// packet-logging mode.
constexpr uint8_t kControlDetection = 0x00;
constexpr uint8_t kControlPacketLog = 0x04;

// The datagrams every link carries: a request, a DNS query, a ping.
std::vector<Bytes> Datagrams(const Bytes& link_header) {
    velto_test::TcpSpec tcp;
    tcp.flags = velto_test::TCP_ACK | velto_test::TCP_PSH;
    return {
        PacketBuilder()
            .Raw(link_header)
            .Ipv4()
            .Tcp(tcp)
            .Payload("GET /etc/passwd HTTP/1.0\r\n\r\n")
            .Build(),
        PacketBuilder()
            .Raw(link_header)
            .Ipv4()
            .Udp()
            .Payload("\x07malware\x07"
                     "example")
            .Build(),
        PacketBuilder().Raw(link_header).Ipv4().Icmp().Payload("ping").Build(),
    };
}

Bytes WithControl(uint8_t control, const Bytes& frame) {
    Bytes seed = {control};
    seed.insert(seed.end(), frame.begin(), frame.end());
    return seed;
}

std::vector<Bytes> DecoderSeeds(const Bytes& link_header) {
    std::vector<Bytes> seeds;
    for (const Bytes& frame : Datagrams(link_header)) {
        for (uint8_t control : {kControlDetection, kControlPacketLog}) {
            seeds.push_back(WithControl(control, frame));
        }
    }
    return seeds;
}

Bytes Bytes4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {a, b, c, d};
}

Bytes Zeros(size_t count) {
    return Bytes(count, 0);
}

Bytes WithZeros(Bytes head, size_t total) {
    head.resize(total, 0);
    return head;
}

std::vector<Bytes> EthernetSeeds() {
    constexpr uint16_t kEtherTypeIpv4 = 0x0800;
    std::vector<Bytes> seeds =
        DecoderSeeds(PacketBuilder().Ethernet({.type = kEtherTypeIpv4}).Build());
    seeds.push_back(
        WithControl(kControlDetection,
                    PacketBuilder().Ethernet().Vlan().Ipv4().Tcp().Payload("GET /").Build()));
    seeds.push_back(WithControl(kControlDetection, display_test::ArpFrame({})));
    return seeds;
}

// BER input of the asn1 target: a pool byte (0 the default pool), then the
// encoding.
std::vector<Bytes> Asn1Seeds() {
    return {
        {0x00, 0x30, 0x0A, 0x02, 0x01, 0x05, 0x04, 0x05, 'h', 'e', 'l', 'l', 'o'},
        {0x00, 0x04, 0x81, 0x03, 'a', 'b', 'c'},
        {0x00, 0x03, 0x02, 0x00, 0xFF},
        {0x01, 0x30, 0x08, 0x30, 0x06, 0x30, 0x04, 0x02, 0x02, 0x01, 0x00},
        {0x00, 0xA0, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00},
    };
}

// Matcher input: flags (bits 2-5 the pattern count minus one), a length
// byte and the bytes of each pattern, then the text searched.
Bytes MatcherSeed(uint8_t flags, const std::vector<std::string>& patterns,
                  const std::string& text) {
    Bytes seed = {static_cast<uint8_t>(flags | ((patterns.size() - 1) << 2))};
    for (const std::string& pattern : patterns) {
        seed.push_back(static_cast<uint8_t>(pattern.size()));
        seed.insert(seed.end(), pattern.begin(), pattern.end());
    }
    seed.insert(seed.end(), text.begin(), text.end());
    return seed;
}

std::vector<Bytes> MatcherSeeds() {
    const std::vector<std::string> rules = {"/etc/passwd", "/bin/sh", "root", "GET"};
    return {
        MatcherSeed(0x00, rules, "GET /etc/passwd HTTP/1.0"),
        MatcherSeed(0x01, rules, "login: root\r\n/bin/sh -i"),
        MatcherSeed(0x02, {"abc", "bc", "c"}, "xxabcxxabc"),
        MatcherSeed(0x83, {"ATTACK", "ATT"}, "an ATTACK, an ATT"),
        MatcherSeed(0x40, {"word"}, "a word, a WORD"),
    };
}

// An options byte followed by a text, the input of the HTTP targets.
struct OptionsAndText {
    uint8_t options;
    const char* text;
};

template <size_t kCount>
std::vector<Bytes> OptionsAndTexts(const OptionsAndText (&inputs)[kCount]) {
    std::vector<Bytes> seeds;
    for (const OptionsAndText& input : inputs) {
        Bytes bytes = {input.options};
        bytes.insert(bytes.end(), input.text, input.text + strlen(input.text));
        seeds.push_back(bytes);
    }
    return seeds;
}

// URI normalization (http_normalize_fuzz.cc): the URIs of the normalization
// tests.
std::vector<Bytes> HttpNormalizeSeeds() {
    constexpr OptionsAndText kSeeds[] = {
        {0x00, "/a/b/../c"},        {0x00, "//a///b/./c/.."},      {0x02, "%2541%%34%31"},
        {0x01, "/a%u3000b%uff0f"},  {0x00, "%C1%81%E3%80%80"},     {0x05, "%u1%4g%zz%4"},
        {0x09, "\\a+b\\..\\c\xE9"}, {0x60, "/~abcdefgh/x?y/../z"}, {0x80, "http://host//x"},
        {0x10, "/../%u0041\xff\\"},
    };
    return OptionsAndTexts(kSeeds);
}

// Request and response parsing (http_parse_fuzz.cc): the payloads of the
// request and response tests.
std::vector<Bytes> HttpParseSeeds() {
    constexpr OptionsAndText kSeeds[] = {
        {0x04,
         "GET /a HTTP/1.1\r\nCookie: a=1\r\nHost: x\r\nCookie: b=2\r\n\r\nGET /b HTTP/1.0\r\n\r\n"},
        {0x20,
         "GET /a\r\nX: "
         "0123456789012345678901234\r\nA: 1\r\nB: 2\r\n\r\n"},
        {0x40,
         "POST /p HTTP/1.1\r\nContent-length: 5\r\nContent-length: 7\r\n\r\n5\r\nhelloXY\r\n0\r\n\r\n"},
        {0x01, "POST /p HTTP/1.1\r\nContent-length: 5\n\r\nhello world"},
        {0x00, "HEAD /h HTTP/1.1\r\nHost: x\r\n\r\nGET http://example.com/ HTTP/1.1\r\n\r\n"},
        {0x00, "GET /a foo bar\r\n\r\n"},
        {0x0e, "HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: 4\r\n\r\nbody"},
        {0x4a, "HTTP/1.1 404 Not Found\r\n\n5\r\nhello\r\n0\r\n\r\n"},
        {0x02, "HTTP/1.1 200 OK\r\n\r\n"},
    };
    return OptionsAndTexts(kSeeds);
}

// A record mark (the last-fragment bit and the length) and its data.
void AppendFragment(Bytes& out, size_t length, bool last, uint8_t fill) {
    uint32_t word = static_cast<uint32_t>(length) | (last ? 0x80000000u : 0);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(word >> shift));
    }
    out.insert(out.end(), length, fill);
}

// RPC payloads (rpc_decode_fuzz.cc): a whole call, a call in three
// fragments, two calls, each checked alone; then the fragmented call cut
// into segments of one session.
std::vector<Bytes> RpcSeeds() {
    Bytes whole = {0x00};
    AppendFragment(whole, 36, true, 'a');
    Bytes fragmented = {0x00};
    AppendFragment(fragmented, 10, false, 'a');
    AppendFragment(fragmented, 10, false, 'b');
    AppendFragment(fragmented, 10, true, 'c');
    Bytes two = whole;
    two.insert(two.end(), whole.begin() + 1, whole.end());
    two[0] = 0x02;
    Bytes segments = {0x01};
    for (size_t at = 1; at < fragmented.size(); at += 7) {
        size_t length = fragmented.size() - at < 7 ? fragmented.size() - at : 7;
        segments.push_back(static_cast<uint8_t>(length));
        segments.push_back(0);
        segments.insert(segments.end(), fragmented.begin() + static_cast<long>(at),
                        fragmented.begin() + static_cast<long>(at + length));
    }
    return {whole, fragmented, two, segments};
}

struct TargetSeeds {
    const char* target;
    std::vector<Bytes> (*make)();
};

const TargetSeeds kTargets[] = {
    {"ethernet_fuzz", EthernetSeeds},
    {"token_ring_fuzz",
     [] {
         return DecoderSeeds(
             display_test::Concat(display_test::TokenRingHeader(), display_test::LlcSnap(0x0800)));
     }},
    {"fddi_fuzz",
     [] {
         Bytes fddi = {0x50};
         display_test::AppendMac(fddi, display_test::kFrameDestination);
         display_test::AppendMac(fddi, display_test::kFrameSource);
         return DecoderSeeds(display_test::Concat(fddi, display_test::LlcSnap(0x0800)));
     }},
    {"wifi_fuzz",
     [] {
         return DecoderSeeds(display_test::Concat(display_test::WifiHeader(0x08, 0x01),
                                                  display_test::LlcSnap(0x0800)));
     }},
    {"linux_cooked_fuzz", [] { return DecoderSeeds(display_test::CookedHeader()); }},
    {"loopback_fuzz", [] { return DecoderSeeds(Bytes4(2, 0, 0, 0)); }},
    {"raw_ip_fuzz", [] { return DecoderSeeds({}); }},
    {"slip_fuzz", [] { return DecoderSeeds(Zeros(16)); }},
    {"ppp_fuzz",
     [] {
         std::vector<Bytes> seeds = DecoderSeeds(Bytes4(0xFF, 0x03, 0x00, 0x21));
         for (const Bytes& seed : DecoderSeeds({0x21})) {  // compressed protocol field
             seeds.push_back(seed);
         }
         return seeds;
     }},
    {"ppp_serial_fuzz",
     [] {
         std::vector<Bytes> seeds = DecoderSeeds(Bytes4(0xFF, 0x03, 0x00, 0x21));
         for (const Bytes& seed : DecoderSeeds(Bytes4(0x0F, 0x00, 0x08, 0x00))) {
             seeds.push_back(seed);
         }
         return seeds;
     }},
    {"cisco_hdlc_fuzz", [] { return DecoderSeeds(Bytes4(0x0F, 0x00, 0x08, 0x00)); }},
    // Address family 2 in the sender's byte order, then the rest of the
    // 32-byte header.
    {"enc_fuzz", [] { return DecoderSeeds(WithZeros(Bytes4(2, 0, 0, 0), 32)); }},
    // Header length 48 and address family 2, padded to the short header.
    {"pflog_fuzz",
     [] {
         return DecoderSeeds(WithZeros({48, 2}, 48));
     }},
    {"old_pflog_fuzz", [] { return DecoderSeeds(WithZeros(Bytes4(0, 0, 0, 2), 28)); }},
    {"asn1_fuzz", Asn1Seeds},
    {"bnfa_fuzz", MatcherSeeds},
    {"http_normalize_fuzz", HttpNormalizeSeeds},
    {"http_parse_fuzz", HttpParseSeeds},
    {"rpc_decode_fuzz", RpcSeeds},
};

bool MakeDirectory(const std::string& path) {
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool WriteSeed(const std::string& path, const Bytes& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    if (!MakeDirectory(root)) {
        fprintf(stderr, "%s: cannot make %s: %s\n", argv[0], root.c_str(), strerror(errno));
        return 1;
    }
    for (const TargetSeeds& target : kTargets) {
        std::string directory = root + "/" + target.target;
        if (!MakeDirectory(directory)) {
            fprintf(stderr, "%s: cannot make %s: %s\n", argv[0], directory.c_str(),
                    strerror(errno));
            return 1;
        }
        int n = 0;
        for (const Bytes& seed : target.make()) {
            std::string path = directory + "/" + std::to_string(n++);
            if (!WriteSeed(path, seed)) {
                fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(),
                        strerror(errno));
                return 1;
            }
        }
    }
    return 0;
}
