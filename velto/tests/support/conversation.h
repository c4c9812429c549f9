// Conversations for stream tests: the frames of one TCP or UDP flow
// between a client and a server, in order and with their capture times,
// and capture files written from and read back into such frame lists.
//
// A TCP conversation keeps both sides' sequence numbers: the handshake,
// data segments (PSH+ACK, acknowledging what the other side sent) and the
// closes follow one another as a real stack would send them.  Times are set
// with At() and stay until the next At(); every frame carries the time in
// force when it was added.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/packet_builder.h"

namespace velto_test {

struct Endpoint {
    const char* address;  // dotted IPv4
    uint16_t port;
};

// One frame with its capture time.
struct TimedFrame {
    Bytes frame;
    int64_t seconds = 1;
    int64_t microseconds = 0;
};

class Conversation {
  public:
    static Conversation Tcp(Endpoint client, Endpoint server);
    static Conversation Udp(Endpoint client, Endpoint server);

    // Capture time of the frames added from now on.
    Conversation& At(int64_t seconds, int64_t microseconds = 0);
    // An 802.1Q tag on the frames added from now on (0: none).
    Conversation& Vlan(uint16_t vlan_id);
    // TCP: the sides' next sequence numbers (1000 and 5000 to begin with),
    // set before the handshake to choose the initial ones.
    Conversation& Sequences(uint32_t client, uint32_t server);

    // TCP: SYN, SYN+ACK, ACK.
    Conversation& Handshake();
    // A datagram (UDP) or a PSH+ACK segment (TCP) of each side.
    Conversation& ClientSends(const std::string& payload);
    Conversation& ServerSends(const std::string& payload);
    // TCP: FIN+ACK from one side, the ACK of the other.
    Conversation& ClientCloses();
    Conversation& ServerCloses();
    // TCP: a segment with the given flags and payload, as the side's next.
    Conversation& ClientSegment(uint8_t flags, const std::string& payload = "");
    Conversation& ServerSegment(uint8_t flags, const std::string& payload = "");

    const std::vector<TimedFrame>& Frames() const { return frames_; }

  private:
    Conversation(bool tcp, Endpoint client, Endpoint server);
    struct Side {
        Endpoint endpoint;
        uint32_t next_sequence;
    };
    void Add(bool from_client, uint8_t flags, const std::string& payload);

    bool tcp_;
    Side client_;
    Side server_;
    int64_t seconds_ = 1;
    int64_t microseconds_ = 0;
    uint16_t vlan_id_ = 0;
    std::vector<TimedFrame> frames_;
};

// Frames of several conversations merged in time order (a stable merge:
// frames of equal time keep the order of the lists and within them).
std::vector<TimedFrame> Interleave(const std::vector<std::vector<TimedFrame>>& lists);
// Writes the frames to an Ethernet capture file through libpcap.
void WriteCapture(const std::string& path, const std::vector<TimedFrame>& frames);

// One frame read back: its capture header and exactly its captured bytes.
struct CapturedFrame {
    pcap_pkthdr header;
    Bytes bytes;
};
// Every frame of a capture file, read through libpcap; an unreadable file
// fails the test and gives none.
std::vector<CapturedFrame> ReadCapture(const std::string& path);

}  // namespace velto_test
