// The `alert_syslog` output (see vpo_alert_syslog.h).
//
// The argument is a list of names from the platform's syslog interface; the
// table below gives each its group (openlog option, facility, priority) and
// its value.  Each alert becomes one line of at most 1024 bytes, built by
// bounded appends (what does not fit is cut) and handed to syslog once: no
// allocation per alert.
#include "output-plugins/vpo_alert_syslog.h"

#include <strings.h>
#include <syslog.h>

#include <cstdint>
#include <cstdlib>

#include "alert_file.h"
#include "capture.h"
#include "decode.h"
#include "detect.h"
#include "engine_util.h"
#include "kvutil/str_search.h"
#include "kvutil/util_net.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "plugbase.h"
#include "signature.h"
#include "velto_config.h"

namespace {

enum class SyslogWordGroup { kOption, kFacility, kPriority };

struct SyslogWord {
    const char* name;
    SyslogWordGroup group;
    int value;
};

constexpr SyslogWord kSyslogWords[] = {
    {.name = "LOG_CONS", .group = SyslogWordGroup::kOption, .value = LOG_CONS},
    {.name = "LOG_NDELAY", .group = SyslogWordGroup::kOption, .value = LOG_NDELAY},
    {.name = "LOG_PERROR", .group = SyslogWordGroup::kOption, .value = LOG_PERROR},
    {.name = "LOG_PID", .group = SyslogWordGroup::kOption, .value = LOG_PID},
    {.name = "LOG_NOWAIT", .group = SyslogWordGroup::kOption, .value = LOG_NOWAIT},
    {.name = "LOG_AUTHPRIV", .group = SyslogWordGroup::kFacility, .value = LOG_AUTHPRIV},
    {.name = "LOG_AUTH", .group = SyslogWordGroup::kFacility, .value = LOG_AUTH},
    {.name = "LOG_DAEMON", .group = SyslogWordGroup::kFacility, .value = LOG_DAEMON},
    {.name = "LOG_LOCAL0", .group = SyslogWordGroup::kFacility, .value = LOG_LOCAL0},
    {.name = "LOG_LOCAL1", .group = SyslogWordGroup::kFacility, .value = LOG_LOCAL1},
    {.name = "LOG_LOCAL2", .group = SyslogWordGroup::kFacility, .value = LOG_LOCAL2},
    {.name = "LOG_LOCAL3", .group = SyslogWordGroup::kFacility, .value = LOG_LOCAL3},
    {.name = "LOG_LOCAL4", .group = SyslogWordGroup::kFacility, .value = LOG_LOCAL4},
    {.name = "LOG_LOCAL5", .group = SyslogWordGroup::kFacility, .value = LOG_LOCAL5},
    {.name = "LOG_LOCAL6", .group = SyslogWordGroup::kFacility, .value = LOG_LOCAL6},
    {.name = "LOG_LOCAL7", .group = SyslogWordGroup::kFacility, .value = LOG_LOCAL7},
    {.name = "LOG_USER", .group = SyslogWordGroup::kFacility, .value = LOG_USER},
    {.name = "LOG_EMERG", .group = SyslogWordGroup::kPriority, .value = LOG_EMERG},
    {.name = "LOG_ALERT", .group = SyslogWordGroup::kPriority, .value = LOG_ALERT},
    {.name = "LOG_CRIT", .group = SyslogWordGroup::kPriority, .value = LOG_CRIT},
    {.name = "LOG_ERR", .group = SyslogWordGroup::kPriority, .value = LOG_ERR},
    {.name = "LOG_WARNING", .group = SyslogWordGroup::kPriority, .value = LOG_WARNING},
    {.name = "LOG_NOTICE", .group = SyslogWordGroup::kPriority, .value = LOG_NOTICE},
    {.name = "LOG_INFO", .group = SyslogWordGroup::kPriority, .value = LOG_INFO},
    {.name = "LOG_DEBUG", .group = SyslogWordGroup::kPriority, .value = LOG_DEBUG},
};

constexpr char kIdentity[] = "velto";
constexpr int kMaxArgumentTokens = 31;
constexpr size_t kLineSize = 1024;

void OpenSystemLog(const char* identity, int options, int facility) {
    openlog(identity, options, facility);
}

void WriteSystemLog(int priority, const char* text) {
    syslog(priority, "%s", text);
}

constexpr AlertSyslogCalls kSystemCalls = {.open = OpenSystemLog, .write = WriteSystemLog};
const AlertSyslogCalls* syslog_calls = &kSystemCalls;

const char* ParseFileName() {
    return parse_file_name != nullptr ? parse_file_name : "";
}

const SyslogWord* FindSyslogWord(const char* name) {
    for (const SyslogWord& word : kSyslogWords) {
        if (strcasecmp(word.name, name) == 0) {
            return &word;
        }
    }
    return nullptr;
}

// One token of the argument: a variable is replaced by its value, then the
// word sets its group's value (a later word of a group replaces an earlier).
void ApplyToken(AlertSyslogContext* context, const char* token) {
    const char* name = token;
    if (token[0] == '$') {
        name = LookupVarValue(token + 1);
        if (name == nullptr) {
            ReportFatal("%s(%d) => Undefined variable %s\n", ParseFileName(), parse_file_line,
                        token);
        }
    }
    const SyslogWord* word = FindSyslogWord(name);
    if (word == nullptr) {
        ReportInfo("WARNING %s (%d) => Unrecognized syslog facility/priority: %s\n",
                   ParseFileName(), parse_file_line, name);
        return;
    }
    switch (word->group) {
        case SyslogWordGroup::kOption:
            context->options |= word->value;
            break;
        case SyslogWordGroup::kFacility:
            context->facility = word->value;
            break;
        case SyslogWordGroup::kPriority:
            context->level = word->value;
            break;
    }
}

const char* AddressText(const uint8_t* bytes) {
    uint32_t address = 0;
    __builtin_memcpy(&address, bytes, sizeof address);
    return (current_config->output_flags & OUTPUT_FLAG_OBFUSCATE) ? ObfuscatedIpToText(address)
                                                                  : ipv4_to_str(address);
}

// The alert line of an IPv4 packet, cut at kLineSize bytes.
void FormatAlertLine(char* line, const Packet* packet, const char* message,
                     const AlertEvent* event) {
    line[0] = '\0';
    if (event != nullptr) {
        BoundedAppendf(
            line, kLineSize, "[%lu:%lu:%lu] ", static_cast<unsigned long>(event->sig_generator),
            static_cast<unsigned long>(event->sig_id), static_cast<unsigned long>(event->sig_rev));
    }
    BoundedAppendf(line, kLineSize, "%s ", message != nullptr ? message : "ALERT");
    if (const OptTreeNode* rule = current_rule; rule != nullptr) {
        if (rule->classification != nullptr && rule->classification->name != nullptr) {
            BoundedAppendf(line, kLineSize, "[Classification: %s] ", rule->classification->name);
        }
        if (rule->priority != 0) {
            BoundedAppendf(line, kLineSize, "[Priority: %d] ", static_cast<int>(rule->priority));
        }
    }
    if (current_config->output_flags & OUTPUT_FLAG_ALERT_INTERFACE) {
        BoundedAppendf(line, kLineSize, "<%s> ",
                       capture_interface != nullptr ? capture_interface : "NULL");
    }
    const uint8_t* ip = packet->ip_header;
    uint8_t protocol = ip[IPV4_PROTOCOL_OFFSET];
    if (protocol_names[protocol] != nullptr) {
        BoundedAppendf(line, kLineSize, "{%s} ", protocol_names[protocol]);
    } else {
        BoundedAppendf(line, kLineSize, "{%d} ", protocol);
    }
    const char* source = AddressText(ip + IPV4_SOURCE_OFFSET);
    const char* destination = AddressText(ip + IPV4_DESTINATION_OFFSET);
    if (!packet->is_fragment && (packet->tcp_header != nullptr || packet->udp_header != nullptr)) {
        BoundedAppendf(line, kLineSize, "%s:%d -> %s:%d", source, packet->source_port, destination,
                       packet->destination_port);
    } else {
        BoundedAppendf(line, kLineSize, "%s -> %s", source, destination);
    }
}

}  // namespace

const AlertSyslogCalls* SetAlertSyslogCalls(const AlertSyslogCalls* calls) {
    const AlertSyslogCalls* previous = syslog_calls;
    syslog_calls = calls != nullptr ? calls : &kSystemCalls;
    return previous;
}

void AlertSyslogSetup() {
    RegisterOutputKeyword("alert_syslog", OUTPUT_TYPE_FLAG_ALERT, AlertSyslogInit);
}

void AlertSyslogInit(char* args) {
    AlertSyslogContext* context = AlertSyslogParseArgs(args);
    syslog_calls->open(kIdentity, context->options, context->facility);
    AddOutputFunc(AlertSyslog, OUTPUT_TYPE_FLAG_ALERT, context);
    AddPluginCleanExitFunc(AlertSyslogCleanExit, context);
    AddPluginRestartFunc(AlertSyslogRestart, context);
}

AlertSyslogContext* AlertSyslogParseArgs(const char* args) {
    auto* context = static_cast<AlertSyslogContext*>(ZeroAlloc(sizeof(AlertSyslogContext)));
    context->facility = LOG_AUTH;
    context->level = LOG_INFO;
    if (args == nullptr) {
        if (parse_file_name != nullptr && parse_file_name[0] != '\0') {
            ReportInfo("%s(%d) => No arguments to alert_syslog preprocessor!\n", parse_file_name,
                       parse_file_line);
        }
    } else {
        constexpr char kEscape = '\\';
        int count = 0;
        char** tokens = str_split(args, " |", kMaxArgumentTokens, &count, kEscape);
        for (int i = 0; i < count; i++) {
            ApplyToken(context, tokens[i]);
        }
        str_split_free(&tokens, count);
        context->level |= context->facility;
    }
    if (current_config != nullptr && (current_config->run_flags & RUN_FLAG_DAEMON)) {
        context->options |= LOG_PID;
    }
    return context;
}

void AlertSyslog(Packet* packet, char* message, void* data, AlertEvent* event) {
    const auto* context = static_cast<const AlertSyslogContext*>(data);
    if (packet == nullptr || packet->ip_header == nullptr) {
        syslog_calls->write(context->level, message != nullptr ? message : "ALERT!");
        return;
    }
    char line[kLineSize];
    FormatAlertLine(line, packet, message, event);
    syslog_calls->write(context->level, line);
}

void AlertSyslogCleanExit(int, void* context) {
    free(context);
}

void AlertSyslogRestart(int, void* context) {
    free(context);
}
