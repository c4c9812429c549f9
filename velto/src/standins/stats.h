// Stand-in for the run-statistics report: the least the signal handling
// calls before the report exists.  Replaced by the statistics code.
#pragma once

// Prints the run statistics through ReportInfo; exiting is 0 for SIGUSR1 and
// between capture files, 2 at the clean exit.
void PrintStatistics(int exiting);
