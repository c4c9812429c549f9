// A second opinion on request and response parsing: tshark's HTTP fields
// (method, URI, cookie, content length, response code and phrase) of
// single-segment messages written to a capture agree with what parsing
// puts in the HTTP buffers for the same payloads.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "decode.h"
#include "http_fixture.h"
#include "preprocessors/http_client.h"
#include "preprocessors/http_server.h"
#include "support/conversation.h"
#include "support/run_velto.h"

namespace {

using http_test::HttpConfigTest;

struct Message {
    bool request;
    std::string payload;
};

std::string Text(const uint8_t* data, long length) {
    return data == nullptr ? "" : std::string(reinterpret_cast<const char*>(data), length);
}

// A Cookie or Set-Cookie line without its name and line end, as tshark
// gives its value.
std::string CookieValue(const std::string& line) {
    std::string value = line.substr(line.find(':') + 1);
    value.erase(0, value.find_first_not_of(' '));
    return value.substr(0, value.find_last_not_of("\r\n") + 1);
}

// Content-Length's value of a raw header block ("" without one).
std::string ContentLength(const std::string& header) {
    const std::string kName = "Content-Length: ";
    size_t at = header.find(kName);
    if (at == std::string::npos) {
        return "";
    }
    size_t start = at + kName.size();
    return header.substr(start, header.find('\r', start) - start);
}

class TsharkAgreementTest : public HttpConfigTest {
  protected:
    // Our fields of one message: method, URI, cookie, content length,
    // response code and phrase.
    std::vector<std::string> OurFields(const Message& m) {
        HttpSession session{};
        session.server_conf = DefaultServer();
        session.client_conf = DefaultServer();
        session.global = GlobalConfig();
        const auto* payload = reinterpret_cast<const uint8_t*>(m.payload.data());
        const int size = static_cast<int>(m.payload.size());
        std::vector<std::string> fields(6);
        if (m.request) {
            EXPECT_EQ(HttpParseRequest(&session, payload, size), 0);
            const HttpRequest& r = session.request;
            fields[0] = Text(r.method, r.method_length);
            fields[1] = Text(r.uri, r.uri_length);
            fields[2] = r.cookies.start == nullptr
                            ? ""
                            : CookieValue(Text(r.cookies.start, r.cookies.end - r.cookies.start));
            fields[3] = ContentLength(Text(r.header, r.header_length));
        } else {
            Packet packet{};
            EXPECT_EQ(HttpParseResponse(&session, &packet, payload, size, nullptr), 0);
            const HttpResponse& r = session.response;
            fields[3] = ContentLength(Text(r.raw_header, r.raw_header_length));
            fields[4] = Text(r.status_code, r.status_code_length);
            std::string phrase = Text(r.status_msg, r.status_msg_length);
            fields[5] = phrase.substr(0, phrase.find_last_not_of("\r\n") + 1);
        }
        HttpSessionReset(&session);
        return fields;
    }
};

TEST_F(TsharkAgreementTest, FieldsOfSingleSegmentMessagesAgree) {
    Global();
    Server("default ports { 80 } enable_cookie extended_response_inspection");
    const std::vector<Message> kMessages = {
        {true, "GET /index.html?q=1&r=%41 HTTP/1.1\r\nHost: a\r\nCookie: sid=42; t=x\r\n\r\n"},
        {false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: s=1\r\n\r\nhello"},
        {true, "POST /form HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\nhello=world"},
        {false, "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope"},
        {true, "HEAD /h/../i HTTP/1.0\r\nUser-Agent: t\r\n\r\n"},
        {false, "HTTP/1.0 301 Moved Permanently\r\nLocation: /i\r\n\r\n"},
    };
    velto_test::Conversation c =
        velto_test::Conversation::Tcp({"10.0.0.1", 5000}, {"10.0.0.2", 80});
    c.At(1).Handshake();
    for (const Message& m : kMessages) {
        m.request ? c.ClientSends(m.payload) : c.ServerSends(m.payload);
    }
    std::string capture = dir.PathOf("http.pcap");
    velto_test::WriteCapture(capture, c.Frames());
    velto_test::RunResult tshark =
        velto_test::RunProgram("/usr/bin/env", {"HOME=" + dir.path(),
                                                "XDG_CONFIG_HOME=" + dir.path(),
                                                "tshark",
                                                "-n",
                                                "-r",
                                                capture,
                                                "-Y",
                                                "http",
                                                "-T",
                                                "fields",
                                                "-e",
                                                "http.request.method",
                                                "-e",
                                                "http.request.uri",
                                                "-e",
                                                "http.cookie",
                                                "-e",
                                                "http.content_length_header",
                                                "-e",
                                                "http.response.code",
                                                "-e",
                                                "http.response.phrase"});
    ASSERT_EQ(tshark.status, 0) << tshark.err;
    std::istringstream lines(tshark.out);
    std::vector<std::vector<std::string>> theirs;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');) {
            fields.push_back(field);
        }
        fields.resize(6);
        theirs.push_back(fields);
    }
    ASSERT_EQ(theirs.size(), kMessages.size()) << tshark.out;
    for (size_t i = 0; i < kMessages.size(); ++i) {
        SCOPED_TRACE(kMessages[i].payload);
        EXPECT_EQ(OurFields(kMessages[i]), theirs[i]);
    }
}

}  // namespace
