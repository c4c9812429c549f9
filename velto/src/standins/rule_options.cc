// Stand-in for the built-in rule options (see rule_options.h).
#include "standins/rule_options.h"

void FlagsOptionSetup() {}
void ItypeOptionSetup() {}
void IcodeOptionSetup() {}
void TtlOptionSetup() {}
void IdOptionSetup() {}
void AckOptionSetup() {}
void SeqOptionSetup() {}
void DsizeOptionSetup() {}
void IpOptsOptionSetup() {}
void RpcOptionSetup() {}
void IcmpIdOptionSetup() {}
void IcmpSeqOptionSetup() {}
void SessionOptionSetup() {}
void TosOptionSetup() {}
void FragBitsOptionSetup() {}
void FragOffsetOptionSetup() {}
void WindowOptionSetup() {}
void SameIpOptionSetup() {}
void FlowOptionSetup() {}
void ByteTestOptionSetup() {}
void ByteJumpOptionSetup() {}
void IsDataAtOptionSetup() {}
void FileDataOptionSetup() {}
void PcreOptionSetup() {}
void FlowBitsOptionSetup() {}
void Asn1OptionSetup() {}
void FtpBounceOptionSetup() {}
void UriLenOptionSetup() {}
void CvsOptionSetup() {}
