// TCP configuration (see velto_stream5_tcp.h): the `stream5_tcp` options,
// one policy per line with its per-port flush table, the report printed for
// each policy, the lookup of a host's policy by address, the configuration
// check, and the flush-point lists the ports and trackers draw from.
//
// A new policy starts as a copy of the per-port template (every port
// Ignore); `ports` and the default ports then deal Footprint entries, each
// with the next size of the policy's flush-point list.  The lists are made
// on first use: 192 everywhere under -H, the static sizes with
// `use_static_footprint_sizes`, else random sizes seeded from the system's
// random source, so that stream boundaries cannot be predicted from the
// start time.  The per-packet road reads only the resolved records.
#include "preprocessors/Stream5/velto_stream5_tcp.h"

#include <pcap/pcap.h>
#include <strings.h>
#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "addrlist.h"
#include "decode.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "policy.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/stream_size.h"
#include "str_search.h"
#include "velto_config.h"

Packet* tcp_rebuilt_packet = nullptr;
uint8_t* tcp_rebuilt_buffer = nullptr;

namespace {

// ---- The options of a stream5_tcp line ----

// One item of the line: at most three words, the last keeping the rest.
struct TcpItem {
    char** words;
    int count;
};

// What an item may change beyond its policy: the direction `ports` chose,
// whether a port list replaced the default ports, whether bind_to came.
struct LineState {
    bool client_direction = true;
    bool server_direction = false;
    bool ports_listed = false;
    bool bound = false;
};

using TcpOptionFn = void (*)(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);

struct TcpOption {
    const char* keyword;
    TcpOptionFn apply;
};

void SetTimeout(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void ReportMinTtl(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetOverlapLimit(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetDetectAnomalies(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetOsPolicy(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetRequire3whs(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetBindTo(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetMaxWindow(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetStaticFlushpoints(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetNoLargePackets(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetCheckHijacking(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetIgnoreAny(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetNoAsyncReassembly(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetMaxQueuedBytes(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetMaxQueuedSegs(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetSmallSegments(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);
void SetPorts(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line);

constexpr TcpOption kTcpOptions[] = {
    {.keyword = "timeout", .apply = SetTimeout},
    {.keyword = "min_ttl", .apply = ReportMinTtl},
    {.keyword = "overlap_limit", .apply = SetOverlapLimit},
    {.keyword = "detect_anomalies", .apply = SetDetectAnomalies},
    {.keyword = "policy", .apply = SetOsPolicy},
    {.keyword = "require_3whs", .apply = SetRequire3whs},
    {.keyword = "bind_to", .apply = SetBindTo},
    {.keyword = "max_window", .apply = SetMaxWindow},
    {.keyword = "use_static_footprint_sizes", .apply = SetStaticFlushpoints},
    {.keyword = "dont_store_large_packets", .apply = SetNoLargePackets},
    {.keyword = "check_session_hijacking", .apply = SetCheckHijacking},
    {.keyword = "ignore_any_rules", .apply = SetIgnoreAny},
    {.keyword = "dont_reassemble_async", .apply = SetNoAsyncReassembly},
    {.keyword = "max_queued_bytes", .apply = SetMaxQueuedBytes},
    {.keyword = "max_queued_segs", .apply = SetMaxQueuedSegs},
    {.keyword = "small_segments", .apply = SetSmallSegments},
    {.keyword = "ports", .apply = SetPorts},
};

// The `policy` names and the names the report prints, by value.
struct OsPolicyName {
    const char* keyword;
    uint16_t value;
};

constexpr OsPolicyName kOsPolicyNames[] = {
    {.keyword = "first", .value = STREAM_POLICY_FIRST},
    {.keyword = "linux", .value = STREAM_POLICY_LINUX},
    {.keyword = "bsd", .value = STREAM_POLICY_BSD},
    {.keyword = "old-linux", .value = STREAM_POLICY_OLD_LINUX},
    {.keyword = "last", .value = STREAM_POLICY_LAST},
    {.keyword = "windows", .value = STREAM_POLICY_WINDOWS},
    {.keyword = "solaris", .value = STREAM_POLICY_SOLARIS},
    {.keyword = "hpux", .value = STREAM_POLICY_HPUX11},
    {.keyword = "hpux11", .value = STREAM_POLICY_HPUX11},
    {.keyword = "irix", .value = STREAM_POLICY_IRIX},
    {.keyword = "macos", .value = STREAM_POLICY_MACOS},
    {.keyword = "grannysmith", .value = STREAM_POLICY_MACOS},
    {.keyword = "hpux10", .value = STREAM_POLICY_HPUX10},
    {.keyword = "vista", .value = STREAM_POLICY_VISTA},
    {.keyword = "win2003", .value = STREAM_POLICY_WINDOWS2K3},
    {.keyword = "win2k3", .value = STREAM_POLICY_WINDOWS2K3},
};

constexpr const char* kPolicyPrintNames[STREAM_POLICY_COUNT + 1] = {
    "no policy!", "FIRST",  "LINUX", "BSD",   "OLD LINUX", "LAST",          "WINDOWS",
    "SOLARIS",    "HPUX11", "IRIX",  "MACOS", "HPUX10",    "WINDOWS VISTA", "WINDOWS 2003",
};

constexpr const char* kFlushPolicyNames[] = {
    "None", "Footprint", "Logical", "Response", "Sliding Window", "Consumed", "Ignore",
};

// Ports reassembled in the client direction unless a line lists its own.
constexpr uint16_t kDefaultPorts[] = {21,  23,  25,  42,  53,  80,  110,  111,  135,  136,
                                      137, 139, 143, 445, 513, 514, 1433, 1521, 2401, 3306};

// Flush points of `use_static_footprint_sizes`, in list order.
constexpr uint32_t kStaticFlushPoints[STREAM5_FLUSH_POINTS] = {
    128, 217, 189, 130, 240, 221, 134, 129, 250, 232, 141, 131, 144, 177, 201, 130,
    230, 190, 177, 142, 130, 200, 173, 129, 250, 244, 174, 151, 201, 190, 180, 198,
    220, 201, 142, 185, 219, 129, 194, 140, 145, 191, 197, 183, 199, 220, 231, 245,
    233, 135, 143, 158, 174, 194, 200, 180, 201, 142, 153, 187, 173, 199, 143, 201,
};
// Random flush points lie in [base, base + range); -H makes every one this.
constexpr uint32_t kFlushPointRange = 128;
constexpr uint32_t kFlushPointBase = 128;
constexpr uint32_t kDeterministicFlushPoint = 192;
// The seed of the flush points under -H is the start time plus this.
constexpr time_t kSeedOffset = 80;

constexpr int kItemWords = 3;
constexpr int kMaxPrintedPorts = 20;
constexpr uint32_t kMaxPort = 65535;

// The rebuilt-packet template: one buffer, its parts at fixed offsets
// (velto_stream5_tcp.h), the capture header first.
static_assert(sizeof(pcap_pkthdr) == STREAM5_REBUILT_VLAN_FRAME_OFFSET);
constexpr size_t kEthernetTypeOffset = 12;
constexpr uint16_t kEthernetTypeIpv4 = 0x0800;
constexpr uint8_t kIpv4VersionAndLength = 0x45;
constexpr size_t kIpv4TosOffset = 1;
constexpr uint8_t kRebuiltTos = 0x10;
constexpr uint8_t kRebuiltTtl = 240;
constexpr uint8_t kTcpDataOffsetFiveWords = 0x50;
constexpr uint8_t kTcpFlagsPshAck = 0x18;

// The template every new policy's flush table starts from.
Stream5PortFlush port_template[STREAM5_TCP_PORTS];

[[noreturn]] void FatalAtLine(const char* format) {
    ReportFatal(format, parse_file_name, parse_file_line);
}

// More than `words` words in the item: a comma is missing.
void CommaCheck(const TcpItem& item, int words) {
    if (item.count > words) {
        FatalAtLine("%s(%d) => Invalid Stream5 TCP Policy option.  Missing comma?\n");
    }
}

bool DeterministicRun() {
    return current_config != nullptr && (current_config->run_flags & RUN_FLAG_STATIC_HASH) != 0;
}

// The whole word is decimal digits.
bool AllDigits(const char* word) {
    if (*word == '\0') {
        return false;
    }
    for (; *word != '\0'; word++) {
        if (isdigit(static_cast<unsigned char>(*word)) == 0) {
            return false;
        }
    }
    return true;
}

// A number through Stream5TcpParseLong: fatal with `not_integer` when the
// word is missing, has no digit or overflows.
long ReadLong(const TcpItem& item, const char* not_integer) {
    if (item.count < 2) {
        FatalAtLine(not_integer);
    }
    char* end = nullptr;
    long value = Stream5TcpParseLong(item.words[1], &end);
    if (end == item.words[1] || errno == ERANGE) {
        FatalAtLine(not_integer);
    }
    return value;
}

// An unsigned number of at most 32 bits: false for a word without digits
// or one that overflows.
bool ReadUnsigned(const char* word, unsigned long* value) {
    char* end = nullptr;
    errno = 0;
    *value = strtoul(word, &end, 10);
    return end != word && errno != ERANGE && *value <= UINT32_MAX;
}

void SetTimeout(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    const char* not_integer =
        "%s(%d) => Invalid timeout in config file.  Integer parameter required.\n";
    if (item.count < 2) {
        FatalAtLine(not_integer);
    }
    char* end = nullptr;
    unsigned long value = strtoul(item.words[1], &end, 10);
    if (end == item.words[1]) {
        FatalAtLine(not_integer);
    }
    if (value < STREAM5_TCP_MIN_TIMEOUT || value > STREAM5_TCP_MAX_TIMEOUT) {
        ReportFatal("%s(%d) => Invalid timeout in config file.  Must be between %d and %d\n",
                    parse_file_name, parse_file_line, static_cast<int>(STREAM5_TCP_MIN_TIMEOUT),
                    static_cast<int>(STREAM5_TCP_MAX_TIMEOUT));
    }
    CommaCheck(item, 2);
    policy->timeout = static_cast<uint32_t>(value);
}

void ReportMinTtl(Stream5TcpPolicy*, const TcpItem&, LineState*) {
    ReportInfo("%s(%d) => stream5 min_ttl is deprecated. Use config min_ttl instead.\n",
               parse_file_name, parse_file_line);
}

void SetOverlapLimit(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    const char* not_integer =
        "%s(%d) => Invalid overlap limit in config file.Integer parameter required\n";
    if (item.count < 2) {
        FatalAtLine(not_integer);
    }
    char* end = nullptr;
    errno = 0;
    long value = strtol(item.words[1], &end, 10);
    if (end == item.words[1]) {
        FatalAtLine(not_integer);
    }
    if (errno == ERANGE) {
        value = -1;
    }
    if (value < 0 || value > long{STREAM5_TCP_MAX_OVERLAP_LIMIT}) {
        ReportFatal("%s(%d) => Invalid overlap limit in config file.  Must be between %d and %d\n",
                    parse_file_name, parse_file_line, 0,
                    static_cast<int>(STREAM5_TCP_MAX_OVERLAP_LIMIT));
    }
    CommaCheck(item, 2);
    policy->overlap_limit = static_cast<uint32_t>(value);
}

void SetDetectAnomalies(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    CommaCheck(item, 1);
    policy->flags |= STREAM5_TCP_DETECT_ANOMALIES;
}

// A `policy` without a name is refused like an unknown name.
void SetOsPolicy(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    const char* name = item.count >= 2 ? item.words[1] : "";
    const OsPolicyName* found = nullptr;
    for (const OsPolicyName& entry : kOsPolicyNames) {
        if (strcasecmp(entry.keyword, name) == 0) {
            found = &entry;
            break;
        }
    }
    if (found == nullptr) {
        ReportFatal("%s(%d) => Bad policy name \"%s\"\n", parse_file_name, parse_file_line, name);
    }
    CommaCheck(item, 2);
    policy->os_policy = found->value;
    policy->reassembly_policy = found->value;
}

void SetRequire3whs(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    policy->flags |= STREAM5_TCP_REQUIRE_3WHS;
    if (item.count >= 2) {
        unsigned long value = 0;
        if (!AllDigits(item.words[1]) || !ReadUnsigned(item.words[1], &value)) {
            FatalAtLine(
                "%s(%d) => Invalid 3Way Handshake allowable.  Integer parameter required.\n");
        }
        if (value > STREAM5_TCP_MAX_HANDSHAKE_TIMEOUT) {
            ReportFatal(
                "%s(%d) => Invalid handshake timeout in config file.  Must be between %d and %d\n",
                parse_file_name, parse_file_line, 0,
                static_cast<int>(STREAM5_TCP_MAX_HANDSHAKE_TIMEOUT));
        }
        policy->handshake_timeout = static_cast<uint32_t>(value);
    }
    CommaCheck(item, 2);
}

// A second bind_to in one line would leave the first list unreachable.
void SetBindTo(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line) {
    if (item.count < 2) {
        FatalAtLine(
            "%s(%d) => Invalid Stream5 TCP Policy option - \"bind_to\" option requires an argument.\n");
    }
    if (strchr(item.words[1], '[') != nullptr) {
        FatalAtLine("%s(%d) => Invalid Stream5 TCP Policy option.  IP lists are not allowed.\n");
    }
    CommaCheck(item, 2);
    if (line->bound) {
        FatalAtLine("%s(%d) => Invalid Stream5 TCP policy option\n");
    }
    line->bound = true;
    policy->bind_to = IpAddrListNew(item.words[1]);
}

void SetMaxWindow(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    long value =
        ReadLong(item, "%s(%d) => Invalid Max Window size.  Integer parameter required.\n");
    CommaCheck(item, 2);
    if (static_cast<unsigned long>(value) > STREAM5_TCP_MAX_WINDOW) {
        ReportFatal("%s(%d) => Invalid Max Window size.  Must be between %d and %d\n",
                    parse_file_name, parse_file_line, 0, static_cast<int>(STREAM5_TCP_MAX_WINDOW));
    }
    policy->max_window = static_cast<uint32_t>(value);
}

// Points already dealt stay; later ones come from the static sizes unless
// the list was made before.
void SetStaticFlushpoints(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    CommaCheck(item, 1);
    policy->flags |= STREAM5_TCP_STATIC_FLUSHPOINTS;
    Stream5TcpMakeFlushPoints(&policy->flush_points, true);
}

void SetNoLargePackets(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    CommaCheck(item, 1);
    policy->flags |= STREAM5_TCP_NO_LARGE_PACKETS;
}

void SetCheckHijacking(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    CommaCheck(item, 1);
    policy->flags |= STREAM5_TCP_CHECK_HIJACKING;
}

void SetIgnoreAny(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    CommaCheck(item, 1);
    policy->flags |= STREAM5_TCP_IGNORE_ANY;
}

void SetNoAsyncReassembly(Stream5TcpPolicy* policy, const TcpItem&, LineState*) {
    policy->flags |= STREAM5_TCP_NO_ASYNC_REASSEMBLY;
}

// max_queued_bytes and max_queued_segs: 0 (no limit) or `minimum` to the
// limit, with the one message both options have always shown.
uint32_t ReadQueueLimit(const TcpItem& item, uint32_t minimum) {
    long value =
        ReadLong(item, "%s(%d) => Invalid Max Queued Bytes.  Integer parameter required.\n");
    CommaCheck(item, 2);
    if (value != 0 && (value < long{minimum} || value > long{STREAM5_TCP_MAX_QUEUED_LIMIT})) {
        ReportFatal(
            "%s(%d) => Invalid Max Queued Bytes.  Must be 0 (disabled) or between %d and %d\n",
            parse_file_name, parse_file_line, static_cast<int>(minimum),
            static_cast<int>(STREAM5_TCP_MAX_QUEUED_LIMIT));
    }
    return static_cast<uint32_t>(value);
}

void SetMaxQueuedBytes(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    policy->max_queued_bytes = ReadQueueLimit(item, STREAM5_TCP_MIN_MAX_QUEUED_BYTES);
}

void SetMaxQueuedSegs(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    policy->max_queued_segs = ReadQueueLimit(item, STREAM5_TCP_MIN_MAX_QUEUED_SEGS);
}

[[noreturn]] void SmallSegmentsSyntax() {
    FatalAtLine(
        "%s(%d) => Insufficient parameters to small segments configuration.  Syntax is: <number> bytes <number> ignore_ports p1 p2, with ignore_ports being an optional parameter\n");
}

void SetSmallSegmentIgnorePorts(Stream5TcpPolicy* policy, char** words, int count) {
    for (int i = 3; i < count; i++) {
        char* end = nullptr;
        long port = strtol(words[i], &end, 10);
        if (end == words[i]) {
            FatalAtLine(
                "%s(%d) => Invalid Port for small segments ignore_ports parameter.  Integer parameter required.\n");
        }
        if (port < 0 || port > long{kMaxPort}) {
            ReportFatal(
                "%s(%d) => Invalid port %d for small segments ignore_ports parameter, must be between 0 and %d, inclusive\n",
                parse_file_name, parse_file_line, static_cast<int>(port),
                static_cast<int>(kMaxPort));
        }
        policy->small_seg_ignore[port / 8] |= static_cast<uint8_t>(1u << (port % 8));
    }
}

// small_segments N bytes M [ignore_ports P...].
void SetSmallSegments(Stream5TcpPolicy* policy, const TcpItem& item, LineState*) {
    if (item.count < 3) {
        SmallSegmentsSyntax();
    }
    unsigned long count = 0;
    if (!ReadUnsigned(item.words[1], &count)) {
        FatalAtLine("%s(%d) => Invalid Small Segment number.  Integer parameter required.\n");
    }
    if (count > STREAM5_TCP_MAX_SMALL_SEGMENTS) {
        ReportFatal(
            "%s(%d) => Invalid Small Segments.  Must be integer between %d and %d, inclusive\n",
            parse_file_name, parse_file_line, 0, static_cast<int>(STREAM5_TCP_MAX_SMALL_SEGMENTS));
    }
    int word_count = 0;
    char** words = str_split(item.words[2], " \t", 0, &word_count, 0);
    if (word_count < 2 || strcasecmp(words[0], "bytes") != 0 ||
        (word_count >= 3 && strcasecmp(words[2], "ignore_ports") != 0) || word_count == 3) {
        SmallSegmentsSyntax();
    }
    unsigned long bytes = 0;
    if (!ReadUnsigned(words[1], &bytes)) {
        FatalAtLine("%s(%d) => Invalid Small Segment bytes.  Integer parameter required.\n");
    }
    if (bytes > STREAM5_TCP_MAX_SMALL_SEGMENTS) {
        ReportFatal(
            "%s(%d) => Invalid Small Segments bytes.  Must be integer between %d and %d, inclusive\n",
            parse_file_name, parse_file_line, 0, static_cast<int>(STREAM5_TCP_MAX_SMALL_SEGMENTS));
    }
    SetSmallSegmentIgnorePorts(policy, words, word_count);
    str_split_free(&words, word_count);
    policy->small_seg_count = static_cast<uint32_t>(count);
    policy->small_seg_bytes = static_cast<uint32_t>(bytes);
}

// Deals the port's entries of the chosen directions, client before server.
void DealPort(Stream5TcpPolicy* policy, const LineState& line, uint32_t port, uint8_t flush) {
    Stream5PortFlush& entry = policy->flush_config[port];
    if (line.client_direction) {
        Stream5TcpAssignFlushPolicy(&entry.client, &policy->flush_points, flush);
    }
    if (line.server_direction) {
        Stream5TcpAssignFlushPolicy(&entry.server, &policy->flush_points, flush);
    }
}

void DealPortList(Stream5TcpPolicy* policy, const LineState& line, const char* list) {
    int count = 0;
    char** ports = str_split(list, " \t", 0, &count, 0);
    for (int i = 0; i < count; i++) {
        char* end = nullptr;
        long port = strtol(ports[i], &end, 10);
        if (end == ports[i] || *end != '\0') {
            FatalAtLine("%s(%d) => Invalid Port list.  Integer parameter required.\n");
        }
        if (port < 0 || port > long{kMaxPort}) {
            ReportFatal("%s(%d) => Invalid port %d, must be between 0 and %d, inclusive\n",
                        parse_file_name, parse_file_line, static_cast<int>(port),
                        static_cast<int>(kMaxPort));
        }
        DealPort(policy, line, static_cast<uint32_t>(port), STREAM_FLPOLICY_FOOTPRINT);
    }
    str_split_free(&ports, count);
}

// ports DIR [LIST]: the direction stays in force for the rest of the line.
void SetPorts(Stream5TcpPolicy* policy, const TcpItem& item, LineState* line) {
    if (item.count < 2) {
        FatalAtLine(
            "%s(%d) => Invalid Stream5 TCP Policy option - \"ports\" option requires a direction.\n");
    }
    const char* direction = item.words[1];
    line->client_direction = strcasecmp(direction, "server") != 0;
    line->server_direction = strcasecmp(direction, "client") != 0;
    if (item.count < 3) {
        return;
    }
    Stream5TcpMakeFlushPoints(&policy->flush_points,
                              (policy->flags & STREAM5_TCP_STATIC_FLUSHPOINTS) != 0);
    line->ports_listed = true;
    const char* list = item.words[2];
    if (strcasecmp(list, "all") == 0 || strcasecmp(list, "none") == 0) {
        uint8_t flush =
            strcasecmp(list, "all") == 0 ? STREAM_FLPOLICY_FOOTPRINT : STREAM_FLPOLICY_IGNORE;
        for (uint32_t port = 0; port < STREAM5_TCP_PORTS; port++) {
            DealPort(policy, *line, port, flush);
        }
        return;
    }
    DealPortList(policy, *line, list);
}

const TcpOption* FindTcpOption(const char* keyword) {
    for (const TcpOption& option : kTcpOptions) {
        if (strcasecmp(option.keyword, keyword) == 0) {
            return &option;
        }
    }
    return nullptr;
}

Stream5TcpPolicy* NewPolicy() {
    auto* policy = static_cast<Stream5TcpPolicy*>(ZeroAlloc(sizeof(Stream5TcpPolicy)));
    policy->os_policy = STREAM_POLICY_BSD;
    policy->reassembly_policy = STREAM_POLICY_BSD;
    policy->timeout = STREAM5_TCP_DEFAULT_TIMEOUT;
    memcpy(policy->flush_config, port_template, sizeof port_template);
    policy->max_queued_bytes = STREAM5_TCP_DEFAULT_MAX_QUEUED_BYTES;
    policy->max_queued_segs = STREAM5_TCP_DEFAULT_MAX_QUEUED_SEGS;
    return policy;
}

void ParseItems(Stream5TcpPolicy* policy, const char* args, LineState* line) {
    int item_count = 0;
    char** items = str_split(args, ",", 0, &item_count, 0);
    for (int i = 0; i < item_count; i++) {
        TcpItem item = {nullptr, 0};
        item.words = str_split(items[i], " \t", kItemWords, &item.count, 0);
        if (item.count == 0) {
            FatalAtLine("%s(%d) => Missing parameter in Stream5 TCP config.\n");
        }
        const TcpOption* option = FindTcpOption(item.words[0]);
        if (option == nullptr) {
            FatalAtLine("%s(%d) => Invalid Stream5 TCP policy option\n");
        }
        option->apply(policy, item, line);
        str_split_free(&item.words, item.count);
    }
    str_split_free(&items, item_count);
}

void AppendPolicy(Stream5TcpConfig* config, Stream5TcpPolicy* policy) {
    size_t bytes = sizeof(Stream5TcpPolicy*) * (config->num_policies + 1u);
    auto** list = static_cast<Stream5TcpPolicy**>(realloc(config->policy_list, bytes));
    if (list == nullptr) {
        ReportFatal("Unable to allocate memory!  (%lu requested)\n",
                    static_cast<unsigned long>(bytes));
    }
    list[config->num_policies++] = policy;
    config->policy_list = list;
}

const char* FlushPolicyName(uint8_t flush_policy) {
    return flush_policy < sizeof kFlushPolicyNames / sizeof kFlushPolicyNames[0]
               ? kFlushPolicyNames[flush_policy]
               : "";
}

void PrintOptions(const Stream5TcpPolicy* policy) {
    const uint16_t flags = policy->flags;
    if (flags == 0) {
        return;
    }
    ReportInfo("    Options:\n");
    if ((flags & STREAM5_TCP_REQUIRE_3WHS) != 0) {
        ReportInfo("        Require 3-Way Handshake: YES\n");
        if (policy->handshake_timeout != 0) {
            ReportInfo("        3-Way Handshake Timeout: %d\n",
                       static_cast<int>(policy->handshake_timeout));
        }
    }
    struct FlagLine {
        uint16_t flag;
        const char* text;
    };
    constexpr FlagLine kFlagLines[] = {
        {STREAM5_TCP_DETECT_ANOMALIES, "        Detect Anomalies: YES\n"},
        {STREAM5_TCP_STATIC_FLUSHPOINTS, "        Static Flushpoint Sizes: YES\n"},
        {STREAM5_TCP_NO_LARGE_PACKETS, "        Don't Queue Large Packets for Reassembly: YES\n"},
        {STREAM5_TCP_CHECK_HIJACKING, "        Check for TCP Session Hijacking: YES\n"},
        {STREAM5_TCP_IGNORE_ANY, "        Ignore Any -> Any Rules: YES\n"},
        {STREAM5_TCP_NO_ASYNC_REASSEMBLY,
         "        Don't queue packets on one-sided sessions: YES\n"},
    };
    for (const FlagLine& line : kFlagLines) {
        if ((flags & line.flag) != 0) {
            ReportInfo("%s", line.text);
        }
    }
}

void PrintReassemblyPorts(const Stream5TcpPolicy* policy) {
    ReportInfo("    Reassembly Ports:\n");
    int printed = 0;
    for (uint32_t port = 0; port < STREAM5_TCP_PORTS && printed < kMaxPrintedPorts; port++) {
        const Stream5PortFlush& entry = policy->flush_config[port];
        const bool client = entry.client.flush_policy != STREAM_FLPOLICY_IGNORE;
        const bool server = entry.server.flush_policy != STREAM_FLPOLICY_IGNORE;
        if (!client && !server) {
            continue;
        }
        char client_text[32] = "";
        char server_text[32] = "";
        if (client) {
            BoundedPrintf(client_text, sizeof client_text, "client (%s)",
                          FlushPolicyName(entry.client.flush_policy));
        }
        if (server) {
            BoundedPrintf(server_text, sizeof server_text, "server (%s)",
                          FlushPolicyName(entry.server.flush_policy));
        }
        ReportInfo("      %d %s %s\n", static_cast<int>(port), client_text, server_text);
        printed++;
    }
}

// The zeroed template with its fixed header fields; allocation failure is
// fatal.
void Stream5InitPacket() {
    tcp_rebuilt_packet = static_cast<Packet*>(calloc(1, sizeof(Packet)));
    tcp_rebuilt_buffer = static_cast<uint8_t*>(calloc(1, STREAM5_REBUILT_BUFFER_SIZE));
    if (tcp_rebuilt_packet == nullptr || tcp_rebuilt_buffer == nullptr) {
        ReportFatal("Stream5InitPacket() => Failed to allocate memory\n");
    }
    uint8_t* buffer = tcp_rebuilt_buffer;
    Packet* packet = tcp_rebuilt_packet;
    packet->capture_header = reinterpret_cast<pcap_pkthdr*>(buffer);
    packet->frame = buffer + STREAM5_REBUILT_ETHERNET_OFFSET;
    packet->ethernet_header = buffer + STREAM5_REBUILT_ETHERNET_OFFSET;
    packet->ethernet_header[kEthernetTypeOffset] = kEthernetTypeIpv4 >> 8;
    packet->ethernet_header[kEthernetTypeOffset + 1] = kEthernetTypeIpv4 & 0xFF;
    packet->ip_header = buffer + STREAM5_REBUILT_IP_OFFSET;
    packet->ip_header[0] = kIpv4VersionAndLength;
    packet->ip_header[kIpv4TosOffset] = kRebuiltTos;
    packet->ip_header[IPV4_TTL_OFFSET] = kRebuiltTtl;
    packet->ip_header[IPV4_PROTOCOL_OFFSET] = IP_PROTOCOL_TCP;
    packet->tcp_header = buffer + STREAM5_REBUILT_TCP_OFFSET;
    packet->tcp_header[TCP_DATA_OFFSET_OFFSET] = kTcpDataOffsetFiveWords;
    packet->tcp_header[TCP_FLAGS_OFFSET] = kTcpFlagsPshAck;
    packet->payload = buffer + STREAM5_REBUILT_PAYLOAD_OFFSET;
}

uint32_t NextFlushPoint(Stream5FlushPointList* list) {
    Stream5TcpMakeFlushPoints(list, false);
    uint32_t point = list->points[list->next];
    list->next = static_cast<uint8_t>((list->next + 1) % STREAM5_FLUSH_POINTS);
    return point;
}

bool TakesFlushPoint(uint8_t flush_policy) {
    return flush_policy == STREAM_FLPOLICY_FOOTPRINT || flush_policy == STREAM_FLPOLICY_LOGICAL;
}

void RefreshPolicyFlushPoints(Stream5TcpPolicy* policy) {
    policy->flush_points.next = 0;
    for (Stream5PortFlush& entry : policy->flush_config) {
        for (Stream5FlushEntry* side : {&entry.client, &entry.server}) {
            if (TakesFlushPoint(side->flush_policy)) {
                side->flush_point = NextFlushPoint(&policy->flush_points);
            }
        }
    }
}

// ---- The part's record ----

void* NewConfig() {
    return ZeroAlloc(sizeof(Stream5TcpConfig));
}

// The one-time set-up of a policy's first stream5_tcp line.
void InitPart(Stream5GlobalConfig* global) {
    Stream5TcpInit(global);
    Stream5TcpInitPortTemplate();
    StreamSizeSetup();
}

void Parse(void* config, char* args) {
    Stream5TcpParsePolicy(static_cast<Stream5TcpConfig*>(config), args);
}

int Verify(void* config, uint32_t policy_id) {
    return Stream5TcpVerifyConfig(static_cast<Stream5TcpConfig*>(config), policy_id);
}

void FreeConfig(void* config) {
    Stream5TcpFreeConfig(static_cast<Stream5TcpConfig*>(config));
}

SessionCache* Cache() {
    return tcp_session_cache;
}

int Process(Packet* packet, StreamSession* session, void* policy, SessionKey* key) {
    return Stream5TcpProcess(packet, session, static_cast<Stream5TcpPolicy*>(policy), key);
}

uint8_t* PortFilter(void* config) {
    return static_cast<Stream5TcpConfig*>(config)->port_filter;
}

}  // namespace

const Stream5ProtocolPart stream5_tcp_part = {
    .new_config = NewConfig,
    .init = InitPart,
    .parse = Parse,
    .verify = Verify,
    .free_config = FreeConfig,
    .cache = Cache,
    .process = Process,
    .port_filter = PortFilter,
    .reset = Stream5TcpReset,
    .clean_exit = Stream5TcpCleanExit,
};

const Stream5TcpInterface stream5_tcp_operations = {
    .swap_trackers = Stream5TcpSwapTrackers,
    .flush_tracker = Stream5TcpFlushSide,
    .block_segment = Stream5TcpBlockPacket,
    .walk_rebuilt_packets = Stream5TcpWalkRebuiltPackets,
    .walk_rebuilt_segments = Stream5TcpWalkRebuiltSegments,
    .remember_alert = Stream5TcpRememberAlert,
    .already_alerted = Stream5TcpAlreadyAlerted,
    .change_reassembly = Stream5TcpChangeReassembly,
    .reassembling_sides = Stream5TcpReassemblingSides,
    .side_flush_policy = Stream5TcpSideFlushPolicy,
    .side_in_order = Stream5TcpSideInOrder,
    .side_gap_state = Stream5TcpSideGapState,
    .side_loss_state = Stream5TcpSideLossState,
    .read_flush_point = Stream5TcpReadFlushPoint,
    .write_flush_point = Stream5TcpWriteFlushPoint,
};

// ---- Parsing ----

long Stream5TcpParseLong(const char* text, char** end) {
    errno = 0;
    return strtol(text, end, 10);
}

void Stream5TcpParsePolicy(Stream5TcpConfig* config, char* args) {
    // The count is 8 bits: a 256th policy would wrap it and lose the others.
    if (config->num_policies >= STREAM5_TCP_MAX_POLICIES) {
        ReportFatal(
            "%s(%d) => Too many Stream5 TCP policies: at most %d stream5_tcp lines in one configuration policy.\n",
            parse_file_name, parse_file_line, static_cast<int>(STREAM5_TCP_MAX_POLICIES));
    }
    Stream5TcpPolicy* policy = NewPolicy();
    LineState line;
    if (args != nullptr) {
        ParseItems(policy, args, &line);
    }
    if (policy->bind_to == nullptr) {
        if (config->default_policy != nullptr) {
            FatalAtLine(
                "%s(%d) => Default Stream5 TCP Policy already set. This policy must be bound to a specific host or network.\n");
        }
        config->default_policy = policy;
    } else if ((policy->flags & STREAM5_TCP_IGNORE_ANY) != 0) {
        FatalAtLine(
            "%s(%d) => \"ignore_any_rules\" option can be used only with Default Stream5 TCP Policy\n");
    }
    if (!line.ports_listed) {
        Stream5TcpMakeFlushPoints(&policy->flush_points,
                                  (policy->flags & STREAM5_TCP_STATIC_FLUSHPOINTS) != 0);
        for (uint16_t port : kDefaultPorts) {
            DealPort(policy, line, port, STREAM_FLPOLICY_FOOTPRINT);
        }
    }
    AppendPolicy(config, policy);
    Stream5TcpPrintPolicy(policy);
}

void Stream5TcpPrintPolicy(const Stream5TcpPolicy* policy) {
    uint16_t reassembly = policy->reassembly_policy <= STREAM_POLICY_COUNT
                              ? policy->reassembly_policy
                              : uint16_t{STREAM_POLICY_NONE};
    ReportInfo("Stream5 TCP Policy config:\n");
    ReportInfo("    Reassembly Policy: %s\n", kPolicyPrintNames[reassembly]);
    ReportInfo("    Timeout: %d seconds\n", static_cast<int>(policy->timeout));
    if (policy->max_window != 0) {
        ReportInfo("    Max TCP Window: %u\n", policy->max_window);
    }
    if (policy->overlap_limit != 0) {
        ReportInfo("    Limit on TCP Overlaps: %d\n", static_cast<int>(policy->overlap_limit));
    }
    if (policy->max_queued_bytes != 0) {
        ReportInfo("    Maximum number of bytes to queue per session: %d\n",
                   static_cast<int>(policy->max_queued_bytes));
    }
    if (policy->max_queued_segs != 0) {
        ReportInfo("    Maximum number of segs to queue per session: %d\n",
                   static_cast<int>(policy->max_queued_segs));
    }
    PrintOptions(policy);
    PrintReassemblyPorts(policy);
    IpAddrListPrint("    Bound Addresses:", policy->bind_to);
}

// ---- Lookup, check, port filter, release ----

Stream5TcpPolicy* Stream5TcpPolicyForAddress(uint32_t address) {
    const Stream5TcpConfig* config = stream5_running_config.tcp_config;
    if (config == nullptr) {
        return nullptr;
    }
    for (uint8_t i = 0; i < config->num_policies; i++) {
        Stream5TcpPolicy* policy = config->policy_list[i];
        if (policy->bind_to != nullptr && IpAddrListContains(policy->bind_to, address) != 0) {
            return policy;
        }
    }
    return config->default_policy;
}

int Stream5TcpVerifyConfig(Stream5TcpConfig* config, uint32_t policy_id) {
    if (config == nullptr) {
        return -1;
    }
    if (tcp_session_cache == nullptr) {
        ReportInfo("WARNING: Stream5 TCP Session Cache not initialized\n");
        return -1;
    }
    if (config->num_policies == 0) {
        ReportInfo("WARNING: Stream5 TCP no policies specified in configuration\n");
        return -1;
    }
    if (config->default_policy == nullptr) {
        ReportInfo("WARNING: Stream5 TCP default policy not specified in configuration\n");
        return -1;
    }
    if (tcp_rebuilt_packet == nullptr) {
        Stream5InitPacket();
    }
    Stream5ComputePortFilter(config->port_filter, IP_PROTOCOL_TCP,
                             config->default_policy->flags & STREAM5_TCP_IGNORE_ANY, policy_id);
    return 0;
}

void Stream5TcpFreeRebuiltPacket() {
    free(tcp_rebuilt_packet);
    free(tcp_rebuilt_buffer);
    tcp_rebuilt_packet = nullptr;
    tcp_rebuilt_buffer = nullptr;
}

void Stream5TcpMarkPortFilter(uint16_t port, uint8_t status, uint32_t policy_id) {
    if (uint8_t* table = Stream5PortFilterTable(IP_PROTOCOL_TCP, policy_id)) {
        table[port] |= status;
    }
}

uint8_t Stream5TcpPortFilterOf(uint16_t port, uint32_t policy_id) {
    const uint8_t* table = Stream5PortFilterTable(IP_PROTOCOL_TCP, policy_id);
    return table != nullptr ? table[port] : 0;
}

void Stream5TcpFreeConfig(Stream5TcpConfig* config) {
    if (config == nullptr) {
        return;
    }
    for (uint8_t i = 0; i < config->num_policies; i++) {
        Stream5TcpPolicy* policy = config->policy_list[i];
        free(policy->flush_points.points);
        if (policy->bind_to != nullptr) {
            IpAddrListFreeNodes(policy->bind_to);
            free(policy->bind_to);
        }
        free(policy);
    }
    free(config->policy_list);
    free(config);
}

void Stream5TcpForEachPolicy(void (*callback)(uint32_t policy_id)) {
    if (current_config == nullptr) {
        return;
    }
    for (uint32_t id = 0; id < current_config->num_policies; id++) {
        const Stream5Config* config = Stream5ConfigOf(stream5_configs, id);
        if (config != nullptr && config->tcp_config != nullptr) {
            callback(id);
        }
    }
}

// ---- Flush points ----

void Stream5TcpInitPortTemplate() {
    // Outside -H the seed comes from the system's random source: the start
    // time would let anyone who knows it predict every flush point.
    unsigned seed = 0;
    if (DeterministicRun() || getrandom(&seed, sizeof seed, 0) != sizeof seed) {
        seed = static_cast<unsigned>(time(nullptr) + kSeedOffset);
    }
    srand(seed);
    for (Stream5PortFlush& entry : port_template) {
        entry = {{0, STREAM_FLPOLICY_IGNORE}, {0, STREAM_FLPOLICY_IGNORE}};
    }
}

void Stream5TcpMakeFlushPoints(Stream5FlushPointList* list, bool use_static) {
    if (list->made != 0) {
        return;
    }
    list->next = 0;
    list->range = kFlushPointRange;
    list->base = kFlushPointBase;
    if (list->points == nullptr) {
        list->points = static_cast<uint32_t*>(ZeroAlloc(sizeof(uint32_t) * STREAM5_FLUSH_POINTS));
    }
    const bool deterministic = DeterministicRun();
    for (int i = 0; i < STREAM5_FLUSH_POINTS; i++) {
        if (deterministic) {
            list->points[i] = kDeterministicFlushPoint;
        } else if (use_static) {
            list->points[i] = kStaticFlushPoints[i];
        } else {
            list->points[i] = static_cast<uint32_t>(rand()) % list->range + list->base;
        }
    }
    list->made = 1;
}

void Stream5TcpAssignFlushPolicy(Stream5FlushEntry* entry, Stream5FlushPointList* list,
                                 uint8_t flush_policy) {
    entry->flush_policy = flush_policy;
    if (TakesFlushPoint(flush_policy)) {
        entry->flush_point = NextFlushPoint(list);
    }
}

void Stream5TcpAssignTrackerFlushPolicy(StreamTracker* tracker, uint8_t flush_policy) {
    tracker->flush_policy = flush_policy;
    if (TakesFlushPoint(flush_policy) && tracker->tcp_policy != nullptr) {
        tracker->flush_point = NextFlushPoint(&tracker->tcp_policy->flush_points);
    }
}

int Stream5TcpRefreshFlushPoints(PolicyStore*, uint32_t, void* data) {
    const auto* config = static_cast<const Stream5Config*>(data);
    if (config == nullptr || config->tcp_config == nullptr) {
        return 0;
    }
    const Stream5TcpConfig* tcp = config->tcp_config;
    for (uint8_t i = 0; i < tcp->num_policies; i++) {
        RefreshPolicyFlushPoints(tcp->policy_list[i]);
    }
    return 0;
}
