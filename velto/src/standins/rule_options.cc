// Stand-in for the built-in rule options (see rule_options.h).
#include "standins/rule_options.h"

void RpcOptionSetup() {}
void SessionOptionSetup() {}
void FlowOptionSetup() {}
void FlowBitsOptionSetup() {}
void FtpBounceOptionSetup() {}
void CvsOptionSetup() {}
