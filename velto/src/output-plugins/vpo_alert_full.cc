// The `alert_full` output (see vpo_alert_full.h).
#include "output-plugins/vpo_alert_full.h"

#include <cstdlib>

#include "alert_file.h"
#include "decode.h"
#include "engine_util.h"
#include "kvutil/kvtext_log.h"
#include "messages_alloc.h"
#include "output-plugins/log_text.h"
#include "output-plugins/text_alert_log.h"
#include "plugbase.h"
#include "velto_config.h"
#include "wire.h"

namespace {

void LogMessageLine(TextLog* log, const char* message, const AlertEvent* event) {
    if (message == nullptr) {
        LogPutString(log, "[**] Velto Alert! [**]\n");
        return;
    }
    LogPutString(log, "[**] ");
    LogAlertTag(log, event);
    LogPutString(log, message);
    LogPutString(log, " [**]\n");
}

void LogTransportLines(TextLog* log, const Packet* packet) {
    switch (packet->ip_header[IPV4_PROTOCOL_OFFSET]) {
        case IP_PROTOCOL_TCP:
            LogTcpHeader(log, packet);
            break;
        case IP_PROTOCOL_UDP:
            LogUdpHeader(log, packet);
            break;
        case IP_PROTOCOL_ICMP:
            LogIcmpHeader(log, packet);
            break;
        default:
            break;
    }
    LogReferences(log, 1);
}

void LogPacketLines(TextLog* log, const Packet* packet) {
    if (packet->ip_header == nullptr) {
        LogTimestamp(log, packet);
        LogPutString(log, "\n\n");
        return;
    }
    LogClassPriority(log, 1);
    LogTimestamp(log, packet);
    if (current_config->output_flags & OUTPUT_FLAG_SHOW_DATA_LINK) {
        LogLinkHeader(log, packet);
    }
    LogIpHeader(log, packet);
    if (!packet->is_fragment) {
        LogTransportLines(log, packet);
    }
    TextLogPutc(log, '\n');
}

}  // namespace

void AlertFullSetup() {
    RegisterOutputKeyword("alert_full", OUTPUT_TYPE_FLAG_ALERT, AlertFullInit);
}

void AlertFullInit(char* args) {
    int packet_mode = 0;
    TextAlertLog* log = OpenTextAlertLog("alert_full", args, false, &packet_mode);
    AddOutputFunc(AlertFull, OUTPUT_TYPE_FLAG_ALERT, log);
    AddPluginCleanExitFunc(AlertFullCleanExit, log);
    AddPluginRestartFunc(AlertFullRestart, log);
}

void AlertFull(Packet* packet, char* message, void* data, AlertEvent* event) {
    auto* alert_log = static_cast<TextAlertLog*>(data);
    TextLog* log = alert_log->log;
    LogMessageLine(log, message, event);
    if (packet != nullptr) {
        LogPacketLines(log, packet);
    } else {
        LogTimestamp(log, nullptr);
        LogPutString(log, "\n\n");
    }
    TextAlertLogFlush(alert_log);
}

void AlertFullCleanExit(int, void* data) {
    TextAlertLogFree(static_cast<TextAlertLog*>(data));
}

void AlertFullRestart(int signal, void* data) {
    AlertFullCleanExit(signal, data);
}
