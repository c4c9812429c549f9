// HTTP inspection configuration (see http_config.h).
//
// The server keywords are rows of kServerKeywords: the keyword, its parser,
// whether a profile line accepts it, and the value it sets.  The defaults of
// the default server and of the profiles are rows of kProfiles; every other
// value of a configuration starts at 0.  Numbers are read with base-10
// strtol (byte lists with base 16) and must use the whole token.
#include "preprocessors/http_config.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ipaddr.h"
#include "messages_alloc.h"
#include "preprocessors/http_normalize.h"
#include "preprocessors/http_unicode_map.h"
#include "routing_table.h"
#include "util_net.h"

// ---- The tokenizer ----

namespace {

constexpr char kBlanks[] = " \t\n\r";

}  // namespace

HttpConfigParser::HttpConfigParser(char* line, char* error, size_t error_size)
    : next_(line), error_(error), error_size_(error_size) {
    if (error_size_ > 0) {
        error_[0] = '\0';
    }
}

char* HttpConfigParser::Next() {
    return UpTo(kBlanks);
}

char* HttpConfigParser::UpTo(const char* stop) {
    if (next_ == nullptr) {
        return nullptr;
    }
    char* start = next_ + strspn(next_, stop);
    if (*start == '\0') {
        next_ = nullptr;
        return nullptr;
    }
    char* end = start + strcspn(start, stop);
    if (*end == '\0') {
        next_ = nullptr;
    } else {
        *end = '\0';
        next_ = end + 1;
    }
    return start;
}

int HttpConfigParser::Fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(error_, error_size_, format, arguments);
    va_end(arguments);
    return -1;
}

int HttpConfigParser::Warn(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(error_, error_size_, format, arguments);
    va_end(arguments);
    return 1;
}

// ---- Keyword tables ----

namespace {

constexpr int kDecimal = 10;
constexpr int kHexadecimal = 16;
constexpr int32_t kMaxServerFlowDepth = 2920;
constexpr int32_t kMaxClientFlowDepth = 1460;
constexpr int32_t kMaxPostDepth = 65495;
constexpr int32_t kMaxHeaderLength = 65535;
constexpr int32_t kMaxHeaders = 1024;
constexpr int32_t kMaxPipeline = 20;
constexpr long kMaxPort = 65535;
constexpr long kMaxByte = 255;
constexpr uint16_t kHttpPort = 80;
constexpr int32_t kDefaultFlowDepth = 300;
constexpr uint32_t kDefaultChunkLength = 500000;

struct ServerKeyword;
using ServerKeywordParse = int (*)(const ServerKeyword& row, HttpGlobalConfig* global,
                                   HttpServerConfig* config, HttpConfigParser* parser);

// One server keyword.  `flag`, `option`, `depth` name the value the parser
// sets; a decoding row may also switch ascii on, switch another decoding
// off, and take the global map.
struct ServerKeyword {
    const char* keyword;
    ServerKeywordParse parse;
    bool in_profile;
    uint8_t HttpServerConfig::*flag;
    HttpDecodeOption HttpServerConfig::*option;
    int32_t HttpServerConfig::*depth;
    int32_t limit;
    bool also_ascii;
    HttpDecodeOption HttpServerConfig::*switches_off;
    bool takes_global_map;
};

// The whole token as a base-10 or base-16 long: false when it is not one.
bool ParseLong(const char* token, int base, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = strtol(token, &end, base);
    return errno == 0 && end != token && *end == '\0';
}

int SetFlag(const ServerKeyword& row, HttpGlobalConfig*, HttpServerConfig* config,
            HttpConfigParser*) {
    config->*row.flag = 1;
    return 0;
}

int ParseYesNo(HttpDecodeOption* option, const char* keyword, HttpConfigParser* parser) {
    const char* value = parser->Next();
    if (value == nullptr) {
        return parser->Fail("No argument to token '%s'.", keyword);
    }
    if (strcmp(value, "yes") == 0) {
        *option = {.on = 1, .alert = 1};
    } else if (strcmp(value, "no") == 0) {
        *option = {.on = 1, .alert = 0};
    } else {
        return parser->Fail("Invalid argument to token '%s'.", keyword);
    }
    return 0;
}

int ParseDecodeOption(const ServerKeyword& row, HttpGlobalConfig* global, HttpServerConfig* config,
                      HttpConfigParser* parser) {
    if (ParseYesNo(&(config->*row.option), row.keyword, parser) != 0) {
        return -1;
    }
    if (row.also_ascii) {
        config->ascii.on = 1;
    }
    if (row.switches_off != nullptr) {
        config->*row.switches_off = {.on = 0, .alert = 0};
    }
    if (row.takes_global_map && config->iis_unicode_map == nullptr) {
        config->iis_unicode_map = global->iis_unicode_map;
    }
    return 0;
}

int ParsePorts(const ServerKeyword&, HttpGlobalConfig*, HttpServerConfig* config,
               HttpConfigParser* parser) {
    const char* token = parser->Next();
    if (token == nullptr) {
        return parser->Fail("Invalid port list format.");
    }
    if (strcmp(token, "{") != 0) {
        return parser->Fail("Must start a port list with the '%s' token.", "{");
    }
    memset(config->ports, 0, sizeof config->ports);
    while ((token = parser->Next()) != nullptr) {
        if (strcmp(token, "}") == 0) {
            return 0;
        }
        long port = 0;
        if (!ParseLong(token, kDecimal, &port)) {
            return parser->Fail("Invalid port number.");
        }
        if (port < 0 || port > kMaxPort) {
            return parser->Fail("Invalid port number.  Must be between 0 and 65535.");
        }
        HttpServerAddPort(config, static_cast<uint16_t>(port));
    }
    return parser->Fail("Must end '%s' configuration with '%s'.", "ports", "}");
}

// A "{" hexadecimal-byte ... "}" list into a 256-entry table.
int ParseByteList(const char* keyword, uint8_t* table, uint8_t value, HttpConfigParser* parser) {
    const char* token = parser->Next();
    if (token == nullptr) {
        return parser->Fail("Invalid '%s' list format.", keyword);
    }
    if (strcmp(token, "{") != 0) {
        return parser->Fail("Must start a '%s' list with the '%s' token.", keyword, "{");
    }
    while ((token = parser->Next()) != nullptr) {
        if (strcmp(token, "}") == 0) {
            return 0;
        }
        long byte = 0;
        if (!ParseLong(token, kHexadecimal, &byte)) {
            return parser->Fail("Invalid argument to '%s'.  Must be a single character.", keyword);
        }
        if (byte < 0 || byte > kMaxByte) {
            return parser->Fail(
                "Invalid character value to '%s'.  Must be a single character no greater than 255.",
                keyword);
        }
        table[byte] = value;
    }
    return parser->Fail("Must end '%s' configuration with '%s'.", keyword, "}");
}

int ParseNonRfcChars(const ServerKeyword& row, HttpGlobalConfig*, HttpServerConfig* config,
                     HttpConfigParser* parser) {
    return ParseByteList(row.keyword, config->non_rfc_chars, 1, parser);
}

int ParseWhitespaceChars(const ServerKeyword& row, HttpGlobalConfig*, HttpServerConfig* config,
                         HttpConfigParser* parser) {
    return ParseByteList(row.keyword, config->whitespace, HTTP_WHITESPACE, parser);
}

// flow_depth, server_flow_depth, client_flow_depth: -1..limit.
int ParseFlowDepth(const ServerKeyword& row, HttpGlobalConfig*, HttpServerConfig* config,
                   HttpConfigParser* parser) {
    const char* token = parser->Next();
    if (token == nullptr) {
        return parser->Fail("No argument to '%s' token.", row.keyword);
    }
    long depth = 0;
    if (!ParseLong(token, kDecimal, &depth)) {
        return parser->Fail("Invalid argument to '%s'.", row.keyword);
    }
    if (depth < -1 || depth > row.limit) {
        return parser->Fail("Invalid argument to '%s'.  Must be between -1 and %d.", row.keyword,
                            row.limit);
    }
    config->*row.depth = static_cast<int32_t>(depth);
    return 0;
}

int ParsePostDepth(const ServerKeyword& row, HttpGlobalConfig*, HttpServerConfig* config,
                   HttpConfigParser* parser) {
    const char* token = parser->Next();
    if (token == nullptr) {
        return parser->Fail("No argument to '%s' token.", row.keyword);
    }
    long depth = 0;
    if (!ParseLong(token, kDecimal, &depth)) {
        return parser->Fail("Invalid argument to '%s'.", row.keyword);
    }
    if (depth < 0 || depth > row.limit) {
        return parser->Fail("Invalid argument to '%s'.  Must be between 0 and %d.", row.keyword,
                            row.limit);
    }
    config->post_depth = static_cast<uint32_t>(depth);
    return 0;
}

// A count that must fit 32 bits unsigned: false when the token is not one.
bool ParseCount(const char* token, uint32_t* count) {
    long value = 0;
    if (!ParseLong(token, kDecimal, &value) || value < 0 || value > static_cast<long>(UINT32_MAX)) {
        return false;
    }
    *count = static_cast<uint32_t>(value);
    return true;
}

int ParseChunkLength(const ServerKeyword& row, HttpGlobalConfig*, HttpServerConfig* config,
                     HttpConfigParser* parser) {
    const char* token = parser->Next();
    if (token == nullptr) {
        return parser->Fail("No argument to '%s' token.", row.keyword);
    }
    if (!ParseCount(token, &config->chunk_length)) {
        return parser->Fail("Invalid argument to '%s'.", row.keyword);
    }
    return 0;
}

int ParseOversizeDir(const ServerKeyword& row, HttpGlobalConfig*, HttpServerConfig* config,
                     HttpConfigParser* parser) {
    const char* token = parser->Next();
    if (token == nullptr) {
        return parser->Fail("No argument to token '%s'.", row.keyword);
    }
    if (!ParseCount(token, &config->oversize_dir_length)) {
        return parser->Fail("Invalid argument to token '%s'.", row.keyword);
    }
    return 0;
}

// max_header_length, max_headers: 0..limit.
int ParseHeaderLimit(const ServerKeyword& row, HttpGlobalConfig*, HttpServerConfig* config,
                     HttpConfigParser* parser) {
    const char* token = parser->Next();
    if (token == nullptr) {
        return parser->Fail("No argument to '%s' token.", row.keyword);
    }
    long value = 0;
    if (!ParseLong(token, kDecimal, &value)) {
        return parser->Fail("Invalid argument to '%s'.", row.keyword);
    }
    if (value < 0) {
        return parser->Fail("Invalid argument to '%s'. Valid range is 0 to %d.", row.keyword,
                            row.limit);
    }
    if (value > row.limit) {
        return parser->Fail("Invalid argument to '%s'.  Valid range is 0 to %d.", row.keyword,
                            row.limit);
    }
    config->*row.depth = static_cast<int32_t>(value);
    return 0;
}

int ParseServerMap(const ServerKeyword&, HttpGlobalConfig*, HttpServerConfig* config,
                   HttpConfigParser* parser) {
    return HttpInspectParseUnicodeMap(&config->iis_unicode_map, &config->iis_unicode_map_filename,
                                      &config->iis_unicode_codepage, parser);
}

constexpr ServerKeyword kServerKeywords[] = {
    {.keyword = "ports", .parse = ParsePorts, .in_profile = true},
    {.keyword = "flow_depth",
     .parse = ParseFlowDepth,
     .in_profile = true,
     .depth = &HttpServerConfig::server_flow_depth,
     .limit = kMaxServerFlowDepth},
    {.keyword = "server_flow_depth",
     .parse = ParseFlowDepth,
     .in_profile = true,
     .depth = &HttpServerConfig::server_flow_depth,
     .limit = kMaxServerFlowDepth},
    {.keyword = "client_flow_depth",
     .parse = ParseFlowDepth,
     .in_profile = true,
     .depth = &HttpServerConfig::client_flow_depth,
     .limit = kMaxClientFlowDepth},
    {.keyword = "post_depth", .parse = ParsePostDepth, .in_profile = true, .limit = kMaxPostDepth},
    {.keyword = "iis_unicode_map", .parse = ParseServerMap, .in_profile = true},
    {.keyword = "chunk_length", .parse = ParseChunkLength},
    {.keyword = "no_pipeline_req", .parse = SetFlag, .flag = &HttpServerConfig::no_pipeline_req},
    {.keyword = "non_strict", .parse = SetFlag, .flag = &HttpServerConfig::non_strict},
    {.keyword = "allow_proxy_use",
     .parse = SetFlag,
     .in_profile = true,
     .flag = &HttpServerConfig::allow_proxy_use},
    {.keyword = "no_alerts",
     .parse = SetFlag,
     .in_profile = true,
     .flag = &HttpServerConfig::no_alerts},
    {.keyword = "tab_uri_delimiter",
     .parse = SetFlag,
     .flag = &HttpServerConfig::tab_uri_delimiter},
    {.keyword = "extended_ascii_uri",
     .parse = SetFlag,
     .flag = &HttpServerConfig::extended_ascii_uri},
    {.keyword = "normalize_headers",
     .parse = SetFlag,
     .in_profile = true,
     .flag = &HttpServerConfig::normalize_headers},
    {.keyword = "normalize_cookies",
     .parse = SetFlag,
     .in_profile = true,
     .flag = &HttpServerConfig::normalize_cookies},
    {.keyword = "oversize_dir_length", .parse = ParseOversizeDir, .in_profile = true},
    {.keyword = "inspect_uri_only",
     .parse = SetFlag,
     .in_profile = true,
     .flag = &HttpServerConfig::inspect_uri_only},
    {.keyword = "enable_cookie",
     .parse = SetFlag,
     .in_profile = true,
     .flag = &HttpServerConfig::enable_cookie},
    {.keyword = "extended_response_inspection",
     .parse = SetFlag,
     .in_profile = true,
     .flag = &HttpServerConfig::extended_response_inspection},
    {.keyword = "ascii", .parse = ParseDecodeOption, .option = &HttpServerConfig::ascii},
    {.keyword = "utf_8",
     .parse = ParseDecodeOption,
     .option = &HttpServerConfig::utf_8,
     .also_ascii = true},
    {.keyword = "iis_unicode",
     .parse = ParseDecodeOption,
     .option = &HttpServerConfig::iis_unicode,
     .also_ascii = true,
     .takes_global_map = true},
    {.keyword = "double_decode",
     .parse = ParseDecodeOption,
     .option = &HttpServerConfig::double_decode,
     .also_ascii = true},
    {.keyword = "u_encode",
     .parse = ParseDecodeOption,
     .option = &HttpServerConfig::u_encode,
     .switches_off = &HttpServerConfig::base36,
     .takes_global_map = true},
    {.keyword = "bare_byte", .parse = ParseDecodeOption, .option = &HttpServerConfig::bare_byte},
    {.keyword = "base36",
     .parse = ParseDecodeOption,
     .option = &HttpServerConfig::base36,
     .also_ascii = true,
     .switches_off = &HttpServerConfig::u_encode},
    {.keyword = "non_rfc_char", .parse = ParseNonRfcChars},
    {.keyword = "multi_slash",
     .parse = ParseDecodeOption,
     .option = &HttpServerConfig::multi_slash},
    {.keyword = "iis_backslash",
     .parse = ParseDecodeOption,
     .option = &HttpServerConfig::iis_backslash},
    {.keyword = "directory", .parse = ParseDecodeOption, .option = &HttpServerConfig::directory},
    {.keyword = "apache_whitespace",
     .parse = ParseDecodeOption,
     .option = &HttpServerConfig::apache_whitespace},
    {.keyword = "whitespace_chars", .parse = ParseWhitespaceChars},
    {.keyword = "iis_delimiter",
     .parse = ParseDecodeOption,
     .option = &HttpServerConfig::iis_delimiter},
    {.keyword = "webroot", .parse = ParseDecodeOption, .option = &HttpServerConfig::webroot},
    {.keyword = "max_header_length",
     .parse = ParseHeaderLimit,
     .in_profile = true,
     .depth = &HttpServerConfig::max_header_length,
     .limit = kMaxHeaderLength},
    {.keyword = "max_headers",
     .parse = ParseHeaderLimit,
     .in_profile = true,
     .depth = &HttpServerConfig::max_headers,
     .limit = kMaxHeaders},
};

const ServerKeyword* FindServerKeyword(const char* word) {
    for (const ServerKeyword& row : kServerKeywords) {
        if (strcmp(word, row.keyword) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// ---- Defaults and profiles ----

constexpr HttpDecodeOption kOn = {.on = 1, .alert = 0};
constexpr HttpDecodeOption kAlert = {.on = 1, .alert = 1};

// The values a profile (or the default server) sets beside the ones every
// profile shares: flow depths 300, chunk_length 500000, non_strict.
struct ProfileValues {
    const char* name;  // the `profile` word; nullptr for the default server
    uint32_t profile;
    bool global_map;
    HttpDecodeOption ascii;
    HttpDecodeOption double_decode;
    HttpDecodeOption u_encode;
    HttpDecodeOption bare_byte;
    HttpDecodeOption utf_8;
    HttpDecodeOption iis_unicode;
    HttpDecodeOption multi_slash;
    HttpDecodeOption iis_backslash;
    HttpDecodeOption directory;
    HttpDecodeOption webroot;
    HttpDecodeOption apache_whitespace;
    HttpDecodeOption iis_delimiter;
    uint8_t tab, vertical_tab, form_feed, carriage_return;  // white-space values
};

constexpr uint8_t kWhitespaceEndsUri = HTTP_WHITESPACE | HTTP_WHITESPACE_ENDS_URI;
// The white-space bytes the defaults set.
constexpr uint8_t kTab = '\t', kVerticalTab = '\v', kFormFeed = '\f', kCarriageReturn = '\r';

constexpr ProfileValues kDefaultServer = {
    .profile = HTTP_PROFILE_ALL,
    .ascii = kOn,
    .utf_8 = kOn,
    .multi_slash = kOn,
    .directory = kOn,
    .webroot = kAlert,
    .apache_whitespace = kOn,
    .iis_delimiter = kOn,
    .tab = kWhitespaceEndsUri,
    .vertical_tab = HTTP_WHITESPACE,
    .form_feed = HTTP_WHITESPACE,
    .carriage_return = HTTP_WHITESPACE,
};

constexpr ProfileValues kApache = {
    .name = "apache",
    .profile = HTTP_PROFILE_APACHE,
    .ascii = kOn,
    .utf_8 = kOn,
    .multi_slash = kOn,
    .directory = kOn,
    .webroot = kAlert,
    .apache_whitespace = kOn,
    .tab = kWhitespaceEndsUri,
    .vertical_tab = kWhitespaceEndsUri,
    .form_feed = kWhitespaceEndsUri,
    .carriage_return = kWhitespaceEndsUri,
};

constexpr ProfileValues kIis = {
    .name = "iis",
    .profile = HTTP_PROFILE_IIS,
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
    .tab = kWhitespaceEndsUri,
    .vertical_tab = HTTP_WHITESPACE,
    .form_feed = HTTP_WHITESPACE,
    .carriage_return = HTTP_WHITESPACE,
};

// iis4_0 and iis5_0 (and all) also decode twice.
constexpr ProfileValues IisWithDoubleDecode(const char* name, uint32_t profile) {
    ProfileValues values = kIis;
    values.name = name;
    values.profile = profile;
    values.double_decode = kAlert;
    return values;
}

constexpr ProfileValues kProfiles[] = {
    kApache,
    kIis,
    IisWithDoubleDecode("iis4_0", HTTP_PROFILE_IIS4),
    IisWithDoubleDecode("iis5_0", HTTP_PROFILE_IIS5),
    IisWithDoubleDecode("all", HTTP_PROFILE_ALL),
};

const ProfileValues& ProfileNamed(const char* name) {
    for (const ProfileValues& values : kProfiles) {
        if (strcmp(values.name, name) == 0) {
            return values;
        }
    }
    __builtin_unreachable();
}

int ApplyProfile(HttpServerConfig* config, const ProfileValues& values, int32_t* global_map) {
    if (config == nullptr) {
        return -2;
    }
    if (values.global_map && global_map == nullptr) {
        return -2;
    }
    HttpServerConfigClear(config);
    config->server_flow_depth = kDefaultFlowDepth;
    config->client_flow_depth = kDefaultFlowDepth;
    config->chunk_length = kDefaultChunkLength;
    config->non_strict = 1;
    if (values.global_map) {
        config->iis_unicode_map = global_map;
    }
    config->ascii = values.ascii;
    config->double_decode = values.double_decode;
    config->u_encode = values.u_encode;
    config->bare_byte = values.bare_byte;
    config->utf_8 = values.utf_8;
    config->iis_unicode = values.iis_unicode;
    config->multi_slash = values.multi_slash;
    config->iis_backslash = values.iis_backslash;
    config->directory = values.directory;
    config->webroot = values.webroot;
    config->apache_whitespace = values.apache_whitespace;
    config->iis_delimiter = values.iis_delimiter;
    config->whitespace[kTab] = values.tab;
    config->whitespace[kVerticalTab] = values.vertical_tab;
    config->whitespace[kFormFeed] = values.form_feed;
    config->whitespace[kCarriageReturn] = values.carriage_return;
    config->profile = values.profile;
    return 0;
}

}  // namespace

void HttpServerConfigClear(HttpServerConfig* config) {
    *config = HttpServerConfig{};
}

int HttpServerConfigSetDefault(HttpServerConfig* config) {
    if (ApplyProfile(config, kDefaultServer, nullptr) != 0) {
        return -2;
    }
    HttpServerAddPort(config, kHttpPort);
    return 0;
}

int HttpProfileAll(HttpServerConfig* config, int32_t* global_map) {
    return ApplyProfile(config, ProfileNamed("all"), global_map);
}

int HttpProfileIis(HttpServerConfig* config, int32_t* global_map) {
    return ApplyProfile(config, kIis, global_map);
}

int HttpProfileIisOld(HttpServerConfig* config, int32_t* global_map) {
    return ApplyProfile(config, ProfileNamed("iis4_0"), global_map);
}

int HttpProfileApache(HttpServerConfig* config) {
    return ApplyProfile(config, kApache, nullptr);
}

// ---- Server lines ----

namespace {

constexpr int kMemoryFailure = -3;

int HttpInspectProfileErrorText(int code, HttpConfigParser* parser, const char* profile) {
    if (code == kMemoryFailure) {
        return parser->Fail("Memory allocation failed while setting the '%s' profile.", profile);
    }
    return parser->Fail("Undefined error code for set_profile_%s.", profile);
}

int ParseProfileForm(HttpGlobalConfig* global, HttpServerConfig* config, HttpConfigParser* parser) {
    const char* name = parser->Next();
    if (name == nullptr) {
        return parser->Fail("No argument to '%s'.", "profile");
    }
    const ProfileValues* values = nullptr;
    for (const ProfileValues& row : kProfiles) {
        if (strcmp(row.name, name) == 0) {
            values = &row;
        }
    }
    if (values == nullptr) {
        return parser->Fail("Invalid profile argument '%s'.", name);
    }
    int result = ApplyProfile(config, *values, global->iis_unicode_map);
    if (result != 0) {
        return HttpInspectProfileErrorText(result, parser, values->name);
    }
    config->profile = values->profile;
    bool ports = false;
    for (const char* token = parser->Next(); token != nullptr; token = parser->Next()) {
        const ServerKeyword* row = FindServerKeyword(token);
        if (row == nullptr || !row->in_profile) {
            return parser->Fail(
                "Invalid token while configuring the profile token.  The only allowed tokens when configuring profiles are: '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s' and '%s'. ",
                "ports", "iis_unicode_map", "allow_proxy_use", "flow_depth", "client_flow_depth",
                "no_alerts", "oversize_dir_length", "max_header_length", "inspect_uri_only",
                "enable_cookie", "extended_response_inspection", "inspect_gzip", "max_headers",
                "normalize_cookies", "normalize_headers");
        }
        ports |= row->parse == ParsePorts;
        if (row->parse(*row, global, config, parser) != 0) {
            return -1;
        }
    }
    if (!ports) {
        return parser->Fail("No port list to the profile token.");
    }
    return 0;
}

int ParseKeywordForm(HttpGlobalConfig* global, HttpServerConfig* config, const char* token,
                     HttpConfigParser* parser) {
    for (; token != nullptr; token = parser->Next()) {
        const ServerKeyword* row = FindServerKeyword(token);
        if (row == nullptr) {
            return parser->Fail("Invalid keyword '%s' for server configuration.", token);
        }
        if (row->parse(*row, global, config, parser) != 0) {
            return -1;
        }
    }
    return 0;
}

int ParseDefaultServer(HttpGlobalConfig* global, HttpConfigParser* parser) {
    if (global->default_server != nullptr) {
        return parser->Fail("Cannot configure '%s' settings more than once.", "global_server");
    }
    auto* config = static_cast<HttpServerConfig*>(ZeroAlloc(sizeof(HttpServerConfig)));
    global->default_server = config;
    HttpServerConfigSetDefault(config);
    int result = HttpInspectParseServerOptions(global, config, parser);
    if (result != 0) {
        return result;
    }
    ReportInfo("    DEFAULT SERVER CONFIG:\n");
    HttpInspectPrintServerConfig(config);
    return 0;
}

// One address of a server line, IPv4 only.
bool ParseServerAddress(const char* text, IpAddr* address) {
    return IpAddrParse(text, address) == 0 && address->family == IPADDR_FAMILY_IPV4;
}

int ParseAddressServer(HttpGlobalConfig* global, const char* first, HttpConfigParser* parser) {
    const char* list = first;
    if (strcmp(first, "{") == 0) {
        list = parser->UpTo("}");
        if (list == nullptr) {
            return parser->Fail("Invalid IP Address list in '%s' token.", "server");
        }
    }
    char* text = strdup(list);
    char* addresses = strdup(list);
    if (text == nullptr || addresses == nullptr) {
        free(text);
        free(addresses);
        return parser->Fail("Could not allocate memory for server configuration.");
    }
    HttpServerConfig* config = nullptr;
    int result = 0;
    char* save = nullptr;
    for (char* word = strtok_r(addresses, kBlanks, &save); word != nullptr && result == 0;
         word = strtok_r(nullptr, kBlanks, &save)) {
        IpAddr address{};
        if (!ParseServerAddress(word, &address)) {
            result = parser->Fail("Invalid IP to '%s' token.", "server");
            break;
        }
        if (config == nullptr) {
            config = static_cast<HttpServerConfig*>(calloc(1, sizeof(HttpServerConfig)));
            if (config == nullptr) {
                result = parser->Fail("Could not allocate memory for server configuration.");
                break;
            }
            result = HttpInspectParseServerOptions(global, config, parser);
            if (result != 0) {
                // Not in the lookup yet: an address line whose options fail
                // (or are missing) is dropped.
                HttpServerConfigFree(config);
                config = nullptr;
                break;
            }
        }
        if (HttpServerLookupAddConfig(global, &address, config) != HTTP_LOOKUP_OK) {
            result = parser->Fail("Error when adding server configuration.");
        }
    }
    if (result == 0 && config == nullptr) {
        result = parser->Fail("Invalid IP Address list in '%s' token.", "server");
    }
    if (result == 0) {
        ReportInfo("    SERVER: %s\n", text);
        HttpInspectPrintServerConfig(config);
    }
    free(addresses);
    free(text);
    return result;
}

}  // namespace

int HttpInspectParseServerOptions(HttpGlobalConfig* global, HttpServerConfig* config,
                                  HttpConfigParser* parser) {
    const char* token = parser->Next();
    if (token == nullptr) {
        return parser->Warn("No tokens to '%s' configuration.", "global");
    }
    if (strcmp(token, "profile") == 0) {
        return ParseProfileForm(global, config, parser);
    }
    return ParseKeywordForm(global, config, token, parser);
}

int HttpInspectParseServer(HttpGlobalConfig* global, HttpConfigParser* parser) {
    const char* token = parser->Next();
    if (token == nullptr) {
        return parser->Fail("No arguments to '%s' token.", "server");
    }
    if (strcasecmp(token, "default") == 0) {
        return ParseDefaultServer(global, parser);
    }
    return ParseAddressServer(global, token, parser);
}

// ---- The global line ----

int HttpInspectInitGlobal(HttpGlobalConfig* global, HttpConfigParser* parser) {
    if (global == nullptr) {
        return parser->Fail("Global configuration is NULL.");
    }
    if (HttpServerLookupInit(global) != HTTP_LOOKUP_OK) {
        return parser->Fail("Error initializing Global Configuration.");
    }
    if (HttpNormInit(global) != 0) {
        return parser->Fail("Error initializing normalization module.");
    }
    return 0;
}

int HttpInspectParseGlobal(HttpGlobalConfig* global, HttpConfigParser* parser) {
    bool any = false;
    bool map = false;
    for (const char* token = parser->Next(); token != nullptr; token = parser->Next()) {
        any = true;
        if (strcmp(token, "max_pipeline") == 0) {
            const char* value = parser->Next();
            if (value == nullptr) {
                return parser->Fail("No argument to token '%s'.", token);
            }
            long number = 0;
            if (!ParseLong(value, kDecimal, &number) || number < 0 || number > kMaxPipeline) {
                return parser->Fail(
                    "Invalid argument to token '%s'.  Must be a positive number between 0 and %d.",
                    "max_pipeline", kMaxPipeline);
            }
            global->max_pipeline = static_cast<int32_t>(number);
        } else if (strcmp(token, "inspection_type") == 0) {
            const char* value = parser->Next();
            if (value == nullptr) {
                return parser->Fail("No argument to token '%s'.", token);
            }
            if (strcmp(value, "stateless") == 0) {
                global->inspection_type = HTTP_INSPECTION_STATELESS;
            } else if (strcmp(value, "stateful") == 0) {
                global->inspection_type = HTTP_INSPECTION_STATEFUL;
                return parser->Fail(
                    "Stateful HttpInspect processing is not yet available.  Please use stateless processing for now.");
            } else {
                return parser->Fail("Invalid argument to token '%s'.  Must be either '%s' or '%s'.",
                                    "inspection_type", "stateless", "stateful");
            }
        } else if (strcmp(token, "iis_unicode_map") == 0) {
            if (HttpInspectParseUnicodeMap(&global->iis_unicode_map,
                                           &global->iis_unicode_map_filename,
                                           &global->iis_unicode_codepage, parser) != 0) {
                return -1;
            }
            map = true;
        } else if (strcmp(token, "detect_anomalous_servers") == 0) {
            global->detect_anomalous_servers = 1;
        } else if (strcmp(token, "proxy_alert") == 0) {
            global->proxy_alert = 1;
        } else {
            return parser->Fail("Invalid keyword '%s' for '%s' configuration.", token, "global");
        }
    }
    if (!any) {
        return parser->Fail("No tokens to '%s' configuration.", "global");
    }
    if (!map) {
        return parser->Fail(
            "Global configuration must contain an IIS Unicode Map configuration.  Use token '%s'.",
            "iis_unicode_map");
    }
    return 0;
}

// ---- Server lookup ----

RouteTable* HttpServerLookupCreate() {
    return RouteTableNew(1, ROUTE_IP_TYPE_IPV4, HTTP_SERVER_LOOKUP_ENTRIES,
                         HTTP_SERVER_LOOKUP_MEMCAP_MB);
}

int HttpServerLookupInit(HttpGlobalConfig* global) {
    global->inspection_type = HTTP_INSPECTION_STATELESS;
    global->server_lookup = HttpServerLookupCreate();
    return global->server_lookup != nullptr ? HTTP_LOOKUP_OK : HTTP_LOOKUP_FAILED;
}

int HttpServerLookupAdd(RouteTable* table, const IpAddr* address, HttpServerConfig* config) {
    if (table == nullptr || address == nullptr || config == nullptr) {
        return HTTP_LOOKUP_NO_ARGUMENT;
    }
    uint32_t network = 0;
    memcpy(&network, address->address, sizeof network);
    network = ntohl(network);
    auto length = static_cast<uint8_t>(address->bits);
    uint32_t index = RouteTableFindPrefix(table, network, length);
    void* replaced = index != 0 ? table->entries[index] : nullptr;
    if (RouteTableInsert(&network, length, config, ROUTE_INSERT_LONGEST_WINS, table) != ROUTE_OK) {
        return HTTP_LOOKUP_FAILED;
    }
    config->ref_count++;
    if (replaced != nullptr) {
        HttpServerConfigRelease(replaced);
    }
    return HTTP_LOOKUP_OK;
}

int HttpServerLookupAddConfig(HttpGlobalConfig* global, const IpAddr* address,
                              HttpServerConfig* config) {
    if (global == nullptr) {
        return HTTP_LOOKUP_NO_ARGUMENT;
    }
    return HttpServerLookupAdd(global->server_lookup, address, config);
}

HttpServerConfig* HttpServerLookupFind(const RouteTable* table, uint32_t address, int* status) {
    if (table == nullptr) {
        *status = HTTP_LOOKUP_NO_ARGUMENT;
        return nullptr;
    }
    auto* config = static_cast<HttpServerConfig*>(RouteTableLookup(&address, table));
    *status = config != nullptr ? HTTP_LOOKUP_OK : HTTP_LOOKUP_NOT_FOUND;
    return config;
}

void HttpServerLookupForEach(const RouteTable* table, void (*fn)(void* config)) {
    if (table != nullptr) {
        RouteTableIterate(table, fn);
    }
}

void HttpServerLookupFree(RouteTable* table) {
    if (table == nullptr) {
        return;
    }
    RouteTableCleanup(table, HttpServerConfigRelease);
    RouteTableFree(table);
}

void HttpServerConfigFree(HttpServerConfig* config) {
    if (config == nullptr) {
        return;
    }
    // A configuration with a file name loaded its own map; one without it
    // only points at the global map.
    if (config->iis_unicode_map_filename != nullptr) {
        free(config->iis_unicode_map);
        free(config->iis_unicode_map_filename);
    }
    free(config);
}

void HttpServerConfigRelease(void* entry) {
    auto* config = static_cast<HttpServerConfig*>(entry);
    if (config != nullptr && config->ref_count-- == 1) {
        HttpServerConfigFree(config);
    }
}

// ---- Printout ----

namespace {

const char* YesNo(int value) {
    return value != 0 ? "YES" : "NO";
}

const char* ProfileLabel(uint32_t profile) {
    switch (profile) {
        case HTTP_PROFILE_ALL:
            return "All";
        case HTTP_PROFILE_APACHE:
            return "Apache";
        case HTTP_PROFILE_IIS:
            return "IIS";
        case HTTP_PROFILE_IIS4:
            return "IIS4";
        default:
            return "IIS5";
    }
}

// The labels of the decoding lines, in their printed order.
struct DecodeLabel {
    const char* label;
    HttpDecodeOption HttpServerConfig::*option;
};

constexpr DecodeLabel kDecodeLabels[] = {
    {.label = "Ascii", .option = &HttpServerConfig::ascii},
    {.label = "Double Decoding", .option = &HttpServerConfig::double_decode},
    {.label = "%U Encoding", .option = &HttpServerConfig::u_encode},
    {.label = "Bare Byte", .option = &HttpServerConfig::bare_byte},
    {.label = "Base36", .option = &HttpServerConfig::base36},
    {.label = "UTF 8", .option = &HttpServerConfig::utf_8},
    {.label = "IIS Unicode", .option = &HttpServerConfig::iis_unicode},
    {.label = "Multiple Slash", .option = &HttpServerConfig::multi_slash},
    {.label = "IIS Backslash", .option = &HttpServerConfig::iis_backslash},
    {.label = "Directory Traversal", .option = &HttpServerConfig::directory},
    {.label = "Web Root Traversal", .option = &HttpServerConfig::webroot},
    {.label = "Apache WhiteSpace", .option = &HttpServerConfig::apache_whitespace},
    {.label = "IIS Delimiter", .option = &HttpServerConfig::iis_delimiter},
};

// Lines are built in this many bytes, as the port line is.
constexpr size_t kLineSize = 1024;

void PrintByteTable(const char* label, const uint8_t* table) {
    char line[kLineSize];
    line[0] = '\0';
    for (int byte = 0; byte < 256; ++byte) {
        if (table[byte] != 0) {
            buf_append_printf(line, sizeof line, "0x%.2x ", byte);
        }
    }
    ReportInfo("%s%s\n", label, line[0] != '\0' ? line : "NONE");
}

}  // namespace

void HttpInspectPrintGlobalConfig(const HttpGlobalConfig* global) {
    ReportInfo("HttpInspect Config:\n");
    ReportInfo("    GLOBAL CONFIG\n");
    ReportInfo("      Max Pipeline Requests:    %d\n", global->max_pipeline);
    ReportInfo("      Inspection Type:          %s\n",
               global->inspection_type == HTTP_INSPECTION_STATEFUL ? "STATEFUL" : "STATELESS");
    ReportInfo("      Detect Proxy Usage:       %s\n", YesNo(global->proxy_alert));
    ReportInfo("      IIS Unicode Map Filename: %s\n", global->iis_unicode_map_filename);
    ReportInfo("      IIS Unicode Map Codepage: %d\n", global->iis_unicode_codepage);
}

int HttpInspectPrintDecodeOption(const HttpDecodeOption* option, const char* label) {
    if (option == nullptr || label == nullptr) {
        return -2;
    }
    if (option->on != 0) {
        ReportInfo("      %s: YES alert: %s\n", label, YesNo(option->alert));
    } else {
        ReportInfo("      %s: OFF\n", label);
    }
    return 0;
}

int HttpInspectPrintServerConfig(const HttpServerConfig* config) {
    if (config == nullptr) {
        return -2;
    }
    ReportInfo("      Server profile: %s\n", ProfileLabel(config->profile));
    char ports[kLineSize] = "      Ports: ";
    for (int port = 0; port < HTTP_PORT_COUNT; ++port) {
        if (HttpServerHasPort(config, static_cast<uint16_t>(port))) {
            buf_append_printf(ports, sizeof ports, "%d ", port);
        }
    }
    ReportInfo("%s\n", ports);
    ReportInfo("      Server Flow Depth: %d\n", config->server_flow_depth);
    ReportInfo("      Client Flow Depth: %d\n", config->client_flow_depth);
    ReportInfo("      Max Chunk Length: %u\n", config->chunk_length);
    ReportInfo("      Max Header Field Length: %d\n", config->max_header_length);
    ReportInfo("      Max Number Header Fields: %d\n", config->max_headers);
    ReportInfo("      Inspect Pipeline Requests: %s\n", config->no_pipeline_req ? "NO" : "YES");
    ReportInfo("      URI Discovery Strict Mode: %s\n", config->non_strict ? "NO" : "YES");
    ReportInfo("      Allow Proxy Usage: %s\n", YesNo(config->allow_proxy_use));
    ReportInfo("      Disable Alerting: %s\n", YesNo(config->no_alerts));
    ReportInfo("      Oversize Dir Length: %u\n", config->oversize_dir_length);
    ReportInfo("      Only inspect URI: %s\n", YesNo(config->inspect_uri_only));
    ReportInfo("      Normalize HTTP Headers: %s\n", YesNo(config->normalize_headers));
    ReportInfo("      Inspect HTTP Cookies: %s\n", YesNo(config->enable_cookie));
    ReportInfo("      Inspect HTTP Responses: %s\n", YesNo(config->extended_response_inspection));
    ReportInfo("      Normalize HTTP Cookies: %s\n", YesNo(config->normalize_cookies));
    ReportInfo("      Extended ASCII code support in URI: %s\n", YesNo(config->extended_ascii_uri));
    for (const DecodeLabel& row : kDecodeLabels) {
        HttpInspectPrintDecodeOption(&(config->*row.option), row.label);
    }
    if (config->iis_unicode_map_filename != nullptr) {
        ReportInfo("      IIS Unicode Map Filename: %s\n", config->iis_unicode_map_filename);
        ReportInfo("      IIS Unicode Map Codepage: %d\n", config->iis_unicode_codepage);
    } else if (config->iis_unicode_map != nullptr) {
        ReportInfo("      IIS Unicode Map: GLOBAL IIS UNICODE MAP CONFIG\n");
    } else {
        ReportInfo("      IIS Unicode Map:  NOT CONFIGURED\n");
    }
    PrintByteTable("      Non-RFC Compliant Characters: ", config->non_rfc_chars);
    PrintByteTable("      Whitespace Characters: ", config->whitespace);
    return 0;
}
