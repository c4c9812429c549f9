// Engine utilities (see engine_util.h).
//
// Time stamps come from capture files, which anyone can craft: the calendar
// is computed here from 64-bit seconds with floor division instead of
// through gmtime, so every value gives a date that fits its buffer.
#include "engine_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "kvutil/util_net.h"
#include "messages_alloc.h"
#include "velto_config.h"

uint32_t netmasks[NETMASK_TABLE_SIZE];
char* protocol_names[PROTOCOL_NAME_COUNT];

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int kMicrosDigits = 6;
constexpr int kYearBase = 2000;
constexpr int kYearModulo = 100;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;
// Longest parts of a node name: HOST_NAME_MAX on Linux, and more than any
// interface name the capture library hands out.
constexpr int kMaxHostNameLength = 64;
constexpr int kMaxInterfaceNameLength = 128;
constexpr int kBase64LineGroups = 18;  // 72 output characters a line

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? INT64_MAX : INT64_MIN;
    }
    return sum;
}

struct CivilDate {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};

// Proleptic Gregorian date of a day count from 1970-01-01 (any sign).
CivilDate CivilFromDays(int64_t days) {
    days += 719468;  // days from 0000-03-01 to 1970-01-01
    int64_t era = FloorDiv(days, 146097);
    int64_t day_of_era = days - era * 146097;
    int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t month_index = (5 * day_of_year + 2) / 153;  // March is 0
    CivilDate date;
    date.day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    date.month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    date.year = year_of_era + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

bool OutputFlag(uint32_t flag) {
    return current_config != nullptr && (current_config->output_flags & flag);
}

char* UpperCaseCopy(const char* text) {
    char* copy = DupStringOrDie(text);
    for (char* c = copy; *c != '\0'; c++) {
        *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
    }
    return copy;
}

}  // namespace

void InitGlobalTables() {
    for (int bits = 0; bits < NETMASK_TABLE_SIZE; bits++) {
        netmasks[bits] = PrefixToNetmask(bits);
    }
    FreeProtocolNames();
    // One pass over the protocol database, the first entry of a number
    // winning as in a lookup by number (which would open and scan the whole
    // file again for each of the 256 numbers).
    setprotoent(0);
    for (const protoent* entry = getprotoent(); entry != nullptr; entry = getprotoent()) {
        auto number = static_cast<size_t>(entry->p_proto);
        if (number < PROTOCOL_NAME_COUNT && protocol_names[number] == nullptr &&
            entry->p_name != nullptr) {
            protocol_names[number] = UpperCaseCopy(entry->p_name);
        }
    }
    endprotoent();
    for (size_t number = 0; number < PROTOCOL_NAME_COUNT; number++) {
        if (protocol_names[number] == nullptr) {
            char name[sizeof "PROTO:255"];
            BoundedPrintf(name, sizeof name, "PROTO:%03d", static_cast<int>(number));
            protocol_names[number] = DupStringOrDie(name);
        }
    }
}

void FreeProtocolNames() {
    for (auto& name : protocol_names) {
        free(name);
        name = nullptr;
    }
}

int OpenRegularFileForReading(const char* path, const char** reason) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *reason = strerror(errno);
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        *reason = "not a regular file";
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void FormatPacketTimestamp(const struct timeval* time, char* buffer, size_t size) {
    struct timeval now;
    if (time == nullptr) {
        gettimeofday(&now, nullptr);
        time = &now;
    }
    // Whole seconds hiding in the microsecond field move out first; sums
    // that leave the 64-bit range stop at its end rather than wrap.
    int64_t carried = FloorDiv(time->tv_usec, kMicrosPerSecond);
    int64_t micros = (time->tv_usec % kMicrosPerSecond + kMicrosPerSecond) % kMicrosPerSecond;
    int64_t seconds = SaturatingAdd(static_cast<int64_t>(time->tv_sec), carried);
    if (!OutputFlag(OUTPUT_FLAG_USE_UTC) && current_config != nullptr) {
        seconds = SaturatingAdd(seconds, current_config->local_time_zone_seconds);
    }
    int64_t days = FloorDiv(seconds, kSecondsPerDay);
    int64_t in_day = (seconds % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay;
    CivilDate date = CivilFromDays(days);
    int hour = static_cast<int>(in_day / kSecondsPerHour);
    int minute = static_cast<int>(in_day % kSecondsPerHour / kSecondsPerMinute);
    int second = static_cast<int>(in_day % kSecondsPerMinute);
    // "MM/DD[/YY]-hh:mm:ss.uuuuuu ", written digit by digit: this runs for
    // every alert line.
    char text[TIMESTAMP_BUFFER_SIZE];
    char* at = WriteZeroPadded(text, static_cast<uint32_t>(date.month), 2);
    *at++ = '/';
    at = WriteZeroPadded(at, static_cast<uint32_t>(date.day), 2);
    if (OutputFlag(OUTPUT_FLAG_INCLUDE_YEAR)) {
        // Two digits always: years outside 2000-2099 wrap instead of widening.
        int64_t year = ((date.year - kYearBase) % kYearModulo + kYearModulo) % kYearModulo;
        *at++ = '/';
        at = WriteZeroPadded(at, static_cast<uint32_t>(year), 2);
    }
    *at++ = '-';
    at = WriteZeroPadded(at, static_cast<uint32_t>(hour), 2);
    *at++ = ':';
    at = WriteZeroPadded(at, static_cast<uint32_t>(minute), 2);
    *at++ = ':';
    at = WriteZeroPadded(at, static_cast<uint32_t>(second), 2);
    *at++ = '.';
    at = WriteZeroPadded(at, static_cast<uint32_t>(micros), kMicrosDigits);
    *at++ = ' ';
    *at = '\0';
    BoundedStrcpy(buffer, text, size);
}

char* FormatTimestampIso(const struct timeval* time, int hour_offset) {
    char* text = static_cast<char*>(ZeroAlloc(ISO_TIMESTAMP_SIZE));
    time_t seconds = time->tv_sec;
    struct tm parts;
    bool utc = OutputFlag(OUTPUT_FLAG_USE_UTC);
    if ((utc ? gmtime_r(&seconds, &parts) : localtime_r(&seconds, &parts)) == nullptr) {
        memset(&parts, 0, sizeof parts);
    }
    int millis = static_cast<int>(time->tv_usec / 1000);
    if (utc) {
        BoundedPrintf(text, ISO_TIMESTAMP_SIZE, "%04i-%02i-%02i %02i:%02i:%02i.%03i",
                      1900 + parts.tm_year, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                      parts.tm_min, parts.tm_sec, millis);
    } else {
        BoundedPrintf(text, ISO_TIMESTAMP_SIZE, "%04i-%02i-%02i %02i:%02i:%02i.%03i+%03i",
                      1900 + parts.tm_year, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                      parts.tm_min, parts.tm_sec, millis, hour_offset);
    }
    return text;
}

char* CurrentTimestampIso() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return FormatTimestampIso(&now, LocalTimeZoneHours());
}

int LocalTimeZoneHours() {
    return LocalTimeZoneSeconds(0) / kSecondsPerHour;
}

int LocalTimeZoneSeconds(time_t t) {
    if (t == 0) {
        t = ::time(nullptr);
    }
    struct tm local;
    struct tm utc;
    localtime_r(&t, &local);
    gmtime_r(&t, &utc);
    int days =
        local.tm_year == utc.tm_year ? local.tm_yday - utc.tm_yday : local.tm_year - utc.tm_year;
    return (local.tm_min - utc.tm_min) * kSecondsPerMinute +
           (local.tm_hour - utc.tm_hour) * kSecondsPerHour +
           days * static_cast<int>(kSecondsPerDay);
}

const char* HostNameFromEnv() {
    const char* name = getenv("HOSTNAME");
    if (name == nullptr) {
        name = getenv("HOST");
    }
    return name != nullptr ? name : "unknown";
}

char* InterfaceIpAddress(const char* interface) {
    if (interface == nullptr) {
        return DupStringOrDie("unknown");
    }
    int socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (socket_fd < 0) {
        ReportFatal("Problem establishing socket to find IP address for interface: %s\n",
                    interface);
    }
    struct ifreq request;
    memset(&request, 0, sizeof request);
    BoundedStrcpy(request.ifr_name, interface, sizeof request.ifr_name);
    int result = ioctl(socket_fd, SIOCGIFADDR, &request);
    close(socket_fd);
    if (result < 0 || request.ifr_addr.sa_family != AF_INET) {
        return nullptr;
    }
    sockaddr_in address;
    memcpy(&address, &request.ifr_addr, sizeof address);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
        return nullptr;
    }
    return DupStringOrDie(text);
}

char* NodeUniqueName(const char* interface) {
    if (interface == nullptr) {
        ReportInfo("Interface is NULL. Name may not be unique for the host\n");
    }
    char* address = InterfaceIpAddress(interface);
    if (address == nullptr || strcmp(address, "unknown") == 0) {
        free(address);
        char node_name[NODE_NAME_SIZE];
        BoundedPrintf(node_name, sizeof node_name, "%.*s:%.*s\n", kMaxHostNameLength,
                      HostNameFromEnv(), kMaxInterfaceNameLength,
                      interface != nullptr ? interface : "");
        address = DupStringOrDie(node_name);
    }
    if (current_config != nullptr && (current_config->logging_flags & LOGGING_FLAG_VERBOSE)) {
        ReportInfo("Node unique name is: %s\n", address);
    }
    return address;
}

const char* ObfuscatedIpToText(uint32_t address) {
    static char buffers[2][ADDRESS_TEXT_SIZE];
    static int toggle = 0;
    toggle ^= 1;
    char* text = buffers[toggle];
    memset(text, 0, ADDRESS_TEXT_SIZE);
    if (address == 0) {
        return text;
    }
    const VeltoConfig* config = current_config;
    if (config == nullptr || config->obfuscation_net == 0) {
        BoundedStrcpy(text, "xxx.xxx.xxx.xxx", ADDRESS_TEXT_SIZE);
        return text;
    }
    if (config->homenet == 0 || (address & config->homenet_mask) == config->homenet) {
        address = config->obfuscation_net | (address & config->obfuscation_mask);
    }
    in_addr value;
    value.s_addr = address;
    inet_ntop(AF_INET, &value, text, ADDRESS_TEXT_SIZE);
    return text;
}

namespace {

bool InsideHomeNetwork(uint32_t address) {
    return (address & current_config->homenet_mask) == current_config->homenet;
}

}  // namespace

uint32_t ConversationHost(const Packet* packet) {
    const uint32_t source = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
    const uint32_t destination = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    const bool source_inside = InsideHomeNetwork(source);
    if (source_inside != InsideHomeNetwork(destination)) {
        return source_inside ? destination : source;
    }
    return packet->destination_port > packet->source_port ? destination : source;
}

char* BytesToHex(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    char* text = static_cast<char*>(ZeroAlloc(length * 2 + 1));
    for (size_t i = 0; i < length; i++) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return text;
}

char* Base64Encode(const uint8_t* bytes, size_t length) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t groups = (length + 2) / 3;
    char* text = static_cast<char*>(ZeroAlloc(groups * 4 + groups / kBase64LineGroups + 1));
    char* out = text;
    for (size_t group = 0; group < groups; group++) {
        size_t start = group * 3;
        size_t left = length - start;
        uint32_t value = static_cast<uint32_t>(bytes[start]) << 16;
        if (left > 1) {
            value |= static_cast<uint32_t>(bytes[start + 1]) << 8;
        }
        if (left > 2) {
            value |= bytes[start + 2];
        }
        *out++ = kAlphabet[(value >> 18) & 0x3F];
        *out++ = kAlphabet[(value >> 12) & 0x3F];
        *out++ = left > 1 ? kAlphabet[(value >> 6) & 0x3F] : '=';
        *out++ = left > 2 ? kAlphabet[value & 0x3F] : '=';
        bool padded = left < 3;
        if ((group + 1) % kBase64LineGroups == 0 && !padded) {
            *out++ = '\n';
        }
    }
    *out = '\0';
    return text;
}

char* ascii(const char* text, size_t length) {
    // Worst case: every byte becomes "&amp;".
    char* result = static_cast<char*>(calloc(1, length * 5 + 1));
    if (result == nullptr) {
        ReportInfo("ascii(): Out of memory: %s\n", strerror(errno));
        return nullptr;
    }
    char* out = result;
    for (size_t i = 0; i < length; i++) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        const char* escape = byte == '<'   ? "&lt;"
                             : byte == '&' ? "&amp;"
                             : byte == '>' ? "&gt;"
                                           : nullptr;
        if (escape != nullptr) {
            size_t escape_length = strlen(escape);
            memcpy(out, escape, escape_length);
            out += escape_length;
        } else {
            *out++ = (byte < 0x20 || byte > 0x7E) ? '.' : static_cast<char>(byte);
        }
    }
    *out = '\0';
    return result;
}

const char* FindSubstringNoCase(const char* text, const char* needle) {
    if (text == nullptr || *text == '\0' || needle == nullptr) {
        return nullptr;
    }
    if (*needle == '\0') {
        return text;
    }
    size_t needle_length = strlen(needle);
    for (const char* cursor = text; *cursor != '\0'; cursor++) {
        if (strncasecmp(cursor, needle, needle_length) == 0) {
            return cursor;
        }
    }
    return nullptr;
}

const char* FindSubstringBounded(const char* text, size_t n, const char* needle) {
    if (text == nullptr || needle == nullptr || *text == '\0' || n == 0) {
        return nullptr;
    }
    if (*needle == '\0') {
        return text;
    }
    size_t needle_length = strlen(needle);
    for (size_t start = 0; start + needle_length <= n && text[start] != '\0'; start++) {
        // strncmp stops at the text's own terminator, so nothing past it is read.
        if (strncmp(text + start, needle, needle_length) == 0) {
            return text + start;
        }
    }
    return nullptr;
}

const char* FindAnyCharBounded(const char* text, size_t n, const char* set) {
    if (text == nullptr || set == nullptr || *text == '\0' || n == 0) {
        return nullptr;
    }
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '\0' || strchr(set, text[i]) != nullptr) {
            return text + i;
        }
    }
    return nullptr;
}
