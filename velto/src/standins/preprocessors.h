// Stand-in for the application and anomaly preprocessors that are not built
// yet: their registration entry points and what stream tracking asks of
// port-scan detection.  Replaced by the preprocessors.
#pragma once

#include <cstdint>

void HttpInspectRegister();
void PortscanRegister();

// The protocol bits port-scan detection watches in a policy (1 TCP, 2 UDP,
// 4 ICMP, 8 IP): none until port-scan detection exists.
uint32_t PortscanGetProtocols(uint32_t policy_id);
