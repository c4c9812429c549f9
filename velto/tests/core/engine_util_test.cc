// Engine utilities: the start-up tables, time-stamp text (including the
// crafted times a capture file can carry), node names, address text under
// obfuscation, the encodings and the bounded searches.
#include "engine_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "velto_config.h"

namespace {

struct FreeDeleter {
    void operator()(char* text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
        tzset();
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
        tzset();
    }

  private:
    const char* name_;
    bool had_;
    std::string old_;
};

class WithConfig : public ::testing::Test {
  protected:
    void SetUp() override { current_config = config.get(); }
    void TearDown() override { current_config = nullptr; }
    std::unique_ptr<VeltoConfig> config = std::make_unique<VeltoConfig>();
};

TEST(InitGlobalTables, BuildsNetmasksAndNamesFromTheProtocolDatabase) {
    InitGlobalTables();
    EXPECT_EQ(netmasks[0], 0u);
    EXPECT_EQ(netmasks[1], 0x80000000u);
    EXPECT_EQ(netmasks[24], 0xFFFFFF00u);
    EXPECT_EQ(netmasks[32], 0xFFFFFFFFu);
    for (int number = 0; number < 256; number++) {
        const protoent* entry = getprotobynumber(number);
        std::string expected;
        if (entry != nullptr) {
            for (const char* c = entry->p_name; *c != '\0'; c++) {
                expected += static_cast<char>(toupper(static_cast<unsigned char>(*c)));
            }
        } else {
            char name[16];
            snprintf(name, sizeof name, "PROTO:%03d", number);
            expected = name;
        }
        ASSERT_NE(protocol_names[number], nullptr);
        EXPECT_EQ(protocol_names[number], expected) << number;
    }
    if (getprotobynumber(6) != nullptr) {
        EXPECT_STREQ(protocol_names[6], "TCP");
    }
    InitGlobalTables();  // a second build replaces the names without leaking
    FreeProtocolNames();
    EXPECT_EQ(protocol_names[6], nullptr);
}

struct TimestampCase {
    int64_t seconds;
    int64_t micros;
    uint32_t flags;
    const char* text;
};

constexpr uint32_t kYearUtc = OUTPUT_FLAG_INCLUDE_YEAR | OUTPUT_FLAG_USE_UTC;
constexpr int64_t kMarch2010 = 1267444805;  // 2010-03-01 12:00:05 UTC

class FormatPacketTimestampTest : public WithConfig {};

TEST_F(FormatPacketTimestampTest, WritesTheCalendarOfAnyTimeIntoTheBuffer) {
    const TimestampCase cases[] = {
        {kMarch2010, 42, kYearUtc, "03/01/10-12:00:05.000042 "},
        {kMarch2010, 42, OUTPUT_FLAG_USE_UTC, "03/01-12:00:05.000042 "},
        // Whole seconds in the microsecond field are carried first.
        {kMarch2010, 1000005, kYearUtc, "03/01/10-12:00:06.000005 "},
        {kMarch2010, 5000000007, OUTPUT_FLAG_USE_UTC, "03/01-13:23:25.000007 "},
        // Before 1970, floor division gives the real day.
        {-1, 0, kYearUtc, "12/31/69-23:59:59.000000 "},
        {-86400 * 365 + 30, 0, kYearUtc, "01/01/69-00:00:30.000000 "},
        // Years outside 2000-2099 keep two digits.
        {631152000, 0, kYearUtc, "01/01/90-00:00:00.000000 "},
        {4102444800, 0, kYearUtc, "01/01/00-00:00:00.000000 "},
        {4133980799, 999999, kYearUtc, "12/31/00-23:59:59.999999 "},
        {946684799, 0, kYearUtc, "12/31/99-23:59:59.000000 "},
        {951782400, 0, kYearUtc, "02/29/00-00:00:00.000000 "},  // leap day of 2000
    };
    for (const auto& c : cases) {
        config->output_flags = c.flags;
        struct timeval time;
        time.tv_sec = c.seconds;
        time.tv_usec = c.micros;
        char buffer[TIMESTAMP_BUFFER_SIZE];
        FormatPacketTimestamp(&time, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.text) << c.seconds << " " << c.micros;
    }
}

TEST_F(FormatPacketTimestampTest, ExtremeValuesStayInTheBuffer) {
    const int64_t seconds[] = {INT64_MAX,     INT64_MIN, INT64_MAX / 2,
                               INT64_MIN / 2, 1LL << 40, -(1LL << 40)};
    const int64_t micros[] = {0, 999999999999LL, -999999999999LL, INT64_MAX, INT64_MIN};
    for (uint32_t flags : {0u, kYearUtc, OUTPUT_FLAG_INCLUDE_YEAR}) {
        config->output_flags = flags;
        config->local_time_zone_seconds = flags == OUTPUT_FLAG_INCLUDE_YEAR ? 86399 : 0;
        for (int64_t s : seconds) {
            for (int64_t u : micros) {
                struct timeval time;
                time.tv_sec = s;
                time.tv_usec = u;
                char buffer[TIMESTAMP_BUFFER_SIZE];
                FormatPacketTimestamp(&time, buffer, sizeof buffer);
                size_t expected_length = (flags & OUTPUT_FLAG_INCLUDE_YEAR) ? 25 : 22;
                EXPECT_EQ(strlen(buffer), expected_length) << s << " " << u << " " << buffer;
            }
        }
    }
}

TEST_F(FormatPacketTimestampTest, LocalOffsetShiftsUnlessUtc) {
    config->local_time_zone_seconds = -3600;
    struct timeval time = {kMarch2010, 0};
    char buffer[TIMESTAMP_BUFFER_SIZE];
    FormatPacketTimestamp(&time, buffer);
    EXPECT_STREQ(buffer, "03/01-11:00:05.000000 ");
    config->output_flags = OUTPUT_FLAG_USE_UTC;
    FormatPacketTimestamp(&time, buffer);
    EXPECT_STREQ(buffer, "03/01-12:00:05.000000 ");
    FormatPacketTimestamp(nullptr, buffer);  // now
    EXPECT_EQ(strlen(buffer), 22u);
}

TEST_F(FormatPacketTimestampTest, LocalOffsetsCarryAcrossDaysAndYears) {
    struct Case {
        int64_t seconds;
        int64_t micros;
        int offset;
        const char* text;
    };
    const Case cases[] = {
        // 2010-12-31 23:30:00 UTC, an hour east: already New Year's Day.
        {1293838200, 0, 3600, "01/01/11-00:30:00.000000 "},
        // 2011-01-01 00:00:00 UTC, one second west: still the old year.
        {1293840000, 0, -1, "12/31/10-23:59:59.000000 "},
        // The last microsecond of a day stays on it.
        {1267487999, 999999, 0, "03/01/10-23:59:59.999999 "},
        // 2012-02-28 23:00 UTC, two hours east: the leap day.
        {1330470000, 5, 7200, "02/29/12-01:00:00.000005 "},
        // Half-hour zones move the minutes.
        {kMarch2010, 0, 19800, "03/01/10-17:30:05.000000 "},
    };
    config->output_flags = OUTPUT_FLAG_INCLUDE_YEAR;
    for (const Case& c : cases) {
        config->local_time_zone_seconds = c.offset;
        struct timeval time;
        time.tv_sec = c.seconds;
        time.tv_usec = c.micros;
        char buffer[TIMESTAMP_BUFFER_SIZE];
        FormatPacketTimestamp(&time, buffer);
        EXPECT_STREQ(buffer, c.text) << c.seconds << " " << c.offset;
    }
}

TEST_F(FormatPacketTimestampTest, ShortBufferGetsTheTerminatedStart) {
    config->output_flags = OUTPUT_FLAG_USE_UTC;
    struct timeval time = {kMarch2010, 42};
    char buffer[TIMESTAMP_BUFFER_SIZE];
    memset(buffer, '#', sizeof buffer);
    FormatPacketTimestamp(&time, buffer, 9);
    EXPECT_STREQ(buffer, "03/01-12");
    EXPECT_EQ(buffer[9], '#');
}

class TimeZoneTest : public WithConfig {};

TEST_F(TimeZoneTest, OffsetsAndIsoText) {
    {
        ScopedEnv zone("TZ", "UTC0");
        EXPECT_EQ(LocalTimeZoneSeconds(kMarch2010), 0);
        struct timeval time = {kMarch2010, 42999};
        Text local(FormatTimestampIso(&time, 5));
        EXPECT_STREQ(local.get(), "2010-03-01 12:00:05.042+005");
    }
    {
        ScopedEnv zone("TZ", "EST5");
        EXPECT_EQ(LocalTimeZoneSeconds(kMarch2010), -5 * 3600);
        EXPECT_EQ(LocalTimeZoneHours(), -5);
        // 23:00 local is already the next day in UTC.
        EXPECT_EQ(LocalTimeZoneSeconds(1267502400), -5 * 3600);
        // New Year's Eve: the calendars are in different years.
        EXPECT_EQ(LocalTimeZoneSeconds(1293843600), -5 * 3600);
        config->output_flags = OUTPUT_FLAG_USE_UTC;
        struct timeval time = {kMarch2010, 42999};
        Text utc(FormatTimestampIso(&time, -5));
        EXPECT_STREQ(utc.get(), "2010-03-01 12:00:05.042");
    }
    {
        ScopedEnv zone("TZ", "<+0530>-5:30");
        EXPECT_EQ(LocalTimeZoneSeconds(kMarch2010), 19800);
    }
    Text now(CurrentTimestampIso());
    EXPECT_GE(strlen(now.get()), 23u);
}

TEST(HostNameFromEnv, PrefersHostnameThenHost) {
    ScopedEnv hostname("HOSTNAME", "alpha");
    ScopedEnv host("HOST", "beta");
    EXPECT_STREQ(HostNameFromEnv(), "alpha");
    {
        ScopedEnv no_hostname("HOSTNAME", nullptr);
        EXPECT_STREQ(HostNameFromEnv(), "beta");
        ScopedEnv no_host("HOST", nullptr);
        EXPECT_STREQ(HostNameFromEnv(), "unknown");
    }
}

int OpenDescriptorCount() {
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    while (readdir(directory) != nullptr) {
        count++;
    }
    closedir(directory);
    return count;
}

TEST(InterfaceIpAddress, AnswersTheAddressOrNothingAndLeavesNoSocket) {
    int before = OpenDescriptorCount();
    Text missing(InterfaceIpAddress("velto-none0"));
    EXPECT_EQ(missing.get(), nullptr);
    EXPECT_EQ(OpenDescriptorCount(), before);
    Text none(InterfaceIpAddress(nullptr));
    EXPECT_STREQ(none.get(), "unknown");
    Text loopback(InterfaceIpAddress("lo"));
    if (loopback != nullptr) {
        EXPECT_STREQ(loopback.get(), "127.0.0.1");
    }
    // Names longer than the request's field are cut, not overrun.
    Text long_name(InterfaceIpAddress(std::string(200, 'i').c_str()));
    EXPECT_EQ(long_name.get(), nullptr);
}

class NodeUniqueNameTest : public WithConfig {};

TEST_F(NodeUniqueNameTest, HostAndInterfaceWhenTheInterfaceHasNoAddress) {
    ScopedEnv hostname("HOSTNAME", "sensor1");
    Text name(NodeUniqueName("velto-none0"));
    EXPECT_STREQ(name.get(), "sensor1:velto-none0\n");
    // Callers change the text in place: each call gives its own copy.
    Text again(NodeUniqueName("velto-none0"));
    EXPECT_NE(name.get(), again.get());
}

TEST_F(NodeUniqueNameTest, LongNamesAreBounded) {
    std::string host(1000, 'h');
    std::string interface(1000, 'i');
    ScopedEnv hostname("HOSTNAME", host.c_str());
    Text name(NodeUniqueName(interface.c_str()));
    std::string text(name.get());
    EXPECT_LT(text.size(), NODE_NAME_SIZE);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(0, 64), std::string(64, 'h'));
    EXPECT_EQ(text[64], ':');
}

TEST_F(NodeUniqueNameTest, InterfaceAddressWhenThereIsOne) {
    Text address(InterfaceIpAddress("lo"));
    if (address == nullptr) {
        GTEST_SKIP() << "no IPv4 address on lo";
    }
    Text name(NodeUniqueName("lo"));
    EXPECT_STREQ(name.get(), "127.0.0.1");
}

class ObfuscatedIpToTextTest : public WithConfig {};

TEST_F(ObfuscatedIpToTextTest, MasksTheAddressesItShould) {
    EXPECT_STREQ(ObfuscatedIpToText(inet_addr("192.168.1.2")), "xxx.xxx.xxx.xxx");
    EXPECT_STREQ(ObfuscatedIpToText(0), "");
    config->obfuscation_net = inet_addr("10.0.0.0");
    config->obfuscation_mask = ~inet_addr("255.0.0.0");
    const char* first = ObfuscatedIpToText(inet_addr("192.168.1.2"));
    const char* second = ObfuscatedIpToText(inet_addr("172.16.0.9"));
    EXPECT_STREQ(first, "10.168.1.2");
    EXPECT_STREQ(second, "10.16.0.9");
    config->homenet = inet_addr("192.168.0.0");
    config->homenet_mask = inet_addr("255.255.0.0");
    EXPECT_STREQ(ObfuscatedIpToText(inet_addr("192.168.7.8")), "10.168.7.8");
    EXPECT_STREQ(ObfuscatedIpToText(inet_addr("172.16.0.9")), "172.16.0.9");
}

TEST(Encodings, HexBase64AndAscii) {
    const uint8_t bytes[] = {0x00, 0xAB, 0x10, 0xFF};
    EXPECT_STREQ(Text(BytesToHex(bytes, sizeof bytes)).get(), "00AB10FF");
    EXPECT_STREQ(Text(BytesToHex(bytes, 0)).get(), "");

    struct Base64Case {
        std::string input;
        std::string output;
    };
    const Base64Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
    };
    for (const auto& c : cases) {
        Text encoded(
            Base64Encode(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size()));
        EXPECT_EQ(std::string(encoded.get()), c.output) << c.input;
    }
    // 54 bytes fill one line of 18 groups exactly; a 55th starts a padded group.
    std::string groups;
    for (int i = 0; i < 18; i++) {
        groups += "QUFB";
    }
    std::string fifty_four(54, 'A');
    Text full(Base64Encode(reinterpret_cast<const uint8_t*>(fifty_four.data()), fifty_four.size()));
    EXPECT_EQ(std::string(full.get()), groups + "\n");
    std::string fifty_five(55, 'A');
    Text padded(
        Base64Encode(reinterpret_cast<const uint8_t*>(fifty_five.data()), fifty_five.size()));
    EXPECT_EQ(std::string(padded.get()), groups + "\nQQ==");

    const char html[] = "a<b&c>d\x01\x7f";
    EXPECT_STREQ(Text(ascii(html, sizeof html - 1)).get(), "a&lt;b&amp;c&gt;d..");
}

TEST(FindSubstringNoCase, IgnoresCase) {
    const char* header = "Content-Length: 10";
    EXPECT_EQ(FindSubstringNoCase(header, "content-length"), header);
    EXPECT_EQ(FindSubstringNoCase(header, "LENGTH"), header + 8);
    EXPECT_EQ(FindSubstringNoCase(header, "type"), nullptr);
    EXPECT_EQ(FindSubstringNoCase(header, ""), header);
    EXPECT_EQ(FindSubstringNoCase("", "a"), nullptr);
    EXPECT_EQ(FindSubstringNoCase(nullptr, "a"), nullptr);
}

TEST(FindSubstringBounded, StaysWithinTheBoundAndTheText) {
    const char text[] = "abcd\0ef";
    EXPECT_EQ(FindSubstringBounded(text, 3, "c"), text + 2);  // last byte within the bound
    EXPECT_EQ(FindSubstringBounded(text, 3, "cd"), nullptr);  // would reach past it
    EXPECT_EQ(FindSubstringBounded(text, 4, "cd"), text + 2);
    EXPECT_EQ(FindSubstringBounded(text, 7, "ef"), nullptr);  // past the terminator
    EXPECT_EQ(FindSubstringBounded(text, 4, ""), text);
    EXPECT_EQ(FindSubstringBounded(text, 0, "a"), nullptr);
    EXPECT_EQ(FindSubstringBounded("", 4, "a"), nullptr);
    EXPECT_EQ(FindSubstringBounded(nullptr, 4, "a"), nullptr);
}

TEST(FindAnyCharBounded, FindsASetByteOrTheTerminator) {
    const char text[] = "ab\0c";
    EXPECT_EQ(FindAnyCharBounded(text, 4, "b"), text + 1);
    EXPECT_EQ(FindAnyCharBounded(text, 1, "b"), nullptr);
    EXPECT_EQ(FindAnyCharBounded(text, 4, "c"), text + 2);  // the terminator counts
    EXPECT_EQ(FindAnyCharBounded(text, 2, "xyz"), nullptr);
    EXPECT_EQ(FindAnyCharBounded(text, 0, "a"), nullptr);
    EXPECT_EQ(FindAnyCharBounded("", 4, "a"), nullptr);
    EXPECT_EQ(FindAnyCharBounded(nullptr, 4, "a"), nullptr);
}

}  // namespace
