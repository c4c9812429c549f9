// TCP and UDP conversations and capture files of them (see conversation.h).
#include "support/conversation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velto_test {

namespace {

// Initial sequence numbers of the two sides.
constexpr uint32_t kClientIsn = 1000;
constexpr uint32_t kServerIsn = 5000;
constexpr uint16_t kWindow = 8192;

}  // namespace

Conversation::Conversation(bool tcp, Endpoint client, Endpoint server)
    : tcp_(tcp), client_{client, kClientIsn}, server_{server, kServerIsn} {}

Conversation Conversation::Tcp(Endpoint client, Endpoint server) {
    return Conversation(true, client, server);
}

Conversation Conversation::Udp(Endpoint client, Endpoint server) {
    return Conversation(false, client, server);
}

Conversation& Conversation::At(int64_t seconds, int64_t microseconds) {
    seconds_ = seconds;
    microseconds_ = microseconds;
    return *this;
}

Conversation& Conversation::Sequences(uint32_t client, uint32_t server) {
    client_.next_sequence = client;
    server_.next_sequence = server;
    return *this;
}

Conversation& Conversation::Vlan(uint16_t vlan_id) {
    vlan_id_ = vlan_id;
    return *this;
}

void Conversation::Add(bool from_client, uint8_t flags, const std::string& payload) {
    Side& sender = from_client ? client_ : server_;
    Side& receiver = from_client ? server_ : client_;
    PacketBuilder builder;
    builder.Ethernet();
    if (vlan_id_ != 0) {
        VlanSpec vlan;
        vlan.vlan_id = vlan_id_;
        builder.Vlan(vlan);
    }
    Ipv4Spec ip;
    ip.source = Ipv4Address(sender.endpoint.address);
    ip.destination = Ipv4Address(receiver.endpoint.address);
    ip.id = static_cast<uint16_t>(frames_.size() + 1);
    builder.Ipv4(ip);
    if (tcp_) {
        TcpSpec tcp;
        tcp.source_port = sender.endpoint.port;
        tcp.destination_port = receiver.endpoint.port;
        tcp.sequence = sender.next_sequence;
        tcp.acknowledgement = (flags & TCP_ACK) != 0 ? receiver.next_sequence : 0;
        tcp.flags = flags;
        tcp.window = kWindow;
        builder.Tcp(tcp);
        // SYN and FIN take one sequence number each.
        sender.next_sequence += static_cast<uint32_t>(payload.size()) +
                                ((flags & TCP_SYN) != 0 ? 1 : 0) + ((flags & TCP_FIN) != 0 ? 1 : 0);
    } else {
        UdpSpec udp;
        udp.source_port = sender.endpoint.port;
        udp.destination_port = receiver.endpoint.port;
        builder.Udp(udp);
    }
    builder.Payload(payload);
    frames_.push_back(TimedFrame{builder.Build(), seconds_, microseconds_});
}

Conversation& Conversation::Handshake() {
    Add(true, TCP_SYN, "");
    Add(false, TCP_SYN | TCP_ACK, "");
    Add(true, TCP_ACK, "");
    return *this;
}

Conversation& Conversation::ClientSends(const std::string& payload) {
    Add(true, tcp_ ? TCP_PSH | TCP_ACK : 0, payload);
    return *this;
}

Conversation& Conversation::ServerSends(const std::string& payload) {
    Add(false, tcp_ ? TCP_PSH | TCP_ACK : 0, payload);
    return *this;
}

Conversation& Conversation::ClientCloses() {
    Add(true, TCP_FIN | TCP_ACK, "");
    Add(false, TCP_ACK, "");
    return *this;
}

Conversation& Conversation::ServerCloses() {
    Add(false, TCP_FIN | TCP_ACK, "");
    Add(true, TCP_ACK, "");
    return *this;
}

Conversation& Conversation::ClientSegment(uint8_t flags, const std::string& payload) {
    Add(true, flags, payload);
    return *this;
}

Conversation& Conversation::ServerSegment(uint8_t flags, const std::string& payload) {
    Add(false, flags, payload);
    return *this;
}

std::vector<TimedFrame> Interleave(const std::vector<std::vector<TimedFrame>>& lists) {
    std::vector<TimedFrame> all;
    for (const auto& list : lists) {
        all.insert(all.end(), list.begin(), list.end());
    }
    std::stable_sort(all.begin(), all.end(), [](const TimedFrame& a, const TimedFrame& b) {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.microseconds < b.microseconds;
    });
    return all;
}

void WriteCapture(const std::string& path, const std::vector<TimedFrame>& frames) {
    CaptureWriter writer(path);
    for (const TimedFrame& frame : frames) {
        writer.Write(frame.frame, frame.seconds, frame.microseconds);
    }
    writer.Close();
}

std::vector<CapturedFrame> ReadCapture(const std::string& path) {
    std::vector<CapturedFrame> frames;
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_open_offline(path.c_str(), error);
    if (pcap == nullptr) {
        ADD_FAILURE() << "pcap_open_offline: " << error;
        return frames;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(pcap, &header, &data) == 1) {
        frames.push_back(CapturedFrame{*header, Bytes(data, data + header->caplen)});
    }
    pcap_close(pcap);
    return frames;
}

}  // namespace velto_test
