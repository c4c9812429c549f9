// The shared mixed capture of ../shared/bench as the engine benchmarks make
// and read it: gen_traffic_text.py writes a corpus, gen_mixed_capture.py a
// capture of that many packets over it; ReadFrames holds a capture in memory
// so a benchmark times its own work and not the file system.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mixed_capture {

// Runs a shell command; true when it exits with 0.
inline bool RunCommand(const std::string& command) {
    return system(command.c_str()) == 0;
}

// Writes `packets` packets of the mixed capture to `capture`, over a corpus
// of `corpus_megabytes` MB of traffic text written to `corpus`.  A workload
// that cannot be made ends the benchmark.
inline void Make(const std::string& capture, long packets, const std::string& corpus,
                 int corpus_megabytes = 8) {
    std::string data = VELTO_BENCH_DATA;
    if (!RunCommand("python3 " + data + "/gen_traffic_text.py " + std::to_string(corpus_megabytes) +
                    " > " + corpus) ||
        !RunCommand("python3 " + data + "/gen_mixed_capture.py " + capture + " " +
                    std::to_string(packets) + " " + corpus)) {
        fprintf(stderr, "could not make the mixed capture %s\n", capture.c_str());
        exit(1);
    }
}

struct Frame {
    pcap_pkthdr header;
    std::vector<uint8_t> bytes;
};

// Every frame of a capture file, as captured.
inline std::vector<Frame> ReadFrames(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_open_offline(path.c_str(), error);
    if (pcap == nullptr) {
        fprintf(stderr, "pcap_open_offline: %s\n", error);
        exit(1);
    }
    std::vector<Frame> frames;
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    while (pcap_next_ex(pcap, &header, &bytes) == 1) {
        frames.push_back({*header, std::vector<uint8_t>(bytes, bytes + header->caplen)});
    }
    pcap_close(pcap);
    return frames;
}

}  // namespace mixed_capture
