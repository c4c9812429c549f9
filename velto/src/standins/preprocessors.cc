// Stand-in for the application and anomaly preprocessors (see
// preprocessors.h).
#include "standins/preprocessors.h"

void HttpInspectRegister() {}
