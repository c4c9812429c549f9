// HTTP inspection configuration: the `http_inspect: global` line, the
// `http_inspect_server` lines with their keywords, defaults and profiles,
// the printout of each parsed line, and the lookup of server
// configurations by address.
//
// The parsers continue the tokenizer of the keyword handler
// (HttpConfigParser, over a copy of the line) and write at most
// HTTP_CONFIG_ERROR_SIZE bytes of message; they answer 0, -1 for an error
// (the handler makes it fatal) or 1 for a warning.  Nothing here runs per
// packet except HttpServerLookupFind, a read of the longest-prefix table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "preprocessors/http_inspect.h"

struct IpAddr;
struct RouteTable;

inline constexpr size_t HTTP_CONFIG_ERROR_SIZE = 1000;

// The lookup's table: at most this many entries (one is never used), its
// trie capped at this many MB.
inline constexpr uint32_t HTTP_SERVER_LOOKUP_ENTRIES = 1025;
inline constexpr uint32_t HTTP_SERVER_LOOKUP_MEMCAP_MB = 20;

// Results of the lookup functions.
inline constexpr int HTTP_LOOKUP_OK = 0;
inline constexpr int HTTP_LOOKUP_NO_ARGUMENT = -2;
inline constexpr int HTTP_LOOKUP_FAILED = -3;
inline constexpr int HTTP_LOOKUP_NOT_FOUND = -4;

// The tokens of one configuration line and the message of its first error.
class HttpConfigParser {
  public:
    // `line` is the parser's own copy, cut up as it is read.
    HttpConfigParser(char* line, char* error, size_t error_size);
    // The next token separated by " \t\n\r", or nullptr at the end.
    char* Next();
    // The text up to the next `stop` byte (strtok's reading of it: leading
    // stop bytes are skipped), or nullptr at the end.
    char* UpTo(const char* stop);
    // Writes the message and answers -1 (or `result`).
    int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* error() const { return error_; }

  private:
    char* next_;
    char* error_;
    size_t error_size_;
};

// Makes the global's server lookup and the tables of the request parser and
// of normalization: 0, or -1 with a message.
int HttpInspectInitGlobal(HttpGlobalConfig* global, HttpConfigParser* parser);
// The keywords of the global line.
int HttpInspectParseGlobal(HttpGlobalConfig* global, HttpConfigParser* parser);
// A server line after its "server" word: the default server or servers by
// address, printed once parsed.
int HttpInspectParseServer(HttpGlobalConfig* global, HttpConfigParser* parser);
// The options of one server line into `config`: 1 (a warning) when there
// are none.
int HttpInspectParseServerOptions(HttpGlobalConfig* global, HttpServerConfig* config,
                                  HttpConfigParser* parser);

// The default server's values (port 80 among them): 0, or -2 without
// configuration.
int HttpServerConfigSetDefault(HttpServerConfig* config);
// Every value 0 (ports included); the map and its name are not released.
void HttpServerConfigClear(HttpServerConfig* config);
// The profile setters: clear the configuration and set the profile's
// values (the caller stores the profile's number); 0, or -2 when the
// profile needs the global map and there is none.
int HttpProfileAll(HttpServerConfig* config, int32_t* global_map);
int HttpProfileIis(HttpServerConfig* config, int32_t* global_map);
int HttpProfileIisOld(HttpServerConfig* config, int32_t* global_map);
int HttpProfileApache(HttpServerConfig* config);

// ---- Server lookup ----

RouteTable* HttpServerLookupCreate();
// Makes the global's table; the inspection type becomes stateless.  0, or
// HTTP_LOOKUP_FAILED.
int HttpServerLookupInit(HttpGlobalConfig* global);
// Adds the configuration under the address and prefix and takes one
// reference on it; an entry it replaces (the same prefix given again) gives
// its reference back.  HTTP_LOOKUP_* result.
int HttpServerLookupAdd(RouteTable* table, const IpAddr* address, HttpServerConfig* config);
int HttpServerLookupAddConfig(HttpGlobalConfig* global, const IpAddr* address,
                              HttpServerConfig* config);
// The configuration of the longest prefix covering the address (host byte
// order), or nullptr with *status HTTP_LOOKUP_NO_ARGUMENT (no table) or
// HTTP_LOOKUP_NOT_FOUND.
HttpServerConfig* HttpServerLookupFind(const RouteTable* table, uint32_t address, int* status);
// Calls `fn` once per entry (a configuration of several addresses is met
// once per address).
void HttpServerLookupForEach(const RouteTable* table, void (*fn)(void* config));
// Releases every entry's configuration and frees the table; accepts nullptr.
void HttpServerLookupFree(RouteTable* table);
// Drops one reference; the last one frees the configuration with its own map.
void HttpServerConfigRelease(void* config);
// Frees a configuration that is in no lookup (the default server).
void HttpServerConfigFree(HttpServerConfig* config);

// ---- Printout (ReportInfo) ----

void HttpInspectPrintGlobalConfig(const HttpGlobalConfig* global);
int HttpInspectPrintServerConfig(const HttpServerConfig* config);
int HttpInspectPrintDecodeOption(const HttpDecodeOption* option, const char* label);
