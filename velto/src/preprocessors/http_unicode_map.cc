// The IIS unicode map loader (see http_unicode_map.h).
//
// The loader reads the file once with two buffers of its own: one line of
// HTTP_UNICODE_LINE_SIZE bytes while the code page is searched (a longer
// line is still one line: its first word decides and the rest is skipped
// unread), and one piece of at most kPieceSize characters per mapping.
#include "preprocessors/http_unicode_map.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "preprocessors/http_config.h"
#include "preprocessors/http_inspect.h"

namespace {

// One item "CCCC:AA" and its separator.
constexpr int kPieceSize = 8;
constexpr long kMaxCodePoint = 0xFFFF;
constexpr long kMaxValue = 0x7F;
constexpr int kHexadecimal = 16;
constexpr int kDecimal = 10;
constexpr char kBlanks[] = " \t\n\r";
constexpr char kItemSeparators[] = ": \n\r";

// Reads the rest of a line fgets cut: up to and including its line feed.
void SkipRestOfLine(FILE* file) {
    int c;
    while ((c = fgetc(file)) != EOF && c != '\n') {
    }
}

// Whether `word` is a non-empty run of hexadecimal digits whose value is at
// most `max`; the value in *value.
bool ParseHexWord(const char* word, long max, long* value) {
    if (word == nullptr || *word == '\0') {
        return false;
    }
    for (const char* c = word; *c != '\0'; ++c) {
        if (isxdigit(static_cast<unsigned char>(*c)) == 0) {
            return false;
        }
    }
    errno = 0;
    *value = strtol(word, nullptr, kHexadecimal);
    return errno == 0 && *value <= max;
}

// Whether the line is the code page line of `codepage`: its first word is
// that decimal number, the whole word.
bool IsCodepageLine(char* line, int codepage) {
    char* save = nullptr;
    char* word = strtok_r(line, kBlanks, &save);
    if (word == nullptr || word[0] == '#' || strchr(word, ':') != nullptr) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long number = strtol(word, &end, kDecimal);
    return errno == 0 && *end == '\0' && number == codepage;
}

// Moves the file past the code page line of `codepage`: false at the end of
// the file without one.
bool FindCodepage(FILE* file, int codepage, char* line) {
    while (fgets(line, static_cast<int>(HTTP_UNICODE_LINE_SIZE), file) != nullptr) {
        size_t length = strlen(line);
        bool whole_line = length > 0 && line[length - 1] == '\n';
        bool found = IsCodepageLine(line, codepage);
        if (!whole_line) {
            SkipRestOfLine(file);
        }
        if (found) {
            return true;
        }
    }
    return false;
}

// Reads the mappings after the code page line into the table.
int ReadMappings(FILE* file, int32_t* table) {
    char piece[kPieceSize + 1];
    while (fgets(piece, sizeof piece, file) != nullptr) {
        char* save = nullptr;
        char* word = strtok_r(piece, kItemSeparators, &save);
        if (word == nullptr) {
            return HTTP_UNICODE_LOADED;
        }
        char* value_word = strtok_r(nullptr, kItemSeparators, &save);
        long code_point = 0;
        long value = 0;
        if (!ParseHexWord(word, kMaxCodePoint, &code_point) ||
            !ParseHexWord(value_word, kMaxValue, &value)) {
            return HTTP_UNICODE_NOT_FOUND;
        }
        table[code_point] = static_cast<int32_t>(value);
    }
    return HTTP_UNICODE_NOT_FOUND;
}

}  // namespace

int HttpLoadUnicodeMap(int32_t** map, const char* path, int codepage) {
    if (map == nullptr || path == nullptr || codepage < 0) {
        return HTTP_UNICODE_BAD_ARGUMENT;
    }
    *map = nullptr;
    FILE* file = fopen(path, "r");
    if (file == nullptr) {
        return HTTP_UNICODE_CANNOT_OPEN;
    }
    auto* table = static_cast<int32_t*>(
        malloc(sizeof(int32_t) * static_cast<size_t>(HTTP_UNICODE_MAP_ENTRIES)));
    char* line = static_cast<char*>(malloc(HTTP_UNICODE_LINE_SIZE));
    if (table == nullptr || line == nullptr) {
        free(table);
        free(line);
        fclose(file);
        return HTTP_UNICODE_NO_MEMORY;
    }
    for (int i = 0; i < HTTP_UNICODE_MAP_ENTRIES; ++i) {
        table[i] = HTTP_UNICODE_UNMAPPED;
    }
    int result =
        FindCodepage(file, codepage, line) ? ReadMappings(file, table) : HTTP_UNICODE_NOT_FOUND;
    free(line);
    fclose(file);
    if (result != HTTP_UNICODE_LOADED) {
        free(table);
        return result;
    }
    *map = table;
    return HTTP_UNICODE_LOADED;
}

namespace {

constexpr char kKeyword[] = "iis_unicode_map";

// The full path of a map file named on the line, or false with a message.
bool MapPath(const char* name, char* path, HttpConfigParser* parser) {
    int written;
    if (name[0] == '/' || config_dir == nullptr || config_dir[0] == '\0') {
        written = snprintf(path, HTTP_UNICODE_PATH_SIZE, "%s", name);
    } else if (config_dir[strlen(config_dir) - 1] == '/') {
        written = snprintf(path, HTTP_UNICODE_PATH_SIZE, "%s%s", config_dir, name);
    } else {
        written = snprintf(path, HTTP_UNICODE_PATH_SIZE, "%s/%s", config_dir, name);
    }
    if (written < 0 || static_cast<size_t>(written) >= HTTP_UNICODE_PATH_SIZE) {
        parser->Fail("Filename too long for token '%s'.", kKeyword);
        return false;
    }
    return true;
}

}  // namespace

int HttpInspectParseUnicodeMap(int32_t** map, char** filename, int32_t* codepage,
                               HttpConfigParser* parser) {
    const char* name = parser->Next();
    if (name == nullptr) {
        return parser->Fail("No argument to token '%s'.", kKeyword);
    }
    char path[HTTP_UNICODE_PATH_SIZE];
    if (!MapPath(name, path, parser)) {
        return -1;
    }
    char* full_path = strdup(path);
    if (full_path == nullptr) {
        return parser->Fail("Could not strdup() '%s' filename.", kKeyword);
    }
    const char* page = parser->Next();
    if (page == nullptr) {
        free(full_path);
        return parser->Fail("No codemap to select from IIS Unicode Map file.");
    }
    char* end = nullptr;
    errno = 0;
    long number = strtol(page, &end, kDecimal);
    if (errno != 0 || *end != '\0' || number < 0 || number > INT32_MAX) {
        free(full_path);
        return parser->Fail("Invalid IIS codemap argument.");
    }
    int32_t* table = nullptr;
    int result = HttpLoadUnicodeMap(&table, full_path, static_cast<int>(number));
    if (result != HTTP_UNICODE_LOADED) {
        if (result == HTTP_UNICODE_CANNOT_OPEN) {
            parser->Fail("Unable to open the IIS Unicode Map file '%s'.", full_path);
        } else if (result == HTTP_UNICODE_NOT_FOUND) {
            parser->Fail(
                "Did not find specified IIS Unicode codemap in the specified IIS Unicode Map file.");
        } else {
            parser->Fail("There was an error while parsing the IIS Unicode Map file.");
        }
        free(full_path);
        return -1;
    }
    // A map stored before with its own name is this holder's; one without a
    // name is the global map, which only the global frees.
    if (*filename != nullptr) {
        free(*map);
        free(*filename);
    }
    *map = table;
    *filename = full_path;
    *codepage = static_cast<int32_t>(number);
    return 0;
}
