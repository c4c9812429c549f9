// What the packet road asks of the performance monitor: the capture loop
// rolls the monitor's statistics file when the rotation signal asked for
// it, and detection counts whether each fast-pattern search led to an event.
//
// `perfmon_interface` is empty until the `PerfMonitor` line is read and
// again after the monitor's clean exit; callers test it before each use.
#pragma once

// Set by the signal handling when SIGWINCH arrived while the default policy
// runs the monitor; the capture loop (and the monitor, at its next packet)
// rolls the statistics file and clears it.
extern int perfmon_rotate_request;

struct PerfMonitorInterface {
    // Archives the statistics file and opens it again: 0, or 1 when it is
    // not open.  Failing to reopen it is fatal.
    int (*rollLog)();
    // One fast-pattern search whose option trees matched (qualified) or did
    // not (non-qualified); counted while the monitor keeps event statistics.
    int (*countQualifiedEvent)();
    int (*countNonQualifiedEvent)();
};

extern const PerfMonitorInterface* perfmon_interface;
