// The `alert_fast` output (see vpo_alert_fast.h).
#include "output-plugins/vpo_alert_fast.h"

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

struct AlertFastContext {
    TextAlertLog* log;
    int packet;  // dump the packet after the line
};

// Packets that reassembly or the DCE/RPC and SMB preprocessors built, with
// the label the dump is introduced with; the first that applies is shown.
struct RebuiltLabel {
    uint32_t flag;
    const char* text;
};
constexpr RebuiltLabel kRebuiltLabels[] = {
    {PKT_SMB_DESEGMENTED, "SMB desegmented packet"},
    {PKT_DCE_DESEGMENTED, "DCE/RPC desegmented packet"},
    {PKT_DCE_DEFRAGMENTED, "DCE/RPC defragmented packet"},
    {PKT_SMB_TRANS_REASSEMBLED, "SMB Transact reassembled packet"},
    {PKT_DCE_REASSEMBLED, "DCE/RPC reassembled packet"},
    {PKT_REBUILT_STREAM, "Stream reassembled packet"},
    {PKT_REBUILT_FRAG, "Frag reassembled packet"},
};
constexpr uint32_t kRebuiltFlags = PKT_SMB_DESEGMENTED | PKT_DCE_DESEGMENTED |
                                   PKT_DCE_DEFRAGMENTED | PKT_SMB_TRANS_REASSEMBLED |
                                   PKT_DCE_REASSEMBLED | PKT_REBUILT_STREAM | PKT_REBUILT_FRAG;

void LogMessagePart(TextLog* log, const char* message, const AlertEvent* event) {
    LogPutString(log, " [**] ");
    LogAlertTag(log, event);
    LogPutString(log, message);
    LogPutString(log, " [**] ");
}

void LogPacketDump(TextLog* log, Packet* packet) {
    if ((current_config->output_flags & OUTPUT_FLAG_APP_DATA) && packet->payload_size != 0) {
        if (packet->flags & kRebuiltFlags) {
            TextLogPutc(log, '\n');
        }
        for (const RebuiltLabel& label : kRebuiltLabels) {
            if (packet->flags & label.flag) {
                TextLogPrint(log, "%s", label.text);
                break;
            }
        }
    }
    TextLogPutc(log, '\n');
    if (packet->ip_header != nullptr) {
        LogIpPacket(log, packet);
    } else if (packet->arp_header != nullptr) {
        LogArpPacket(log, packet);
    }
}

}  // namespace

void AlertFastSetup() {
    RegisterOutputKeyword("alert_fast", OUTPUT_TYPE_FLAG_ALERT, AlertFastInit);
}

void AlertFastInit(char* args) {
    auto* context = static_cast<AlertFastContext*>(ZeroAlloc(sizeof(AlertFastContext)));
    context->log = OpenTextAlertLog("alert_fast", args, true, &context->packet);
    AddOutputFunc(AlertFast, OUTPUT_TYPE_FLAG_ALERT, context);
    AddPluginCleanExitFunc(AlertFastCleanExit, context);
    AddPluginRestartFunc(AlertFastRestart, context);
}

void AlertFast(Packet* packet, char* message, void* data, AlertEvent* event) {
    auto* context = static_cast<AlertFastContext*>(data);
    TextLog* log = context->log->log;
    LogTimestamp(log, packet);
    if (packet != nullptr && (packet->flags & PKT_INLINE_DROP)) {
        LogPutString(log, " [Drop]");
    }
    if (message != nullptr) {
        LogMessagePart(log, message, event);
    }
    if (packet != nullptr && packet->ip_header != nullptr) {
        LogClassPriority(log, 0);
        TextLogPutc(log, '{');
        LogPutString(log, protocol_names[packet->ip_header[IPV4_PROTOCOL_OFFSET]]);
        LogPutString(log, "} ");
        LogIpAddresses(log, packet);
    }
    if (context->packet && packet != nullptr) {
        LogPacketDump(log, packet);
    }
    TextLogPutc(log, '\n');
    TextAlertLogFlush(context->log);
}

void AlertFastCleanExit(int, void* data) {
    auto* context = static_cast<AlertFastContext*>(data);
    TextAlertLogFree(context->log);
    free(context);
}

void AlertFastRestart(int signal, void* data) {
    AlertFastCleanExit(signal, data);
}
