// Stand-in for the run-statistics report (see stats.h): the frame of the
// report and its capture line for a process with no capture open, which is
// every process this build can run.
#include "standins/stats.h"

#include "util.h"

namespace {
constexpr const char* kSeparator =
    "===============================================================================\n";
}

void PrintStatistics(int exiting) {
    ReportInfo("%s", kSeparator);
    if (exiting == 0 || exiting == 1) {
        ReportInfo("Velto received 0 packets\n");
    }
    ReportInfo("%s", kSeparator);
}
