// Stand-in for the application and anomaly preprocessors: their
// registration entry points and the performance-monitor services the core
// calls.  No performance monitor runs yet.  Replaced by the preprocessors.
#pragma once

#include <cstdint>

struct PerfEventStats;
struct PerfFlowIpStats;

void PerfMonitorRegister();
void PortscanRegister();

// Set on SIGWINCH when the performance monitor is configured.
extern int perfmon_rotate_requested;

// Rolls the performance-monitor file: 0, nothing to do without a monitor.
int PerfRollLog();
void PerfEventCountQualified(PerfEventStats* stats);
void PerfEventCountNonQualified(PerfEventStats* stats);
// The address-pair statistics while the monitor keeps them (its flow-ip
// option), else nullptr: always nullptr until the monitor exists.
PerfFlowIpStats* PerfFlowIpStatsInUse();
// Counts an established (0), closed (1) or UDP-created (2) session of the
// address pair: 0, or 1 when no entry can be had.
int PerfFlowIpCountState(PerfFlowIpStats* stats, uint32_t address1, uint32_t address2, int which);

// The protocol bits port-scan detection watches in a policy (1 TCP, 2 UDP,
// 4 ICMP, 8 IP): none until port-scan detection exists.
uint32_t PortscanGetProtocols(uint32_t policy_id);
