// Payload dumps: the hex and character layouts, the choice of what is dumped
// under each combination of -d, -X and -C, bad arguments, the dump buffer's
// growth, and the printing of a masked payload through the obfuscation seam.
#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "decode.h"
#include "detect.h"
#include "display/display_fixture.h"
#include "packet_display.h"
#include "payload_dump.h"
#include "velto_config.h"

namespace display_test {
namespace {

using velto_test::PacketBuilder;

Bytes Sequence(size_t length, uint8_t first = 0x41) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; i++) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

std::string HexDump(const Bytes& bytes) {
    return Captured(
        [&](FILE* stream) { PrintNetData(stream, bytes.data(), static_cast<int>(bytes.size())); });
}

std::string CharDump(const Bytes& bytes) {
    return Captured(
        [&](FILE* stream) { PrintCharData(stream, bytes.data(), static_cast<int>(bytes.size())); });
}

using PayloadDumpTest = DisplayTest;

TEST_F(PayloadDumpTest, HexLinesKeepTheTextColumnOnAShortLastLine) {
    const std::string full_line =
        "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP";
    EXPECT_EQ(HexDump(Sequence(16)), full_line + "\n\n");
    // The 17th byte's column stands alone; its character stands where the
    // first line's first character does.
    EXPECT_EQ(HexDump(Sequence(17)), full_line + "\n" + "51" + std::string(47, ' ') + "Q\n\n");
    EXPECT_EQ(HexDump(Bytes{0x00, 0x7F, 0x20, 0x7E}),
              "00 7F 20 7E " + std::string(37, ' ') + ".. ~\n\n");
}

TEST_F(PayloadDumpTest, LinkLayerDumpCarriesOffsets) {
    SetOutputFlags(OUTPUT_FLAG_VERBOSE_DUMP);
    EXPECT_EQ(HexDump(Sequence(18)),
              "0x0000: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP\n"
              "0x0010: 51 52" +
                  std::string(44, ' ') + "QR\n\n");
}

TEST_F(PayloadDumpTest, CharacterDumpBreaksEvery64Characters) {
    Bytes bytes(64, 'a');
    EXPECT_EQ(CharDump(bytes), std::string(64, 'a') + "\n \n");
    bytes.push_back(0x01);
    EXPECT_EQ(CharDump(bytes), std::string(64, 'a') + "\n. \n");
    EXPECT_EQ(CharDump(Bytes{'h', 'i'}), "hi \n");
}

TEST_F(PayloadDumpTest, BadArgumentsAreReportedNotFatal) {
    EXPECT_EQ(HexDump(Bytes{}), "\n");
    testing::internal::CaptureStdout();
    std::string null_dump = Captured([](FILE* stream) { PrintNetData(stream, nullptr, 5); });
    std::string null_chars = Captured([](FILE* stream) { PrintCharData(stream, nullptr, 5); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Got NULL ptr in PrintNetData()\n");
    EXPECT_EQ(null_dump, "");
    EXPECT_EQ(null_chars, "");

    // An over-long length dumps the first 16 bytes, saying so when verbose.
    Bytes big = Sequence(70000);
    testing::internal::CaptureStdout();
    std::string dump = Captured([&](FILE* stream) { PrintNetData(stream, big.data(), 70000); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Got bogus buffer length (70000) for PrintNetData, defaulting to 16 bytes!\n");
    EXPECT_EQ(dump, HexDump(Sequence(16)));
    config_->logging_flags = 0;
    testing::internal::CaptureStdout();
    Captured([&](FILE* stream) { PrintNetData(stream, big.data(), 70000); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(PayloadDumpTest, BufferGrowsForLongCharacterDumpsAndStillFitsHexDumps) {
    Bytes small = Sequence(20);
    HexDump(small);
    size_t first_size = data_dump_buffer_size;
    EXPECT_EQ(first_size, 4096u * 66 + 67);

    Bytes long_text(400000, 'z');
    std::string chars = CharDump(long_text);
    EXPECT_EQ(chars.size(), 400000 + 400000 / 64 + 2);
    EXPECT_GT(data_dump_buffer_size, first_size);

    // The buffer was sized without offsets; a largest dump with offsets
    // needs more and still comes out whole.
    FreeDumpBuf();
    data_dump_buffer_size = 0;
    SetOutputFlags(0);
    HexDump(small);  // sized for 66-character lines
    SetOutputFlags(OUTPUT_FLAG_VERBOSE_DUMP);
    Bytes largest = Sequence(65535);
    std::string dump = HexDump(largest);
    EXPECT_EQ(dump.size(), 4095u * 74 + (8 + 15 * 3 + 3 + 1 + 15) + 2);
    EXPECT_EQ(dump.compare(dump.size() - 2, 2, "\n\n"), 0);
    EXPECT_EQ(dump.substr(4095u * 74, 8), "0xFFF0: ");
}

// A UDP datagram whose payload is "payload!"; the dump rows of each flag set.
class PayloadChoiceTest : public DisplayTest {
  protected:
    std::string DumpFor(uint32_t flags) {
        SetOutputFlags(flags);
        Bytes frame =
            PacketBuilder().Ethernet().Ipv4().Udp().Payload(std::string("payload!")).Build();
        std::string text = PrintFrame(frame);
        // Drop the header lines: the time stamp line and the UDP line.
        size_t after_udp = text.find("Len: 8\n");
        EXPECT_NE(after_udp, std::string::npos) << text;
        return text.substr(after_udp + 7);
    }
};

TEST_F(PayloadChoiceTest, FlagsSelectWhatIsDumped) {
    const std::string payload_hex =
        "70 61 79 6C 6F 61 64 21 " + std::string(25, ' ') + "payload!\n\n";
    struct Case {
        uint32_t flags;
        std::string dump;
    } cases[] = {
        {OUTPUT_FLAG_APP_DATA, payload_hex},
        {OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_CHAR_DATA, "payload! \n"},
        {0, ""},
        {OUTPUT_FLAG_CHAR_DATA, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DumpFor(c.flags), c.dump + kSeparatorLine) << "flags " << c.flags;
    }
    // -X dumps the whole frame, with or without -d and -C.
    for (uint32_t flags :
         {OUTPUT_FLAG_VERBOSE_DUMP, OUTPUT_FLAG_VERBOSE_DUMP | OUTPUT_FLAG_APP_DATA,
          OUTPUT_FLAG_VERBOSE_DUMP | OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_CHAR_DATA}) {
        std::string dump = DumpFor(flags);
        EXPECT_EQ(dump.substr(0, 8), "0x0000: ") << flags;
        // Bytes 32 to 47: the end of the IPv4 header, the UDP header and
        // the first six payload bytes; then the last two.
        EXPECT_NE(dump.find("0x0020: 00 02 04 00 00 35 00 10 "), std::string::npos) << dump;
        EXPECT_NE(dump.find("70 61 79 6C 6F 61  "), std::string::npos) << dump;
        EXPECT_NE(dump.find("\n0x0030: 64 21 "), std::string::npos) << dump;
    }
}

// Decompressed data that a preprocessor left in the decode buffer follows
// the payload dump of an IPv4 packet, in the same form.
TEST_F(PayloadChoiceTest, DecompressedDataFollowsThePayload) {
    Bytes frame = PacketBuilder().Ethernet().Ipv4().Udp().Payload(std::string("gz")).Build();
    pcap_pkthdr header{};
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    Packet packet{};
    DecodeEthernetFrame(&packet, &header, frame.data());
    packet.alternate_data = 0x02;
    packet.alternate_size = 5;
    memcpy(decode_buffer, "plain", 5);
    SetOutputFlags(OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_CHAR_DATA);
    std::string text = Captured([&](FILE* stream) { PrintIpPacket(stream, 17, &packet); });
    EXPECT_EQ(text.substr(text.find("Len: 2\n") + 7),
              std::string("gz \nDecompressed Data for this packet\nplain \n") + kSeparatorLine);
    packet.flags = 0;
    SetOutputFlags(OUTPUT_FLAG_APP_DATA);
    text = Captured([&](FILE* stream) { PrintIpPacket(stream, 17, &packet); });
    EXPECT_NE(text.find("Decompressed Data for this packet\n70 6C 61 69 6E "), std::string::npos)
        << text;
    // -X dumps the frame only.
    packet.flags = 0;
    SetOutputFlags(OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_VERBOSE_DUMP);
    text = Captured([&](FILE* stream) { PrintIpPacket(stream, 17, &packet); });
    EXPECT_EQ(text.find("Decompressed"), std::string::npos) << text;
}

// The obfuscation seam stood in by a map that masks the first 4 payload
// bytes with 'X', or that fails to give a copy.
int masking_required_calls = 0;
bool masking_copy_fails = false;

int AlwaysRequired(Packet*) {
    masking_required_calls++;
    return 1;
}

int MaskFirstFour(Packet* packet, uint8_t** copy, uint16_t* length) {
    if (masking_copy_fails) {
        return 1;
    }
    *copy = static_cast<uint8_t*>(malloc(packet->payload_size));
    memcpy(*copy, packet->payload, packet->payload_size);
    memset(*copy, 'X', packet->payload_size < 4 ? packet->payload_size : 4);
    *length = packet->payload_size;
    return 0;
}

class MaskedPayloadTest : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        payload_obfuscation_required = AlwaysRequired;
        payload_obfuscated_copy = MaskFirstFour;
        masking_required_calls = 0;
        masking_copy_fails = false;
    }
    void TearDown() override {
        payload_obfuscation_required = saved_required_;
        payload_obfuscated_copy = saved_copy_;
        DisplayTest::TearDown();
    }
    std::string Print() {
        return PrintFrame(
            PacketBuilder().Ethernet().Ipv4().Udp().Payload(std::string("secret!!")).Build());
    }

  private:
    ObfuscationRequiredFn saved_required_ = payload_obfuscation_required;
    ObfuscatedPayloadFn saved_copy_ = payload_obfuscated_copy;
};

TEST_F(MaskedPayloadTest, MaskedCopyIsPrintedInsteadOfThePayload) {
    SetOutputFlags(OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_CHAR_DATA);
    std::string text = Print();
    EXPECT_EQ(masking_required_calls, 1);
    EXPECT_EQ(text.substr(text.find("Len: 8\n") + 7), std::string("XXXXet!! \n") + kSeparatorLine);

    // With -X: the frame up to the payload, then the masked copy.
    SetOutputFlags(OUTPUT_FLAG_VERBOSE_DUMP);
    text = Print();
    EXPECT_NE(text.find("0x0020: 00 02 04 00 00 35 00 10 "), std::string::npos) << text;
    EXPECT_NE(text.find("58 58 58 58 65 74  "), std::string::npos) << text;
    EXPECT_NE(text.find("\n0x0030: 21 21 "), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - strlen(kSeparatorLine)), kSeparatorLine);
}

// When the payload must be masked but no masked copy can be had, nothing of
// the payload is shown: the separator follows the header lines at once.
TEST_F(MaskedPayloadTest, PayloadIsNeverShownUnmaskedWhenNoCopyCanBeHad) {
    masking_copy_fails = true;
    for (uint32_t flags : {OUTPUT_FLAG_APP_DATA, OUTPUT_FLAG_VERBOSE_DUMP}) {
        SetOutputFlags(flags);
        std::string text = Print();
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.find("Len: 8\n") + 7), kSeparatorLine) << text;
    }
}

}  // namespace
}  // namespace display_test
