// Stand-in for the built-in rule options: the set-up entry points that will
// register the option keywords.  The set-ups of rpc, session, flow,
// flowbits, ftpbounce and cvs register nothing yet, so their keywords
// are unknown to the rule builder; the others are the real options, whose
// own headers declare them too.  Replaced by the rule options.
#pragma once

#include <cstdint>

#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_ip_proto.h"
#include "detection_filter.h"
#include "event_filter.h"
#include "plugbase.h"
#include "signature.h"
#include "tag.h"

void FlagsOptionSetup();
void ItypeOptionSetup();
void IcodeOptionSetup();
void TtlOptionSetup();
void IdOptionSetup();
void AckOptionSetup();
void SeqOptionSetup();
void DsizeOptionSetup();
void IpOptsOptionSetup();
void RpcOptionSetup();
void IcmpIdOptionSetup();
void IcmpSeqOptionSetup();
void SessionOptionSetup();
void TosOptionSetup();
void FragBitsOptionSetup();
void FragOffsetOptionSetup();
void WindowOptionSetup();
void SameIpOptionSetup();
void FlowOptionSetup();
void ByteTestOptionSetup();
void ByteJumpOptionSetup();
void IsDataAtOptionSetup();
void FileDataOptionSetup();
void PcreOptionSetup();
void FlowBitsOptionSetup();
void FtpBounceOptionSetup();
void UriLenOptionSetup();
void CvsOptionSetup();
