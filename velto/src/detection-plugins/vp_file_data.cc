// The file_data rule option (see vp_file_data.h).
#include "detection-plugins/vp_file_data.h"

#include "decode.h"
#include "detect.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "wire.h"

constexpr RuleOptionDescriptor kFileDataOption = {
    .keyword = "file_data",
    .option_class = RULE_OPTION_CLASS_DETECTION,
    .init = FileDataOptionInit,
};

namespace {}  // namespace

void FileDataOptionSetup() {
    RegisterRuleOptionDescriptor(kFileDataOption);
}

void FileDataOptionInit(char* args, OptTreeNode* rule, int) {
    FileDataOptionParse(args);
    OptionCheckNode* node = AddOptionCheckFunc(FileDataOptionEval, RuleOptionListHead(rule));
    node->type = RULE_OPTION_TYPE_FILE_DATA;
}

void FileDataOptionParse(const char* args) {
    if (!IsBlankArgument(args)) {
        ReportParseFatal(PositionLayout::kParenColon, "file_data takes no arguments\n");
    }
}

int FileDataOptionEval(void*, Packet* packet) {
    if (packet == nullptr || packet->payload_size == 0 || packet->ip_header == nullptr ||
        file_data_ptr == nullptr) {
        return 0;
    }
    uint8_t protocol = packet->ip_header[IPV4_PROTOCOL_OFFSET];
    if (protocol != IP_PROTOCOL_TCP && protocol != IP_PROTOCOL_UDP) {
        return 0;
    }
    detection_cursor = file_data_ptr;
    return 1;
}
