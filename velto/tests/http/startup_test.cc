// HTTP inspection configuration through the built binary: `velto -T -c
// FILE` (without -q, so ReportInfo's printout reaches standard error) over
// configurations the tests write, compared with golden printouts, and the
// broken lines that end start-up with their exact messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_fixture.h"
#include "support/engine_run.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::RunResult;

// Stream tracking as every run here configures it.
const std::string kStreamLines =
    "preprocessor stream5_global: track_udp no\n"
    "preprocessor stream5_tcp\n";
constexpr int kStreamLineCount = 2;

class HttpStartupTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_.WriteFile("unicode.map", http_test::kUnicodeMap); }

    // `velto -T -c FILE` over the stream lines and `body`.
    RunResult StartUp(const std::string& body, bool stream = true) {
        conf_ = dir_.WriteFile("velto.conf", (stream ? kStreamLines : "") + body);
        return velto_test::RunVelto({"-T", "-c", conf_});
    }
    // Replaces FILE with the configuration file, DIR with its directory and
    // LINE with the number of the body's line `line` (from 1).
    std::string Expand(std::string text, int line, bool stream = true) const {
        auto replace = [&text](const std::string& from, const std::string& to) {
            for (size_t at = text.find(from); at != std::string::npos;
                 at = text.find(from, at + to.size())) {
                text.replace(at, from.size(), to);
            }
        };
        replace("FILE", conf_);
        replace("DIR", dir_.path());
        replace("LINE", std::to_string(line + (stream ? kStreamLineCount : 0)));
        return text;
    }
    // The HTTP inspection printout: from "HttpInspect Config:" while lines
    // are indented, the temporary directory written DIR.
    std::string Printout(const std::string& err) const {
        std::string printout;
        bool inside = false;
        for (const std::string& line : velto_test::Lines(err)) {
            if (line == "HttpInspect Config:") {
                inside = true;
            } else if (inside && line.rfind("    ", 0) != 0) {
                break;
            }
            if (inside) {
                printout += line + "\n";
            }
        }
        for (size_t at = printout.find(dir_.path()); at != std::string::npos;
             at = printout.find(dir_.path(), at)) {
            printout.replace(at, dir_.path().size(), "DIR");
        }
        return printout;
    }
    static std::string Golden(const std::string& name) { return http_test::ReadGolden(name); }

    velto_test::TempDir dir_;
    std::string conf_;
};

TEST_F(HttpStartupTest, PrintsDefaultAndProfileServers) {
    dir_.WriteFile("maps/oem.map", "437\n00c7:43 00fc:75 \n\n");
    RunResult result = StartUp(
        "preprocessor http_inspect: global iis_unicode_map unicode.map 1252 max_pipeline 4 "
        "proxy_alert detect_anomalous_servers\n"
        "preprocessor http_inspect_server: server default ports { 8080 80 }\n"
        "preprocessor http_inspect_server: server 10.1.0.0/16 profile apache ports { 80 8000 }\n"
        "preprocessor http_inspect_server: server { 10.2.0.1 10.2.0.2 } profile iis ports { 80 "
        "} iis_unicode_map maps/oem.map 437 flow_depth -1\n"
        "preprocessor http_inspect_server: server 10.3.0.1 profile iis4_0 ports { 443 }\n"
        "preprocessor http_inspect_server: server 10.3.0.2 profile iis5_0 ports { 443 }\n"
        "preprocessor http_inspect_server: server 10.3.0.3 profile all ports { 443 } "
        "enable_cookie\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Printout(result.err), Golden("printout_profiles.golden"));
}

TEST_F(HttpStartupTest, PrintsEveryKeywordOfAnAddressServer) {
    RunResult result = StartUp(
        "preprocessor http_inspect: global iis_unicode_map unicode.map 437 inspection_type "
        "stateless\n"
        "preprocessor http_inspect_server: server default profile apache ports { 80 }\n"
        "preprocessor http_inspect_server: server 192.168.0.0/24 ports { 81 82 } "
        "server_flow_depth 2920 client_flow_depth 1460 post_depth 100 chunk_length 4294967295 "
        "no_pipeline_req non_strict allow_proxy_use no_alerts tab_uri_delimiter "
        "extended_ascii_uri normalize_headers normalize_cookies oversize_dir_length 512 "
        "inspect_uri_only enable_cookie extended_response_inspection ascii yes utf_8 no "
        "iis_unicode yes double_decode no base36 yes bare_byte yes non_rfc_char { 0 7f ff } "
        "multi_slash no iis_backslash yes directory no apache_whitespace yes whitespace_chars "
        "{ 20 9 } iis_delimiter no webroot yes max_header_length 750 max_headers 100\n"
        "preprocessor http_inspect_server: server 192.168.1.1 ports { 0 65535 }\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Printout(result.err), Golden("printout_keywords.golden"));
}

TEST_F(HttpStartupTest, ServerLineWithoutOptionsIsReportedAndStartUpGoesOn) {
    RunResult result = StartUp(
        "preprocessor http_inspect: global iis_unicode_map unicode.map 1252\n"
        "preprocessor http_inspect_server: server default ports { 80 }\n"
        "preprocessor http_inspect_server: server 10.0.0.1\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(Expand("FILE(LINE) => No tokens to 'global' configuration.\n", 3)),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("    SERVER: 10.0.0.1"), std::string::npos);
}

struct Broken {
    const char* name;
    std::string body;  // after the stream lines
    int line;          // of the body, for LINE
    std::string message;
    bool stream = true;
};

const std::string kGlobal = "preprocessor http_inspect: global iis_unicode_map unicode.map 1252\n";
const std::string kServer = "preprocessor http_inspect_server: server ";

std::string ManyAddresses(int count) {
    std::string list = "{";
    for (int i = 0; i < count; ++i) {
        list += " 10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1";
    }
    return list + " }";
}

TEST_F(HttpStartupTest, BrokenLinesEndStartUpWithTheirMessage) {
    const Broken kCases[] = {
        {.name = "server line first",
         .body = kServer + "default\n",
         .line = 1,
         .message =
             "ERROR: FILE(LINE) Must configure the http inspect global configuration first.\n"},
        {.name = "second global line",
         .body = kGlobal + kGlobal,
         .line = 2,
         .message = "ERROR: FILE(LINE) Invalid http inspect token: global.\n"},
        {.name = "stateful",
         .body = kGlobal.substr(0, kGlobal.size() - 1) + " inspection_type stateful\n",
         .line = 1,
         .message =
             "ERROR: FILE(LINE) => Stateful HttpInspect processing is not yet available.  Please use stateless processing for now.\n"},
        {.name = "global without map",
         .body = "preprocessor http_inspect: global proxy_alert\n",
         .line = 1,
         .message =
             "ERROR: FILE(LINE) => Global configuration must contain an IIS Unicode Map configuration.  Use token 'iis_unicode_map'.\n"},
        {.name = "global keyword unknown",
         .body =
             "preprocessor http_inspect: global iis_unicode_map unicode.map 1252 flow_depth 5\n",
         .line = 1,
         .message =
             "ERROR: FILE(LINE) => Invalid keyword 'flow_depth' for 'global' configuration.\n"},
        {.name = "max_pipeline above 20",
         .body =
             "preprocessor http_inspect: global iis_unicode_map unicode.map 1252 max_pipeline 21\n",
         .line = 1,
         .message =
             "ERROR: FILE(LINE) => Invalid argument to token 'max_pipeline'.  Must be a positive number between 0 and 20.\n"},
        {.name = "max_header_length -1",
         .body = kGlobal + kServer + "default max_header_length -1\n",
         .line = 2,
         .message =
             "ERROR: FILE(LINE) => Invalid argument to 'max_header_length'. Valid range is 0 to 65535.\n"},
        {.name = "max_header_length 70000",
         .body = kGlobal + kServer + "default max_header_length 70000\n",
         .line = 2,
         .message =
             "ERROR: FILE(LINE) => Invalid argument to 'max_header_length'.  Valid range is 0 to 65535.\n"},
        {.name = "max_headers 1025",
         .body = kGlobal + kServer + "default max_headers 1025\n",
         .line = 2,
         .message =
             "ERROR: FILE(LINE) => Invalid argument to 'max_headers'.  Valid range is 0 to 1024.\n"},
        {.name = "IPv6 server",
         .body = kGlobal + kServer + "2001:db8::1 ports { 80 }\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => Invalid IP to 'server' token.\n"},
        {.name = "profile without ports",
         .body = kGlobal + kServer + "10.0.0.1 profile apache flow_depth 10\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => No port list to the profile token.\n"},
        {.name = "profile and nothing after its name",
         .body = kGlobal + kServer + "10.0.0.1 profile iis\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => No port list to the profile token.\n"},
        {.name = "profile with a keyword outside its list",
         .body = kGlobal + kServer + "default profile iis ports { 80 } chunk_length 10\n",
         .line = 2,
         .message =
             "ERROR: FILE(LINE) => Invalid token while configuring the profile token.  The only allowed tokens when configuring profiles are: 'ports', 'iis_unicode_map', 'allow_proxy_use', 'flow_depth', 'client_flow_depth', 'no_alerts', 'oversize_dir_length', 'max_header_length', 'inspect_uri_only', 'enable_cookie', 'extended_response_inspection', 'inspect_gzip', 'max_headers', 'normalize_cookies' and 'normalize_headers'. \n"},
        {.name = "unknown profile",
         .body = kGlobal + kServer + "default profile nginx ports { 80 }\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => Invalid profile argument 'nginx'.\n"},
        {.name = "port above 65535",
         .body = kGlobal + kServer + "default ports { 80 65536 }\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => Invalid port number.  Must be between 0 and 65535.\n"},
        {.name = "port not a number",
         .body = kGlobal + kServer + "default ports { http }\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => Invalid port number.\n"},
        {.name = "port list without its brace",
         .body = kGlobal + kServer + "default ports 80\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => Must start a port list with the '{' token.\n"},
        {.name = "missing closing brace",
         .body = kGlobal + kServer + "default ports { 80 8080\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => Must end 'ports' configuration with '}'.\n"},
        {.name = "non_rfc_char above ff",
         .body = kGlobal + kServer + "default non_rfc_char { 41 100 }\n",
         .line = 2,
         .message =
             "ERROR: FILE(LINE) => Invalid character value to 'non_rfc_char'.  Must be a single character no greater than 255.\n"},
        {.name = "whitespace_chars above ff",
         .body = kGlobal + kServer + "default whitespace_chars { 1ff }\n",
         .line = 2,
         .message =
             "ERROR: FILE(LINE) => Invalid character value to 'whitespace_chars'.  Must be a single character no greater than 255.\n"},
        {.name = "whitespace_chars not hexadecimal",
         .body = kGlobal + kServer + "default whitespace_chars { tab }\n",
         .line = 2,
         .message =
             "ERROR: FILE(LINE) => Invalid argument to 'whitespace_chars'.  Must be a single character.\n"},
        {.name = "flow_depth above 2920",
         .body = kGlobal + kServer + "default flow_depth 2921\n",
         .line = 2,
         .message =
             "ERROR: FILE(LINE) => Invalid argument to 'flow_depth'.  Must be between -1 and 2920.\n"},
        {.name = "client_flow_depth below -1",
         .body = kGlobal + kServer + "default client_flow_depth -2\n",
         .line = 2,
         .message =
             "ERROR: FILE(LINE) => Invalid argument to 'client_flow_depth'.  Must be between -1 and 1460.\n"},
        {.name = "post_depth above 65495",
         .body = kGlobal + kServer + "default post_depth 65496\n",
         .line = 2,
         .message =
             "ERROR: FILE(LINE) => Invalid argument to 'post_depth'.  Must be between 0 and 65495.\n"},
        {.name = "chunk_length beyond 32 bits",
         .body = kGlobal + kServer + "default chunk_length 4294967296\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => Invalid argument to 'chunk_length'.\n"},
        {.name = "oversize_dir_length beyond 32 bits",
         .body = kGlobal + kServer + "default oversize_dir_length 4294967296\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => Invalid argument to token 'oversize_dir_length'.\n"},
        {.name = "yes/no misspelled",
         .body = kGlobal + kServer + "default ascii Yes\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => Invalid argument to token 'ascii'.\n"},
        {.name = "yes/no missing",
         .body = kGlobal + kServer + "default utf_8\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => No argument to token 'utf_8'.\n"},
        {.name = "unknown server keyword",
         .body = kGlobal + kServer + "default gzip yes\n",
         .line = 2,
         .message = "ERROR: FILE(LINE) => Invalid keyword 'gzip' for server configuration.\n"},
        {.name = "second default server",
         .body = kGlobal + kServer + "default ports { 80 }\n" + kServer + "default ports { 81 }\n",
         .line = 3,
         .message =
             "ERROR: FILE(LINE) => Cannot configure 'global_server' settings more than once.\n"},
        {.name = "the 1025th address",
         .body =
             kGlobal + kServer + "default\n" + kServer + ManyAddresses(1025) + " ports { 80 }\n",
         .line = 3,
         .message = "ERROR: FILE(LINE) => Error when adding server configuration.\n"},
        {.name = "map file missing",
         .body = "preprocessor http_inspect: global iis_unicode_map absent.map 1252\n",
         .line = 1,
         .message =
             "ERROR: FILE(LINE) => Unable to open the IIS Unicode Map file 'DIR/absent.map'.\n"},
        {.name = "map code page missing",
         .body = "preprocessor http_inspect: global iis_unicode_map unicode.map 850\n",
         .line = 1,
         .message =
             "ERROR: FILE(LINE) => Did not find specified IIS Unicode codemap in the specified IIS Unicode Map file.\n"},
        {.name = "map code page not a number",
         .body = "preprocessor http_inspect: global iis_unicode_map unicode.map 12x\n",
         .line = 1,
         .message = "ERROR: FILE(LINE) => Invalid IIS codemap argument.\n"},
        {.name = "map without code page",
         .body = "preprocessor http_inspect: global iis_unicode_map unicode.map\n",
         .line = 1,
         .message = "ERROR: FILE(LINE) => No codemap to select from IIS Unicode Map file.\n"},
        {.name = "no default server",
         .body = kGlobal + kServer + "10.0.0.1 ports { 80 }\n",
         .line = 0,
         .message = "ERROR: HttpInspectConfigCheck() default server configuration not specified\n"},
        {.name = "no stream configuration",
         .body = kGlobal + kServer + "default\n",
         .line = 0,
         .message = "ERROR: HttpInspectConfigCheck() Streaming & reassembly must be enabled\n",
         .stream = false},
    };
    for (const Broken& c : kCases) {
        SCOPED_TRACE(c.name);
        RunResult result = StartUp(c.body, c.stream);
        EXPECT_EQ(result.status, 1);
        std::string expected = Expand(c.message, c.line, c.stream);
        EXPECT_NE(result.err.find(expected), std::string::npos)
            << "expected: " << expected
            << "got: " << result.err.substr(result.err.size() > 600 ? result.err.size() - 600 : 0);
    }
}

}  // namespace
