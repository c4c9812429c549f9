// Fuzz target for HTTP URI normalization.
//
// Input: one byte choosing the server options, then the URI bytes.  Bit 0:
// the iis profile (with an IIS unicode map) instead of the default server;
// bits 1 to 6 add double decoding, base 36, bare bytes, no alerts, an
// oversize-directory limit of 3 and a non-RFC byte; bit 7 gives an output of
// 7 bytes instead of 4096.  The URI sits in a buffer of its exact size and
// the output in one of its exact capacity, so any read or write past either
// is caught.  Beyond the sanitizers: the length written never passes the
// capacity, and the result is 1 exactly when the output is empty or longer
// than the URI.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "preprocessors/http_config.h"
#include "preprocessors/http_inspect.h"
#include "preprocessors/http_normalize.h"

namespace {

constexpr int kSmallOutput = 7;

int32_t* UnicodeMap() {
    static int32_t* map = [] {
        auto* table = static_cast<int32_t*>(malloc(sizeof(int32_t) * HTTP_UNICODE_MAP_ENTRIES));
        for (int i = 0; i < HTTP_UNICODE_MAP_ENTRIES; ++i) {
            table[i] = HTTP_UNICODE_UNMAPPED;
        }
        table[0x3000] = ' ';
        table[0xff0f] = '/';
        table[0xff0e] = '.';
        table[0x00c0] = 'A';
        return table;
    }();
    return map;
}

void Configure(HttpServerConfig* config, uint8_t options) {
    if ((options & 0x01) != 0) {
        HttpProfileIis(config, UnicodeMap());
    } else {
        HttpServerConfigSetDefault(config);
    }
    if ((options & 0x02) != 0) {
        config->double_decode = {.on = 1, .alert = 1};
    }
    if ((options & 0x04) != 0) {
        config->base36 = {.on = 1, .alert = 1};
        config->u_encode = {.on = 0, .alert = 0};
    }
    if ((options & 0x08) != 0) {
        config->bare_byte = {.on = 1, .alert = 1};
    }
    config->no_alerts = (options & 0x10) != 0 ? 1 : 0;
    config->oversize_dir_length = (options & 0x20) != 0 ? 3 : 0;
    config->non_rfc_chars['~'] = (options & 0x40) != 0 ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static HttpServerConfig config;
    Configure(&config, data[0]);
    HttpGlobalConfig global{};
    global.iis_unicode_map = UnicodeMap();
    HttpSession session{};
    session.server_conf = &config;
    session.client_conf = &config;
    session.global = &global;

    const size_t length = size - 1 > 65535 ? 65535 : size - 1;
    auto* uri = static_cast<uint8_t*>(malloc(length == 0 ? 1 : length));
    memcpy(uri, data + 1, length);
    int capacity = (data[0] & 0x80) != 0 ? kSmallOutput : HTTP_NORM_BUFFER_SIZE;
    auto* output = static_cast<uint8_t*>(malloc(static_cast<size_t>(capacity)));
    int written = capacity;
    uint16_t encodings = 0;
    int result =
        HttpNormalizeUri(&session, output, &written, uri, static_cast<int>(length), &encodings);
    if (written < 0 || written > capacity) {
        abort();
    }
    if (result != ((written == 0 || written > static_cast<int>(length)) ? 1 : 0)) {
        abort();
    }
    if (session.client_events.count > HTTP_CLIENT_EVENT_COUNT) {
        abort();
    }
    free(output);
    free(uri);
    return 0;
}
