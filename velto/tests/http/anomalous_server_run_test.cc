// The anomalous-server event through the built binary: a response-looking
// payload on a connection whose ports are not HTTP server ports raises
// 120:1 for every such packet; a server on a configured port, a payload of
// only "HTTP/" or a global line without detect_anomalous_servers raise
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

using http_test::HttpRunTest;
using http_test::kHttpGlobal;
using http_test::kHttpServer;
using velto_test::Conversation;

// The responder's two packets after a request line of the client.
std::vector<velto_test::TimedFrame> Exchange(uint16_t server_port, const std::string& first,
                                             const std::string& second) {
    Conversation c = Conversation::Tcp({"10.0.0.1", 5000}, {"10.0.0.2", server_port});
    c.At(1).Handshake().ClientSends("hello\r\n");
    c.At(2).ServerSends(first);
    c.At(3).ServerSends(second);
    return c.Frames();
}

TEST_F(HttpRunTest, AnomalousServerRaisesItsEventForEveryPacket) {
    const std::string kLine =
        " detect_anomalous_servers\n" + kHttpServer + "default ports { 80 }\n";
    const std::string kFirst = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    const std::string kSecond = "HTTP/1.1 200 OK\r\n\r\n";
    velto_test::RunResult result = Run(Exchange(5001, kFirst, kSecond), kHttpGlobal + kLine);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string kMessage = "(http_inspect) ANOMALOUS HTTP SERVER ON UNDEFINED HTTP PORT";
    EXPECT_EQ(Alerts(result),
              (std::vector<std::string>{"5 120:1 " + kMessage, "6 120:1 " + kMessage}));

    struct Quiet {
        const char* name;
        uint16_t server_port;
        std::string first, second;
        std::string config;
    };
    const Quiet kQuiet[] = {
        {"the responder on the server port", 80, kFirst, kSecond, kHttpGlobal + kLine},
        {"only HTTP/", 5001, "HTTP/", "HTTP/", kHttpGlobal + kLine},
        {"not asked for", 5001, kFirst, kSecond,
         kHttpGlobal + "\n" + kHttpServer + "default ports { 80 }\n"},
    };
    for (const Quiet& q : kQuiet) {
        SCOPED_TRACE(q.name);
        velto_test::RunResult quiet = Run(Exchange(q.server_port, q.first, q.second), q.config);
        ASSERT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(Alerts(quiet), std::vector<std::string>{});
    }
}

}  // namespace
