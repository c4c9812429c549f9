// HTTP normalization in process: HttpNormalizeUri over a table of inputs
// and server options (output bytes, encodings, counters, recorded events),
// Python's unquoting and RFC 3986's dot-segment removal as second opinions
// where they agree with it, the cookie join and where the client and server
// normalizations leave the session's pointers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "http_fixture.h"
#include "preprocessors/http_events.h"
#include "preprocessors/http_normalize.h"
#include "support/engine_run.h"

namespace {

using http_test::HttpConfigTest;

struct UriCase {
    const char* name;
    // Server line: "default OPTIONS" (the defaults) or "10.0.0.1 OPTIONS"
    // (starting from zeros).
    std::string server;
    std::string input;
    std::string output;
    uint16_t encodings;
    std::vector<int> events;           // recorded, in recording order
    std::map<int, uint64_t> counters;  // statistics that change
    int result = 0;
};

class NormalizeTest : public HttpConfigTest {
  protected:
    // The server configuration a row's line makes.
    HttpServerConfig* Configure(const std::string& server) {
        Restart();
        Global();
        if (server.rfind("default", 0) != 0) {
            Server("default ports { 80 }");
        }
        Server(server);
        return server.rfind("default", 0) == 0 ? DefaultServer() : ServerAt("10.0.0.1");
    }
    HttpSession* SessionFor(HttpServerConfig* server) {
        session_ = HttpSession{};
        session_.server_conf = server;
        session_.client_conf = server;
        session_.global = GlobalConfig();
        return &session_;
    }
    static std::vector<int> Events(const HttpSession& session) {
        return std::vector<int>(session.client_events.list,
                                session.client_events.list + session.client_events.count);
    }

    HttpSession session_{};
};

std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (int b : bytes) {
        text += static_cast<char>(b);
    }
    return text;
}

TEST_F(NormalizeTest, UriTable) {
    const std::string kDefault = "default ports { 80 }";
    const std::string kLong(5000, 'a');
    const UriCase kCases[] = {
        {.name = "parent directory",
         .server = "default directory yes",
         .input = "/a/b/../c",
         .output = "/a/c",
         .events = {HTTP_EVENT_DIRECTORY_TRAVERSAL},
         .counters = {{HTTP_STAT_DIR_TRAVERSALS, 1}, {HTTP_STAT_SELF_REFERENCES, 1}}},
        {.name = "parent directory, no alert",
         .server = kDefault,
         .input = "/a/b/../c",
         .output = "/a/c",
         .counters = {{HTTP_STAT_DIR_TRAVERSALS, 1}, {HTTP_STAT_SELF_REFERENCES, 1}}},
        {.name = "above the web root",
         .server = kDefault,
         .input = "/../x",
         .output = "/x",
         .events = {HTTP_EVENT_WEBROOT_TRAVERSAL},
         .counters = {{HTTP_STAT_DIR_TRAVERSALS, 1}, {HTTP_STAT_SELF_REFERENCES, 1}}},
        {.name = "far above the web root",
         .server = "default directory yes",
         .input = "/a/../../../x",
         .output = "/x",
         .events = {HTTP_EVENT_DIRECTORY_TRAVERSAL, HTTP_EVENT_WEBROOT_TRAVERSAL},
         .counters = {{HTTP_STAT_DIR_TRAVERSALS, 3}, {HTTP_STAT_SELF_REFERENCES, 3}}},
        {.name = "self references",
         .server = "default directory yes",
         .input = "/./a/././b",
         .output = "/a/b",
         .events = {HTTP_EVENT_SELF_DIRECTORY_TRAVERSAL}},
        {.name = "trailing dot segments stay",
         .server = kDefault,
         .input = "/a/..",
         .output = "/a/.."},
        {.name = "dots inside a segment are ordinary",
         .server = kDefault,
         .input = "/a/..b/.c/d.",
         .output = "/a/..b/.c/d."},
        {.name = "extra slashes",
         .server = "default multi_slash yes",
         .input = "//a///b",
         .output = "/a/b",
         .events = {HTTP_EVENT_MULTI_SLASH},
         .counters = {{HTTP_STAT_EXTRA_SLASHES, 3}}},
        {.name = "extra slashes kept without multi_slash",
         .server = "10.0.0.1 ports { 80 }",
         .input = "//a",
         .output = "//a"},
        {.name = "a scheme's two slashes are no extra slash",
         .server = "default multi_slash yes",
         .input = "http://host/a//b",
         .output = "http:/host/a/b",
         .events = {HTTP_EVENT_MULTI_SLASH},
         .counters = {{HTTP_STAT_EXTRA_SLASHES, 1}}},
        {.name = "ascii escape",
         .server = "default ascii yes",
         .input = "/%41%62",
         .output = "/Ab",
         .events = {HTTP_EVENT_ASCII}},
        {.name = "ascii escape without its alert",
         .server = kDefault,
         .input = "%41",
         .output = "A"},
        {.name = "ascii off: no decoding",
         .server = "10.0.0.1 ports { 80 }",
         .input = "%41",
         .output = "%41"},
        {.name = "double encoding",
         .server = "default double_decode yes",
         .input = "%2541",
         .output = "A",
         .encodings = HTTP_ENCODE_TYPE_DOUBLE,
         .events = {HTTP_EVENT_DOUBLE_DECODE}},
        {.name = "double encoding of both levels",
         .server = "default double_decode yes ascii yes",
         .input = "%%34%31",
         .output = "A",
         .encodings = HTTP_ENCODE_TYPE_DOUBLE,
         .events = {HTTP_EVENT_ASCII, HTTP_EVENT_DOUBLE_DECODE}},
        {.name = "u escape",
         .server = "default u_encode yes",
         .input = "%u0041",
         .output = "A",
         .encodings = HTTP_ENCODE_TYPE_UENCODE,
         .events = {HTTP_EVENT_U_ENCODE},
         .counters = {{HTTP_STAT_UNICODE, 1}}},
        {.name = "u escape through the map",
         .server = "default u_encode yes iis_unicode yes",
         .input = "/a%u3000b",
         .output = "/a b",
         .encodings = HTTP_ENCODE_TYPE_UENCODE | HTTP_ENCODE_TYPE_IIS_UNICODE,
         .events = {HTTP_EVENT_IIS_UNICODE, HTTP_EVENT_U_ENCODE},
         .counters = {{HTTP_STAT_UNICODE, 1}}},
        {.name = "u escape the map does not know",
         .server = "default u_encode no iis_unicode no",
         .input = "%u3001",
         .output = Bytes({255}),
         .encodings =
             HTTP_ENCODE_TYPE_UENCODE | HTTP_ENCODE_TYPE_IIS_UNICODE | HTTP_ENCODE_TYPE_NONASCII,
         .counters = {{HTTP_STAT_UNICODE, 1}, {HTTP_STAT_NON_ASCII, 1}}},
        {.name = "u escape above FF without the map",
         .server = "default u_encode yes",
         .input = "%u3000",
         .output = Bytes({255}),
         .encodings = HTTP_ENCODE_TYPE_UENCODE | HTTP_ENCODE_TYPE_NONASCII,
         .counters = {{HTTP_STAT_UNICODE, 1}, {HTTP_STAT_NON_ASCII, 1}}},
        {.name = "u escape with a bad digit uses it",
         .server = "default u_encode no",
         .input = "%u00zA",
         .output = Bytes({255}) + "A",
         .encodings = HTTP_ENCODE_TYPE_UENCODE | HTTP_ENCODE_TYPE_NONASCII,
         .counters = {{HTTP_STAT_UNICODE, 1}, {HTTP_STAT_NON_ASCII, 1}}},
        {.name = "u escape reached through a double-encoded percent",
         .server = "default u_encode no double_decode no",
         .input = "%u%30041",
         .output = "A",
         .encodings = HTTP_ENCODE_TYPE_UENCODE | HTTP_ENCODE_TYPE_DOUBLE,
         .counters = {{HTTP_STAT_UNICODE, 2}, {HTTP_STAT_DOUBLE_UNICODE, 1}}},
        {.name = "u as a base-36 digit when u_encode is off",
         .server = "10.0.0.1 ports { 80 } base36 yes",
         .input = "%u1",
         .output = Bytes({0xE1}),
         .encodings = HTTP_ENCODE_TYPE_BASE36,
         .events = {HTTP_EVENT_BASE36},
         .counters = {{HTTP_STAT_BASE36, 1}}},
        {.name = "base-36 low digit",
         .server = "10.0.0.1 ports { 80 } base36 no",
         .input = "%4g",
         .output = "P",
         .encodings = HTTP_ENCODE_TYPE_BASE36,
         .counters = {{HTTP_STAT_BASE36, 1}}},
        {.name = "overlong UTF-8 A",
         .server = "default utf_8 yes",
         .input = "%C1%81",
         .output = "A",
         .encodings = HTTP_ENCODE_TYPE_UTF8,
         .events = {HTTP_EVENT_UTF_8}},
        {.name = "UTF-8 beyond ASCII without the map",
         .server = "default utf_8 yes",
         .input = "%C3%A9",
         .output = Bytes({255}),
         .encodings = HTTP_ENCODE_TYPE_UTF8 | HTTP_ENCODE_TYPE_NONASCII,
         .events = {HTTP_EVENT_UTF_8},
         .counters = {{HTTP_STAT_NON_ASCII, 1}}},
        {.name = "UTF-8 through the map",
         .server = "default profile iis ports { 80 }",
         .input = "%E3%80%80",
         .output = " ",
         .encodings = HTTP_ENCODE_TYPE_IIS_UNICODE,
         .events = {HTTP_EVENT_IIS_UNICODE},
         .counters = {{HTTP_STAT_UNICODE, 1}}},
        {.name = "UTF-8 lead without its continuation",
         .server = kDefault,
         .input = "%C3A",
         .output = Bytes({255}),
         .encodings = 0},
        {.name = "raw high bytes are not UTF-8",
         .server = kDefault,
         .input = "\xC3\xA9",
         .output = "\xC3\xA9"},
        {.name = "bare byte",
         .server = "10.0.0.1 ports { 80 } bare_byte yes",
         .input = "/\xE9",
         .output = "/\xE9",
         .encodings = HTTP_ENCODE_TYPE_BARE_BYTE,
         .events = {HTTP_EVENT_BARE_BYTE}},
        {.name = "plus and backslash",
         .server = "default iis_backslash yes",
         .input = "\\a+b\\..\\c",
         .output = "/c",
         .events = {HTTP_EVENT_IIS_BACKSLASH},
         .counters = {{HTTP_STAT_DIR_TRAVERSALS, 1}, {HTTP_STAT_SELF_REFERENCES, 1}}},
        {.name = "no event after the query starts, decoding goes on",
         .server = "default ascii yes",
         .input = "/x?%41/../y",
         .output = "/x?A/../y"},
        {.name = "a non-RFC byte",
         .server = "default non_rfc_char { 7e }",
         .input = "/~user",
         .output = "/~user",
         .events = {HTTP_EVENT_NON_RFC_CHAR}},
        {.name = "an oversized directory",
         .server = "default oversize_dir_length 5",
         .input = "/abcdefgh/x",
         .output = "/abcdefgh/x",
         .events = {HTTP_EVENT_OVERSIZE_DIRECTORY}},
        {.name = "an oversized last directory",
         .server = "default oversize_dir_length 5",
         .input = "/x/abcdefgh",
         .output = "/x/abcdefgh",
         .events = {HTTP_EVENT_OVERSIZE_DIRECTORY}},
        {.name = "an oversized directory after the query",
         .server = "default oversize_dir_length 5",
         .input = "/x?/abcdefgh/",
         .output = "/x?/abcdefgh/"},
        {.name = "undecodable escapes",
         .server = kDefault,
         .input = "%zz%4",
         .output = Bytes({255}) + "zz" + Bytes({255}),
         .encodings = HTTP_ENCODE_TYPE_NONASCII,
         .counters = {{HTTP_STAT_NON_ASCII, 1}}},
        {.name = "no_alerts silences every normalization event",
         .server = "default profile iis ports { 80 } no_alerts",
         .input = "/../%u0041\xff\\",
         .output = "/A\xFF/",
         .encodings = HTTP_ENCODE_TYPE_UENCODE | HTTP_ENCODE_TYPE_BARE_BYTE,
         .counters = {{HTTP_STAT_UNICODE, 1},
                      {HTTP_STAT_DIR_TRAVERSALS, 1},
                      {HTTP_STAT_SELF_REFERENCES, 1}}},
        {.name = "nothing to normalize",
         .server = kDefault,
         .input = "",
         .output = "",
         .result = 1},
        {.name = "the output fills its buffer",
         .server = kDefault,
         .input = kLong,
         .output = kLong.substr(0, HTTP_NORM_BUFFER_SIZE)},
    };
    for (const UriCase& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpSession* session = SessionFor(Configure(c.server));
        HttpInspectStats before = http_inspect_stats;
        uint8_t output[HTTP_NORM_BUFFER_SIZE];
        int length = sizeof output;
        uint16_t encodings = 0;
        int result = HttpNormalizeUri(session, output, &length,
                                      reinterpret_cast<const uint8_t*>(c.input.data()),
                                      static_cast<int>(c.input.size()), &encodings);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(output), static_cast<size_t>(length)),
                  c.output);
        EXPECT_EQ(encodings, c.encodings);
        EXPECT_EQ(Events(*session), c.events);
        for (int i = 0; i < HTTP_STAT_COUNT; ++i) {
            auto expected = c.counters.count(i) != 0 ? c.counters.at(i) : 0;
            EXPECT_EQ(http_inspect_stats.counters[i] - before.counters[i], expected)
                << "counter " << i;
        }
    }
}

// A fixed-seed mix of path characters and single-level escapes.
std::vector<std::string> GeneratedUris(bool dot_segments) {
    std::mt19937 random(20100101);
    const std::string kPlain = "abcXYZ019-_~!$&'()*,;=@";
    const std::string kEscapable = "abcXYZ019-_~!$&'()*,;=@ #<>[]{}|^`\"";
    std::vector<std::string> uris;
    for (int i = 0; i < 300; ++i) {
        std::string uri;
        int segments = 1 + static_cast<int>(random() % 8);
        for (int s = 0; s < segments; ++s) {
            uri += "/";
            if (dot_segments && s + 1 < segments && random() % 2 == 0) {
                uri += random() % 2 == 0 ? "." : "..";
                continue;
            }
            int length = 1 + static_cast<int>(random() % 6);
            for (int k = 0; k < length; ++k) {
                if (!dot_segments && random() % 3 == 0) {
                    char byte = kEscapable[random() % kEscapable.size()];
                    char escape[4];
                    snprintf(escape, sizeof escape, random() % 2 ? "%%%02X" : "%%%02x",
                             static_cast<unsigned char>(byte));
                    uri += escape;
                } else {
                    uri += kPlain[random() % kPlain.size()];
                }
            }
        }
        uris.push_back(uri);
    }
    return uris;
}

// Runs the Python reference over the URIs (one per line, as hex) and
// returns its results (hex decoded).
std::vector<std::string> PythonReference(const char* function,
                                         const std::vector<std::string>& uris) {
    std::string script =
        "import sys, urllib.parse\n"
        "def remove_dot_segments(path):\n"
        "    # RFC 3986 section 5.2.4\n"
        "    output = []\n"
        "    while path:\n"
        "        if path.startswith('../'): path = path[3:]\n"
        "        elif path.startswith('./'): path = path[2:]\n"
        "        elif path.startswith('/./'): path = '/' + path[3:]\n"
        "        elif path == '/.': path = '/'\n"
        "        elif path.startswith('/../'):\n"
        "            path = '/' + path[4:]\n"
        "            if output: output.pop()\n"
        "        elif path == '/..':\n"
        "            path = '/'\n"
        "            if output: output.pop()\n"
        "        elif path in ('.', '..'): path = ''\n"
        "        else:\n"
        "            start = 1 if path.startswith('/') else 0\n"
        "            end = path.find('/', start)\n"
        "            if end < 0: end = len(path)\n"
        "            output.append(path[:end]); path = path[end:]\n"
        "    return ''.join(output)\n"
        "for line in open(sys.argv[2]).read().split():\n"
        "    text = bytes.fromhex(line)\n"
        "    if sys.argv[1] == 'unquote':\n"
        "        out = urllib.parse.unquote_to_bytes(text)\n"
        "    else:\n"
        "        out = remove_dot_segments(text.decode()).encode()\n"
        "    print(out.hex())\n";
    velto_test::TempDir dir;
    std::string input;
    for (const std::string& uri : uris) {
        static const char kHex[] = "0123456789abcdef";
        for (unsigned char c : uri) {
            input += kHex[c >> 4];
            input += kHex[c & 15];
        }
        input += "\n";
    }
    std::string path = dir.WriteFile("uris.txt", input);
    velto_test::RunResult result = velto_test::RunPython(script, {function, path});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> out;
    for (const std::string& line : velto_test::Lines(result.out)) {
        std::string bytes;
        for (size_t i = 0; i + 1 < line.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
        out.push_back(bytes);
    }
    return out;
}

std::string Normalized(HttpSession* session, const std::string& uri) {
    uint8_t output[HTTP_NORM_BUFFER_SIZE];
    int length = sizeof output;
    uint16_t encodings = 0;
    HttpNormalizeUri(session, output, &length, reinterpret_cast<const uint8_t*>(uri.data()),
                     static_cast<int>(uri.size()), &encodings);
    return std::string(reinterpret_cast<char*>(output), static_cast<size_t>(length));
}

TEST_F(NormalizeTest, SingleLevelEscapesAgreeWithPythonUnquoting) {
    HttpSession* session = SessionFor(Configure("default ports { 80 }"));
    std::vector<std::string> uris = GeneratedUris(false);
    std::vector<std::string> expected = PythonReference("unquote", uris);
    ASSERT_EQ(expected.size(), uris.size());
    for (size_t i = 0; i < uris.size(); ++i) {
        EXPECT_EQ(Normalized(session, uris[i]), expected[i]) << uris[i];
    }
}

TEST_F(NormalizeTest, InnerDotSegmentsAgreeWithRfc3986) {
    HttpSession* session = SessionFor(Configure("default ports { 80 }"));
    std::vector<std::string> uris = GeneratedUris(true);
    std::vector<std::string> expected = PythonReference("dots", uris);
    ASSERT_EQ(expected.size(), uris.size());
    int nested = 0;
    for (size_t i = 0; i < uris.size(); ++i) {
        EXPECT_EQ(Normalized(session, uris[i]), expected[i]) << uris[i];
        nested += uris[i].find("/../..") != std::string::npos;
    }
    EXPECT_GT(nested, 20);  // parents of parents, not only of the last directory
}

// ---- The cookie join and the client and server normalizations ----

// Header bytes with two Cookie lines; the list nodes as request parsing
// makes them (the head embedded, the second allocated).
struct CookieHeader {
    std::string text =
        "Host: a\r\n"
        "Cookie: a=1\r\n"
        "Accept: */*\r\n"
        "cookie: b=%41\r\n"
        "X: y\r\n";
    const uint8_t* At(const char* needle) const {
        return reinterpret_cast<const uint8_t*>(text.data()) + text.find(needle);
    }
    const uint8_t* LineEnd(const char* needle) const {
        return At(needle) + text.substr(text.find(needle)).find('\n') + 1;
    }
    void Fill(HttpCookieNode* head) const {
        head->start = At("Cookie: a");
        head->end = LineEnd("Cookie: a");
        auto* second = static_cast<HttpCookieNode*>(calloc(1, sizeof(HttpCookieNode)));
        second->start = At("cookie: b");
        second->end = LineEnd("cookie: b");
        head->next = second;
    }
    const uint8_t* Start() const { return reinterpret_cast<const uint8_t*>(text.data()); }
    int Size() const { return static_cast<int>(text.size()); }
};

std::string Text(const uint8_t* bytes, size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

TEST_F(NormalizeTest, CookieJoinSeparatesTheCookieLines) {
    HttpSession* session = SessionFor(Configure("default ports { 80 }"));
    CookieHeader header;
    HttpCookieNode head{};
    header.Fill(&head);
    uint8_t header_out[HTTP_NORM_BUFFER_SIZE];
    uint8_t cookie_out[HTTP_NORM_BUFFER_SIZE];
    int header_length = 0;
    int cookie_length = 0;
    EXPECT_EQ(HttpNormCookies(session, header_out, &header_length, cookie_out, &cookie_length,
                              header.Start(), header.Size(), &head),
              0);
    EXPECT_EQ(Text(header_out, header_length), "Host: a\r\nAccept: */*\r\nX: y\r\n");
    EXPECT_EQ(Text(cookie_out, cookie_length), "Cookie: a=1\r\ncookie: b=%41\r\n");
    EXPECT_EQ(head.start, nullptr);
    EXPECT_EQ(head.next, nullptr);  // the second node is freed (leak check)

    // The header block ends inside the first cookie line.
    header.Fill(&head);
    int cut = static_cast<int>(head.start - header.Start()) + 4;
    EXPECT_EQ(HttpNormCookies(session, header_out, &header_length, cookie_out, &cookie_length,
                              header.Start(), cut, &head),
              2);
    EXPECT_EQ(Text(header_out, header_length), header.text.substr(0, cut));
    EXPECT_EQ(cookie_length, 0);
    EXPECT_EQ(head.next, nullptr);
}

TEST_F(NormalizeTest, CookieJoinOutputsStopAtTheirBuffers) {
    HttpSession* session = SessionFor(Configure("default ports { 80 }"));
    // Cookie lines of 3000 bytes each, with 3000 header bytes between them.
    std::string filler(2998, 'h');
    std::string cookie = "Cookie: " + std::string(2990, 'c') + "\r\n";
    std::string text = filler + "\r\n" + cookie + filler + "\r\n" + cookie + filler + "\r\n";
    const auto* start = reinterpret_cast<const uint8_t*>(text.data());
    HttpCookieNode head{};
    head.start = start + 3000;
    head.end = head.start + cookie.size();
    auto* second = static_cast<HttpCookieNode*>(calloc(1, sizeof(HttpCookieNode)));
    second->start = start + 6000 + cookie.size();
    second->end = second->start + cookie.size();
    head.next = second;
    static uint8_t header_out[HTTP_NORM_BUFFER_SIZE + 16];
    static uint8_t cookie_out[HTTP_NORM_BUFFER_SIZE + 16];
    memset(header_out, 'Z', sizeof header_out);
    memset(cookie_out, 'Z', sizeof cookie_out);
    int header_length = 0;
    int cookie_length = 0;
    EXPECT_EQ(HttpNormCookies(session, header_out, &header_length, cookie_out, &cookie_length,
                              start, static_cast<int>(text.size()), &head),
              0);
    EXPECT_EQ(header_length, HTTP_NORM_BUFFER_SIZE);
    EXPECT_EQ(cookie_length, HTTP_NORM_BUFFER_SIZE);
    EXPECT_EQ(Text(header_out, 3000), filler + "\r\n");
    EXPECT_EQ(Text(cookie_out, cookie.size()), cookie);
    EXPECT_EQ(header_out[HTTP_NORM_BUFFER_SIZE], 'Z');
    EXPECT_EQ(cookie_out[HTTP_NORM_BUFFER_SIZE], 'Z');
    EXPECT_EQ(head.next, nullptr);
}

TEST_F(NormalizeTest, ClientSessionEndsOnTheBuffersItNormalized) {
    struct Case {
        const char* name;
        std::string server;
        bool cookies;
        std::string uri;
        // Expected: the buffer each pointer ends on (-1 the raw field,
        // -2 none) and the text there.
        int uri_buffer;
        std::string uri_text;
        int header_buffer;
        std::string header_text;
        int cookie_buffer;
        std::string cookie_text;
    };
    const std::string kHeaderWithoutCookies = "Host: a\r\nAccept: */*\r\nX: y\r\n";
    const Case kCases[] = {
        {.name = "copies only",
         .server = "default ports { 80 }",
         .cookies = true,
         .uri = "/a/../b",
         .uri_buffer = HTTP_NORM_URI,
         .uri_text = "/b",
         .header_buffer = HTTP_NORM_REQUEST_HEADER_COPY,
         .header_text = kHeaderWithoutCookies,
         .cookie_buffer = HTTP_NORM_REQUEST_COOKIE_COPY,
         .cookie_text = "Cookie: a=1\r\ncookie: b=%41\r\n"},
        {.name = "headers and cookies normalized",
         .server = "default ports { 80 } normalize_headers normalize_cookies",
         .cookies = true,
         .uri = "/a",
         .uri_buffer = HTTP_NORM_URI,
         .uri_text = "/a",
         .header_buffer = HTTP_NORM_REQUEST_HEADER,
         .header_text = "Host: a\r\nAccept: */*\r\nX: y\r\n",
         .cookie_buffer = HTTP_NORM_REQUEST_COOKIE,
         .cookie_text = "Cookie: a=1\r\ncookie: b=A\r\n"},
        {.name = "no cookies: the header copy is the raw block",
         .server = "default ports { 80 }",
         .cookies = false,
         .uri = "",
         .uri_buffer = -2,
         .header_buffer = HTTP_NORM_REQUEST_HEADER_COPY,
         .header_text = CookieHeader().text,
         .cookie_buffer = -2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpSession* session = SessionFor(Configure(c.server));
        CookieHeader header;
        HttpRequest& request = session->request;
        std::string uri = c.uri;
        if (!uri.empty()) {
            request.uri = reinterpret_cast<const uint8_t*>(uri.data());
            request.uri_length = static_cast<uint32_t>(uri.size());
            request.uri_norm = request.uri;
        }
        request.header = header.Start();
        request.header_length = header.Size();
        if (c.cookies) {
            header.Fill(&request.cookies);
        }
        EXPECT_EQ(HttpNormalize(session, HTTP_MODE_CLIENT), 0);
        auto check = [](const uint8_t* pointer, uint32_t length, int buffer,
                        const std::string& text) {
            if (buffer == -2) {
                EXPECT_EQ(pointer, nullptr);
                return;
            }
            EXPECT_EQ(pointer, HttpNormBufferStart(static_cast<HttpNormBuffer>(buffer)));
            EXPECT_EQ(Text(pointer, length), text);
        };
        check(request.uri_norm, request.uri_norm_length, c.uri_buffer, c.uri_text);
        check(request.header_norm, request.header_norm_length, c.header_buffer, c.header_text);
        check(request.cookie, request.cookie_length, c.cookie_buffer, c.cookie_text);
        if (c.cookies) {
            EXPECT_EQ(request.cookies.start, HttpNormBufferStart(HTTP_NORM_REQUEST_COOKIE_COPY));
            EXPECT_EQ(request.cookies.next, nullptr);
        }
    }
}

TEST_F(NormalizeTest, FailedNormalizationFallsBackAndLongRawHeadersAreCut) {
    HttpSession* session = SessionFor(Configure("default ports { 80 }"));
    // A URI that normalizes to nothing keeps the raw URI (the caller's
    // fallback): nothing is left pointing at the buffer.
    HttpRequest& request = session->request;
    std::string header(5000, 'h');
    request.uri = reinterpret_cast<const uint8_t*>("x");
    request.uri_length = 0;
    request.uri_norm = request.uri;
    request.header = reinterpret_cast<const uint8_t*>(header.data());
    request.header_length = static_cast<int32_t>(header.size());
    HttpNormalizeClient(session);
    EXPECT_EQ(request.uri_norm, nullptr);
    EXPECT_EQ(request.uri_norm_length, 0u);
    EXPECT_EQ(request.header_length, HTTP_NORM_BUFFER_SIZE);
    EXPECT_EQ(request.header_norm_length, static_cast<uint32_t>(HTTP_NORM_BUFFER_SIZE));
}

TEST_F(NormalizeTest, ServerSessionEndsOnTheResponseBuffers) {
    HttpSession* session =
        SessionFor(Configure("default ports { 80 } normalize_headers normalize_cookies ascii yes"));
    std::string text =
        "Server: x%41\r\n"
        "Set-Cookie: id=%42\r\n"
        "Date: now\r\n";
    HttpResponse& response = session->response;
    response.raw_header = reinterpret_cast<const uint8_t*>(text.data());
    response.raw_header_length = static_cast<int32_t>(text.size());
    response.set_cookies.start = response.raw_header + text.find("Set-Cookie");
    response.set_cookies.end = response.raw_header + text.find("Date");
    EXPECT_EQ(HttpNormalize(session, HTTP_MODE_SERVER), 0);
    EXPECT_EQ(response.resp_header, HttpNormBufferStart(HTTP_NORM_RESPONSE_HEADER));
    EXPECT_EQ(Text(response.resp_header, response.resp_header_length),
              "Server: xA\r\nDate: now\r\n");
    EXPECT_EQ(response.set_cookie, HttpNormBufferStart(HTTP_NORM_RESPONSE_SET_COOKIE));
    EXPECT_EQ(Text(response.set_cookie, response.set_cookie_length), "Set-Cookie: id=B\r\n");
    EXPECT_EQ(response.set_cookies.start, HttpNormBufferStart(HTTP_NORM_RESPONSE_SET_COOKIE_COPY));
    // Events met in a response are recorded as client events; server mode
    // never queues them (see the events tests).
    EXPECT_EQ(session->client_events.count, 1);
}

}  // namespace
