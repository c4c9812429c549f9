// Stand-in for the application and anomaly preprocessors that are not built
// yet: their registration entry points.  Replaced by the preprocessors.
#pragma once

void HttpInspectRegister();
