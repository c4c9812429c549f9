// HTTP request and response parsing in process: HttpParseRequest over a
// table of requests and server options (URI, method, header block, cookie
// list, body, where the next pipelined request starts, the result and the
// events recorded), HttpDechunkBody over chunked bodies, HttpFindHeaderEnd's
// blind spot, and HttpParseResponse with and without extended inspection.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "decode.h"
#include "http_fixture.h"
#include "preprocessors/http_client.h"
#include "preprocessors/http_server.h"

namespace {

using http_test::HttpConfigTest;

// A field of the session: its bytes, or nullopt when it is not set.
using Field = std::optional<std::string>;

class RequestTest : public HttpConfigTest {
  protected:
    // The session for a server of port 80 with `options` (a profile form
    // too); an options text starting "zero" configures an address server
    // (all zeros) instead of the default server.
    HttpSession* SessionWith(const std::string& options, const std::string& global = "") {
        Restart();
        Global(global);
        HttpServerConfig* server = nullptr;
        if (options.rfind("zero", 0) == 0) {
            Server("default ports { 80 }");
            Server("10.0.0.1 " + options.substr(4) + " ports { 80 }");
            server = ServerAt("10.0.0.1");
        } else {
            Server("default " + options + " ports { 80 }");
            server = DefaultServer();
        }
        HttpSessionReset(&session_);
        session_ = HttpSession{};
        session_.server_conf = server;
        session_.client_conf = server;
        session_.global = GlobalConfig();
        return &session_;
    }
    void TearDown() override {
        HttpSessionReset(&session_);
        HttpConfigTest::TearDown();
    }
    static Field Of(const uint8_t* data, long length) {
        if (data == nullptr) {
            return std::nullopt;
        }
        return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
    static std::vector<int> Events(const HttpSession& session) {
        std::vector<int> events;
        for (int i = 0; i < session.client_events.count; ++i) {
            events.push_back(session.client_events.list[i] + 1);  // as sids
        }
        return events;
    }

    HttpSession session_{};
};

struct RequestCase {
    const char* name;
    std::string options;  // server options (see SessionWith)
    std::string input;
    int result;
    Field uri;
    Field method;
    Field header;
    Field cookie;  // the cookie list head
    Field body;
    long next = -1;          // offset of the next request, -1: none
    std::vector<int> sids;   // 119 events recorded, in order
    bool normalize = false;  // the URI was marked for normalization
    std::string global = "";
};

const std::string kGetA = "GET /a HTTP/1.0\r\nHost: x\r\n\r\n";

TEST_F(RequestTest, ParseRequestTable) {
    const std::string kPipelined =
        "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: y\r\n\r\n";
    const std::string kHead = "HEAD /h HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
    const std::string kPost600 =
        "POST /p HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(600, 'b');
    const std::string kPost50 =
        "POST /p HTTP/1.1\r\nContent-Length: 50\r\n\r\n" + std::string(600, 'b');
    const std::string kLongDir = "GET /" + std::string(600, 'd') + "/x HTTP/1.1\r\n\r\n";
    const std::string kLongQuery = "GET /a?" + std::string(600, 'q') + "/x HTTP/1.1\r\n\r\n";
    const RequestCase kCases[] = {
        {.name = "request line, header line, empty line",
         .input = kGetA,
         .result = 0,
         .uri = "/a",
         .method = "GET",
         .header = "Host: x\r\n\r"},
        {.name = "no version, CR LF: the LF of the line raises the iis delimiter",
         .options = "iis_delimiter yes",
         .input = "GET /a\r\nHost: x\r\n\r\n",
         .result = 0,
         .uri = "/a",
         .method = "GET",
         .header = "Host: x\r\n\r",
         .sids = {13}},
        {.name = "bare line feed ends the request line",
         .options = "iis_delimiter yes",
         .input = "GET /a HTTP/1.0\nHost: x\n\n",
         .result = 0,
         .uri = "/a",
         .method = "GET",
         .header = "Host: x\n",
         .sids = {13}},
        {.name = "third word taken as the version with non_strict: the block starts there",
         .input = "GET /a foo\r\nHost: x\r\n\r\n",
         .result = 0,
         .uri = "/a",
         .method = "GET",
         .header = "foo\r\nHost: x\r\n\r"},
        {.name = "third word stops a strict scan",
         .options = "zero",
         .input = "GET /a foo\r\nHost: x\r\n\r\n",
         .result = 1,
         .method = "GET"},
        {.name = "HEAD: URI and method, no headers; the next request after its block",
         .input = kHead,
         .result = 0,
         .uri = "/h",
         .method = "HEAD",
         .next = static_cast<long>(kHead.find("GET"))},
        {.name = "a status line is not a request",
         .input = "HTTP/1.1 200 OK\r\nHost: x\r\n\r\n",
         .result = 1},
        {.name = "two pipelined requests",
         .input = kPipelined,
         .result = 0,
         .uri = "/a",
         .method = "GET",
         .header = "Host: x\r\n\r",
         .next = static_cast<long>(kPipelined.find("GET /b"))},
        {.name = "Content-length twice: a chunked body",
         .input = "POST /p HTTP/1.1\r\nContent-length: 5\r\nContent-length: 7\r\n\r\n"
                  "5\r\nhello\r\n0\r\n\r\n",
         .result = 0,
         .uri = "/p",
         .method = "POST",
         .header = "Content-length: 5\r\nContent-length: 7\r\n\r",
         .body = "5\r\nhello\r\n0\r\n\r\n",
         .sids = {21}},
        {.name = "Content-length with a letter after the digits is ignored",
         .input = "POST /p HTTP/1.1\r\nContent-length: 5x\r\n\r\nhello_world",
         .result = 0,
         .uri = "/p",
         .method = "POST",
         .header = "Content-length: 5x\r\n\r",
         .body = "hello_world"},
        {.name = "Content-length with trailing blanks is taken",
         .input = "POST /p HTTP/1.1\r\nContent-length: 5  \r\n\r\nhello world",
         .result = 0,
         .uri = "/p",
         .method = "POST",
         .header = "Content-length: 5  \r\n\r",
         .body = "hello",
         .next = static_cast<long>(
             std::string("POST /p HTTP/1.1\r\nContent-length: 5  \r\n\r\nhello").size())},
        {.name = "iis: Content-length ending in CR LF is ignored",
         .options = "profile iis",
         .input = "POST /p HTTP/1.1\r\nContent-length: 5\r\n\r\nhello_world",
         .result = 0,
         .uri = "/p",
         .method = "POST",
         .header = "Content-length: 5\r\n\r",
         .body = "hello_world"},
        {.name = "iis: Content-length ending in a bare LF is taken",
         .options = "profile iis",
         .input = "POST /p HTTP/1.1\r\nContent-length: 5\n\r\nhello world",
         .result = 0,
         .uri = "/p",
         .method = "POST",
         .header = "Content-length: 5\n\r",
         .body = "hello",
         .next = static_cast<long>(
             std::string("POST /p HTTP/1.1\r\nContent-length: 5\n\r\nhello").size())},
        {.name = "post_depth cuts a long body",
         .options = "post_depth 100",
         .input = kPost600,
         .result = 0,
         .uri = "/p",
         .method = "POST",
         .header = "Content-Length: 1000\r\n\r",
         .body = std::string(100, 'b'),
         .next = static_cast<long>(kPost600.size() - 500)},
        {.name = "a shorter Content-length wins over post_depth",
         .options = "post_depth 100",
         .input = kPost50,
         .result = 0,
         .uri = "/p",
         .method = "POST",
         .header = "Content-Length: 50\r\n\r",
         .body = std::string(50, 'b'),
         .next = static_cast<long>(kPost50.size() - 550)},
        {.name = "a body in the last bytes is behind the blind spot",
         .input = "POST /p HTTP/1.1\r\nHost: x\r\n\r\nabc",
         .result = 0,
         .uri = "/p",
         .method = "POST",
         .header = "Host: x\r\n\r"},
        {.name = "Cookie lines become the cookie list",
         .options = "enable_cookie",
         .input = "GET /a HTTP/1.1\r\nCookie: a=1\r\nHost: x\r\nCookie: b=2\r\n\r\n",
         .result = 0,
         .uri = "/a",
         .method = "GET",
         .header = "Cookie: a=1\r\nHost: x\r\nCookie: b=2\r\n\r",
         .cookie = "Cookie: a=1\r\n"},
        {.name = "Cookie lines without enable_cookie stay header lines",
         .input = "GET /a HTTP/1.1\r\nCookie: a=1\r\n\r\n",
         .result = 0,
         .uri = "/a",
         .method = "GET",
         .header = "Cookie: a=1\r\n\r"},
        {.name = "percent with ascii off does not mark the URI",
         .options = "zero",
         .input = "GET /a%41 HTTP/1.1\r\n\r\n",
         .result = 0,
         .uri = "/a%41",
         .method = "GET",
         .header = "\r\n"},
        {.name = "percent marks the URI",
         .input = "GET /a%41 HTTP/1.1\r\n\r\n",
         .result = 0,
         .uri = "/a%41",
         .method = "GET",
         .header = "\r\n",
         .normalize = true},
        {.name = "self reference marks the URI",
         .input = "GET /a/./b HTTP/1.1\r\n\r\n",
         .result = 0,
         .uri = "/a/./b",
         .method = "GET",
         .header = "\r\n",
         .normalize = true},
        {.name = "double slash marks the URI",
         .input = "GET /a//b HTTP/1.1\r\n\r\n",
         .result = 0,
         .uri = "/a//b",
         .method = "GET",
         .header = "\r\n",
         .normalize = true},
        {.name = "a plain path is not marked",
         .input = "GET /a/b.html HTTP/1.1\r\n\r\n",
         .result = 0,
         .uri = "/a/b.html",
         .method = "GET",
         .header = "\r\n"},
        {.name = "absolute URI with proxy_alert",
         .input = "GET http://example.com/ HTTP/1.1\r\n\r\n",
         .result = 0,
         .uri = "http://example.com/",
         .method = "GET",
         .header = "\r\n",
         .sids = {17},
         .normalize = true,
         .global = "proxy_alert"},
        {.name = "absolute URI on a server allowing proxies",
         .options = "allow_proxy_use",
         .input = "GET http://example.com/ HTTP/1.1\r\n\r\n",
         .result = 0,
         .uri = "http://example.com/",
         .method = "GET",
         .header = "\r\n",
         .normalize = true,
         .global = "proxy_alert"},
        {.name = "oversized directory",
         .options = "oversize_dir_length 500",
         .input = kLongDir,
         .result = 0,
         .uri = kLongDir.substr(4, kLongDir.size() - 4 - 13),
         .method = "GET",
         .header = "\r\n",
         .sids = {15}},
        {.name = "oversized directory after the query",
         .options = "oversize_dir_length 500",
         .input = kLongQuery,
         .result = 0,
         .uri = kLongQuery.substr(4, kLongQuery.size() - 4 - 13),
         .method = "GET",
         .header = "\r\n"},
        {.name = "long header line and too many header lines",
         .options = "max_header_length 10 max_headers 1",
         .input = "GET /a HTTP/1.1\r\nX: 1\r\nLong-Header: 1234567\r\n\r\n",
         .result = 0,
         .uri = "/a",
         .method = "GET",
         .header = "X: 1\r\nLong-Header: 1234567\r\n\r",
         .sids = {19, 20}},
        {.name = "too many header lines even with no_alerts",
         .options = "no_alerts max_headers 1",
         .input = "GET /a HTTP/1.1\r\nX: 1\r\nY: 2\r\n\r\n",
         .result = 0,
         .uri = "/a",
         .method = "GET",
         .header = "X: 1\r\nY: 2\r\n\r",
         .sids = {20}},
        {.name = "only white space", .input = " \r\n\t ", .result = 1},
    };
    for (const RequestCase& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpSession* session = SessionWith(c.options, c.global);
        const auto* payload = reinterpret_cast<const uint8_t*>(c.input.data());
        ASSERT_EQ(HttpParseRequest(session, payload, static_cast<int>(c.input.size())), c.result);
        const HttpRequest& r = session->request;
        if (c.result == 0) {
            EXPECT_EQ(Of(r.uri, r.uri_length), c.uri);
            EXPECT_EQ(r.uri_norm != nullptr, c.normalize);
        }
        EXPECT_EQ(Of(r.method, r.method_length), c.method);
        EXPECT_EQ(Of(r.header, r.header_length), c.header);
        EXPECT_EQ(Of(r.cookies.start, r.cookies.end - r.cookies.start), c.cookie);
        EXPECT_EQ(Of(r.body, r.body_length), c.body);
        EXPECT_EQ(r.next_request == nullptr ? -1 : r.next_request - payload, c.next);
        EXPECT_EQ(Events(*session), c.sids);
    }
}

TEST_F(RequestTest, PipelinedRequestsParseOneAfterTheOther) {
    const std::string kInput =
        "GET /a HTTP/1.1\r\nCookie: a=1\r\nHost: x\r\n\r\n"
        "GET /b HTTP/1.1\r\nHost: y\r\n\r\nxyz";
    HttpSession* session = SessionWith("enable_cookie");
    const auto* payload = reinterpret_cast<const uint8_t*>(kInput.data());
    const int size = static_cast<int>(kInput.size());
    ASSERT_EQ(HttpParseRequest(session, payload, size), 0);
    EXPECT_EQ(Of(session->request.uri, session->request.uri_length), "/a");
    ASSERT_NE(session->request.next_request, nullptr);
    ASSERT_EQ(HttpParseRequest(session, payload, size), 0);
    const HttpRequest& r = session->request;
    EXPECT_EQ(Of(r.uri, r.uri_length), "/b");
    EXPECT_EQ(Of(r.header, r.header_length), "Host: y\r\n\r");
    // Nothing of the first request is left.
    EXPECT_EQ(r.cookies.start, nullptr);
    EXPECT_EQ(r.cookie, nullptr);
}

TEST_F(RequestTest, CookieNodesAreReleasedWhenTheBlockIsDropped) {
    // Three Cookie lines, the last without line feed: two nodes are
    // allocated; the leak check of the sanitizer build sees them freed by
    // the next parse and by the session reset.
    const std::string kInput = "GET /a HTTP/1.1\r\nCookie: a\r\nCookie: b\r\nCookie: c";
    HttpSession* session = SessionWith("enable_cookie");
    const auto* payload = reinterpret_cast<const uint8_t*>(kInput.data());
    ASSERT_EQ(HttpParseRequest(session, payload, static_cast<int>(kInput.size())), 0);
    ASSERT_NE(session->request.cookies.next, nullptr);
    EXPECT_EQ(Of(session->request.cookies.next->next->start, 9), "Cookie: c");
    ASSERT_EQ(HttpParseRequest(session, payload, static_cast<int>(kInput.size())), 0);
}

struct ChunkCase {
    const char* name;
    std::string input;
    int result;
    long stop;  // offset, when result is 1
    std::vector<int> sids;
};

TEST_F(RequestTest, DechunkBodyTable) {
    const std::string kGood = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
    const std::string kMismatch = "5\r\nhelloXY\r\n0\r\n\r\n";
    const ChunkCase kCases[] = {
        {.name = "sizes and data ending in CR LF",
         .input = kGood,
         .result = 1,
         .stop = static_cast<long>(kGood.size())},
        {.name = "data not followed by CR LF",
         .input = kMismatch,
         .result = 1,
         .stop = static_cast<long>(kMismatch.size()),
         .sids = {22}},
        {.name = "size above chunk_length",
         .input = "1f4\r\n" + std::string(500, 'x') + "\r\n",
         .result = 1,
         .stop = 507,
         .sids = {16}},
        {.name = "letters beyond F are no size", .input = "5g\r\nhello\r\n", .result = 0},
        {.name = "a ninth digit is no size", .input = "000000005\r\nhello\r\n", .result = 0},
        {.name = "eight digits are a size",
         .input = "00000005\r\nhello\r\n",
         .result = 1,
         .stop = 17},
        {.name = "a chunk extension", .input = "5;name=v\r\nhello\r\n", .result = 1, .stop = 17},
        {.name = "a size longer than the data is cut",
         .input = "ff\r\nabc",
         .result = 1,
         .stop = 7,
         .sids = {16}},
        {.name = "no chunk at all", .input = "hello world", .result = 0},
    };
    for (const ChunkCase& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpSession* session = SessionWith("chunk_length 100");
        const auto* data = reinterpret_cast<const uint8_t*>(c.input.data());
        const uint8_t* stop = nullptr;
        ASSERT_EQ(HttpDechunkBody(session, data, data + c.input.size(), &stop), c.result);
        if (c.result == 1) {
            EXPECT_EQ(stop - data, c.stop);
        }
        EXPECT_EQ(Events(*session), c.sids);
    }
}

TEST_F(RequestTest, FindHeaderEndNeverLooksAtTheLastSixBytes) {
    HttpSession* session = SessionWith("");
    struct Case {
        std::string input;
        long found;  // offset after the empty line, -1 for none
    } kCases[] = {
        {"Host: x\r\n\r\nbody.", 11},
        {"Host: x\n\nbody..", 9},
        {"Host: x\r\n\r\nabc", -1},
        {"ab", -1},
        {"", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.input);
        const auto* data = reinterpret_cast<const uint8_t*>(c.input.data());
        const uint8_t* end = HttpFindHeaderEnd(session, data, data + c.input.size());
        EXPECT_EQ(end == nullptr ? -1 : end - data, c.found);
    }
}

struct ResponseCase {
    const char* name;
    std::string options;
    std::string input;
    Field code;
    Field message;
    Field header;
    Field set_cookie;
    Field body;
};

TEST_F(RequestTest, ParseResponseTable) {
    const std::string kBody(1000, 'b');
    const ResponseCase kCases[] = {
        {.name = "status line, header, body with Content-length cut to the depth",
         .options = "extended_response_inspection",
         .input = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kBody,
         .code = "200",
         .message = "OK\r\n",
         .header = "Content-Length: 1000\r\n\r",
         .body = std::string(300, 'b')},
        {.name = "without Content-length and chunk_length the body runs to the end",
         .options = "extended_response_inspection chunk_length 0",
         .input = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n" + kBody,
         .code = "200",
         .message = "OK\r\n",
         .header = "Server: x\r\n\r",
         .body = kBody},
        {.name = "a chunked body ends with its chunks",
         .options = "extended_response_inspection",
         .input = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         .code = "200",
         .message = "OK\r\n",
         .header = "Transfer-Encoding: chunked\r\n\r",
         .body = "5\r\nhello\r\n0\r\n\r\n"},
        {.name = "a status code followed by a letter",
         .options = "extended_response_inspection",
         .input = "HTTP/1.1 200x OK\r\nServer: x\r\n\r\n"},
        {.name = "Set-Cookie lines with enable_cookie",
         .options = "extended_response_inspection enable_cookie",
         .input = "HTTP/1.0 404 Not Found\r\nSet-Cookie: s=1\r\n\r\n",
         .code = "404",
         .message = "Not Found\r\n",
         .header = "Set-Cookie: s=1\r\n\r",
         .set_cookie = "Set-Cookie: s=1\r\n"},
        {.name = "not a response",
         .options = "extended_response_inspection",
         .input = "hello there\r\n\r\n"},
    };
    for (const ResponseCase& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpSession* session = SessionWith(c.options);
        Packet packet{};
        auto* payload = reinterpret_cast<const uint8_t*>(c.input.data());
        ASSERT_EQ(
            HttpParseResponse(session, &packet, payload, static_cast<int>(c.input.size()), nullptr),
            0);
        const HttpResponse& r = session->response;
        EXPECT_EQ(Of(r.status_code, r.status_code_length), c.code);
        EXPECT_EQ(Of(r.status_msg, r.status_msg_length), c.message);
        EXPECT_EQ(Of(r.raw_header, r.raw_header_length), c.header);
        EXPECT_EQ(Of(r.set_cookies.start, r.set_cookies.end - r.set_cookies.start), c.set_cookie);
        Field body = r.body_length != 0 ? Of(r.resp_body, r.body_length) : std::nullopt;
        EXPECT_EQ(body, c.body);
        EXPECT_EQ((packet.flags & PKT_RESPONSE_BODY) != 0, c.body.has_value());
    }
}

TEST_F(RequestTest, ResponseWithoutExtendedInspectionIsOneBlock) {
    const std::string kLong = "HTTP/1.1 200 OK\r\n" + std::string(1000, 'h');
    struct Case {
        std::string options;
        std::string input;
        long header;  // raw header length, 0: not inspected
    } kCases[] = {
        {"", kLong, 300},
        {"", "<html>" + std::string(100, 'x'), 0},
        {"server_flow_depth 0", "<html>" + std::string(100, 'x'), 106},
        {"", "HTTP", 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.options + " " + c.input.substr(0, 10));
        HttpSession* session = SessionWith(c.options);
        std::string copy = c.input;
        Packet packet{};
        packet.payload = reinterpret_cast<uint8_t*>(copy.data());
        packet.payload_size = static_cast<uint16_t>(copy.size());
        ASSERT_EQ(HttpServerInspectPayload(session, &packet, nullptr), 0);
        EXPECT_EQ(session->response.raw_header_length, c.header);
        EXPECT_EQ(session->response.raw_header == nullptr, c.header == 0);
    }
}

}  // namespace
