// The lists of built-in plug-ins (see builtin_plugins.h).  Adding an output,
// a preprocessor or a rule option is one line in one of the tables below
// (and its header in the includes).
#include "builtin_plugins.h"

#include "detection-plugins/vp_asn1.h"
#include "detection-plugins/vp_byte_jump.h"
#include "detection-plugins/vp_byte_test.h"
#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_cvs.h"
#include "detection-plugins/vp_dsize_check.h"
#include "detection-plugins/vp_dynamic_option.h"
#include "detection-plugins/vp_file_data.h"
#include "detection-plugins/vp_flow.h"
#include "detection-plugins/vp_flowbits.h"
#include "detection-plugins/vp_ftpbounce.h"
#include "detection-plugins/vp_icmp_code.h"
#include "detection-plugins/vp_icmp_id.h"
#include "detection-plugins/vp_icmp_seq.h"
#include "detection-plugins/vp_icmp_type.h"
#include "detection-plugins/vp_ip_fragbits.h"
#include "detection-plugins/vp_ip_fragoffset.h"
#include "detection-plugins/vp_ip_id.h"
#include "detection-plugins/vp_ip_proto.h"
#include "detection-plugins/vp_ip_same.h"
#include "detection-plugins/vp_ip_tos.h"
#include "detection-plugins/vp_ipoption.h"
#include "detection-plugins/vp_isdataat.h"
#include "detection-plugins/vp_pcre.h"
#include "detection-plugins/vp_preprocopt.h"
#include "detection-plugins/vp_rpc_check.h"
#include "detection-plugins/vp_session.h"
#include "detection-plugins/vp_tcp_ack.h"
#include "detection-plugins/vp_tcp_flag.h"
#include "detection-plugins/vp_tcp_seq.h"
#include "detection-plugins/vp_tcp_win.h"
#include "detection-plugins/vp_ttl.h"
#include "detection-plugins/vp_urilen_check.h"
#include "dynamic-plugins/header_check.h"
#include "output-plugins/vpo_alert_csv.h"
#include "output-plugins/vpo_alert_fast.h"
#include "output-plugins/vpo_alert_full.h"
#include "output-plugins/vpo_alert_kv_socket.h"
#include "output-plugins/vpo_alert_syslog.h"
#include "output-plugins/vpo_alert_test.h"
#include "output-plugins/vpo_alert_unixsock.h"
#include "output-plugins/vpo_database.h"
#include "output-plugins/vpo_log_ascii.h"
#include "output-plugins/vpo_log_null.h"
#include "output-plugins/vpo_log_tcpdump.h"
#include "output-plugins/vpo_unified.h"
#include "output-plugins/vpo_unified2.h"
#include "preprocessors/vpp_arpspoof.h"
#include "preprocessors/vpp_bo.h"
#include "preprocessors/vpp_frag3.h"
#include "preprocessors/vpp_httpinspect.h"
#include "preprocessors/vpp_perfmonitor.h"
#include "preprocessors/vpp_portscan.h"
#include "preprocessors/vpp_rpc_decode.h"
#include "preprocessors/vpp_stream5.h"

namespace {

const PluginSetupFunc kOutputSetups[] = {
    AlertSyslogSetup,   LogTcpdumpSetup,    DatabaseSetup,  AlertFastSetup, AlertFullSetup,
    AlertUnixSockSetup, AlertCSVSetup,      LogNullSetup,   UnifiedSetup,   Unified2Setup,
    LogAsciiSetup,      AlertKVSocketSetup, AlertTestSetup,
};

// Defragmentation and stream tracking register right after ARP spoof
// detection, ahead of the application preprocessors.
const PluginSetupFunc kPreprocessorSetups[] = {
    ArpSpoofRegister,    Frag3Register,       Stream5Register,     RpcDecodeRegister,
    BackOrificeRegister, HttpInspectRegister, PerfMonitorRegister, PortscanRegister,
};

const PluginSetupFunc kRuleOptionSetups[] = {
    ContentOptionSetup,     FlagsOptionSetup,    ItypeOptionSetup,    IcodeOptionSetup,
    TtlOptionSetup,         IdOptionSetup,       AckOptionSetup,      SeqOptionSetup,
    DsizeOptionSetup,       IpOptsOptionSetup,   RpcOptionSetup,      IcmpIdOptionSetup,
    IcmpSeqOptionSetup,     SessionOptionSetup,  TosOptionSetup,      FragBitsOptionSetup,
    FragOffsetOptionSetup,  WindowOptionSetup,   IpProtoOptionSetup,  SameIpOptionSetup,
    FlowOptionSetup,        ByteTestOptionSetup, ByteJumpOptionSetup, IsDataAtOptionSetup,
    FileDataOptionSetup,    PcreOptionSetup,     FlowBitsOptionSetup, Asn1OptionSetup,
    FtpBounceOptionSetup,   UriLenOptionSetup,   CvsOptionSetup,      PreprocOptionSetup,
    HeaderCheckOptionSetup, DynamicOptionSetup,
};

}  // namespace

constinit const std::span<const PluginSetupFunc> BUILTIN_OUTPUTS = kOutputSetups;
constinit const std::span<const PluginSetupFunc> BUILTIN_PREPROCESSORS = kPreprocessorSetups;
constinit const std::span<const PluginSetupFunc> BUILTIN_RULE_OPTIONS = kRuleOptionSetups;
