// Stand-in for the application and anomaly preprocessors (see
// preprocessors.h).
#include "standins/preprocessors.h"

void HttpInspectRegister() {}
void PortscanRegister() {}
uint32_t PortscanGetProtocols(uint32_t) {
    return 0;
}
