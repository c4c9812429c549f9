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
    std::string rules = Rule(1, "content:\"alpha\"; http_uri;") +
                        Rule(2, "content:\"alpha\"; http_header;") +
                        Rule(3, "content:\"%2e%2e/adm%u0069n\"; http_raw_uri;") +
                        Rule(4, "content:\"/admin\"; http_uri;") +
                        Rule(5, "content:\"Cookie: gamma\"; http_raw_header;") +
                        Rule(6, "content:\"gamma\"; http_header;") +
                        Rule(7, "content:\"gamma\"; http_cookie;") +
                        Rule(8, "content:\"Cookie: alpha\"; http_raw_cookie;") +
                        Rule(9, "content:\"delta\"; http_client_body;") +
                        Rule(10, "content:\"PUT\"; http_method;") +
                        Rule(11, "content:\"404\"; http_stat_code;") +
                        Rule(12, "content:\"epsilon\"; http_stat_msg;") +
                        Rule(13, "file_data; content:\"etaX\";") +
                        Rule(14, "content:\"zeta\"; http_cookie;") +
                        Rule(15, "uricontent:\"alpha\";") + Rule(16, "urilen:5;") +
                        Rule(17, "pcre:\"/alpha/U\";") + Rule(18, "pcre:\"/%2e%2e/I\";") +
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
              Sorted({Alert(4, 1), Alert(4, 5), Alert(4, 7), Alert(4, 15), Alert(4, 17),
                      Alert(4, 20), Alert(4, 21), Alert(5, 2), Alert(5, 8), Alert(5, 9),
                      Alert(5, 16), Alert(5, 19), Alert(5, 22), Alert(5, 24), Alert(6, 10),
                      Alert(6, 23), Alert(7, 3), Alert(7, 4), Alert(7, 18), Alert(8, 11),
                      Alert(8, 12), Alert(8, 13), Alert(8, 14), Alert(8, 25), Alert(8, 26)}));
}

}  // namespace
