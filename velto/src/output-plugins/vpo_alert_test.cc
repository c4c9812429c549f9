// The `alert_test` output (see vpo_alert_test.h).
#include "output-plugins/vpo_alert_test.h"

#include <strings.h>

#include <cstdlib>

#include "alert_file.h"
#include "decode.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "packet_display.h"
#include "parse_report.h"
#include "parser_declarations.h"
#include "plugbase.h"
#include "stats.h"

namespace {

// One item of the argument list: "keyword [values...]".
void ParseItem(AlertTestContext* context, const char* item, char** file_name) {
    int count = 0;
    char** words = str_split(item, " ", 0, &count, 0);
    if (count == 0) {
        return;
    }
    const char* keyword = words[0];
    if (strcasecmp(keyword, "stdout") == 0) {
        if (context->flags & ALERT_TEST_FILE) {
            ReportParseFatal("alert_test: cannot specify both stdout and file\n");
        }
        context->flags |= ALERT_TEST_STDOUT;
    } else if (strcasecmp(keyword, "file") == 0) {
        if (context->flags & ALERT_TEST_STDOUT) {
            ReportParseFatal("alert_test: cannot specify both stdout and file\n");
        }
        if (count > 2) {
            ReportParseFatal("Invalid \"file\" argument to alert_test: %s", item);
        }
        context->flags |= ALERT_TEST_FILE;
        if (count == 2) {
            free(*file_name);
            *file_name = ResolveLogFilePath(nullptr, words[1]);
        }
    } else if (strcasecmp(keyword, "msg") == 0) {
        context->flags |= ALERT_TEST_MSG;
    } else if (strcasecmp(keyword, "session") == 0) {
        context->flags |= ALERT_TEST_SESSION;
    } else if (strcasecmp(keyword, "rebuilt") == 0) {
        context->flags |= ALERT_TEST_REBUILT;
    } else {
        ReportParseFatal("Unrecognized alert_test option: %s\n", keyword);
    }
    str_split_free(&words, count);
}

}  // namespace

void AlertTestSetup() {
    RegisterOutputKeyword("alert_test", OUTPUT_TYPE_FLAG_ALERT, AlertTestInit);
}

void AlertTestInit(char* args) {
    AlertTestContext* context = AlertTestParseArgs(args);
    AddOutputFunc(AlertTest, OUTPUT_TYPE_FLAG_ALERT, context);
    AddPluginCleanExitFunc(AlertTestCleanExit, context);
    AddPluginRestartFunc(AlertTestRestart, context);
}

AlertTestContext* AlertTestParseArgs(const char* args) {
    auto* context = static_cast<AlertTestContext*>(ZeroAlloc(sizeof(AlertTestContext)));
    char* file_name = nullptr;
    int count = 0;
    char** items = str_split(args, ",", 0, &count, 0);
    for (int i = 0; i < count; i++) {
        ParseItem(context, items[i], &file_name);
    }
    str_split_free(&items, count);
    if (context->flags & ALERT_TEST_STDOUT) {
        context->file = stdout;
    } else {
        context->flags |= ALERT_TEST_FILE;
        context->file = OpenAlertFile(file_name);
    }
    free(file_name);
    return context;
}

void AlertTest(Packet* packet, char* message, void* data, AlertEvent* event) {
    auto* context = static_cast<AlertTestContext*>(data);
    if (context == nullptr || packet == nullptr) {
        return;
    }
    FILE* file = context->file;
    fprintf(file, "%lu\t", static_cast<unsigned long>(packet_counters.total_from_capture));
    if (event != nullptr) {
        fprintf(file, "%lu\t%lu\t%lu\t", static_cast<unsigned long>(event->sig_generator),
                static_cast<unsigned long>(event->sig_id),
                static_cast<unsigned long>(event->sig_rev));
    }
    if ((context->flags & ALERT_TEST_MSG) && message != nullptr) {
        fprintf(file, "%s\t", message);
    }
    if (context->flags & ALERT_TEST_SESSION) {
        // The line is tab-separated throughout, the addresses too.
        PrintAddressLine(file, packet);
        fputc('\t', file);
    }
    if (context->flags & ALERT_TEST_REBUILT) {
        if (packet->flags & PKT_REBUILT_FRAG) {
            fprintf(file, "F:%lu\t", static_cast<unsigned long>(packet_counters.rebuilt_datagrams));
        } else if (packet->flags & PKT_REBUILT_STREAM) {
            fprintf(file, "S:%lu\t",
                    static_cast<unsigned long>(packet_counters.rebuilt_stream_packets));
        }
    }
    fputc('\n', file);
    fflush(file);
}

void AlertTestCleanExit(int, void* data) {
    auto* context = static_cast<AlertTestContext*>(data);
    // Standard output is flushed, not closed: other outputs (the console
    // alerts) may still write their last lines to it during the clean exit.
    if (context->file == stdout) {
        fflush(stdout);
    } else {
        fclose(context->file);
    }
    free(context);
}

void AlertTestRestart(int signal, void* data) {
    AlertTestCleanExit(signal, data);
}
