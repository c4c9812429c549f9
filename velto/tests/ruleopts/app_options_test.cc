// The application options cvs, ftpbounce and rpc: their arguments and
// refusals, and their answers over decoded frames (exact-size buffers, so a
// read past the payload is caught).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_cvs.h"
#include "detection-plugins/vp_ftpbounce.h"
#include "detection-plugins/vp_rpc_check.h"
#include "ruleopts/ruleopts_fixture.h"

namespace ruleopts_test {
namespace {

using velto_test::Ipv4Address;
using velto_test::PacketBuilder;

Bytes TcpFrame(const Bytes& payload, const char* source = "10.0.0.1") {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address(source)})
        .Tcp({.source_port = 1024, .destination_port = 111, .flags = velto_test::TCP_ACK})
        .Payload(payload)
        .Build();
}

Bytes UdpFrame(const Bytes& payload) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4()
        .Udp({.source_port = 1024, .destination_port = 111})
        .Payload(payload)
        .Build();
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

void PutWord(Bytes& out, uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(word >> shift));
    }
}

// An ONC RPC message header: transaction id, message type, RPC version,
// program, program version, procedure (then a credential for realism).
Bytes RpcMessage(uint32_t type, uint32_t program, uint32_t version, uint32_t procedure,
                 uint32_t rpc_version = 2) {
    Bytes out;
    for (uint32_t word : {0x1234u, type, rpc_version, program, version, procedure, 0u, 0u}) {
        PutWord(out, word);
    }
    return out;
}

Bytes WithRecordMark(const Bytes& message) {
    Bytes out;
    PutWord(out, 0x80000000u | static_cast<uint32_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

class AppOptions : public RuleOptionTest {};

TEST_F(AppOptions, CvsFindsEntryLinesWithoutTheFiveSlashes) {
    CvsOptionData data{};
    CvsOptionParse("INVALID-ENTRY", &data);
    ASSERT_EQ(data.code, CVS_CHECK_INVALID_ENTRY);
    struct Case {
        std::string payload;
        int expected;
    } const cases[] = {
        {"Entry /a.c/1.1///\n", 0},
        {"Entry /a.c/1.1/x//\n", 1},  // a character between the third and the fourth
        {"Entry /a.c/1.1//\n", 1},    // four slashes
        {"Entry /a.c/1.1////\n", 1},  // six
        {"Entry D/dir////\n", 0},
        {"Directory .\nEntry /a.c/1.1/x//", 1},  // the last line needs no line feed
        {"Argument x\nEntry /a.c/1.1///\nEntry /b.c/1.2///\n", 0},
        {"XEntry /a.c/1.1/x//\n", 0},
        {"entry /a.c/1.1/x//\n", 0},  // the command is case-sensitive
        {"Entry\n", 0},               // no blank: no command
        {"Entry /a.c\r\n", 1},
        {"Entry ", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CvsOptionEval(&data, Decoded(TcpFrame(Text(c.payload)))), c.expected)
            << c.payload;
    }
    EXPECT_EQ(CvsOptionEval(&data, Decoded(UdpFrame(Text("Entry /a.c/1.1//\n")))), 0);
    EXPECT_EQ(CvsOptionEval(&data, Decoded(TcpFrame({}))), 0);
}

TEST_F(AppOptions, CvsRefusesAnythingButOneInvalidEntryWord) {
    const std::string wrong_number =
        At() + " => No or wrong number of arguments specified for CVS rule\n";
    struct Case {
        const char* args;
        std::string message;
    } const cases[] = {
        {"foo", At() + " => Invalid argument specified for CVS rule: foo\n"},
        {"invalid-entry foo", wrong_number},
        {" ", wrong_number},
        {nullptr, wrong_number},
    };
    for (const Case& c : cases) {
        CvsOptionData data{};
        EXPECT_EXIT(CvsOptionParse(c.args, &data), ::testing::ExitedWithCode(1),
                    FatalOutput(c.message))
            << (c.args != nullptr ? c.args : "(none)");
    }
}

TEST_F(AppOptions, FtpBounceComparesThePortAddressWithTheSource) {
    struct Case {
        std::string payload;
        const char* source;
        int expected;
    } const cases[] = {
        {"PORT 10,0,0,5,4,1\r\n", "10.0.0.5", 0},
        {"PORT 10,0,0,5,4,1\r\n", "10.0.0.6", 1},
        {"PORT 10,0,0,300,4,1\r\n", "10.0.0.6", 0},
        {"PORT 10,0,0 5\r\n", "10.0.0.6", 0},
        {"PORT    10,0,0,6,4,1\r\n", "10.0.0.5", 1},  // white space before the numbers
        {"PORT 10,0,0,6", "10.0.0.5", 1},             // the payload ends after the fourth
        {"PORT 10,0,0,5", "10.0.0.5", 0},
        {"PORT 10,0,x,6,4,1\r\n", "10.0.0.5", 0},
        {"PORT 10,0,0,6x\r\n", "10.0.0.5", 0},
        {"PORT 10,,0,6,4,1\r\n", "10.0.0.5", 0},
        {"PORT 10,0,0\r\n", "10.0.0.5", 0},
        {"PORT 010,000,000,0006,4,1\r\n", "10.0.0.5", 1},  // leading zeros: 10.0.0.6
    };
    for (const Case& c : cases) {
        Packet* packet = Decoded(TcpFrame(Text(c.payload), c.source));
        detection_cursor = packet->payload + 5;  // after "PORT "
        EXPECT_EQ(FtpBounceOptionEval(nullptr, packet), c.expected) << c.payload << c.source;
    }
    Packet* packet = Decoded(TcpFrame(Text("PORT 10,0,0,5,4,1"), "10.0.0.6"));
    detection_cursor = nullptr;
    EXPECT_EQ(FtpBounceOptionEval(nullptr, packet), 0);
    detection_cursor = packet->payload + packet->payload_size;  // at the end: outside
    EXPECT_EQ(FtpBounceOptionEval(nullptr, packet), 0);
    // In the decoded buffer when the packet has one.
    const char decoded[] = "10,0,0,9,1,1";
    memcpy(decode_buffer, decoded, sizeof decoded - 1);
    packet->flags |= PKT_ALT_DECODE;
    packet->alternate_size = sizeof decoded - 1;
    detection_cursor = decode_buffer;
    EXPECT_EQ(FtpBounceOptionEval(nullptr, packet), 1);
    detection_cursor = packet->payload + 5;
    EXPECT_EQ(FtpBounceOptionEval(nullptr, packet), 0);
    // No IPv4 header.
    Packet* bare = PayloadPacket(Text("PORT 10,0,0,6,4,1"));
    detection_cursor = bare->payload + 5;
    EXPECT_EQ(FtpBounceOptionEval(nullptr, bare), 0);
}

TEST_F(AppOptions, FtpBounceTakesNoArgument) {
    FtpBounceOptionParse(nullptr);
    EXPECT_EXIT(FtpBounceOptionParse("x"), ::testing::ExitedWithCode(1),
                FatalOutput(At(" ") + ": Bad arguments to ftpbounce: x\n"));
}

TEST_F(AppOptions, RpcArgumentsGiveProgramVersionAndProcedure) {
    struct Case {
        const char* args;
        uint64_t program, version, procedure;
        uint32_t flags;
    } const cases[] = {
        {"100000", 100000, 0, 0, RPC_CHECK_PROGRAM},
        {"0x186a0", 100000, 0, 0, RPC_CHECK_PROGRAM},
        {"0100", 64, 0, 0, RPC_CHECK_PROGRAM},
        {"100000,*,3", 100000, 0, 3, RPC_CHECK_PROGRAM | RPC_CHECK_PROCEDURE},
        {"100000,2,3", 100000, 2, 3, RPC_CHECK_PROGRAM | RPC_CHECK_VERSION | RPC_CHECK_PROCEDURE},
        {"100000,2", 100000, 2, 0, RPC_CHECK_PROGRAM | RPC_CHECK_VERSION},
        {"100000,*", 100000, 0, 0, RPC_CHECK_PROGRAM},
        {"100000,*,*", 100000, 0, 0, RPC_CHECK_PROGRAM},
        {"100000,", 100000, 0, 0, RPC_CHECK_PROGRAM},
        {" 100000 , 2 , 3", 100000, 2, 3,
         RPC_CHECK_PROGRAM | RPC_CHECK_VERSION | RPC_CHECK_PROCEDURE},
    };
    for (const Case& c : cases) {
        RpcOptionData data{};
        RpcOptionParse(c.args, &data);
        EXPECT_EQ(data.program, c.program) << c.args;
        EXPECT_EQ(data.version, c.version) << c.args;
        EXPECT_EQ(data.procedure, c.procedure) << c.args;
        EXPECT_EQ(data.flags, c.flags) << c.args;
    }
}

TEST_F(AppOptions, RpcMatchesCallsOverUdpAndTcpAndNeverReplies) {
    RpcOptionData any{}, procedure_3{}, procedure_4{}, version_3{};
    RpcOptionParse("100000", &any);
    RpcOptionParse("100000,*,3", &procedure_3);
    RpcOptionParse("100000,*,4", &procedure_4);
    RpcOptionParse("100000,3,3", &version_3);
    const Bytes call = RpcMessage(0, 100000, 2, 3);
    const Bytes marked = WithRecordMark(call);
    struct Case {
        const char* what;
        Bytes frame;
        int any, procedure_3, procedure_4, version_3;
    } const cases[] = {
        {"udp call", UdpFrame(call), 1, 1, 0, 0},
        {"tcp call after its record mark", TcpFrame(marked), 1, 1, 0, 0},
        {"tcp call without a record mark", TcpFrame(call), 0, 0, 0, 0},
        {"reply", UdpFrame(RpcMessage(1, 100000, 2, 3)), 0, 0, 0, 0},
        {"rpc version 3", UdpFrame(RpcMessage(0, 100000, 2, 3, 3)), 0, 0, 0, 0},
        {"another program", UdpFrame(RpcMessage(0, 100003, 2, 3)), 0, 0, 0, 0},
        {"version 3 call", UdpFrame(RpcMessage(0, 100000, 3, 3)), 1, 1, 0, 1},
        {"23 bytes", UdpFrame(Bytes(call.begin(), call.begin() + 23)), 0, 0, 0, 0},
        {"tcp, 27 bytes", TcpFrame(Bytes(marked.begin(), marked.begin() + 27)), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Packet* packet = Decoded(c.frame);
        EXPECT_EQ(RpcOptionEval(&any, packet), c.any) << c.what;
        EXPECT_EQ(RpcOptionEval(&procedure_3, packet), c.procedure_3) << c.what;
        EXPECT_EQ(RpcOptionEval(&procedure_4, packet), c.procedure_4) << c.what;
        EXPECT_EQ(RpcOptionEval(&version_3, packet), c.version_3) << c.what;
    }
}

class AppOptionInit : public OptionInitTest {};

TEST_F(AppOptionInit, RegisteredSharedAndRefused) {
    for (const char* keyword : {"cvs", "ftpbounce", "rpc"}) {
        RuleOptionEntry* entry = FindRuleOption(keyword);
        ASSERT_NE(entry, nullptr) << keyword;
        EXPECT_EQ(entry->option_type, RULE_OPTION_CLASS_DETECTION) << keyword;
    }
    Add(rule_, "rpc", "100000", RULE_PROTOCOL_UDP);
    Add(other_, "rpc", "0x186a0", RULE_PROTOCOL_TCP);
    EXPECT_EQ(*RuleOptionSlot(rule_, PLUGIN_RPC_CHECK), *RuleOptionSlot(other_, PLUGIN_RPC_CHECK));
    EXPECT_EQ(Last(other_)->option_data, *RuleOptionSlot(other_, PLUGIN_RPC_CHECK));
    EXPECT_EQ(Last(other_)->type, RULE_OPTION_TYPE_RPC_CHECK);
    Add(rule_, "cvs", "invalid-entry");
    Add(other_, "cvs", "invalid-entry");
    EXPECT_EQ(Last(rule_)->option_data, Last(other_)->option_data);
    EXPECT_EQ(Last(rule_)->type, RULE_OPTION_TYPE_CVS);
    // ftpbounce: a node of its kind without data, any number per rule.
    Add(rule_, "ftpbounce", nullptr);
    Add(rule_, "ftpbounce", nullptr);
    EXPECT_EQ(Last(rule_)->type, RULE_OPTION_TYPE_FTPBOUNCE);
    EXPECT_EQ(Last(rule_)->option_data, nullptr);
    EXPECT_EQ(Last(rule_)->func, FtpBounceOptionEval);

    EXPECT_EXIT(Add(rule_, "rpc", "100000", RULE_PROTOCOL_UDP), ::testing::ExitedWithCode(1),
                FatalOutput(At() + ": Multiple rpc options in rule\n"));
    struct Case {
        const char* args;
        int protocol;
        std::string message;
    } const refused[] = {
        {"*,2,3", RULE_PROTOCOL_TCP, At() + ": Invalid applicaion number in rpc rule option\n"},
        {nullptr, RULE_PROTOCOL_TCP, At() + ": rpc rule option needs an application number\n"},
        {"100000", RULE_PROTOCOL_ICMP, At() + " => Bad protocol in RPC Check rule...\n"},
        {"100000", RULE_PROTOCOL_IP, At() + " => Bad protocol in RPC Check rule...\n"},
    };
    for (const Case& c : refused) {
        OptTreeNode* rule = NewRule();
        EXPECT_EXIT(Add(rule, "rpc", c.args, c.protocol), ::testing::ExitedWithCode(1),
                    FatalOutput(c.message))
            << (c.args != nullptr ? c.args : "(none)");
        FreeRule(rule);
    }
}

}  // namespace
}  // namespace ruleopts_test
