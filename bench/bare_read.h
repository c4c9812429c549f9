// The baseline of the engine's end-to-end benchmarks: a bare libpcap read
// loop over a capture file, touching one byte of every frame so that the
// frames are really read.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

struct BareReadResult {
    long packets;
    uint64_t bytes;  // captured bytes plus the first byte of each frame
};

inline void BareReadCount(u_char* user, const pcap_pkthdr* header, const u_char* frame) {
    auto* bytes = reinterpret_cast<uint64_t*>(user);
    *bytes += header->caplen + frame[0];
}

// Reads the whole file with pcap_dispatch; ends the program when it cannot
// be opened.
inline BareReadResult BareRead(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_open_offline(path.c_str(), error);
    if (pcap == nullptr) {
        fprintf(stderr, "pcap_open_offline: %s\n", error);
        exit(1);
    }
    BareReadResult result{0, 0};
    int n = 0;
    while ((n = pcap_dispatch(pcap, -1, BareReadCount, reinterpret_cast<u_char*>(&result.bytes))) >
           0) {
        result.packets += n;
    }
    pcap_close(pcap);
    return result;
}
