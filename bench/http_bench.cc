// HTTP URI normalization: nanoseconds per URI and bytes per second of
// HttpNormalizeUri over the URIs of the request lines of the shared traffic
// text, and over generated variants heavy in %-escapes, UTF-8 sequences and
// deep "/../" paths, with the default server and with the iis profile;
// beside them, in the same run, a loop that only copies each URI into a
// 4096-byte buffer.  Each iteration handles one URI (cycling through the
// set), so the time column is the time per URI.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mpse_workload.h"
#include "preprocessors/http_config.h"
#include "preprocessors/http_inspect.h"
#include "preprocessors/http_normalize.h"

namespace {

constexpr int kCorpusMegabytes = 8;

// The URIs of the corpus's request lines.
const std::vector<std::string>& CorpusUris() {
    static const std::vector<std::string> uris = [] {
        std::string text = mpse_workload::TrafficText(kCorpusMegabytes);
        std::vector<std::string> found;
        const std::string kMethod = "GET ";
        for (size_t at = text.find(kMethod); at != std::string::npos;
             at = text.find(kMethod, at + 1)) {
            size_t start = at + kMethod.size();
            size_t end = text.find(' ', start);
            if (end != std::string::npos && end - start < 2048) {
                found.push_back(text.substr(start, end - start));
            }
        }
        if (found.empty()) {
            fprintf(stderr, "no request lines in the corpus\n");
            exit(1);
        }
        return found;
    }();
    return uris;
}

// Every other character of each corpus URI %-escaped (some twice).
const std::vector<std::string>& EscapedUris() {
    static const std::vector<std::string> uris = [] {
        std::vector<std::string> out;
        int n = 0;
        for (const std::string& uri : CorpusUris()) {
            std::string escaped;
            for (unsigned char c : uri) {
                char hex[8];
                if (c != '/' && (n++ % 2) == 0) {
                    snprintf(hex, sizeof hex, n % 7 == 0 ? "%%25%02X" : "%%%02X", c);
                    escaped += hex;
                } else {
                    escaped += static_cast<char>(c);
                }
            }
            out.push_back(escaped);
        }
        return out;
    }();
    return uris;
}

// Each corpus URI with its letters as UTF-8 sequences: overlong two-byte
// forms of ASCII, and three-byte forms of U+3000 for every space-like gap.
const std::vector<std::string>& Utf8Uris() {
    static const std::vector<std::string> uris = [] {
        std::vector<std::string> out;
        for (const std::string& uri : CorpusUris()) {
            std::string encoded;
            for (unsigned char c : uri) {
                char hex[16];
                if (c >= 'a' && c <= 'z') {
                    snprintf(hex, sizeof hex, "%%%02X%%%02X", 0xC0 | (c >> 6), 0x80 | (c & 0x3F));
                    encoded += hex;
                } else if (c == '_' || c == '&') {
                    encoded += "%E3%80%80";
                } else {
                    encoded += static_cast<char>(c);
                }
            }
            out.push_back(encoded);
        }
        return out;
    }();
    return uris;
}

// Deep paths: every directory of a corpus URI followed by "./" and a
// "x/../" detour, and a climb of "../" back to the root before the file.
const std::vector<std::string>& TraversalUris() {
    static const std::vector<std::string> uris = [] {
        std::vector<std::string> out;
        for (const std::string& uri : CorpusUris()) {
            std::string path = uri.substr(0, uri.find('?'));
            std::string deep;
            size_t directories = 0;
            for (char c : path) {
                deep += c;
                if (c == '/') {
                    deep += "./x/../";
                    directories++;
                }
            }
            for (size_t i = 0; i < directories; ++i) {
                deep += "/..";
            }
            out.push_back(deep + "/index.html");
        }
        return out;
    }();
    return uris;
}

int32_t* UnicodeMap() {
    static int32_t* map = [] {
        auto* table = static_cast<int32_t*>(malloc(sizeof(int32_t) * HTTP_UNICODE_MAP_ENTRIES));
        for (int i = 0; i < HTTP_UNICODE_MAP_ENTRIES; ++i) {
            table[i] = HTTP_UNICODE_UNMAPPED;
        }
        table[0x3000] = ' ';
        return table;
    }();
    return map;
}

enum Server { kDefaultServer, kIisProfile };

HttpServerConfig* ServerConfig(Server server) {
    static HttpServerConfig configs[2];
    HttpServerConfig* config = &configs[server];
    if (server == kIisProfile) {
        HttpProfileIis(config, UnicodeMap());
    } else {
        HttpServerConfigSetDefault(config);
    }
    return config;
}

const std::vector<std::string>& Workload(int index) {
    switch (index) {
        case 0:
            return CorpusUris();
        case 1:
            return EscapedUris();
        case 2:
            return Utf8Uris();
        default:
            return TraversalUris();
    }
}

const char* const kWorkloadNames[] = {"corpus", "escapes", "utf8", "traversals"};

void BM_NormalizeUri(benchmark::State& state) {
    const std::vector<std::string>& uris = Workload(static_cast<int>(state.range(0)));
    HttpGlobalConfig global{};
    global.iis_unicode_map = UnicodeMap();
    HttpSession session{};
    session.server_conf = ServerConfig(static_cast<Server>(state.range(1)));
    session.global = &global;
    static uint8_t output[HTTP_NORM_BUFFER_SIZE];
    size_t next = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        const std::string& uri = uris[next];
        next = next + 1 == uris.size() ? 0 : next + 1;
        int length = HTTP_NORM_BUFFER_SIZE;
        uint16_t encodings = 0;
        // The events recorded are dropped, as the per-packet road drops them.
        session.client_events.count = 0;
        HttpNormalizeUri(&session, output, &length, reinterpret_cast<const uint8_t*>(uri.data()),
                         static_cast<int>(uri.size()), &encodings);
        benchmark::DoNotOptimize(output);
        bytes += static_cast<int64_t>(uri.size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
    state.SetLabel(std::string(kWorkloadNames[state.range(0)]) +
                   (state.range(1) == kIisProfile ? "/iis" : "/default"));
}

// The baseline: each URI copied into a buffer of the same size.
void BM_CopyUri(benchmark::State& state) {
    const std::vector<std::string>& uris = Workload(static_cast<int>(state.range(0)));
    static uint8_t output[HTTP_NORM_BUFFER_SIZE];
    size_t next = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        const std::string& uri = uris[next];
        next = next + 1 == uris.size() ? 0 : next + 1;
        size_t length = uri.size() < sizeof output ? uri.size() : sizeof output;
        memcpy(output, uri.data(), length);
        benchmark::DoNotOptimize(output);
        bytes += static_cast<int64_t>(uri.size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
    state.SetLabel(kWorkloadNames[state.range(0)]);
}

}  // namespace

BENCHMARK(BM_CopyUri)->DenseRange(0, 3);
BENCHMARK(BM_NormalizeUri)->ArgsProduct({{0, 1, 2, 3}, {kDefaultServer, kIisProfile}});

BENCHMARK_MAIN();
