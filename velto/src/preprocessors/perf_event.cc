// The performance monitor's event statistics (see perf_event.h): two plain
// increments per fast-pattern search while the monitor keeps them, and the
// console block of each sample.
#include "preprocessors/perf_event.h"

#include "messages_alloc.h"
#include "preprocessors/vpp_perfmonitor.h"

PerfEventStats perf_event_stats = {};

namespace {

constexpr double kPercent = 100.0;

bool EventStatisticsOn() {
    return perfmon_config != nullptr && (perfmon_config->flags & PERF_EVENT) != 0;
}

double Share(uint64_t part, uint64_t total) {
    return total != 0 ? static_cast<double>(part) * kPercent / static_cast<double>(total) : 0;
}

}  // namespace

int PerfEventCountNonQualified(PerfEventStats* events) {
    if (events == nullptr) {
        return -1;
    }
    if (EventStatisticsOn()) {
        events->non_qualified++;
        events->total++;
    }
    return 0;
}

int PerfEventCountQualified(PerfEventStats* events) {
    if (events == nullptr) {
        return -1;
    }
    if (EventStatisticsOn()) {
        events->qualified++;
        events->total++;
    }
    return 0;
}

void PerfEventReset(PerfEventStats* events) {
    *events = {};
}

void PerfEventDump(PerfEventStats* events) {
    PerfEventValues values = {
        .non_qualified = events->non_qualified,
        .qualified = events->qualified,
        .total = events->total,
        .qualified_percent = Share(events->qualified, events->total),
        .non_qualified_percent = Share(events->non_qualified, events->total),
    };
    PerfEventReset(events);
    PerfEventPrint(&values);
}

void PerfEventPrint(const PerfEventValues* values) {
    auto lu = [](uint64_t value) { return static_cast<unsigned long>(value); };
    ReportInfo("\n");
    ReportInfo("\n");
    ReportInfo("Velto Setwise Event Stats\n");
    ReportInfo("-------------------------\n");
    ReportInfo("Total Events:           %lu\n", lu(values->total));
    ReportInfo("Qualified Events:       %lu\n", lu(values->qualified));
    ReportInfo("Non-Qualified Events:   %lu\n", lu(values->non_qualified));
    ReportInfo("%%Qualified Events:      %.4f%%\n", values->qualified_percent);
    ReportInfo("%%Non-Qualified Events:  %.4f%%\n", values->non_qualified_percent);
}
