// Stand-in for the built-in rule options not built yet: the set-ups of
// rpc, session, flow, flowbits, ftpbounce and cvs register nothing, so their
// keywords are unknown to the rule builder.  Replaced by the rule options.
#pragma once

void RpcOptionSetup();
void SessionOptionSetup();
void FlowOptionSetup();
void FlowBitsOptionSetup();
void FtpBounceOptionSetup();
void CvsOptionSetup();
