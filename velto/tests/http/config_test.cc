// HTTP inspection configuration in process: the values of the default
// server and of each profile, the keywords that switch each other, the
// server lookup by longest prefix and the references its entries hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http_fixture.h"
#include "kvutil/routing_table.h"
#include "preprocessors/Stream5/stream5_common.h"
#include "preprocessors/http_config.h"
#include "preprocessors/vpp_stream5.h"
#include "stream_api.h"
#include "wire.h"

namespace {

using http_test::HttpConfigTest;

constexpr HttpDecodeOption kOff = {0, 0};
constexpr HttpDecodeOption kOn = {1, 0};
constexpr HttpDecodeOption kAlert = {1, 1};

// A profile's row of the defaults table.
struct Expected {
    const char* line;  // the server line after "server default "
    std::vector<uint16_t> ports;
    bool global_map;
    HttpDecodeOption ascii, double_decode, u_encode, bare_byte, base36, utf_8, iis_unicode;
    HttpDecodeOption multi_slash, iis_backslash, directory, webroot, apache_whitespace,
        iis_delimiter;
    uint8_t tab, vertical_tab, form_feed, carriage_return;
    uint32_t profile;
};

bool Same(HttpDecodeOption a, HttpDecodeOption b) {
    return a.on == b.on && a.alert == b.alert;
}

std::vector<uint16_t> PortsOf(const HttpServerConfig* config) {
    std::vector<uint16_t> ports;
    for (int port = 0; port < HTTP_PORT_COUNT; ++port) {
        if (HttpServerHasPort(config, static_cast<uint16_t>(port))) {
            ports.push_back(static_cast<uint16_t>(port));
        }
    }
    return ports;
}

TEST_F(HttpConfigTest, DefaultServerAndProfilesHoldTheirValues) {
    const Expected kRows[] = {
        {.line = "",
         .ports = {80},
         .ascii = kOn,
         .utf_8 = kOn,
         .multi_slash = kOn,
         .directory = kOn,
         .webroot = kAlert,
         .apache_whitespace = kOn,
         .iis_delimiter = kOn,
         .tab = 3,
         .vertical_tab = 1,
         .form_feed = 1,
         .carriage_return = 1,
         .profile = HTTP_PROFILE_ALL},
        {.line = "profile apache ports { 8080 }",
         .ports = {8080},
         .ascii = kOn,
         .utf_8 = kOn,
         .multi_slash = kOn,
         .directory = kOn,
         .webroot = kAlert,
         .apache_whitespace = kOn,
         .tab = 3,
         .vertical_tab = 3,
         .form_feed = 3,
         .carriage_return = 3,
         .profile = HTTP_PROFILE_APACHE},
        {.line = "profile iis ports { 80 443 }",
         .ports = {80, 443},
         .global_map = true,
         .ascii = kOn,
         .u_encode = kAlert,
         .bare_byte = kAlert,
         .iis_unicode = kAlert,
         .multi_slash = kOn,
         .iis_backslash = kOn,
         .directory = kOn,
         .webroot = kAlert,
         .apache_whitespace = kOn,
         .iis_delimiter = kOn,
         .tab = 3,
         .vertical_tab = 1,
         .form_feed = 1,
         .carriage_return = 1,
         .profile = HTTP_PROFILE_IIS},
    };
    // iis4_0, iis5_0 and all are iis with double decoding.
    std::vector<Expected> rows(std::begin(kRows), std::end(kRows));
    for (auto [word, profile] :
         {std::pair{"iis4_0", HTTP_PROFILE_IIS4}, std::pair{"iis5_0", HTTP_PROFILE_IIS5},
          std::pair{"all", HTTP_PROFILE_ALL}}) {
        Expected row = kRows[2];
        row.line = word;
        row.ports = {80};
        row.double_decode = kAlert;
        row.profile = profile;
        rows.push_back(row);
    }
    for (const Expected& row : rows) {
        SCOPED_TRACE(row.line);
        Global();
        std::string line = row.line;
        if (line.find("profile") == std::string::npos && !line.empty()) {
            line = "profile " + line + " ports { 80 }";
        }
        Server("default " + line);
        const HttpServerConfig* c = DefaultServer();
        EXPECT_EQ(PortsOf(c), row.ports);
        EXPECT_EQ(c->server_flow_depth, 300);
        EXPECT_EQ(c->client_flow_depth, 300);
        EXPECT_EQ(c->chunk_length, 500000u);
        EXPECT_EQ(c->non_strict, 1);
        EXPECT_EQ(c->post_depth, 0u);
        EXPECT_EQ(c->oversize_dir_length, 0u);
        EXPECT_EQ(c->max_header_length, 0);
        EXPECT_EQ(c->max_headers, 0);
        EXPECT_EQ(c->iis_unicode_map, row.global_map ? GlobalConfig()->iis_unicode_map : nullptr);
        EXPECT_TRUE(Same(c->ascii, row.ascii));
        EXPECT_TRUE(Same(c->double_decode, row.double_decode));
        EXPECT_TRUE(Same(c->u_encode, row.u_encode));
        EXPECT_TRUE(Same(c->bare_byte, row.bare_byte));
        EXPECT_TRUE(Same(c->base36, row.base36));
        EXPECT_TRUE(Same(c->utf_8, row.utf_8));
        EXPECT_TRUE(Same(c->iis_unicode, row.iis_unicode));
        EXPECT_TRUE(Same(c->multi_slash, row.multi_slash));
        EXPECT_TRUE(Same(c->iis_backslash, row.iis_backslash));
        EXPECT_TRUE(Same(c->directory, row.directory));
        EXPECT_TRUE(Same(c->webroot, row.webroot));
        EXPECT_TRUE(Same(c->apache_whitespace, row.apache_whitespace));
        EXPECT_TRUE(Same(c->iis_delimiter, row.iis_delimiter));
        int whitespace_entries = 0;
        for (uint8_t value : c->whitespace) {
            whitespace_entries += value != 0;
        }
        EXPECT_EQ(whitespace_entries, 4);
        EXPECT_EQ(c->whitespace['\t'], row.tab);
        EXPECT_EQ(c->whitespace['\v'], row.vertical_tab);
        EXPECT_EQ(c->whitespace['\f'], row.form_feed);
        EXPECT_EQ(c->whitespace['\r'], row.carriage_return);
        EXPECT_EQ(c->profile, row.profile);
        for (uint8_t value : c->non_rfc_chars) {
            EXPECT_EQ(value, 0);
        }
        EXPECT_EQ(c->no_alerts + c->enable_cookie + c->extended_response_inspection +
                      c->extended_ascii_uri + c->no_pipeline_req + c->allow_proxy_use +
                      c->tab_uri_delimiter + c->normalize_headers + c->normalize_cookies +
                      c->inspect_uri_only,
                  0);
        Restart();
    }
}

TEST_F(HttpConfigTest, KeywordsSetTheirValuesAndLaterValuesWin) {
    Global();
    Server(
        "default ports { 8080 } ports { 81 82 } flow_depth 1000 client_flow_depth -1 post_depth "
        "65495 chunk_length 4294967295 oversize_dir_length 500 no_pipeline_req allow_proxy_use "
        "no_alerts tab_uri_delimiter extended_ascii_uri normalize_headers normalize_cookies "
        "inspect_uri_only enable_cookie extended_response_inspection max_header_length 65535 "
        "max_headers 1024 non_rfc_char { 0 1 ff } whitespace_chars { 7 } iis_backslash yes");
    const HttpServerConfig* c = DefaultServer();
    EXPECT_EQ(PortsOf(c), (std::vector<uint16_t>{81, 82}));
    EXPECT_EQ(c->server_flow_depth, 1000);
    EXPECT_EQ(c->client_flow_depth, -1);
    EXPECT_EQ(c->post_depth, 65495u);
    EXPECT_EQ(c->chunk_length, 4294967295u);
    EXPECT_EQ(c->oversize_dir_length, 500u);
    EXPECT_EQ(c->max_header_length, 65535);
    EXPECT_EQ(c->max_headers, 1024);
    EXPECT_EQ(c->no_pipeline_req + c->allow_proxy_use + c->no_alerts + c->tab_uri_delimiter +
                  c->extended_ascii_uri + c->normalize_headers + c->normalize_cookies +
                  c->inspect_uri_only + c->enable_cookie + c->extended_response_inspection,
              10);
    EXPECT_EQ(c->non_rfc_chars[0], 1);
    EXPECT_EQ(c->non_rfc_chars[1], 1);
    EXPECT_EQ(c->non_rfc_chars[0xff], 1);
    EXPECT_EQ(c->non_rfc_chars[2], 0);
    EXPECT_EQ(c->whitespace[7], HTTP_WHITESPACE);
    EXPECT_EQ(c->whitespace['\t'], HTTP_WHITESPACE | HTTP_WHITESPACE_ENDS_URI);
    EXPECT_TRUE(Same(c->iis_backslash, kAlert));
    // The profile given by server_flow_depth is the same value.
    Server("10.0.0.1 profile apache ports { 80 } server_flow_depth -1");
    EXPECT_EQ(ServerAt("10.0.0.1")->server_flow_depth, -1);
}

TEST_F(HttpConfigTest, DecodingKeywordsSwitchWhatTheyNeed) {
    struct Case {
        const char* options;
        HttpDecodeOption ascii, u_encode, base36;
    };
    const Case kCases[] = {
        // u_encode switches base36 off, base36 switches u_encode off: the
        // later keyword wins.
        {.options = "base36 yes u_encode yes", .ascii = kOn, .u_encode = kAlert, .base36 = kOff},
        {.options = "u_encode no base36 yes", .ascii = kOn, .u_encode = kOff, .base36 = kAlert},
        // ascii no still decodes, without the event.
        {.options = "ascii no", .ascii = kOn, .u_encode = kOff, .base36 = kOff},
        {.options = "ascii yes", .ascii = kAlert, .u_encode = kOff, .base36 = kOff},
        // utf_8, iis_unicode, double_decode and base36 switch ascii on.
        {.options = "utf_8 no", .ascii = kOn},
        {.options = "iis_unicode no", .ascii = kOn},
        {.options = "double_decode yes", .ascii = kOn},
        {.options = "bare_byte yes", .ascii = kOff},
        {.options = "u_encode yes", .ascii = kOff, .u_encode = kAlert},
    };
    Global();
    Server("default ports { 80 }");
    uint32_t address = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.options);
        std::string dotted = "10.9.0." + std::to_string(address++);
        Server(dotted + " " + c.options);
        const HttpServerConfig* config = ServerAt(dotted.c_str());
        ASSERT_NE(config, nullptr);
        EXPECT_TRUE(Same(config->ascii, c.ascii));
        EXPECT_TRUE(Same(config->u_encode, c.u_encode));
        EXPECT_TRUE(Same(config->base36, c.base36));
    }
}

TEST_F(HttpConfigTest, AddressServerStartsFromZeros) {
    Global();
    Server("default ports { 80 }");
    Server("192.168.1.1 ports { 8000 }");
    const HttpServerConfig* c = ServerAt("192.168.1.1");
    ASSERT_NE(c, nullptr);
    HttpServerConfig expected;
    memset(&expected, 0, sizeof expected);
    HttpServerAddPort(&expected, 8000);
    expected.ref_count = 1;
    EXPECT_EQ(memcmp(c, &expected, sizeof expected), 0);
}

TEST_F(HttpConfigTest, LookupFindsTheLongestPrefixAndFallsBackToNothing) {
    Global();
    Server("default ports { 80 }");
    Server("10.1.0.0/16 profile apache ports { 80 }");
    Server("10.1.2.0/24 profile iis ports { 8080 }");
    Server("10.1.2.7 ports { 81 }");
    struct Lookup {
        const char* address;
        int found;  // -1 none, else the profile
        uint16_t port;
    };
    const Lookup kLookups[] = {
        {"10.1.0.1", HTTP_PROFILE_APACHE, 80},
        {"10.1.255.255", HTTP_PROFILE_APACHE, 80},
        {"10.1.2.1", HTTP_PROFILE_IIS, 8080},
        {"10.1.2.255", HTTP_PROFILE_IIS, 8080},
        {"10.1.2.7", HTTP_PROFILE_ALL, 81},
        {"10.1.3.0", HTTP_PROFILE_APACHE, 80},
        {"10.2.0.1", -1, 0},
        {"9.255.255.255", -1, 0},
    };
    for (const Lookup& l : kLookups) {
        SCOPED_TRACE(l.address);
        const HttpServerConfig* c = ServerAt(l.address);
        if (l.found < 0) {
            EXPECT_EQ(c, nullptr);
            continue;
        }
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(static_cast<int>(c->profile), l.found);
        EXPECT_EQ(PortsOf(c), std::vector<uint16_t>{l.port});
    }
}

TEST_F(HttpConfigTest, EachAddressHoldsOneReferenceAndTheLastFrees) {
    Global();
    Server("default ports { 80 }");
    Server("{ 10.0.0.1 10.0.0.2 10.0.0.3 } ports { 80 }");
    HttpServerConfig* shared = ServerAt("10.0.0.2");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(ServerAt("10.0.0.1"), shared);
    EXPECT_EQ(ServerAt("10.0.0.3"), shared);
    EXPECT_EQ(shared->ref_count, 3);
    // The same address on a later line takes the entry over: the first
    // configuration gives that reference back.
    Server("10.0.0.3 ports { 81 }");
    EXPECT_EQ(shared->ref_count, 2);
    EXPECT_NE(ServerAt("10.0.0.3"), shared);
    EXPECT_EQ(RouteTableEntryCount(GlobalConfig()->server_lookup), 3u);
    // Clean exit (TearDown) releases each entry once; AddressSanitizer
    // reports a double free or a leak.
}

TEST_F(HttpConfigTest, ServerLineWithoutOptionsIsDroppedAndStartUpGoesOn) {
    Global();
    Server("default ports { 80 }");
    Server("10.0.0.1");
    EXPECT_EQ(ServerAt("10.0.0.1"), nullptr);
    // A default line without options keeps the defaults.
    Restart();
    Global();
    Server("default");
    EXPECT_EQ(PortsOf(DefaultServer()), std::vector<uint16_t>{80});
}

}  // namespace

namespace {

void StreamLine(void (*handler)(char*), const char* args) {
    char* copy = args != nullptr ? DupStringOrDie(args) : nullptr;
    handler(copy);
    free(copy);
}

TEST_F(HttpConfigTest, CheckMarksEveryServerPortForSessionTracking) {
    StreamLine(Stream5ConfigureGlobal, "track_udp no");
    StreamLine(Stream5ConfigureTcp, "ignore_any_rules");
    Global();
    Server("default ports { 80 8080 }");
    Server("{ 10.0.0.1 10.0.0.2 } ports { 81 }");
    RunConfigCheckFuncs(config);
    const uint8_t* table = Stream5PortFilterTable(IP_PROTOCOL_TCP, 0);
    ASSERT_NE(table, nullptr);
    for (uint16_t port : {80, 8080, 81}) {
        EXPECT_EQ(table[port], PORT_MONITOR_SESSION) << port;
    }
    int marked = 0;
    for (uint32_t port = 0; port < STREAM5_PORT_FILTER_SIZE; ++port) {
        marked += table[port] != 0;
    }
    EXPECT_EQ(marked, 3);
    Stream5CleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
    stream_interface = nullptr;
}

}  // namespace
