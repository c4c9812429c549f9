// Shared driver of the defragmentation fuzz targets: each input is a
// sequence of fragment records, each made into an Ethernet frame and sent
// down the whole packet road (frag3, the rebuild and the nested pass of
// every completed datagram) under one of the seven overlap policies.
//
// Record (5 bytes, then `length` data bytes taken from the input or, past
// its end, zeros): byte 0 bits 0-2 the policy (its engine is bound to
// destination 10.0.0.1 + policy), bits 3-4 which of four datagrams, bit 5
// more fragments, bit 6 a TTL under the engines' minimum, bit 7 IP options;
// bytes 1-2 the fragment offset in 8-byte units (13 bits); byte 3 the data
// length / 4 (up to 1020 bytes, not a multiple of 8 either); byte 4 the
// seconds to wait before it (the engines time out after 4).
//
// Beyond the sanitizers, after every frame each tracker's list must be in
// offset order with every slice inside its node's buffer and its index
// naming the right nodes, and the fragment memory must equal what the nodes
// hold; after the input the table is
// emptied and no memory may be left.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture.h"
#include "decode.h"
#include "detect.h"
#include "kvutil/kvxhash.h"
#include "preprocessors/vpp_frag3.h"
#include "signature.h"
#include "velto_config.h"

namespace frag3_fuzz {

inline constexpr size_t kRecordHeader = 5;
inline constexpr int kPolicies = 7;
inline constexpr size_t kEthernet = 14;
inline constexpr size_t kIpv4 = 20;
inline constexpr uint16_t kMoreFragments = 0x2000;

inline char* Copy(const char* text) {
    size_t length = strlen(text) + 1;
    auto* copy = static_cast<char*>(malloc(length));
    memcpy(copy, text, length);
    return copy;
}

inline void Line(void (*handler)(char*), const char* text) {
    char* copy = Copy(text);
    handler(copy);
    free(copy);
}

// One configuration for the whole run: an engine per policy, small limits
// so that pruning, recycling and timeouts happen.
inline void Configure(const char* global) {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    VeltoConfig* config = VeltoConfigNew();
    config->logging_flags |= LOGGING_FLAG_QUIET;
    config->run_mode = RUN_MODE_IDS;
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    PrepareDetectionQueues(config);
    config->otn_map = OtnMapNew();  // where the events' generated rules are kept
    current_config = config;
    parse_config = config;
    Line(Frag3ConfigureGlobal, global);
    Line(Frag3ConfigureEngine, "policy first detect_anomalies");
    static const char* const kNames[kPolicies] = {"first", "linux",   "bsd",    "bsd-right",
                                                  "last",  "windows", "solaris"};
    for (int i = 0; i < kPolicies; i++) {
        char line[160];
        snprintf(
            line, sizeof line,
            "policy %s detect_anomalies timeout 4 min_ttl 2 overlap_limit 12 min_fragment_length 16 bind_to 10.0.0.%d",
            kNames[i], i + 1);
        Line(Frag3ConfigureEngine, line);
    }
    Frag3ConfigCheck();
    capture_snaplen = 1514;
    capture_datalink = DLT_EN10MB;
    link_decoder = DecodeEthernetFrame;
    Frag3PostConfigInit(nullptr);
}

inline void Put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

inline void CheckTrackers() {
    uint64_t held = 0;
    uint32_t nodes = 0;
    for (XHashNode* entry = kvxhash_findfirst(frag3_trackers); entry != nullptr;
         entry = kvxhash_findnext(frag3_trackers)) {
        auto* tracker = static_cast<FragTracker*>(entry->data);
        uint32_t count = 0;
        int previous = -1;
        for (FragNode* node = tracker->fraglist; node != nullptr; node = node->next) {
            if (node->offset < previous || node->data < node->fptr ||
                node->data + node->size > node->fptr + node->flen ||
                (node->next == nullptr && tracker->fraglist_tail != node)) {
                abort();
            }
            previous = node->offset;
            held += sizeof(FragNode) + node->flen;
            count++;
        }
        if (count != tracker->fraglist_count) {
            abort();
        }
        // Each index entry names the last node starting before its boundary.
        FragNode* last_before = nullptr;
        FragNode* node = tracker->fraglist;
        for (int b = 0; b < FRAG3_INDEX_SIZE; b++) {
            while (node != nullptr && node->offset < (b << FRAG3_INDEX_SHIFT)) {
                last_before = node;
                node = node->next;
            }
            if (tracker->offset_index[b] != last_before) {
                abort();
            }
        }
        nodes += count;
    }
    bool prealloc = frag3_prealloc_buffer_size != 0;
    if ((prealloc && nodes != frag3_prealloc_in_use) || (!prealloc && held != frag3_mem_in_use)) {
        abort();
    }
}

inline int Run(const char* global, const uint8_t* data, size_t size) {
    Configure(global);
    std::vector<uint8_t> frame;
    int64_t seconds = 1;
    size_t at = 0;
    while (at + kRecordHeader <= size) {
        const uint8_t* record = data + at;
        at += kRecordHeader;
        int policy = record[0] % kPolicies;
        size_t length = size_t{record[3]} * 4;
        seconds += record[4];
        bool options = (record[0] & 0x80) != 0;
        size_t header = kIpv4 + (options ? 8 : 0);
        frame.assign(kEthernet + header + length, 0);
        frame[12] = 0x08;  // IPv4
        uint8_t* ip = frame.data() + kEthernet;
        ip[0] = static_cast<uint8_t>(0x40 | header / 4);
        Put16(ip + 2, static_cast<uint32_t>(header + length));
        Put16(ip + 4, (record[0] >> 3) & 0x3);
        uint32_t fragment = (uint32_t{record[1]} << 8 | record[2]) & 0x1FFF;
        Put16(ip + 6, fragment | ((record[0] & 0x20) ? kMoreFragments : 0));
        ip[8] = (record[0] & 0x40) ? 1 : 64;
        ip[9] = (record[0] & 0x18) == 0x18 ? 17 : 253;
        memcpy(ip + 12, "\x0a\x00\x00\x63", 4);
        ip[16] = 10;
        ip[19] = static_cast<uint8_t>(1 + policy);
        if (options) {
            // A timestamp option (not copied): options vary between fragments.
            memcpy(ip + kIpv4, "\x44\x08\x05\x00\x00\x00\x00\x00", 8);
        }
        uint64_t sum = ChecksumAdd(0, ip, header);
        while (sum >> 16) {
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        uint16_t checksum = static_cast<uint16_t>(~sum);
        memcpy(ip + 10, &checksum, 2);
        size_t available = at < size ? size - at : 0;
        memcpy(ip + header, data + at, length < available ? length : available);
        at += length < available ? length : available;
        pcap_pkthdr captured{};
        captured.ts.tv_sec = seconds;
        captured.caplen = captured.len = static_cast<bpf_u_int32>(frame.size());
        OnCapturedPacket(nullptr, &captured, frame.data());
        CheckTrackers();
    }
    Frag3Reset(0, nullptr);
    if (frag3_mem_in_use != 0 || frag3_prealloc_in_use != 0) {
        abort();
    }
    return 0;
}

}  // namespace frag3_fuzz
