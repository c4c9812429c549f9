// A stream interface of the tests' own for the session-aware options: it
// answers one session's flowbit storage and flag word, which a test sets,
// so that flow and flowbits can be parsed (stream tracking "configured")
// and evaluated without the stream preprocessor.
#pragma once

#include <cstring>

#include "ruleopts/ruleopts_fixture.h"
#include "stream_api.h"

namespace ruleopts_test {

class SessionOptionTest : public OptionInitTest {
  protected:
    void SetUp() override {
        OptionInitTest::SetUp();
        active_ = this;
        interface_.version = STREAM_API_VERSION;
        interface_.sessionFlowbits = [](Packet* packet) -> FlowbitsArray* {
            return packet->session != nullptr ? &active_->storage_ : nullptr;
        };
        interface_.readFlagBits = [](void*) { return active_->session_flags_; };
        stream_interface = &interface_;
        config_->run_flags |= RUN_FLAG_STREAM_CONFIGURED;
        memset(bits_, 0, sizeof bits_);
        storage_ = FlowbitsArray{bits_, FLOWBITS_BYTE_COUNT, FLOWBITS_BIT_COUNT};
    }
    void TearDown() override {
        stream_interface = nullptr;
        active_ = nullptr;
        OptionInitTest::TearDown();
    }
    // A packet of the session with the given flags and a header of one
    // transport protocol (nothing but the pointer is read).
    Packet* SessionPacket(uint32_t flags, int protocol = RULE_PROTOCOL_TCP) {
        packet_ = Packet{};
        packet_.session = &session_;
        packet_.flags = flags;
        uint8_t* header = header_bytes_;
        if (protocol == RULE_PROTOCOL_TCP) {
            packet_.tcp_header = header;
        } else if (protocol == RULE_PROTOCOL_UDP) {
            packet_.udp_header = header;
        } else if (protocol == RULE_PROTOCOL_ICMP) {
            packet_.icmp_header = header;
        }
        return &packet_;
    }

    StreamInterface interface_{};
    uint8_t bits_[FLOWBITS_BYTE_COUNT];
    FlowbitsArray storage_{};
    uint32_t session_flags_ = SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER;
    int session_ = 0;  // the packets' session: only its address is handed round
    uint8_t header_bytes_[20] = {};
    static inline SessionOptionTest* active_ = nullptr;
};

}  // namespace ruleopts_test
