// Stand-in for the application and anomaly preprocessors (see
// preprocessors.h).
#include "standins/preprocessors.h"

int perfmon_rotate_requested = 0;

void ArpSpoofRegister() {}
void RpcDecodeRegister() {}
void BackOrificeRegister() {}
void HttpInspectRegister() {}
void PerfMonitorRegister() {}
void PortscanRegister() {}
int PerfRollLog() {
    return 0;
}
int PerfBaseCountWirePacket(PerfBaseStats*, uint32_t) {
    return 0;
}
void PerfEventCountQualified(PerfEventStats*) {}
void PerfEventCountNonQualified(PerfEventStats*) {}
