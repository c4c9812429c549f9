// HTTP normalization (see http_normalize.h).
//
// The character decoders form a chain, each reading the source through the
// one below it: HttpNormNextChar (double decoding, backslash, "+") over
// HttpNormUtf8 (UTF-8 sequences, the IIS map) over HttpNormDecodeChar (one
// %hh, %uXXXX or base-36 escape, or one bare or plain byte), with
// HttpNormUnicode reading the four digits of a %u escape.  Each returns a
// byte 0..255 (255 for an escape that cannot be decoded) or -1 at the end
// of the source, and moves the cursor past every byte it used; every call
// uses at least one byte, so a normalization ends after at most one call per
// source byte.  The output never passes its capacity and the directory stack
// never passes HTTP_NORM_DIRECTORY_STACK entries.
#include "preprocessors/http_normalize.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "preprocessors/http_events.h"

namespace {

uint8_t norm_buffers[HTTP_NORM_BUFFER_COUNT][HTTP_NORM_BUFFER_SIZE];

constexpr int kEnd = -1;
constexpr int kUndecodable = 255;
constexpr int kRestartAtPercent = -2;  // a "%" inside a %u escape (double encoding)
constexpr int kUnicodeDigits = 4;
constexpr int kMaxByteValue = 0xFF;
constexpr int kMaxAscii = 0x7F;
constexpr int kHighBit = 0x80;
constexpr int kRadix = 16;
constexpr int kContinuationShift = 6;
constexpr int kColonRoom = 3;  // ":" and what the "//" after it leaves

struct DigitTables {
    int8_t value[256];
    int8_t kind[256];
};

constexpr DigitTables BuildDigitTables() {
    DigitTables tables{};
    for (int byte = 0; byte < 256; ++byte) {
        tables.value[byte] = HTTP_DIGIT_NONE;
        tables.kind[byte] = HTTP_DIGIT_NONE;
    }
    constexpr int kLetterBase = 10;
    constexpr int kLastHexLetter = 'f' - 'a';
    for (int digit = 0; digit < 10; ++digit) {
        tables.value['0' + digit] = static_cast<int8_t>(digit);
        tables.kind['0' + digit] = HTTP_DIGIT_HEXADECIMAL;
    }
    for (int letter = 0; letter < 26; ++letter) {
        int8_t kind = letter <= kLastHexLetter ? HTTP_DIGIT_HEXADECIMAL : HTTP_DIGIT_BASE36;
        tables.value['A' + letter] = static_cast<int8_t>(kLetterBase + letter);
        tables.value['a' + letter] = static_cast<int8_t>(kLetterBase + letter);
        tables.kind['A' + letter] = kind;
        tables.kind['a' + letter] = kind;
    }
    return tables;
}

constexpr DigitTables kDigits = BuildDigitTables();

// The bytes that normalization writes as they are, whatever the server's
// options: below 0x80 (no bare byte or UTF-8 lead) and none of "%", "+",
// "\\", "/", ":" and "?".
struct PlainBytes {
    bool plain[256];
};

constexpr PlainBytes BuildPlainBytes() {
    PlainBytes bytes{};
    for (int byte = 0; byte < kHighBit; ++byte) {
        bytes.plain[byte] = true;
    }
    for (char special : {'%', '+', '\\', '/', ':', '?'}) {
        bytes.plain[static_cast<uint8_t>(special)] = false;
    }
    return bytes;
}

constexpr PlainBytes kPlainBytes = BuildPlainBytes();

bool IsHexDigit(int c) {
    return c >= 0 && c <= kMaxByteValue && kDigits.kind[c] == HTTP_DIGIT_HEXADECIMAL;
}
bool IsBase36Letter(int c) {
    return c >= 0 && c <= kMaxByteValue && kDigits.kind[c] == HTTP_DIGIT_BASE36;
}

// One normalization: the source and its cursor, the output position of the
// query ("?"), the stack of directory slashes written, and the encodings.
struct NormState {
    HttpSession* session;
    const HttpServerConfig* conf;
    const uint8_t* cursor;
    const uint8_t* end;
    const uint8_t* query;
    int depth;
    uint8_t* stack[HTTP_NORM_DIRECTORY_STACK];
    uint16_t encodings;
};

bool EventsAllowed(const NormState& s) {
    return (s.session->flags & HTTP_SESSION_NO_EVENTS) == 0 && s.conf->no_alerts == 0 &&
           s.query == nullptr;
}

void Alert(NormState& s, const HttpDecodeOption& option, int event) {
    if (option.alert != 0 && EventsAllowed(s)) {
        HttpRecordClientEvent(s.session, event);
    }
}

void Count(int counter) {
    http_inspect_stats.counters[counter]++;
}

void MarkNonAscii(NormState& s) {
    s.encodings |= HTTP_ENCODE_TYPE_NONASCII;
    Count(HTTP_STAT_NON_ASCII);
}

void MarkBase36(NormState& s) {
    s.encodings |= HTTP_ENCODE_TYPE_BASE36;
    Count(HTTP_STAT_BASE36);
    Alert(s, s.conf->base36, HTTP_EVENT_BASE36);
}

int MapCodePoint(const NormState& s, int code_point) {
    const int32_t* map = s.conf->iis_unicode_map;
    return map != nullptr ? map[code_point] : HTTP_UNICODE_UNMAPPED;
}

using Reader = int (*)(NormState& s);

// The next raw source byte of a %u escape; a "%" there (with double
// decoding) sends the escape back to be decoded as a double encoding.
int HttpNormUnicodeRaw(NormState& s) {
    if (s.cursor >= s.end) {
        return kEnd;
    }
    uint8_t c = *s.cursor;
    if (s.conf->double_decode.on != 0 && c == '%') {
        s.encodings |= HTTP_ENCODE_TYPE_DOUBLE;
        return kRestartAtPercent;
    }
    s.cursor++;
    return c;
}

// The four digits of a %u escape through `read`.
int HttpNormUnicode(NormState& s, Reader read) {
    s.encodings |= HTTP_ENCODE_TYPE_UENCODE;
    Count(HTTP_STAT_UNICODE);
    int value = 0;
    for (int i = 0; i < kUnicodeDigits; ++i) {
        int c = read(s);
        if (c < 0) {
            return c;
        }
        if (!IsHexDigit(c)) {
            MarkNonAscii(s);
            return kUndecodable;
        }
        value = value * kRadix + kDigits.value[c];
    }
    if (value > kMaxByteValue) {
        if (s.conf->iis_unicode.on == 0) {
            MarkNonAscii(s);
            return kUndecodable;
        }
        int mapped = MapCodePoint(s, value);
        if (mapped == HTTP_UNICODE_UNMAPPED) {
            MarkNonAscii(s);
            mapped = kUndecodable;
        }
        value = mapped;
        Alert(s, s.conf->iis_unicode, HTTP_EVENT_IIS_UNICODE);
        s.encodings |= HTTP_ENCODE_TYPE_IIS_UNICODE;
    }
    Alert(s, s.conf->u_encode, HTTP_EVENT_U_ENCODE);
    return value;
}

// A "%" that starts a double encoding: only that "%" is used; the caller
// decodes what follows as the second level.
int RestartAtPercent(NormState& s, const uint8_t* percent) {
    s.encodings |= HTTP_ENCODE_TYPE_DOUBLE;
    s.cursor = percent + 1;
    return '%';
}

// The value of a hexadecimal digit, or of a base-36 letter with base36 on
// (marking it); -1 for anything else.
int EscapeDigit(NormState& s, uint8_t c) {
    if (IsHexDigit(c)) {
        return kDigits.value[c];
    }
    if (IsBase36Letter(c) && s.conf->base36.on != 0) {
        MarkBase36(s);
        return kDigits.value[c];
    }
    return kEnd;
}

// A %-escape (the cursor on its "%").
int DecodeEscape(NormState& s) {
    const uint8_t* percent = s.cursor++;
    if (s.cursor >= s.end) {
        return kUndecodable;
    }
    uint8_t c1 = *s.cursor;
    if (c1 == '%' && s.conf->double_decode.on != 0) {
        return RestartAtPercent(s, percent);
    }
    if (!IsHexDigit(c1) && (c1 == 'u' || c1 == 'U') && s.conf->u_encode.on != 0) {
        s.cursor++;
        int value = HttpNormUnicode(s, HttpNormUnicodeRaw);
        if (value == kEnd) {
            return kUndecodable;
        }
        if (value == kRestartAtPercent) {
            return RestartAtPercent(s, percent);
        }
        return value;
    }
    int high = EscapeDigit(s, c1);
    if (high < 0) {
        MarkNonAscii(s);
        return kUndecodable;
    }
    s.cursor++;
    if (s.cursor >= s.end) {
        return kUndecodable;
    }
    uint8_t c2 = *s.cursor;
    if (c2 == '%' && s.conf->double_decode.on != 0) {
        return RestartAtPercent(s, percent);
    }
    int low = EscapeDigit(s, c2);
    if (low < 0) {
        MarkNonAscii(s);
        return kUndecodable;
    }
    s.cursor++;
    Alert(s, s.conf->ascii, HTTP_EVENT_ASCII);
    return (high * kRadix + low) & kMaxByteValue;
}

// One source position: an escape, a bare high byte, or a plain byte (raw).
int HttpNormDecodeChar(NormState& s, bool* raw) {
    *raw = false;
    if (s.cursor >= s.end) {
        return kEnd;
    }
    uint8_t c = *s.cursor;
    if (c == '%' && s.conf->ascii.on != 0) {
        return DecodeEscape(s);
    }
    s.cursor++;
    if (c >= kHighBit && s.conf->bare_byte.on != 0) {
        s.encodings |= HTTP_ENCODE_TYPE_BARE_BYTE;
        Alert(s, s.conf->bare_byte, HTTP_EVENT_BARE_BYTE);
        return c;
    }
    *raw = true;
    return c;
}

// A decoded byte that leads a UTF-8 sequence takes its continuations.
int HttpNormUtf8(NormState& s) {
    bool raw = false;
    int c = HttpNormDecodeChar(s, &raw);
    if (c == kEnd || c == kUndecodable || c < kHighBit || raw ||
        (s.conf->utf_8.on == 0 && s.conf->iis_unicode.on == 0)) {
        return c;
    }
    constexpr int kTwoByteLead = 0xC0, kTwoByteMask = 0xE0, kTwoByteBits = 0x1F;
    constexpr int kThreeByteLead = 0xE0, kThreeByteMask = 0xF0, kThreeByteBits = 0x0F;
    constexpr int kContinuationMask = 0xC0, kContinuation = 0x80, kContinuationBits = 0x3F;
    int value;
    int continuations;
    if ((c & kTwoByteMask) == kTwoByteLead) {
        value = c & kTwoByteBits;
        continuations = 1;
    } else if ((c & kThreeByteMask) == kThreeByteLead) {
        value = c & kThreeByteBits;
        continuations = 2;
    } else {
        MarkNonAscii(s);
        return c;
    }
    for (int i = 0; i < continuations; ++i) {
        bool continuation_raw = false;
        int d = HttpNormDecodeChar(s, &continuation_raw);
        if (d == kEnd || d == kUndecodable || continuation_raw) {
            return kUndecodable;
        }
        if ((d & kContinuationMask) != kContinuation) {
            MarkNonAscii(s);
            return kUndecodable;
        }
        value = (value << kContinuationShift) + (d & kContinuationBits);
    }
    if (value <= kMaxAscii) {
        s.encodings |= HTTP_ENCODE_TYPE_UTF8;
        Alert(s, s.conf->utf_8, HTTP_EVENT_UTF_8);
        return value;
    }
    if (s.conf->iis_unicode.on != 0) {
        int mapped = MapCodePoint(s, value);
        Alert(s, s.conf->iis_unicode, HTTP_EVENT_IIS_UNICODE);
        s.encodings |= HTTP_ENCODE_TYPE_IIS_UNICODE;
        Count(HTTP_STAT_UNICODE);
        return mapped == HTTP_UNICODE_UNMAPPED ? kUndecodable : mapped;
    }
    MarkNonAscii(s);
    s.encodings |= HTTP_ENCODE_TYPE_UTF8;
    Alert(s, s.conf->utf_8, HTTP_EVENT_UTF_8);
    return kUndecodable;
}

// A "%" decoded at the first level starts a second level.
int DecodeSecondLevel(NormState& s) {
    s.encodings |= HTTP_ENCODE_TYPE_DOUBLE;
    int d1 = HttpNormUtf8(s);
    if (d1 == kEnd) {
        return kUndecodable;
    }
    if (IsHexDigit(d1)) {
        int d2 = HttpNormUtf8(s);
        if (d2 == kEnd) {
            return kUndecodable;
        }
        if (!IsHexDigit(d2)) {
            return d2;
        }
        Alert(s, s.conf->double_decode, HTTP_EVENT_DOUBLE_DECODE);
        return (kDigits.value[d1] * kRadix + kDigits.value[d2]) & kMaxByteValue;
    }
    if (s.conf->u_encode.on != 0 && (d1 == 'u' || d1 == 'U')) {
        Count(HTTP_STAT_DOUBLE_UNICODE);
        int value = HttpNormUnicode(s, HttpNormUtf8);
        return value < 0 ? kUndecodable : value;
    }
    return d1;
}

int HttpNormNextChar(NormState& s) {
    int c = HttpNormUtf8(s);
    if (c == kEnd) {
        return kEnd;
    }
    if (s.conf->double_decode.on != 0 && c == '%') {
        c = DecodeSecondLevel(s);
    }
    if (s.conf->iis_backslash.on != 0 && c == '\\') {
        Alert(s, s.conf->iis_backslash, HTTP_EVENT_IIS_BACKSLASH);
        return '/';
    }
    if (c == '+') {
        return ' ';
    }
    return c;
}

void HttpNormCheckOversizeDir(NormState& s, const uint8_t* position) {
    uint32_t limit = s.conf->oversize_dir_length;
    if (limit != 0 && s.depth > 0 && s.query == nullptr &&
        position - s.stack[s.depth - 1] > static_cast<long>(limit) && EventsAllowed(s)) {
        HttpRecordClientEvent(s.session, HTTP_EVENT_OVERSIZE_DIRECTORY);
    }
}

void CheckNonRfc(NormState& s, int c) {
    if (s.conf->non_rfc_chars[c] != 0 && EventsAllowed(s)) {
        HttpRecordClientEvent(s.session, HTTP_EVENT_NON_RFC_CHAR);
    }
}

// The output being written.
struct Output {
    uint8_t* start;
    uint8_t* position;
    uint8_t* end;
};

// A "/" and the slash run after it: extra slashes, "./" and "../" are
// removed (a "../" moves the output back to the last stacked directory
// slash and the source back to its own "/"); then the slash and the byte
// that ended the run are written.  False when normalization must stop.
bool NormalizeSlash(NormState& s, Output& out) {
    HttpNormCheckOversizeDir(s, out.position);
    for (;;) {
        // A plain byte other than "." reads as itself.
        int c = s.cursor < s.end && kPlainBytes.plain[*s.cursor] && *s.cursor != '.'
                    ? *s.cursor++
                    : HttpNormNextChar(s);
        if (c == '/' && s.conf->multi_slash.on != 0) {
            Count(HTTP_STAT_EXTRA_SLASHES);
            Alert(s, s.conf->multi_slash, HTTP_EVENT_MULTI_SLASH);
            continue;
        }
        if (c == '.' && s.conf->directory.on != 0 && s.query == nullptr) {
            const uint8_t* after_dot = s.cursor;
            int c2 = HttpNormNextChar(s);
            if (c2 == '/') {
                Alert(s, s.conf->directory, HTTP_EVENT_SELF_DIRECTORY_TRAVERSAL);
                continue;
            }
            if (c2 == '.') {
                const uint8_t* slash = s.cursor;
                if (HttpNormNextChar(s) == '/') {
                    Count(HTTP_STAT_SELF_REFERENCES);
                    Alert(s, s.conf->directory, HTTP_EVENT_DIRECTORY_TRAVERSAL);
                    Count(HTTP_STAT_DIR_TRAVERSALS);
                    if (s.depth > 0) {
                        out.position = s.stack[--s.depth];
                    } else {
                        Alert(s, s.conf->webroot, HTTP_EVENT_WEBROOT_TRAVERSAL);
                        out.position = out.start;
                    }
                    s.cursor = slash;
                    return true;
                }
            }
            s.cursor = after_dot;
            c = '.';
        }
        if (s.query == nullptr && s.depth < HTTP_NORM_DIRECTORY_STACK) {
            s.stack[s.depth++] = out.position;
        }
        *out.position++ = '/';
        if (c == kEnd || out.position >= out.end) {
            return false;
        }
        CheckNonRfc(s, c);
        *out.position++ = static_cast<uint8_t>(c);
        return true;
    }
}

// Writes the run of plain bytes at the cursor as it is (what the decoders
// and the steps of HttpNormalizeUri make of them), as far as the output has
// room.
void CopyPlainRun(NormState& s, Output& out) {
    const uint8_t* source = s.cursor;
    uint8_t* output = out.position;
    const uint8_t* stop = s.end - source < out.end - output ? s.end : source + (out.end - output);
    const uint8_t* non_rfc = s.conf->non_rfc_chars;
    while (source < stop && kPlainBytes.plain[*source]) {
        if (non_rfc[*source] != 0) {
            CheckNonRfc(s, *source);
        }
        *output++ = *source++;
    }
    s.cursor = source;
    out.position = output;
}

// Both the next two source bytes are "/".
bool SchemeSlashesFollow(const NormState& s) {
    return s.end - s.cursor >= 2 && s.cursor[0] == '/' && s.cursor[1] == '/';
}

uint8_t* Buffer(HttpNormBuffer buffer) {
    return norm_buffers[buffer];
}

// Normalizes `length` bytes of `source` into a normalization buffer, with
// or without raising events: the number of bytes written, or -1 when the
// result is to be discarded.
int NormalizeInto(HttpSession* session, HttpNormBuffer buffer, const uint8_t* source, int length,
                  uint16_t* encodings, bool events = true) {
    if (events) {
        session->flags &= ~HTTP_SESSION_NO_EVENTS;
    } else {
        session->flags |= HTTP_SESSION_NO_EVENTS;
    }
    int written = HTTP_NORM_BUFFER_SIZE;
    if (HttpNormalizeUri(session, Buffer(buffer), &written, source, length, encodings) != 0) {
        return -1;
    }
    return written;
}

// The header block without its cookie lines (header copy) and the cookie
// lines (cookie copy); without a list the header copy is the block, cut to
// the buffer (which also cuts the session's raw header length).
void SplitCookies(HttpSession* session, const uint8_t* header, int32_t* header_length,
                  HttpCookieNode* cookies, HttpNormBuffer header_copy, int* header_copy_length,
                  HttpNormBuffer cookie_copy, int* cookie_copy_length) {
    *header_copy_length = 0;
    *cookie_copy_length = 0;
    if (cookies->start != nullptr) {
        int result =
            HttpNormCookies(session, Buffer(header_copy), header_copy_length, Buffer(cookie_copy),
                            cookie_copy_length, header, *header_length, cookies);
        if (result == 0) {
            cookies->start = Buffer(cookie_copy);
            cookies->end = Buffer(cookie_copy) + *cookie_copy_length;
        }
        return;
    }
    if (*header_length > HTTP_NORM_BUFFER_SIZE) {
        *header_length = HTTP_NORM_BUFFER_SIZE;
    }
    if (header != nullptr && *header_length > 0) {
        memcpy(Buffer(header_copy), header, static_cast<size_t>(*header_length));
        *header_copy_length = *header_length;
    }
}

}  // namespace

const uint8_t* HttpNormBufferStart(HttpNormBuffer buffer) {
    return norm_buffers[buffer];
}

int8_t HttpDigitClass(uint8_t byte) {
    return kDigits.kind[byte];
}

int8_t HttpDigitValue(uint8_t byte) {
    return kDigits.value[byte];
}

int HttpNormInit(HttpGlobalConfig*) {
    return 0;
}

int HttpNormalizeUri(HttpSession* session, uint8_t* output, int* length, const uint8_t* source,
                     int source_length, uint16_t* encodings) {
    if (session == nullptr || session->server_conf == nullptr || output == nullptr ||
        length == nullptr || source == nullptr || source_length < 0) {
        return 1;
    }
    int capacity = *length < HTTP_NORM_BUFFER_SIZE ? *length : HTTP_NORM_BUFFER_SIZE;
    NormState s;
    s.session = session;
    s.conf = session->server_conf;
    s.cursor = source;
    s.end = source + source_length;
    s.query = nullptr;
    s.depth = 0;
    s.encodings = 0;
    Output out = {
        .start = output, .position = output, .end = output + (capacity > 0 ? capacity : 0)};
    while (out.position < out.end) {
        if (s.cursor < s.end && kPlainBytes.plain[*s.cursor]) {
            CopyPlainRun(s, out);
            continue;
        }
        int c = HttpNormNextChar(s);
        if (c == kEnd) {
            break;
        }
        CheckNonRfc(s, c);
        if (c == ':' && s.depth == 0 && SchemeSlashesFollow(s)) {
            if (out.end - out.position < kColonRoom) {
                break;
            }
            *out.position++ = ':';
            s.cursor++;
            continue;
        }
        if (c == '/') {
            if (!NormalizeSlash(s, out)) {
                break;
            }
            continue;
        }
        if (c == '?') {
            HttpNormCheckOversizeDir(s, out.position);
            s.query = out.position;
        }
        *out.position++ = static_cast<uint8_t>(c);
    }
    HttpNormCheckOversizeDir(s, out.position);
    *length = static_cast<int>(out.position - out.start);
    if (encodings != nullptr) {
        *encodings |= s.encodings;
    }
    return *length == 0 || *length > source_length ? 1 : 0;
}

int HttpNormBoundedCopy(uint8_t* destination, const uint8_t* source, int length,
                        const uint8_t* buffer_start, const uint8_t* buffer_end) {
    if (destination == nullptr || source == nullptr || buffer_start == nullptr ||
        buffer_end == nullptr || length <= 0) {
        return 0;
    }
    if (destination < buffer_start || destination >= buffer_end ||
        length > buffer_end - destination) {
        return 0;
    }
    memcpy(destination, source, static_cast<size_t>(length));
    return 1;
}

void HttpCookieListRelease(HttpCookieNode* head) {
    HttpCookieNode* node = head->next;
    while (node != nullptr) {
        HttpCookieNode* next = node->next;
        free(node);
        node = next;
    }
    *head = HttpCookieNode{};
}

namespace {

// Appends up to `length` bytes of `source` to an output, cut to the room
// left.
void Append(uint8_t* buffer, int* used, const uint8_t* source, long length) {
    long room = HTTP_NORM_BUFFER_SIZE - *used;
    long take = length < room ? length : room;
    if (take > 0 && HttpNormBoundedCopy(buffer + *used, source, static_cast<int>(take), buffer,
                                        buffer + HTTP_NORM_BUFFER_SIZE) != 0) {
        *used += static_cast<int>(take);
    }
}

}  // namespace

int HttpNormCookies(HttpSession* session, uint8_t* header_out, int* header_length,
                    uint8_t* cookie_out, int* cookie_length, const uint8_t* header_start,
                    int header_size, HttpCookieNode* cookies) {
    if (session == nullptr || header_out == nullptr || header_length == nullptr ||
        cookie_out == nullptr || cookie_length == nullptr || header_start == nullptr ||
        cookies == nullptr) {
        return -2;
    }
    *header_length = 0;
    *cookie_length = 0;
    const uint8_t* header_end = header_start + (header_size > 0 ? header_size : 0);
    if (cookies->start != nullptr && cookies->end > header_end) {
        // The block ends inside its first cookie line: nothing to take apart.
        Append(header_out, header_length, header_start, header_end - header_start);
        HttpCookieListRelease(cookies);
        return 2;
    }
    const uint8_t* current = header_start;
    const HttpCookieNode* node = cookies->start != nullptr ? cookies : nullptr;
    while (node != nullptr && *header_length < HTTP_NORM_BUFFER_SIZE &&
           *cookie_length < HTTP_NORM_BUFFER_SIZE) {
        Append(header_out, header_length, current, node->start - current);
        Append(cookie_out, cookie_length, node->start, node->end - node->start);
        if (node->end > current) {
            current = node->end;
        }
        node = node->next;
    }
    const uint8_t* stop = node != nullptr ? node->start : header_end;
    Append(header_out, header_length, current, stop - current);
    HttpCookieListRelease(cookies);
    return 0;
}

int HttpNormalizeClient(HttpSession* session) {
    if (session == nullptr || session->server_conf == nullptr) {
        return -2;
    }
    const HttpServerConfig* conf = session->server_conf;
    HttpRequest& request = session->request;
    request.uri_encodings = 0;
    request.header_encodings = 0;
    request.cookie_encodings = 0;
    request.body_encodings = 0;
    if (request.uri_norm != nullptr) {
        int written = NormalizeInto(session, HTTP_NORM_URI, request.uri,
                                    static_cast<int>(request.uri_length), &request.uri_encodings);
        if (written > 0) {
            request.uri_norm = Buffer(HTTP_NORM_URI);
            request.uri_norm_length = static_cast<uint32_t>(written);
        } else {
            request.uri_norm = nullptr;
            request.uri_norm_length = 0;
            request.uri_encodings = 0;
        }
    }
    int header_copy = 0;
    int cookie_copy = 0;
    SplitCookies(session, request.header, &request.header_length, &request.cookies,
                 HTTP_NORM_REQUEST_HEADER_COPY, &header_copy, HTTP_NORM_REQUEST_COOKIE_COPY,
                 &cookie_copy);
    // The header to inspect: the copy, normalized on request.  (The copy
    // decides; header_norm is not set before this step.)
    if (header_copy > 0 && conf->normalize_headers != 0) {
        int written =
            NormalizeInto(session, HTTP_NORM_REQUEST_HEADER, Buffer(HTTP_NORM_REQUEST_HEADER_COPY),
                          header_copy, &request.header_encodings);
        request.header_norm = written > 0 ? Buffer(HTTP_NORM_REQUEST_HEADER) : nullptr;
        request.header_norm_length = written > 0 ? static_cast<uint32_t>(written) : 0;
        if (written <= 0) {
            request.header_encodings = 0;
        }
    } else if (header_copy > 0) {
        request.header_norm = Buffer(HTTP_NORM_REQUEST_HEADER_COPY);
        request.header_norm_length = static_cast<uint32_t>(header_copy);
    }
    if (request.cookies.start != nullptr && conf->normalize_cookies != 0) {
        int written =
            NormalizeInto(session, HTTP_NORM_REQUEST_COOKIE, Buffer(HTTP_NORM_REQUEST_COOKIE_COPY),
                          cookie_copy, &request.cookie_encodings);
        request.cookie = written > 0 ? Buffer(HTTP_NORM_REQUEST_COOKIE) : nullptr;
        request.cookie_length = written > 0 ? static_cast<uint32_t>(written) : 0;
        if (written <= 0) {
            request.cookie_encodings = 0;
        }
    } else if (cookie_copy > 0) {
        request.cookie = Buffer(HTTP_NORM_REQUEST_COOKIE_COPY);
        request.cookie_length = static_cast<uint32_t>(cookie_copy);
    }
    if (request.body_norm != nullptr) {
        int written = NormalizeInto(session, HTTP_NORM_BODY, request.body, request.body_length,
                                    &request.body_encodings, false);
        request.body_norm = written > 0 ? Buffer(HTTP_NORM_BODY) : nullptr;
        request.body_norm_length = written > 0 ? static_cast<uint32_t>(written) : 0;
        if (written <= 0) {
            request.body_encodings = 0;
        }
    }
    return 0;
}

int HttpNormalizeServer(HttpSession* session) {
    if (session == nullptr || session->server_conf == nullptr) {
        return -2;
    }
    const HttpServerConfig* conf = session->server_conf;
    HttpResponse& response = session->response;
    response.header_encodings = 0;
    response.set_cookie_encodings = 0;
    int header_copy = 0;
    int cookie_copy = 0;
    SplitCookies(session, response.raw_header, &response.raw_header_length, &response.set_cookies,
                 HTTP_NORM_RESPONSE_HEADER_COPY, &header_copy, HTTP_NORM_RESPONSE_SET_COOKIE_COPY,
                 &cookie_copy);
    if (conf->normalize_headers != 0) {
        int written = NormalizeInto(session, HTTP_NORM_RESPONSE_HEADER,
                                    Buffer(HTTP_NORM_RESPONSE_HEADER_COPY), header_copy,
                                    &response.header_encodings);
        response.resp_header = written > 0 ? Buffer(HTTP_NORM_RESPONSE_HEADER) : nullptr;
        response.resp_header_length = written > 0 ? static_cast<uint32_t>(written) : 0;
        if (written <= 0) {
            response.header_encodings = 0;
        }
    } else {
        response.resp_header = Buffer(HTTP_NORM_RESPONSE_HEADER_COPY);
        response.resp_header_length = static_cast<uint32_t>(header_copy);
    }
    if (response.set_cookies.start != nullptr && conf->normalize_cookies != 0) {
        int written = NormalizeInto(session, HTTP_NORM_RESPONSE_SET_COOKIE,
                                    Buffer(HTTP_NORM_RESPONSE_SET_COOKIE_COPY), cookie_copy,
                                    &response.set_cookie_encodings);
        response.set_cookie = written > 0 ? Buffer(HTTP_NORM_RESPONSE_SET_COOKIE) : nullptr;
        response.set_cookie_length = written > 0 ? static_cast<uint32_t>(written) : 0;
        if (written <= 0) {
            response.set_cookie_encodings = 0;
        }
    } else if (cookie_copy > 0) {
        response.set_cookie = Buffer(HTTP_NORM_RESPONSE_SET_COOKIE_COPY);
        response.set_cookie_length = static_cast<uint32_t>(cookie_copy);
    }
    return 0;
}

int HttpNormalize(HttpSession* session, int mode) {
    if (session == nullptr) {
        return -2;
    }
    if (mode == HTTP_MODE_CLIENT) {
        return HttpNormalizeClient(session);
    }
    if (mode == HTTP_MODE_SERVER) {
        return HttpNormalizeServer(session);
    }
    return 0;
}
