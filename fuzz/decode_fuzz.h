// Shared driver of the link-layer decoder fuzz targets.  Each input is one
// control byte and a frame: the control byte picks the wire length against
// the captured one (equal, larger, smaller), the run mode (intrusion
// detection or packet logging), whether capture files are being read and
// whether the policy is inline.  The frame is copied into a buffer of its
// exact size, so AddressSanitizer reports any read past the captured bytes.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "decode_events.h"
#include "velto.h"
#include "velto_config.h"

namespace decode_fuzz {

inline constexpr uint8_t kWireLarger = 0x01;
inline constexpr uint8_t kWireSmaller = 0x02;
inline constexpr uint8_t kPacketLogMode = 0x04;
inline constexpr uint8_t kReadingFiles = 0x08;
inline constexpr uint8_t kInlinePolicy = 0x10;
inline constexpr uint32_t kInlineMode = 2;

// The configuration every input decodes under: every decoder gate open.
inline VeltoConfig* FuzzConfig() {
    static VeltoConfig* config = [] {
        VeltoConfig* made = VeltoConfigNew();
        PolicyConfig* policy = PolicyConfigNew();
        policy->decoder_alert_flags = 0x1FF;
        policy->decoder_drop_flags = 0x1FF;
        for (auto& present : policy->decoder_rule_present) {
            present = 1;
        }
        VeltoConfigAddPolicy(made, policy);
        current_config = made;
        InstallEngineHooks();  // decoder events and the ip_proto test as in the program
        InitSynToMulticastDstIp();
        return made;
    }();
    return config;
}

inline int FuzzLinkDecoder(LinkDecoder decoder, const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    VeltoConfig* config = FuzzConfig();
    uint8_t control = data[0];
    config->run_mode = (control & kPacketLogMode) ? RUN_MODE_PACKET_LOG : RUN_MODE_IDS;
    config->run_flags = (control & kReadingFiles) ? RUN_FLAG_READ_CAPTURE_FILES : 0;
    config->policies[0]->policy_mode = (control & kInlinePolicy) ? kInlineMode : 0;
    current_config = config;
    runtime_policy_id = 0;

    size_t length = size - 1;
    uint8_t* frame = static_cast<uint8_t*>(malloc(length == 0 ? 1 : length));
    if (length != 0) {
        memcpy(frame, data + 1, length);
    }
    pcap_pkthdr header{};
    header.caplen = static_cast<bpf_u_int32>(length);
    header.len = header.caplen;
    if (control & kWireLarger) {
        header.len = header.caplen + 1500;
    } else if (control & kWireSmaller) {
        header.len = header.caplen / 2;
    }
    Packet packet;
    decoder(&packet, &header, frame);
    RunDecoderActions();  // the loop runs the deferred decoder actions after each frame
    free(frame);
    return 0;
}

}  // namespace decode_fuzz
