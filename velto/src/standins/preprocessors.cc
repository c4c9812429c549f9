// Stand-in for the application and anomaly preprocessors (see
// preprocessors.h).
#include "standins/preprocessors.h"

int perfmon_rotate_requested = 0;

void PerfMonitorRegister() {}
void PortscanRegister() {}
int PerfRollLog() {
    return 0;
}
void PerfEventCountQualified(PerfEventStats*) {}
void PerfEventCountNonQualified(PerfEventStats*) {}
PerfFlowIpStats* PerfFlowIpStatsInUse() {
    return nullptr;
}
int PerfFlowIpCountState(PerfFlowIpStats*, uint32_t, uint32_t, int) {
    return 0;
}
uint32_t PortscanGetProtocols(uint32_t) {
    return 0;
}
