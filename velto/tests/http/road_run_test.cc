// HTTP inspection's per-packet road through the built binary: rules on
// every HTTP buffer alert on exactly the message that carries their text
// in that buffer, pipelined requests run detection once each, and the
// request and response anomalies raise their events.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

using http_test::HttpRunTest;
using http_test::kHttpGlobal;
using http_test::kHttpServer;
using velto_test::Conversation;

// Room for every event of a packet in the log.
const std::string kQueue =
    "config detection: max_queue_events 16\nconfig event_queue: max_queue 16, log 16\n";

std::string Rule(int sid, const std::string& options) {
    return "alert tcp any any -> any any (msg:\"r" + std::to_string(sid) + "\"; " + options +
           " sid:" + std::to_string(sid) + ";)\n";
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string Alert(int packet, int sid) {
    return std::to_string(packet) + " 1:" + std::to_string(sid) + " r" + std::to_string(sid);
}

TEST_F(HttpRunTest, EveryBufferOptionAlertsOnTheMessageThatCarriesItsText) {
    // Packets 4-7 are requests to port 80, 8 the response.
    Conversation c = Conversation::Tcp({"10.0.0.1", 5000}, {"10.0.0.2", 80});
    c.At(1).Handshake();
    c.At(2).ClientSends("GET /alpha HTTP/1.1\r\nX: beta\r\nCookie: gamma\r\n\r\n");
    c.At(3).ClientSends(
        "POST /beta HTTP/1.1\r\nX: alpha\r\nCookie: alpha\r\nContent-Length: 5\r\n\r\ndelta");
    c.At(4).ClientSends("PUT /gamma HTTP/1.1\r\nX: theta\r\n\r\n");
    c.At(5).ClientSends("GET /dir/%2e%2e/adm%u0069n HTTP/1.1\r\n\r\n");
    c.At(6).ServerSends(
        "HTTP/1.1 404 epsilon\r\nSet-Cookie: zeta\r\nContent-Length: 4\r\n\r\netaX");
    std::string rules =
        Rule(1, "content:\"alpha\"; http_uri;") + Rule(2, "content:\"alpha\"; http_header;") +
        Rule(3, "content:\"%2e%2e/adm%u0069n\"; http_raw_uri;") +
        Rule(4, "content:\"/admin\"; http_uri;") +
        Rule(5, "content:\"Cookie: gamma\"; http_raw_header;") +
        Rule(6, "content:\"gamma\"; http_header;") + Rule(7, "content:\"gamma\"; http_cookie;") +
        Rule(8, "content:\"Cookie: alpha\"; http_raw_cookie;") +
        Rule(9, "content:\"delta\"; http_client_body;") +
        Rule(10, "content:\"PUT\"; http_method;") + Rule(11, "content:\"404\"; http_stat_code;") +
        Rule(12, "content:\"epsilon\"; http_stat_msg;") + Rule(13, "file_data; content:\"etaX\";") +
        Rule(14, "content:\"zeta\"; http_cookie;") + Rule(15, "uricontent:\"alpha\";") +
        Rule(16, "urilen:5;") + Rule(17, "pcre:\"/alpha/U\";") + Rule(18, "pcre:\"/%2e%2e/I\";") +
        Rule(19, "pcre:\"/X: alpha/H\";") + Rule(20, "pcre:\"/Cookie: gamma/D\";") +
        Rule(21, "pcre:\"/gamma/C\";") + Rule(22, "pcre:\"/Cookie: alpha/K\";") +
        Rule(23, "pcre:\"/^PUT$/M\";") + Rule(24, "pcre:\"/delta/P\";") +
        Rule(25, "pcre:\"/^404$/S\";") + Rule(26, "pcre:\"/epsilon/Y\";");
    std::string config = kQueue + kHttpGlobal + "\n" + kHttpServer +
                         "default ports { 80 } enable_cookie extended_response_inspection "
                         "u_encode no\n" +
                         rules;
    velto_test::RunResult result = Run(c.Frames(), config);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Sorted(Alerts(result)),
              Sorted({Alert(4, 1),  Alert(4, 5),  Alert(4, 7),  Alert(4, 15), Alert(4, 17),
                      Alert(4, 20), Alert(4, 21), Alert(5, 2),  Alert(5, 8),  Alert(5, 9),
                      Alert(5, 16), Alert(5, 19), Alert(5, 22), Alert(5, 24), Alert(6, 10),
                      Alert(6, 23), Alert(7, 3),  Alert(7, 4),  Alert(7, 18), Alert(8, 11),
                      Alert(8, 12), Alert(8, 13), Alert(8, 14), Alert(8, 25), Alert(8, 26)}));
}

// One request to port 80 per row after the handshake (packet 4).
std::vector<velto_test::TimedFrame> Request(const std::string& payload) {
    Conversation c = Conversation::Tcp({"10.0.0.1", 5000}, {"10.0.0.2", 80});
    c.At(1).Handshake();
    c.At(2).ClientSends(payload);
    return c.Frames();
}

std::string Event(int packet, int sid, const std::string& message) {
    return std::to_string(packet) + " 119:" + std::to_string(sid) + " (http_inspect) " + message;
}

TEST_F(HttpRunTest, PipelinedRequestsRunDetectionOncePerRequest) {
    // The first request's %41 records the ascii event, the second's "//"
    // the multi-slash event: one event per run.  The plain content rule
    // matches the packet in each run and not once more after them.
    const std::string kPayload =
        "GET /one%41 HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /two//x HTTP/1.1\r\nHost: b\r\n\r\n";
    std::string config = kQueue + kHttpGlobal + "\n" + kHttpServer +
                         "default ports { 80 } ascii yes multi_slash yes\n" +
                         Rule(1, "content:\"/oneA\"; http_uri;") +
                         Rule(2, "content:\"/two/x\"; http_uri;") +
                         Rule(3, "content:\"Host: b\"; http_header;") +
                         Rule(4, "content:\"Host: a\"; http_header;") + Rule(5, "content:\"GET\";");
    velto_test::RunResult result = Run(Request(kPayload), config);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Sorted(Alerts(result)),
              Sorted({Alert(4, 1), Alert(4, 4), Alert(4, 5), Event(4, 1, "ASCII ENCODING"),
                      Alert(4, 2), Alert(4, 3), Alert(4, 5), Event(4, 8, "MULTI_SLASH ENCODING")}));
}

TEST_F(HttpRunTest, HeadFillsOnlyUriAndMethodAndPostDepthCutsTheBody) {
    std::string config =
        kQueue + kHttpGlobal + "\n" + kHttpServer + "default ports { 80 } post_depth 100\n" +
        Rule(1, "content:\"/h\"; http_uri;") + Rule(2, "content:\"HEAD\"; http_method;") +
        Rule(3, "content:\"Host\"; http_header;") + Rule(4, "content:\"Host\"; http_raw_header;") +
        Rule(5, "pcre:\"/^b{100}$/P\";");
    velto_test::RunResult head = Run(Request("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n"), config);
    ASSERT_EQ(head.status, 0) << head.err;
    EXPECT_EQ(Sorted(Alerts(head)), Sorted({Alert(4, 1), Alert(4, 2)}));

    velto_test::RunResult post =
        Run(Request("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" +
                    std::string(600, 'b')),
            config);
    ASSERT_EQ(post.status, 0) << post.err;
    EXPECT_EQ(Sorted(Alerts(post)), Sorted({Alert(4, 3), Alert(4, 4), Alert(4, 5)}));
}

TEST_F(HttpRunTest, RequestAnomaliesRaiseTheirEvents) {
    struct Case {
        const char* name;
        std::string server;  // options of the default server
        std::string global;
        std::string request;
        std::vector<std::string> alerts;
    };
    const std::string kChunked = "POST /c HTTP/1.1\r\nHost: x\r\n\r\n";
    const Case kCases[] = {
        {"Content-length twice",
         "",
         "",
         "POST /p HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         {Event(4, 21, "MULTIPLE CONTENT LENGTH")}},
        {"Content-length twice with no_alerts",
         "no_alerts",
         "",
         "POST /p HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         {Event(4, 21, "MULTIPLE CONTENT LENGTH")}},
        {"a chunk not followed by CR LF",
         "",
         "",
         "POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n5\r\nhelloXY\r\n0\r\n\r\n",
         {Event(4, 22, "CHUNK SIZE MISMATCH DETECTED")}},
        {"an oversized chunk",
         "chunk_length 10",
         "",
         "POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n14\r\n" + std::string(20, 'x') +
             "\r\n0\r\n\r\n",
         {Event(4, 16, "OVERSIZE CHUNK ENCODING")}},
        {"a long header line",
         "max_header_length 20",
         "",
         "GET /a HTTP/1.1\r\nX-Long: " + std::string(30, 'l') + "\r\n\r\n",
         {Event(4, 19, "LONG HEADER")}},
        {"too many header lines, also with no_alerts",
         "no_alerts max_headers 2",
         "",
         "GET /a HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n",
         {Event(4, 20, "MAX HEADER FIELDS")}},
        {"a bare line feed ends the request line",
         "iis_delimiter yes",
         "",
         "GET /a HTTP/1.1\nHost: x\n\n",
         {Event(4, 13, "NON-RFC HTTP DELIMITER")}},
        {"an absolute URI",
         "",
         " proxy_alert",
         "GET http://example.com/a HTTP/1.1\r\n\r\n",
         {Event(4, 17, "UNAUTHORIZED PROXY USE DETECTED")}},
        {"an absolute URI, proxies allowed",
         "allow_proxy_use",
         " proxy_alert",
         "GET http://example.com/a HTTP/1.1\r\n\r\n",
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string config =
            kHttpGlobal + c.global + "\n" + kHttpServer + "default ports { 80 } " + c.server + "\n";
        velto_test::RunResult result = Run(Request(c.request), config);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Alerts(result), c.alerts);
    }
}

TEST_F(HttpRunTest, ResponsesAreInspectedUpToTheServerFlowDepth) {
    // The content rules look for a marker at byte 100 and one at byte 500
    // of the response; the dsize rule has no content and runs whatever
    // inspection decided.
    auto response = [](const std::string& start) {
        std::string payload = start + std::string(1000 - start.size(), 'p');
        payload.replace(100, 5, "early");
        payload.replace(500, 4, "late");
        return payload;
    };
    const std::string kRules =
        Rule(1, "content:\"early\"; http_header;") + Rule(2, "content:\"late\"; http_header;") +
        Rule(3, "content:\"early\";") + Rule(4, "dsize:1000;") + Rule(5, "content:\"late\";");
    struct Case {
        const char* name;
        std::string server;
        std::string start;
        std::vector<std::string> alerts;
    };
    const Case kCases[] = {
        {"a response cut to the default depth",
         "",
         "HTTP/1.1 200 OK\r\n",
         {Alert(4, 1), Alert(4, 3), Alert(4, 4)}},
        {"a payload not starting HTTP is not inspected", "", "<html>", {Alert(4, 4)}},
        {"depth 0: the whole payload",
         "server_flow_depth 0",
         "<html>",
         {Alert(4, 1), Alert(4, 2), Alert(4, 3), Alert(4, 4), Alert(4, 5)}},
        {"depth -1: nothing inspected",
         "server_flow_depth -1",
         "HTTP/1.1 200 OK\r\n",
         {Alert(4, 4)}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Conversation conversation = Conversation::Tcp({"10.0.0.1", 5000}, {"10.0.0.2", 80});
        conversation.At(1).Handshake();
        conversation.At(2).ServerSends(response(c.start));
        std::string config = kQueue + kHttpGlobal + "\n" + kHttpServer + "default ports { 80 } " +
                             c.server + "\n" + kRules;
        velto_test::RunResult result = Run(conversation.Frames(), config);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Sorted(Alerts(result)), Sorted(c.alerts));
    }
}

}  // namespace

namespace {

// The statistics block of standard error, from its title on.
std::string StatisticsBlock(const std::string& err) {
    size_t start = err.find("HTTP Inspect - encodings");
    if (start == std::string::npos) {
        return "";
    }
    size_t end = err.find("Total packets processed:", start);
    end = err.find('\n', end);
    return err.substr(start, end + 1 - start);
}

TEST_F(HttpRunTest, StatisticsAtExitCountWhatWasInspected) {
    Conversation c = Conversation::Tcp({"10.0.0.1", 5000}, {"10.0.0.2", 80});
    c.At(1).Handshake();
    c.At(2).ClientSends("GET /a/../b%u0041 HTTP/1.1\r\nCookie: a=1\r\n\r\n");
    c.At(3).ClientSends("POST /p HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody");
    c.At(4).ServerSends("HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\n\r\nhello");
    std::string config = kHttpGlobal + "\n" + kHttpServer +
                         "default ports { 80 } enable_cookie extended_response_inspection "
                         "u_encode yes\n";
    velto_test::RunResult result = Run(c.Frames(), config);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(StatisticsBlock(result.err), http_test::ReadGolden("printout_stats.golden"));

    Conversation quiet = Conversation::Tcp({"10.0.0.1", 5000}, {"10.0.0.2", 80});
    quiet.At(1).Handshake();
    velto_test::RunResult none = Run(quiet.Frames(), config);
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(StatisticsBlock(none.err), "");
}

}  // namespace

namespace {

TEST_F(HttpRunTest, AClientEventIsQueuedOncePerStreamSession) {
    Conversation c = Conversation::Tcp({"10.0.0.1", 5000}, {"10.0.0.2", 80});
    c.At(1).Handshake();
    c.At(2).ClientSends("GET /a%41 HTTP/1.1\r\nHost: x\r\n\r\n");
    c.At(3).ClientSends("GET /b%42 HTTP/1.1\r\nHost: x\r\n\r\n");
    Conversation other = Conversation::Tcp({"10.0.0.1", 5001}, {"10.0.0.2", 80});
    other.At(4).Handshake();
    other.At(5).ClientSends("GET /c%43 HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string config = kHttpGlobal + "\n" + kHttpServer + "default ports { 80 } ascii yes\n";
    velto_test::RunResult result =
        Run(velto_test::Interleave({c.Frames(), other.Frames()}), config);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Alerts(result), (std::vector<std::string>{Event(4, 1, "ASCII ENCODING"),
                                                        Event(9, 1, "ASCII ENCODING")}));
}

TEST_F(HttpRunTest, ASessionPickedUpInMidStreamIsInspectedByPorts) {
    // No handshake: the first packet comes from the server, so stream
    // tracking takes its sender for the client; the request that follows
    // is still inspected as one, by its destination port.
    Conversation c = Conversation::Tcp({"10.0.0.1", 5000}, {"10.0.0.2", 80});
    c.At(1).ServerSends("HTTP/1.1 200 OK\r\nServer: x\r\n\r\n");
    c.At(2).ClientSends("GET /mid HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string config = kHttpGlobal + "\n" + kHttpServer + "default ports { 80 }\n" +
                         Rule(1, "content:\"/mid\"; http_uri;") +
                         Rule(2, "content:\"Server\"; http_header;");
    velto_test::RunResult result = Run(c.Frames(), config);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Alerts(result), (std::vector<std::string>{Alert(1, 2), Alert(2, 1)}));
}

}  // namespace

namespace {

TEST_F(HttpRunTest, OnlyTheServerPortsTheCheckMarkedAreTracked) {
    // With ignore_any_rules, stream tracking keeps only the sessions on
    // ports something asked for: here the HTTP server ports.
    std::vector<std::vector<velto_test::TimedFrame>> sessions;
    const uint16_t kPorts[] = {80, 8080, 81};
    for (size_t i = 0; i < 3; ++i) {
        Conversation c = Conversation::Tcp({"10.0.0.1", static_cast<uint16_t>(5000 + i)},
                                           {"10.0.0.2", kPorts[i]});
        c.At(static_cast<int64_t>(1 + 2 * i)).Handshake();
        c.At(static_cast<int64_t>(2 + 2 * i)).ClientSends("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
        sessions.push_back(c.Frames());
    }
    const std::string kAnyRule =
        "alert tcp any any -> any any (msg:\"any\"; content:\"GET\"; sid:1;)\n";
    struct Case {
        std::string ports;
        std::vector<std::string> alerts;
    } kCases[] = {
        {"80 8080", {"4 1:1 any", "8 1:1 any"}},
        {"81", {"12 1:1 any"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ports);
        std::string config =
            kHttpGlobal + "\n" + kHttpServer + "default ports { " + c.ports + " }\n" + kAnyRule;
        velto_test::RunResult result =
            Run(velto_test::Interleave(sessions), config, {},
                "preprocessor stream5_global: track_udp no\n"
                "preprocessor stream5_tcp: ignore_any_rules, ports both none\n");
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Alerts(result), c.alerts);
    }
}

}  // namespace

namespace {

TEST_F(HttpRunTest, HttpEncodeMatchesTheEncodingsNormalizationFound) {
    Conversation c = Conversation::Tcp({"10.0.0.1", 5000}, {"10.0.0.2", 80});
    c.At(1).Handshake();
    c.At(2).ClientSends("GET /caf%C3%A9 HTTP/1.1\r\nHost: x\r\n\r\n");
    c.At(3).ClientSends("GET /caf\xE9 HTTP/1.1\r\nHost: x\r\n\r\n");
    c.At(4).ClientSends("GET /cafe%41 HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string config =
        kHttpGlobal + "\n" + kHttpServer +
        "default ports { 80 } extended_ascii_uri utf_8 no bare_byte no\n" +
        Rule(1, "http_encode: uri, utf8|bare_byte;") + Rule(2, "http_encode: uri, !utf8;") +
        Rule(3, "http_encode: header, utf8;") + Rule(4, "http_encode: uri, bare_byte;");
    velto_test::RunResult result = Run(c.Frames(), config);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Sorted(Alerts(result)), Sorted({Alert(4, 1), Alert(5, 1), Alert(5, 4)}));
}

TEST_F(HttpRunTest, HttpEncodeArgumentErrorsAreFatal) {
    struct Case {
        std::string args;
        std::string message;
    } kCases[] = {
        {"uri", "http_encode option takes two parameters \n"},
        {"uri, utf8|!bare_byte",
         "\"|\" is not supported in conjunction with \"!\" for http_encode option \n"},
        {"uri, |utf8", "Invalid Parameters for http_encode option \n"},
        {"uri, utf9", "Unknown modifier \"utf9\" for option \"http_encode\"\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args);
        std::string config = kHttpGlobal + "\n" + kHttpServer + "default ports { 80 }\n" +
                             Rule(1, "http_encode: " + c.args + ";");
        velto_test::RunResult result = Run(Request("GET / HTTP/1.1\r\n\r\n"), config);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("velto.conf"), std::string::npos) << result.err;
    }
}

}  // namespace
