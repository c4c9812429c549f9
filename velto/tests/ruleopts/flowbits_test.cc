// The flowbits option in process: each operation over a session's storage,
// groups (and a group of one), ids past a storage, the clearing of one-sided
// TCP sessions, and the registry's ids across loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection-plugins/detection_options.h"
#include "detection-plugins/vp_flowbits.h"
#include "kvutil/kvghash.h"
#include "ruleopts/session_fixture.h"

namespace ruleopts_test {
namespace {

class FlowBits : public SessionOptionTest {
  protected:
    void TearDown() override {
        for (OptTreeNode* rule : rules_) {
            FreeRule(rule);
        }
        SessionOptionTest::TearDown();
    }
    // The record one flowbits option of a new rule parses to.
    FlowBitsOptionData* Parse(const char* args) {
        rules_.push_back(NewRule());
        Add(rules_.back(), "flowbits", args);
        return static_cast<FlowBitsOptionData*>(Last(rules_.back())->option_data);
    }
    int Eval(FlowBitsOptionData* data, uint32_t flags = PKT_SESSION_ESTABLISHED) {
        return FlowBitsOptionEval(data, SessionPacket(flags));
    }
    bool IsSet(const FlowBitsOptionData* data) const {
        return (bits_[data->id / 8] & (0x80 >> (data->id % 8))) != 0;
    }
    std::vector<OptTreeNode*> rules_;
};

TEST_F(FlowBits, OperationsOnOneSession) {
    FlowBitsOptionData* set = Parse("set,a");
    FlowBitsOptionData* isset = Parse("isset,a");
    FlowBitsOptionData* isnotset = Parse("isnotset,a");
    FlowBitsOptionData* unset = Parse("unset,a");
    FlowBitsOptionData* toggle = Parse("toggle,a");
    FlowBitsOptionData* reset = Parse("reset");
    FlowBitsOptionData* noalert = Parse("noalert");
    FlowBitsOptionData* other = Parse("set,b");

    EXPECT_EQ(Eval(isset), DETECTION_OPTION_FAILED_BIT);
    EXPECT_EQ(Eval(isnotset), DETECTION_OPTION_MATCH);
    EXPECT_EQ(Eval(set), DETECTION_OPTION_MATCH);
    EXPECT_EQ(bits_[0], 0x80);  // id 0 is the highest bit of byte 0
    EXPECT_EQ(Eval(isset), DETECTION_OPTION_MATCH);
    EXPECT_EQ(Eval(isnotset), DETECTION_OPTION_NO_MATCH);
    EXPECT_EQ(Eval(unset), DETECTION_OPTION_MATCH);
    EXPECT_FALSE(IsSet(set));
    EXPECT_EQ(Eval(toggle), DETECTION_OPTION_MATCH);
    EXPECT_TRUE(IsSet(set));
    EXPECT_EQ(Eval(toggle), DETECTION_OPTION_MATCH);
    EXPECT_FALSE(IsSet(set));
    Eval(set);
    Eval(other);
    EXPECT_EQ(bits_[0], 0xc0);
    EXPECT_EQ(Eval(reset), DETECTION_OPTION_MATCH);
    EXPECT_EQ(bits_[0], 0);
    EXPECT_EQ(Eval(noalert), DETECTION_OPTION_NO_ALERT);

    // No session, or no storage: no match, whatever the operation.
    packet_ = Packet{};
    EXPECT_EQ(FlowBitsOptionEval(isnotset, &packet_), DETECTION_OPTION_NO_MATCH);
    stream_interface = nullptr;
    EXPECT_EQ(Eval(isnotset), DETECTION_OPTION_NO_MATCH);
}

TEST_F(FlowBits, SettingAGroupMemberClearsTheOthers) {
    FlowBitsOptionData* set_x = Parse("set,x,g");
    FlowBitsOptionData* set_y = Parse("set,y,g");
    FlowBitsOptionData* toggle_y = Parse("toggle,y,g");
    FlowBitsOptionData* toggle_x = Parse("toggle,x,g");
    FlowBitsOptionData* outside = Parse("set,z");
    Eval(outside);
    Eval(set_x);
    EXPECT_EQ(Eval(set_y), DETECTION_OPTION_MATCH);
    EXPECT_FALSE(IsSet(set_x));
    EXPECT_TRUE(IsSet(set_y));
    EXPECT_TRUE(IsSet(outside));
    // Toggling a set member clears it alone; toggling a clear one clears
    // the group first.
    bits_[set_x->id / 8] |= static_cast<uint8_t>(0x80 >> (set_x->id % 8));
    EXPECT_EQ(Eval(toggle_y), DETECTION_OPTION_MATCH);
    EXPECT_FALSE(IsSet(set_y));
    EXPECT_TRUE(IsSet(set_x));
    Eval(set_y);
    bits_[set_x->id / 8] &= static_cast<uint8_t>(~(0x80 >> (set_x->id % 8)));
    EXPECT_EQ(Eval(toggle_x), DETECTION_OPTION_MATCH);
    EXPECT_TRUE(IsSet(set_x));
    EXPECT_FALSE(IsSet(set_y));
    EXPECT_TRUE(IsSet(outside));
}

TEST_F(FlowBits, AGroupOfOneSetsNothing) {
    FlowBitsOptionData* solo = Parse("set,s,alone");
    FlowBitsOptionData* other = Parse("set,t");
    Eval(other);
    EXPECT_EQ(Eval(solo), DETECTION_OPTION_NO_MATCH);
    EXPECT_FALSE(IsSet(solo));
    EXPECT_TRUE(IsSet(other));
}

TEST_F(FlowBits, IdsPastTheStorageReadAsClear) {
    Parse("set,first");
    FlowBitsOptionData* beyond = Parse("set,second,g");
    Parse("set,third,g");
    FlowBitsOptionData* isset = Parse("isset,second");
    FlowBitsOptionData* plain = Parse("set,fourth");
    storage_.bit_count = 1;  // holds id 0 only
    storage_.byte_count = 1;
    EXPECT_EQ(Eval(beyond), DETECTION_OPTION_NO_MATCH);  // the group does not fit
    EXPECT_EQ(Eval(plain), DETECTION_OPTION_MATCH);
    EXPECT_EQ(Eval(isset), DETECTION_OPTION_FAILED_BIT);
    EXPECT_EQ(bits_[0], 0);
}

TEST_F(FlowBits, AOneSidedTcpSessionLosesItsBitsWhenLookedAt) {
    FlowBitsOptionData* isnotset = Parse("isnotset,a");
    struct Case {
        uint32_t session_flags;
        uint32_t packet_flags;
        int protocol;
        bool kept;
    };
    const Case cases[] = {
        {SSNFLAG_SEEN_CLIENT, 0, RULE_PROTOCOL_TCP, false},
        {SSNFLAG_SEEN_SERVER, PKT_FROM_SERVER, RULE_PROTOCOL_TCP, false},
        {SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER, 0, RULE_PROTOCOL_TCP, true},
        {SSNFLAG_SEEN_CLIENT, PKT_SESSION_ESTABLISHED, RULE_PROTOCOL_TCP, true},
        {SSNFLAG_SEEN_CLIENT, 0, RULE_PROTOCOL_UDP, true},
        {SSNFLAG_SEEN_CLIENT, 0, RULE_PROTOCOL_ICMP, true},
        // Neither UDP nor TCP: nothing tells both sides were seen.
        {SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER, 0, RULE_PROTOCOL_IP, false},
    };
    for (const Case& c : cases) {
        bits_[0] = 0x80;
        bits_[63] = 0x01;
        session_flags_ = c.session_flags;
        int result = FlowBitsOptionEval(isnotset, SessionPacket(c.packet_flags, c.protocol));
        EXPECT_EQ(result, c.kept ? DETECTION_OPTION_NO_MATCH : DETECTION_OPTION_MATCH)
            << c.session_flags << " " << c.protocol;
        EXPECT_EQ(bits_[63], c.kept ? 0x01 : 0x00);
    }
}

TEST_F(FlowBits, EqualIdAndOperationShareOneRecord) {
    FlowBitsOptionData* first = Parse("isset,a");
    EXPECT_EQ(Parse("ISSET, a"), first);
    EXPECT_NE(Parse("isnotset,a"), first);
    EXPECT_NE(Parse("isset,b"), first);
    EXPECT_EQ(Parse("noalert"), Parse("noalert"));
    EXPECT_STREQ(Parse("set,c,grp")->group, "grp");
    EXPECT_STREQ(Parse("set,d")->group, FLOWBITS_DEFAULT_GROUP);
    EXPECT_EQ(Parse("isset,d")->group, nullptr);
    EXPECT_EQ(Parse("reset")->name, nullptr);
}

// Loads as the driver runs them: the rules, then the verification.
TEST_F(FlowBits, IdsOfNamesALoadDropsAreReusedFirst) {
    auto id_of = [](const char* name) {
        auto* entry = static_cast<FlowBitsName*>(kvghash_find(FlowBitsNameTable(), name));
        return entry != nullptr ? static_cast<int>(entry->id) : -1;
    };
    Parse("set,a");
    Parse("isset,b");
    FlowBitsVerify();
    EXPECT_EQ(id_of("a"), 0);
    EXPECT_EQ(id_of("b"), 1);
    Parse("isset,b");  // a is not used again
    Parse("set,c");
    FlowBitsVerify();
    EXPECT_EQ(id_of("a"), -1);
    EXPECT_EQ(id_of("c"), 2);
    Parse("set,b");
    Parse("set,c");
    Parse("set,d");  // takes a's id
    Parse("set,e");  // a new one
    FlowBitsVerify();
    EXPECT_EQ(id_of("d"), 0);
    EXPECT_EQ(id_of("e"), 3);
}

}  // namespace
}  // namespace ruleopts_test
