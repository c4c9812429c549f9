// Stand-in for the application and anomaly preprocessors: their
// registration entry points and the performance-monitor services the core
// calls.  No performance monitor runs yet.  Replaced by the preprocessors.
#pragma once

#include <cstdint>

struct PerfBaseStats;
struct PerfEventStats;

void ArpSpoofRegister();
void RpcDecodeRegister();
void BackOrificeRegister();
void HttpInspectRegister();
void PerfMonitorRegister();
void PortscanRegister();

// Set on SIGWINCH when the performance monitor is configured.
extern int perfmon_rotate_requested;

// Rolls the performance-monitor file: 0, nothing to do without a monitor.
int PerfRollLog();
int PerfBaseCountWirePacket(PerfBaseStats* stats, uint32_t captured_length);
void PerfEventCountQualified(PerfEventStats* stats);
void PerfEventCountNonQualified(PerfEventStats* stats);
