// The payload obfuscation map: what it accepts, the chunks its walks hand a
// writer, the masked copy, the stream-segment walk over a fake stream, and
// the masked payload reaching the printers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvutil/kvtext_log.h"
#include "obfuscation.h"
#include "output-plugins/log_text.h"
#include "outputs/outputs_fixture.h"
#include "packet_display.h"
#include "stream_api.h"

namespace outputs_test {
namespace {

// One chunk as a writer saw it: "P<n>" for plain bytes, "F<n><fill>" for fill.
int RecordChunk(const pcap_pkthdr* header, const uint8_t* bytes, uint16_t length, uint8_t fill,
                void* user_data) {
    auto* chunks = static_cast<std::vector<std::string>*>(user_data);
    std::string text = header != nullptr ? "H" : bytes != nullptr ? "P" : "F";
    text += std::to_string(length);
    if (bytes == nullptr) {
        text += static_cast<char>(fill);
    }
    chunks->push_back(text);
    return 0;
}

class ObfuscationTest : public OutputsTest {
  protected:
    void SetUp() override {
        OutputsTest::SetUp();
        frame_ = Decode(UdpFrame(std::string(20, 'a')));
        packet_ = frame_.packet.get();
    }

    std::string MaskedCopy() {
        uint8_t* copy = nullptr;
        uint16_t length = 0;
        if (obfuscation_api->getObfuscatedPayload(packet_, &copy, &length) != 0) {
            return "failed";
        }
        std::string text(reinterpret_cast<char*>(copy), length);
        free(copy);
        return text;
    }

    DecodedFrame frame_;
    Packet* packet_ = nullptr;
};

TEST_F(ObfuscationTest, AddRefusesWhatDoesNotFitAndMarksThePacket) {
    EXPECT_EQ(obfuscation_api->addObfuscationEntry(nullptr, 0, 1, 'x'), OBF_NO_PACKET);
    EXPECT_EQ(packet_->flags & PKT_OBFUSCATED, 0u);
    for (int i = 0; i < OBF_MAX_RANGED_ENTRIES; i++) {
        ASSERT_EQ(obfuscation_api->addObfuscationEntry(packet_, 0, 1, 'x'), OBF_ADDED);
    }
    EXPECT_EQ(obfuscation_api->addObfuscationEntry(packet_, 0, 1, 'x'), OBF_MAP_FULL);
    EXPECT_NE(packet_->flags & PKT_OBFUSCATED, 0u);
    // End-of-payload entries have their own room: one per packet, eight packets.
    Packet others[OBF_MAX_TO_END_ENTRIES + 1] = {};
    for (int i = 0; i < OBF_MAX_TO_END_ENTRIES; i++) {
        ASSERT_EQ(obfuscation_api->addObfuscationEntry(&others[i], 5, OBFUSCATE_TO_END, 'x'),
                  OBF_ADDED);
    }
    EXPECT_EQ(obfuscation_api->addObfuscationEntry(&others[OBF_MAX_TO_END_ENTRIES], 5,
                                                   OBFUSCATE_TO_END, 'x'),
              OBF_MAP_FULL);
}

TEST_F(ObfuscationTest, SecondEndOfPayloadEntryKeepsTheSmallerOffset) {
    ASSERT_EQ(obfuscation_api->addObfuscationEntry(packet_, 10, OBFUSCATE_TO_END, 'x'), OBF_ADDED);
    EXPECT_EQ(obfuscation_api->addObfuscationEntry(packet_, 15, OBFUSCATE_TO_END, 'y'), OBF_ADDED);
    EXPECT_EQ(MaskedCopy(), std::string(10, 'a') + std::string(10, 'x'));
    EXPECT_EQ(obfuscation_api->addObfuscationEntry(packet_, 4, OBFUSCATE_TO_END, 'z'), OBF_ADDED);
    EXPECT_EQ(MaskedCopy(), std::string(4, 'a') + std::string(16, 'z'));
}

struct WalkCase {
    const char* name;
    std::vector<std::vector<int>> entries;  // offset, length, fill
    std::vector<std::string> chunks;        // after the header chunk
};

TEST_F(ObfuscationTest, WalkHandsPlainAndFillChunksInPayloadOrder) {
    const WalkCase cases[] = {
        {"two ranges added out of order",
         {{10, 4, 'x'}, {2, 3, 'y'}},
         {"P2", "F3y", "P5", "F4x", "P6"}},
        {"length 0 masks the rest", {{5, 0, 'x'}}, {"P5", "F15x"}},
        {"to the end, never added to the offset", {{18, OBFUSCATE_TO_END, 'x'}}, {"P18", "F2x"}},
        {"overlap masks only what is left",
         {{2, 6, 'x'}, {4, 6, 'y'}},
         {"P2", "F6x", "F2y", "P10"}},
        {"contained range adds nothing", {{2, 10, 'x'}, {4, 2, 'y'}}, {"P2", "F10x", "P8"}},
        {"range past the payload is cut", {{15, 60000, 'x'}}, {"P15", "F5x"}},
        {"range of another packet is skipped", {{0, 0, 0}}, {"P20"}},
    };
    Packet other{};
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        obfuscation_api->resetObfuscationEntries();
        for (const auto& e : c.entries) {
            Packet* owner = e[2] == 0 ? &other : packet_;
            ASSERT_EQ(obfuscation_api->addObfuscationEntry(owner, static_cast<uint16_t>(e[0]),
                                                           static_cast<uint16_t>(e[1]),
                                                           static_cast<uint8_t>(e[2])),
                      OBF_ADDED);
        }
        packet_->flags |= PKT_OBFUSCATED;
        std::vector<std::string> chunks;
        ASSERT_EQ(obfuscation_api->obfuscatePacket(packet_, RecordChunk, &chunks), 0);
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks[0], "H42");  // Ethernet, IPv4 and UDP headers
        EXPECT_EQ(std::vector<std::string>(chunks.begin() + 1, chunks.end()), c.chunks);
    }
}

TEST_F(ObfuscationTest, NothingApplicableWithoutFlagEntriesOrAPayloadInTheFrame) {
    EXPECT_EQ(obfuscation_api->payloadObfuscationRequired(packet_), 0);  // empty map
    Packet other{};
    obfuscation_api->addObfuscationEntry(&other, 0, 4, 'x');
    EXPECT_EQ(obfuscation_api->payloadObfuscationRequired(packet_), 0);  // flag clear
    std::vector<std::string> chunks;
    EXPECT_EQ(obfuscation_api->obfuscatePacket(packet_, RecordChunk, &chunks), 1);
    EXPECT_EQ(MaskedCopy(), "failed");
    EXPECT_TRUE(chunks.empty());

    obfuscation_api->addObfuscationEntry(packet_, 0, 4, 'x');
    EXPECT_EQ(obfuscation_api->payloadObfuscationRequired(packet_), 1);
    // A payload pointer beyond the captured bytes is refused, however far.
    uint8_t* payload = packet_->payload;
    packet_->payload = packet_->frame + packet_->capture_header->caplen + 70000;
    EXPECT_EQ(obfuscation_api->payloadObfuscationRequired(packet_), 0);
    EXPECT_EQ(MaskedCopy(), "failed");
    packet_->payload = payload;
}

TEST_F(ObfuscationTest, CopiesAboveTheSixteenBitBoundFail) {
    // A captured payload of 65435 bytes can still be copied; one more cannot.
    for (size_t size : {size_t{65435}, size_t{65436}}) {
        Bytes frame = velto_test::PacketBuilder().Ethernet().Payload(Bytes(size, 'a')).Build();
        DecodedFrame decoded = Decode(frame);
        Packet* packet = decoded.packet.get();
        packet->payload = decoded.bytes.get() + 14;
        packet->payload_size = static_cast<uint16_t>(size);
        obfuscation_api->resetObfuscationEntries();
        obfuscation_api->addObfuscationEntry(packet, 0, 2, 'x');
        uint8_t* copy = nullptr;
        uint16_t length = 0;
        int result = obfuscation_api->getObfuscatedPayload(packet, &copy, &length);
        if (size == 65435) {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(length, 65435);
            EXPECT_EQ(copy[0], 'x');
            EXPECT_EQ(copy[65434], 'a');
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(copy, nullptr);
            EXPECT_EQ(length, 0);
        }
        free(copy);
    }
}

// A stream of segments at the given sequence numbers, each of them the
// fixture frame with its 20-byte payload.
struct FakeStream {
    std::vector<uint32_t> sequences;
    Packet* packet;
};
FakeStream* fake_stream = nullptr;

int WalkFakeSegments(Packet* packet, ObfuscationSegmentFn callback, void* user_data) {
    int walked = 0;
    for (uint32_t sequence : fake_stream->sequences) {
        if (callback(packet->capture_header, packet->frame, packet->payload, sequence, user_data) !=
            0) {
            return -1;
        }
        walked++;
    }
    return walked;
}

TEST_F(ObfuscationTest, StreamSegmentsWalkOnAndBackForRepeatedData) {
    obfuscation_api->addObfuscationEntry(packet_, 18, 4, 'x');
    std::vector<std::string> chunks;
    // Without stream tracking there is nothing to walk.
    EXPECT_EQ(obfuscation_api->obfuscatePacketStreamSegments(packet_, RecordChunk, &chunks), 1);

    static const StreamInterface stand_in_interface = {};
    stream_interface = &stand_in_interface;
    obfuscation_segment_walk = WalkFakeSegments;
    FakeStream stream{{1000, 1016}, packet_};
    fake_stream = &stream;
    int result = obfuscation_api->obfuscatePacketStreamSegments(packet_, RecordChunk, &chunks);
    stream_interface = nullptr;
    obfuscation_segment_walk = nullptr;
    fake_stream = nullptr;
    ASSERT_EQ(result, 0);
    // Payload positions 0-19, then 16-35: the range 18-21 spans the end of
    // the first segment and is masked whole in the second, which repeats
    // positions 16-19.
    EXPECT_EQ(chunks, (std::vector<std::string>{"H42", "P18", "F2x", "H42", "P2", "F4x", "P14"}));
}

TEST_F(ObfuscationTest, MaskedPayloadIsPrintedMasked) {
    SetOutputFlags(OUTPUT_FLAG_USE_UTC | OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_CHAR_DATA);
    obfuscation_api->addObfuscationEntry(packet_, 0, 15, '*');
    TextLog* log = NewBufferLog();
    LogIpPacket(log, packet_);
    std::string text = TakeBuffered(log);
    EXPECT_NE(text.find("***************aaaaa \n "), std::string::npos) << text;
    EXPECT_EQ(text.find("aaaaaaaa"), std::string::npos) << text;
    TextLogFree(log);

    // Packet-dump mode masks through the same map.
    std::string display = Displayed(packet_);
    EXPECT_NE(display.find("***************aaaaa"), std::string::npos) << display;
}

TEST_F(ObfuscationTest, NoCopyMeansNoPayloadDumpAtAll) {
    SetOutputFlags(OUTPUT_FLAG_USE_UTC | OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_VERBOSE_DUMP);
    obfuscation_api->addObfuscationEntry(packet_, 0, 2, '*');
    // The copy fails once the payload is claimed to run past 65435 bytes.
    frame_.header->caplen = 70000;
    TextLog* log = NewBufferLog();
    LogIpPacket(log, packet_);
    std::string text = TakeBuffered(log);
    frame_.header->caplen = static_cast<uint32_t>(42 + 20);
    EXPECT_EQ(text.find("0x0000"), std::string::npos) << text;
    EXPECT_NE(text.find(kSeparatorLine), std::string::npos);
    TextLogFree(log);
}

TEST_F(ObfuscationTest, PrintMapReportsEveryEntry) {
    obfuscation_api->addObfuscationEntry(packet_, 9, 3, '#');
    obfuscation_api->addObfuscationEntry(packet_, 1, 2, 0x01);
    testing::internal::CaptureStderr();
    obfuscation_api->printObfuscationMap(1);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("Entry: 0\n  Packet: "), std::string::npos) << text;
    EXPECT_NE(text.find("  Offset: 1\n  Length: 2\n  Ob char: 0x01\n"), std::string::npos);
    EXPECT_NE(text.find("  Offset: 9\n  Length: 3\n  Ob char: '#'\n"), std::string::npos);
}

}  // namespace
}  // namespace outputs_test
