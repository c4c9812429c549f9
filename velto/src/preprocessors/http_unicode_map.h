// The IIS unicode map: which single ASCII byte a web server of that family
// makes of a Unicode code point a client sent as a %u escape or as UTF-8.
//
// One code page of a map file is loaded for a policy's global line (and,
// optionally, for one server line) while the configuration is read; the
// table lives until clean exit and is read by normalization per code point.
//
// File format: lines of at most HTTP_UNICODE_LINE_SIZE - 1 characters.
// While the code page is searched, empty lines, lines whose first word
// starts with "#" and lines whose first word holds ":" are skipped; a line
// whose first word is the decimal code page number starts the map.  The
// mappings follow as a stream of fixed-width items "CCCC:AA" and one
// separator each (a space, or the line end of a line's last item), read in
// pieces of at most 8 characters; the map ends at the first piece without a
// word (the line end after a line's final space, or an empty line).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t HTTP_UNICODE_LINE_SIZE = 50000;
// Longest full path of a map file.
inline constexpr size_t HTTP_UNICODE_PATH_SIZE = 1000;

// HttpLoadUnicodeMap results.
inline constexpr int HTTP_UNICODE_LOADED = 0;
inline constexpr int HTTP_UNICODE_NOT_FOUND = -1;  // also a malformed mapping
inline constexpr int HTTP_UNICODE_BAD_ARGUMENT = -2;
inline constexpr int HTTP_UNICODE_NO_MEMORY = -3;
inline constexpr int HTTP_UNICODE_CANNOT_OPEN = -5;

class HttpConfigParser;

// Loads the code page of the file at `path` into a new table of
// HTTP_UNICODE_MAP_ENTRIES entries (each -1 unless the file maps it), which
// the caller owns and frees with free() (on failure *map stays nullptr).
int HttpLoadUnicodeMap(int32_t** map, const char* path, int codepage);

// The `iis_unicode_map` keyword: reads the file name (joined to the
// configuration file's directory unless it starts with "/") and the code
// page from the line, and loads the map.  On success the new table, the
// full path and the code page are stored (a table and name stored before
// are freed); 0, or -1 with a message.
int HttpInspectParseUnicodeMap(int32_t** map, char** filename, int32_t* codepage,
                               HttpConfigParser* parser);
