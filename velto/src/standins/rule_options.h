// Stand-in for the rule records and the built-in rule options: the option
// node every option appends to a rule, and the set-up entry points that will
// register the option keywords.  No option exists yet, so the set-ups
// register nothing and every option keyword is unknown to the rule builder.
// Replaced by the rule records and the rule options.
#pragma once

#include <cstdint>

#include "plugbase.h"

// One option occurrence in a rule, in rule order.
struct OptionCheckNode {
    void* option_data;  // may be shared by many rules through the option table
    OptionEvalFunc func;
    OptionCheckNode* next;
    uint8_t relative;  // evaluates relative to the detection cursor
    uint32_t type;     // RuleOptionType
};

void ContentOptionSetup();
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
void IpProtoOptionSetup();
void SameIpOptionSetup();
void FlowOptionSetup();
void ByteTestOptionSetup();
void ByteJumpOptionSetup();
void IsDataAtOptionSetup();
void FileDataOptionSetup();
void PcreOptionSetup();
void FlowBitsOptionSetup();
void Asn1OptionSetup();
void FtpBounceOptionSetup();
void UriLenOptionSetup();
void CvsOptionSetup();
