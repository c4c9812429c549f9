// The performance monitor's event statistics: how many of the fast-pattern
// searches that led to a rule evaluation ended in an event (qualified) and
// how many did not (non-qualified).  Per-packet detection counts each search
// outcome into the process-wide record `perf_event_stats`; the monitor prints
// the counts with their shares at every sample and clears them.
#pragma once

#include <cstdint>

struct PerfEventStats {
    uint64_t non_qualified;
    uint64_t qualified;
    uint64_t total;
};

// The counts of the figures one sample prints.
struct PerfEventValues {
    uint64_t non_qualified;
    uint64_t qualified;
    uint64_t total;
    double qualified_percent;
    double non_qualified_percent;
};

extern PerfEventStats perf_event_stats;

// One more search outcome, counted only while the monitor keeps event
// statistics: -1 without a record, else 0.  Can't fail otherwise.
int PerfEventCountNonQualified(PerfEventStats* events);
int PerfEventCountQualified(PerfEventStats* events);

void PerfEventReset(PerfEventStats* events);
// Copies and clears the counts, then prints them with their shares of the
// total (both 0 for an empty total) on the console.
void PerfEventDump(PerfEventStats* events);
void PerfEventPrint(const PerfEventValues* values);
